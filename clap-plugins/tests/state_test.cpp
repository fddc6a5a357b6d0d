// The saved-state document: its exact bytes and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "state.h"

namespace {

// The expected text pins the key order and the absence of whitespace, so any change to the
// writer's layout fails here. The parameters go in as threshold_db, mix and come out sorted by
// key; -18.0 and 1.0 lose their fraction, and an absent state is written as null instead of being
// left out.
TEST(SavedState, EncodesTheExampleDocumentByteForByte) {
    const state::Saved doc = state::Saved::make("com.korvane.compressor", {{"threshold_db", -18.0}, {"mix", 1.0}},
                                                std::nullopt);
    EXPECT_EQ(doc.encode(),
              R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","engine":"1.0.0",)"
              R"("params":{"mix":1,"threshold_db":-18},"state":null})");
}

// JSON has no NaN, so b becomes null; -0.0 loses its sign and exponents carry a sign and at least
// two digits (2.5e-7 gives 2.5e-07). The state is embedded as a JSON string, not as nested JSON:
// its quotes, backslash and newline are each escaped, so the \" inside it comes out as \\\".
TEST(SavedState, WritesShortestNumbersNullsAndEscapedState) {
    const state::Saved doc = state::Saved::make(
        "com.korvane.toskel", {{"a", 0.1}, {"b", std::nan("")}, {"c", -0.0}, {"d", 1e300}, {"e", 2.5e-7}},
        std::string("{\"rig\":\"a\\\"b\"}\n"));
    EXPECT_EQ(doc.encode(),
              R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.toskel","engine":"1.0.0",)"
              R"("params":{"a":0.1,"b":null,"c":0,"d":1e+300,"e":2.5e-07},"state":"{\"rig\":\"a\\\"b\"}\n"})");
}

TEST(SavedState, RoundTrips) {
    // 123.456789012345 needs more digits than a 32-bit float holds, so a writer or reader that
    // narrowed it would fail the comparison. The three escaped bytes are one UTF-8 character, the
    // minus sign U+2212.
    const state::Saved doc = state::Saved::make("com.korvane.eq", {{"b1_freq_hz", 123.456789012345}, {"z", -7.0}},
                                                std::string("state text \xe2\x88\x92 with unicode"));
    auto back = state::Saved::decode(doc.encode());
    // ASSERT, not EXPECT: the lines below dereference the result, which holds a document only on
    // success.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->plugin, "com.korvane.eq");
    EXPECT_EQ(back->params, doc.params);
    EXPECT_EQ(back->state, doc.state);
    EXPECT_EQ(back->engine, "1.0.0");
}

// What the reader takes, the writer writes back as a document that reads the same: numbers at the ends of the
// 64-bit and 32-bit ranges, -0, and values that the 32-bit parameters narrow to infinity.
TEST(SavedState, EveryNumberReadsBackAsWritten) {
    // 3.4028235677973366e38 lies halfway between the largest 32-bit float and the next step up,
    // where rounding first gives infinity; 4.9e-324 is the smallest subnormal double.
    for (const char* number : {"3.4028235e38", "-3.4028235e38", "3.4028235677973366e38", "1e39", "-1e39",
                               "1.7976931348623157e308", "-1.7976931348623157e308", "-0", "-0.0", "4.4e35",
                               "1e-50", "4.9e-324"}) {
        SCOPED_TRACE(number);
        std::string text = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.eq","params":{"g":@}})";
        // The number is spliced in as text, so the reader parses this exact spelling. The document
        // has no engine or state key, and neither is required.
        text.replace(text.find('@'), 1, number);
        auto first = state::Saved::decode(text);
        ASSERT_TRUE(first.ok()) << first.error();
        auto again = state::Saved::decode(first->encode());
        ASSERT_TRUE(again.ok()) << again.error();
        // For -0 this holds even though the writer drops the sign, because -0.0 == 0.0.
        EXPECT_EQ(again->params, first->params);
        EXPECT_EQ(again->encode(), first->encode());
    }
    // A number past the 64-bit range is not JSON that the strict reader takes.
    EXPECT_FALSE(state::Saved::decode(R"({"format":"korvane-plugin","version":1,"plugin":"p","params":{"a":1e999}})")
                     .ok());
}

TEST(SavedState, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
    auto doc = state::Saved::decode(
        R"({"params":{"x":2},"extra":[1,{"y":null}],"plugin":"com.korvane.gate","version":0,"format":"korvane-plugin"} )"
        "\n\t");
    ASSERT_TRUE(doc.ok()) << doc.error();
    // Version 0 is taken and kept as read; only a version above 1 is refused as too new.
    EXPECT_EQ(doc->version, 0u);
    EXPECT_FALSE(doc->state.has_value());
    EXPECT_EQ(doc->params.at("x"), 2.0);
}

TEST(SavedState, ANullValueReadsBackAsNotANumber) {
    auto doc = state::Saved::decode(
        R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.gate","params":{"x":null}})");
    ASSERT_TRUE(doc.ok()) << doc.error();
    // NaN is unequal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(doc->params.at("x")));
}

TEST(SavedState, Refusals) {
    const std::string prefix = "not a Korvane plugin state: ";
    struct Case {
        const char* text;
        const char* error;  // exact, or a prefix when it ends in ": "
    };
    // The first two documents are well formed and get exact messages; the others break the syntax
    // or the expected shape, through trailing text, a missing or repeated key, or a value of the
    // wrong type or sign.
    const Case cases[] = {
        {R"({"format":"other","version":1,"plugin":"p","params":{}})", "unknown state format 'other'"},
        {R"({"format":"korvane-plugin","version":2,"plugin":"p","params":{}})",
         "state version 2 is newer than this plugin (1)"},
        {R"({"format":"korvane-plugin","version":1,"plugin":"p","params":{}} x)", "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":1,"plugin":"p"})", "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":1,"version":1,"plugin":"p","params":{}})",
         "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":1,"plugin":"p","params":{"a":1,"a":2}})",
         "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":1,"plugin":"p","params":{"a":"1"}})",
         "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":-1,"plugin":"p","params":{}})", "not a Korvane plugin state: "},
        {R"({"format":"korvane-plugin","version":1,"plugin":"p","params":{},"state":3})",
         "not a Korvane plugin state: "},
        {R"([1,2])", "not a Korvane plugin state: "},
        {"", "not a Korvane plugin state: "},
    };
    for (const Case& c : cases) {
        auto doc = state::Saved::decode(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        std::string want = c.error;
        // The trailing ": " selects the comparison: the reader's detail after it is not pinned,
        // only that there is some.
        if (want.ends_with(": ")) {
            EXPECT_TRUE(doc.error().starts_with(want)) << doc.error();
            EXPECT_GT(doc.error().size(), want.size()) << "the reader's message fills the placeholder";
        } else {
            EXPECT_EQ(doc.error(), want);
        }
    }
}

}  // namespace
