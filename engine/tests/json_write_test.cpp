// The one rule every writer of states, presets and kit documents follows for numbers: -0 is written as 0, so a
// document saved again after a load is the same bytes; and "-0" in a stored file still reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/json_write.h"

namespace {

// JSON has no text for NaN or infinity, so both become null. The sign checks use signbit because
// -0.0 compares equal to 0.0. The last one takes the smallest float below zero: it is tiny but not
// zero, so its sign must stay.
TEST(JsonWrite, NumbersAreTheShortestTextWithoutANegativeZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-0.0, "0"},   {0.0, "0"},     {0.1, "0.1"}, {-2.5, "-2.5"}, {1e300, "1e+300"}, {-1e-300, "-1e-300"},
        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::number_text(c.value), c.text) << c.value;
    EXPECT_FALSE(std::signbit(core::written(-0.0f)));
    EXPECT_FALSE(std::signbit(core::written(-0.0)));
    EXPECT_TRUE(std::signbit(core::written(-1e-45f)));
}

// The rule reaches nested arrays and objects but leaves the string "-0" alone. The ordered
// document keeps z before a, the order of insertion.
TEST(JsonWrite, DocumentsWriteEveryNegativeZeroAsZero) {
    const nlohmann::json doc = {{"a", -0.0}, {"b", {-0.0, {{"c", -0.0}}, 3}}, {"d", -1.5}, {"e", "-0"}};
    EXPECT_EQ(core::json_text(doc), R"({"a":0.0,"b":[0.0,{"c":0.0},3],"d":-1.5,"e":"-0"})");
    nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
    ordered["z"] = -0.0;
    ordered["a"] = nlohmann::ordered_json::array({-0.0});
    EXPECT_EQ(core::json_text(ordered, 2), "{\n  \"z\": 0.0,\n  \"a\": [\n    0.0\n  ]\n}");
}

TEST(JsonWrite, StoredNegativeZerosStillReadAndComeBackAsZero) {
    for (const char* text : {R"({"v":-0})", R"({"v":-0.0})", R"({"v":-0e3})"}) {
        auto doc = core::json_strict::read(text);
        ASSERT_TRUE(doc.ok()) << text;
        // This holds for either sign of zero; the search for "-0" in the written text is what
        // shows that the sign is gone.
        EXPECT_EQ((*doc)["v"].get<double>(), 0.0) << text;
        EXPECT_EQ(core::json_text(*doc).find("-0"), std::string::npos) << text;
    }
}

// The byte FF can never occur in UTF-8. By default it becomes U+FFFD, written as three bytes.
TEST(JsonWrite, BadUtf8IsReplacedOrRefused) {
    const nlohmann::json doc = {{"name", std::string("a\xff")}};
    EXPECT_EQ(core::json_text(doc), "{\"name\":\"a\xef\xbf\xbd\"}");
    EXPECT_THROW(core::json_text(doc, -1, core::BadUtf8::refuse), nlohmann::json::type_error);
}

}  // namespace
