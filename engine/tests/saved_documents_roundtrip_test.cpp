// Every saved document reads its numbers the way it writes them back: whatever a document reader takes, the
// project writes as a document that reads back as the same values, parse(write(parse(x))) == parse(x). A number
// that a 32-bit field cannot hold (past FLT_MAX by more than the rounding to it) is refused with an error that
// names the field, or clamped where the field has a range; a narrowing to infinity would be written as null,
// which no reader takes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_number.h"
#include "core/result.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/state/state.h"
#include "dsp/pruv/state.h"
#include "fx_presets/user_preset.h"
#include "toskel/neural/learned.h"
#include "toskel/rig/rig.h"

namespace saved_documents_test {
namespace {

// How a field takes a number beyond the 32-bit range.
enum class Field {
    f32_refused,  // refused, the error naming the field
    f32_clamped,  // held to the field's range
    f64,          // any finite double
};

// One document type with a number field: a document whose field holds `@`, and the reader and writer.
struct Document {
    std::string name;
    Field field;
    std::string named;  // what a refusal names
    std::string text;   // with `@` where the number goes
    // The document read back from a text as its writer writes it again, or the reader's error; `again` is the
    // written text.
    std::function<core::Result<std::string>(std::string_view)> write_read;
    // Whether two texts read as equal documents.
    std::function<bool(std::string_view, std::string_view)> same;
};

template <class T>
Document document(std::string name, Field field, std::string named, std::string text,
                  std::function<core::Result<T>(std::string_view)> read, std::function<std::string(const T&)> write) {
    Document d{std::move(name), field, std::move(named), std::move(text), {}, {}};
    d.write_read = [read, write](std::string_view text) -> core::Result<std::string> {
        core::Result<T> first = read(text);
        if (!first) return core::error(first.error());
        return write(*first);
    };
    d.same = [read](std::string_view a, std::string_view b) {
        core::Result<T> x = read(a), y = read(b);
        return x && y && *x == *y;
    };
    return d;
}

// A text with the number literal in place of the sentinel value's text.
std::string with_marker(std::string text, std::string_view sentinel) {
    const std::regex number(std::string("(^|[^0-9.])") + std::string(sentinel) + "(\\.0)?(?=[^0-9.eE])");
    std::string out = std::regex_replace(text, number, "$1@", std::regex_constants::format_first_only);
    EXPECT_NE(out, text) << "no " << sentinel << " in " << text;
    return out;
}

std::vector<Document> documents() {
    using toskel::rig::Rig;
    std::vector<Document> out;

    // The rig: a cabinet band, the report's envelope, the learned network's input gain and the rig's gain.
    Rig rig = Rig::fallback();
    rig.cab_db[7] = 12345.0f;
    rig.gain_db = 45678.0;
    rig.report = toskel::rig::Report{};
    rig.report->target_env = {23456.0f, 1.0f};
    toskel::neural::Learned learned;
    learned.arch = toskel::neural::net::Arch{toskel::neural::net::Kind::gru, 2, 8, 0, {}};
    learned.in_gain = {34567.0f, 0.5f};
    learned.cab_taps = 16;
    learned.weights = "AAAAAA==";
    rig.learned = learned;
    const std::string rig_text = rig.to_state();
    const auto read_rig = [](std::string_view text) -> core::Result<Rig> {
        std::string why;
        std::optional<Rig> r = Rig::parse(text, &why);
        if (!r) return core::error(why);
        return std::move(*r);
    };
    const auto write_rig = [](const Rig& r) { return r.to_state(); };
    for (const auto& [field, kind, sentinel] :
         {std::tuple{"cab_db", Field::f32_refused, "12345"}, std::tuple{"target_env", Field::f32_refused, "23456"},
          std::tuple{"in_gain", Field::f32_refused, "34567"}, std::tuple{"gain_db", Field::f64, "45678"}}) {
        out.push_back(document<Rig>(std::string("rig ") + field, kind, field, with_marker(rig_text, sentinel),
                                    read_rig, write_rig));
    }

    // The kit document: the kit's level, a round robin's gain, a mix's bus value.
    using dsp::gravlok::kit::Manifest;
    const auto read_kit = [](std::string_view text) { return dsp::gravlok::kit::parse_manifest(text); };
    const auto write_kit = [](const Manifest& m) { return dsp::gravlok::kit::write_manifest(m); };
    const std::string pads = R"("pads":[{"note":36,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"k.wav"},)";
    out.push_back(document<Manifest>("kit level_db", Field::f32_refused, "expected f32",
                                     R"({"level_db":@,)" + pads + R"("gain_db":1}]}]}]})", read_kit, write_kit));
    out.push_back(document<Manifest>("kit round robin gain_db", Field::f32_refused, "expected f32",
                                     "{" + pads + R"("gain_db":@}]}]}]})", read_kit, write_kit));
    out.push_back(document<Manifest>("kit mix bus", Field::f64, "",
                                     "{" + pads + R"("gain_db":1}]}]}],"mixes":[{"name":"m","bus":{"gain_db":@}}]})",
                                     read_kit, write_kit));

    // The vocal slice instrument's state: a cut's gain, tuning and pitch (held to their ranges) and its start.
    using dsp::pruv::State;
    const auto read_pruv = [](std::string_view text) -> core::Result<State> {
        std::optional<State> s = State::read(text);
        if (!s) return core::error("the state does not read");
        return std::move(*s);
    };
    const auto write_pruv = [](const State& s) { return s.encode(); };
    for (const char* key : {"gain_db", "tune", "pitch"}) {
        out.push_back(document<State>(std::string("slicer ") + key, Field::f32_clamped, key,
                                      std::string(R"({"slices":[{"s":0.5,"e":1,")") + key + R"(":@}]})", read_pruv,
                                      write_pruv));
    }
    out.push_back(document<State>("slicer s", Field::f64, "s", R"({"slices":[{"s":@,"e":1}]})", read_pruv,
                                  write_pruv));

    // The drum sampler's state: a pad's own value.
    using GravlokState = dsp::gravlok::state::State;
    out.push_back(document<GravlokState>(
        "drum sampler pad value", Field::f64, "", R"({"kit":"/k","pads":{"36":{"pan":@}}})",
        [](std::string_view text) -> core::Result<GravlokState> { return GravlokState::parse(text); },
        [](const GravlokState& s) { return GravlokState::encode(s).value_or(""); }));

    // A user preset: a parameter value.
    using fx_presets::UserPreset;
    out.push_back(document<UserPreset>(
        "user preset params", Field::f64, "",
        R"({"name":"p","type":"compressor","params":{"threshold_db":@}})",
        [](std::string_view text) { return UserPreset::parse(text); },
        [](const UserPreset& p) {
            core::Result<std::string> text = p.to_json();
            return text ? *text : std::string();
        }));
    return out;
}

TEST(SavedDocuments, EveryNumberReadsBackAsWrittenOrIsRefusedNamingItsField) {
    const struct Value {
        const char* text;
        bool beyond_f32;  // past FLT_MAX by more than the rounding to it
    } values[] = {
        {"3.4028235e38", false},             // FLT_MAX as its shortest text, a little above FLT_MAX itself
        {"-3.4028235e38", false},
        {"3.4028234663852886e38", false},    // FLT_MAX exactly
        {"3.4028235677973362e38", false},    // just below the point that rounds to infinity
        {"3.4028235677973366e38", true},     // that point: it rounds to 2^128
        {"1e39", true},
        {"-1e39", true},
        {"4.4e35", false},
        {"1.7976931348623157e308", true},    // DBL_MAX
        {"-1.7976931348623157e308", true},
        {"-0", false},
        {"-0.0", false},
        {"1e-50", false},                    // below the smallest 32-bit value: 0
        {"1.4e-45", false},                  // the smallest subnormal
    };
    for (const Document& doc : documents()) {
        for (const Value& v : values) {
            SCOPED_TRACE(doc.name + " = " + v.text);
            std::string text = doc.text;
            text.replace(text.find('@'), 1, v.text);
            const core::Result<std::string> written = doc.write_read(text);
            if (doc.field == Field::f32_refused && v.beyond_f32) {
                ASSERT_FALSE(written) << *written;
                EXPECT_NE(written.error().find(doc.named), std::string::npos) << written.error();
                continue;
            }
            ASSERT_TRUE(written) << written.error();
            // What the writer wrote reads, as the same values, and writes as the same text.
            EXPECT_TRUE(doc.same(*written, text)) << *written;
            const core::Result<std::string> again = doc.write_read(*written);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(*again, *written);
        }
        // A number past the 64-bit range is no JSON number for the strict reader: refused, or (by a reader that
        // falls back to its default) read as nothing, written back the same.
        SCOPED_TRACE(doc.name + " = 1e999");
        std::string text = doc.text;
        text.replace(text.find('@'), 1, "1e999");
        const core::Result<std::string> huge = doc.write_read(text);
        if (huge) {
            EXPECT_TRUE(doc.same(*huge, text)) << *huge;
        }
    }
}

TEST(SavedDocuments, ThirtyTwoBitNumbersRoundToTheNearestFiniteFloatOrAreRefused) {
    const struct Case {
        double value;
        std::optional<float> f32;
    } cases[] = {
        {0.0, 0.0f},
        {1.5, 1.5f},
        {3.4028235e38, std::numeric_limits<float>::max()},
        {-3.4028235e38, -std::numeric_limits<float>::max()},
        {0x1.fffffefffffffp127, std::numeric_limits<float>::max()},
        {0x1.ffffffp127, std::nullopt},
        {-0x1.ffffffp127, std::nullopt},
        {1e39, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e-50, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(core::f32_of(c.value), c.f32);
    }
    EXPECT_TRUE(std::signbit(*core::f32_of(-0.0)));
}

}  // namespace
}  // namespace saved_documents_test
