// The vocal slice instrument's state text: its canonical written form, what reads and what does not, round
// trips that keep every 32-bit value, and the sources folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/json_number.h"
#include "dsp/pruv/slicer.h"
#include "dsp/pruv/state.h"
#include "support/settings_sandbox.h"

namespace {

using dsp::pruv::Slice;
using dsp::pruv::State;

Slice cut(double s, double e) {
    Slice c;
    c.s = s;
    c.e = e;
    return c;
}

TEST(PruvState, WritesTheCanonicalCompactForm) {
    struct Case {
        const char* what;
        State state;
        const char* text;
    };
    Slice full = cut(1.0, 2.5);
    full.pitch = 62.3f;
    full.gain_db = -3.5f;
    full.tune = 0.1f;
    full.rev = true;
    full.name = "la \"1\"";
    Slice plain = cut(0.25, 1.0);
    plain.gain_db = 0.0f;
    const std::vector<Case> cases = {
        {"the empty state", State{}, R"({"source":null,"from":"","how":"","slices":[]})"},
        {"every field", State{"/m/take_pruv_abc234.wav", "take", "notes", {full}},
         R"({"source":"/m/take_pruv_abc234.wav","from":"take","how":"notes","slices":[{"s":1.0,"e":2.5,"pitch":62.3,"gain_db":-3.5,"tune":0.1,"rev":true,"name":"la \"1\""}]})"},
        {"defaults are left out", State{std::nullopt, "", "grid", {plain, cut(3, 4)}},
         R"({"source":null,"from":"","how":"grid","slices":[{"s":0.25,"e":1.0},{"s":3.0,"e":4.0}]})"},
        {"whole pitches keep .0", State{std::nullopt, "", "", {[] { Slice c = cut(0, 1); c.pitch = 60.0f; return c; }()}},
         R"({"source":null,"from":"","how":"","slices":[{"s":0.0,"e":1.0,"pitch":60.0}]})"},
        {"non-finite values are never written as null",
         State{std::nullopt, "", "", {[] {
                   Slice c = cut(std::nan(""), INFINITY);
                   c.pitch = NAN;
                   c.gain_db = INFINITY;
                   c.tune = -INFINITY;
                   return c;
               }()}},
         R"({"source":null,"from":"","how":"","slices":[{"s":0.0,"e":0.0}]})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.state.encode(), k.text);
        const std::optional<State> back = State::read(k.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->encode(), k.text);
    }
}

TEST(PruvState, RoundTripsKeepEvery32BitValue) {
    State s{"/a/b.wav", "b", "transients", {}};
    // Values within their ranges (the reader holds the others to them).
    for (float v : {62.3f, 1.0f, 0.1f, 1e-7f, 3.4028235e38f, 57.000004f, -24.0f, 123456.79f, 11.999999f}) {
        Slice c = cut(double(v > 0 ? v : -v), 1.0 / 3.0);
        c.pitch = std::clamp(v, 0.0f, 127.0f);
        c.gain_db = std::clamp(v, -24.0f, 12.0f);
        c.tune = std::clamp(-v, -24.0f, 24.0f);
        s.slices.push_back(c);
    }
    const std::optional<State> back = State::read(s.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(PruvState, ReadingWhatReadsAndWhatDoesNot) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<State> state;  // none: the text does not read
    };
    Slice half = cut(0.5, 1.0);
    Slice from_array = cut(1, 2);
    from_array.pitch = 61.0f;
    from_array.gain_db = 2;
    from_array.tune = -1;
    from_array.rev = true;
    from_array.name = "x";
    Slice held = cut(0, 0);
    held.gain_db = 12;
    held.tune = -24;
    held.pitch = 127.0f;
    Slice far_out = half;
    far_out.gain_db = 12;
    far_out.tune = -24;
    Slice high = half;
    high.pitch = 127.0f;
    const std::vector<Case> cases = {
        {"an empty object", "{}", State{}},
        {"only slices", R"({"slices":[{"s":0.5,"e":1}]})", State{std::nullopt, "", "", {half}}},
        {"integers and fractions", R"({"slices":[{"e":1,"s":0.5}]})", State{std::nullopt, "", "", {half}}},
        {"a slice without e", R"({"slices":[{"s":0.5}]})", std::nullopt},
        {"a null pitch", R"({"slices":[{"s":0.5,"e":1,"pitch":null}]})", State{std::nullopt, "", "", {half}}},
        {"unknown keys are skipped", R"({"x":[1,{}],"slices":[{"s":0.5,"e":1,"y":true}]})", State{std::nullopt, "", "", {half}}},
        {"a null source", R"({"source":null,"from":"f"})", State{std::nullopt, "f", "", {}}},
        {"a key twice", R"({"from":"a","from":"b"})", std::nullopt},
        {"a slice key twice", R"({"slices":[{"s":0.5,"s":0.6,"e":1}]})", std::nullopt},
        {"a wrong type", R"({"how":3})", std::nullopt},
        {"a wrong slice type", R"({"slices":[{"s":"0.5","e":1}]})", std::nullopt},
        {"a slice that is no object", R"({"slices":[3]})", std::nullopt},
        {"trailing characters", "{} x", std::nullopt},
        {"trailing white space", "{} \n", State{}},
        {"not JSON", "{", std::nullopt},
        {"not an object", "3", std::nullopt},
        {"arrays by position", R"(["/s.wav","f","grid",[[1,2,61,2,-1,true,"x"],[0.5,1]]])",
         State{"/s.wav", "f", "grid", {from_array, half}}},
        {"a short state array", R"(["/s.wav"])", State{"/s.wav", "", "", {}}},
        {"a slice array needs s and e", R"([null,"","",[[1]]])", std::nullopt},
        {"a slice array too long", R"([null,"","",[[1,2,null,0,0,false,"",1]]])", std::nullopt},
        {"a state array too long", R"([null,"","",[],1])", std::nullopt},
        // Values past the 32-bit float range are past the field's range too: the nearer end, written back as read.
        {"a gain of 1e39", R"({"slices":[{"s":0.5,"e":1,"gain_db":1e39,"tune":-1e39}]})",
         State{std::nullopt, "", "", {far_out}}},
        {"a pitch of 1e39", R"({"slices":[{"s":0.5,"e":1,"pitch":1e39}]})", State{std::nullopt, "", "", {high}}},
        {"values past their ranges read as the nearer end", R"({"slices":[{"s":0,"e":0,"gain_db":1000,"tune":-100,"pitch":300}]})",
         State{std::nullopt, "", "", {held}}},
        {"negative times read as 0", R"({"slices":[{"s":-2,"e":-1}]})", State{std::nullopt, "", "", {cut(0, 0)}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::optional<State> got = State::read(k.text);
        EXPECT_EQ(got, k.state);
        EXPECT_EQ(State::parse(std::string(k.text)), k.state.value_or(State{}));
    }
    EXPECT_EQ(State::parse(std::nullopt), State{});
}

// The ends of each ranged value of a cut, one row per field: at either end the value reads as written, nothing is
// said, and it writes back unchanged; one step past an end reads as that end and is told, naming the field.
TEST(PruvState, EachRangeEndIsTakenAndOnePastIsHeldAndTold) {
    const struct {
        const char* field;
        double lowest, highest, step;
        float Slice::*value;  // the slice's own value; the pitch is read through its optional
    } rows[] = {
        {"gain_db", dsp::pruv::kSliceGainMinDb, dsp::pruv::kSliceGainMaxDb, 0.01, &Slice::gain_db},
        {"tune", dsp::pruv::kSliceTuneMin, dsp::pruv::kSliceTuneMax, 0.01, &Slice::tune},
        {"pitch", dsp::pruv::kSlicePitchMin, dsp::pruv::kSlicePitchMax, 0.5, nullptr},
    };
    const auto read_value = [](const Slice& c, float Slice::*value) -> std::optional<float> {
        return value ? std::optional<float>(c.*value) : c.pitch;
    };
    for (const auto& row : rows) {
        const auto text = [&](double v) {
            return std::string(R"({"slices":[{"s":0.5,"e":1},{"s":1,"e":2,")") + row.field + "\":" +
                   core::number_text(v) + "}]}";
        };
        for (const double v : {row.lowest, row.highest}) {
            SCOPED_TRACE(text(v));
            std::vector<std::string> held;
            const std::optional<State> got = State::read(text(v), nullptr, &held);
            ASSERT_TRUE(got);
            EXPECT_TRUE(held.empty()) << held.front();
            ASSERT_EQ(got->slices.size(), 2u);
            EXPECT_EQ(read_value(got->slices[1], row.value), std::optional<float>(float(v)));
            EXPECT_EQ(State::read(got->encode()), got) << got->encode();
        }
        for (const auto& [v, end] : {std::pair{row.lowest - row.step, row.lowest}, std::pair{row.highest + row.step, row.highest}}) {
            SCOPED_TRACE(text(v));
            std::vector<std::string> held;
            const std::optional<State> got = State::read(text(v), nullptr, &held);
            ASSERT_TRUE(got);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0], "\"slices[1]." + std::string(row.field) + "\": " + core::number_text(v) + " lies outside " +
                                   core::number_text(row.lowest) + " to " + core::number_text(row.highest) +
                                   ", so it plays as " + core::number_text(end));
            EXPECT_EQ(read_value(got->slices[1], row.value), std::optional<float>(float(end)));
        }
    }
}

// The first and the last of the 48 cuts the keys reach read as any other; a cut past the last is read and kept
// for the next save, and told as played nowhere.
TEST(PruvState, CutsPastTheLastKeyAreKeptAndTold) {
    const std::size_t most = dsp::pruv::kMaxSlices;
    const struct {
        std::size_t cuts;
        std::vector<std::string> held;
    } cases[] = {
        {1, {}},
        {most, {}},
        {most + 1, {"\"slices[48]\": a Pruv plays at most 48 cuts, so it is not used"}},
        {most + 3, {"\"slices[48]\": a Pruv plays at most 48 cuts, so it and the 2 after it are not used"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cuts);
        std::string text = R"({"slices":[)";
        for (std::size_t i = 0; i < c.cuts; ++i) text += (i ? "," : "") + ("[" + std::to_string(i) + "," + std::to_string(i + 1) + "]");
        text += "]}";
        std::vector<std::string> held;
        const std::optional<State> got = State::read(text, nullptr, &held);
        ASSERT_TRUE(got);
        EXPECT_EQ(held, c.held);
        ASSERT_EQ(got->slices.size(), c.cuts);
        EXPECT_EQ(got->slices.back(), cut(double(c.cuts - 1), double(c.cuts)));
        EXPECT_EQ(State::read(got->encode()), got);
    }
}

// The cuts past a recording's end, as the log names them: a start at or past the end plays nothing, an end past it
// plays to it; a cut within, one ending at the very end, and one that ends before it starts are not named.
TEST(PruvState, CutsPastTheEndAreNamedWithWhatPlays) {
    const std::vector<Slice> cuts = {cut(0, 2), cut(0.5, 2.0001), cut(2, 3), cut(1e300, 1e308), cut(3, 1), cut(1, 1e308)};
    const std::vector<std::string> want = {
        "\"slices[1].e\": 2.0001 lies past its end at 2 s, so it plays as 2",
        "\"slices[2].s\": 2 lies past its end at 2 s, so the cut plays nothing",
        "\"slices[3].s\": 1e+300 lies past its end at 2 s, so the cut plays nothing",
        "\"slices[5].e\": 1e+308 lies past its end at 2 s, so it plays as 2",
    };
    EXPECT_EQ(dsp::pruv::past_the_end(cuts, 2.0), want);
    // The end is shown to the millisecond.
    EXPECT_EQ(dsp::pruv::past_the_end(std::vector<Slice>{cut(0, 9)}, 2.00049),
              std::vector<std::string>{"\"slices[0].e\": 9 lies past its end at 2 s, so it plays as 2"});
}

TEST(PruvState, TheSourcesFolder) {
    testing_support::SettingsSandbox sandbox;
    const char* saved = std::getenv("KORVANE_PRUVS_DIR");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;

    ::setenv("KORVANE_PRUVS_DIR", "/elsewhere/pruvs", 1);
    EXPECT_EQ(dsp::pruv::pruvs_root(), "/elsewhere/pruvs");
    // An empty override counts as unset, as every folder override of the bundle does.
    ::setenv("KORVANE_PRUVS_DIR", "", 1);
    EXPECT_EQ(dsp::pruv::pruvs_root(), sandbox.home() / "Music" / "Korvane" / "Pruvs");
    ::unsetenv("KORVANE_PRUVS_DIR");
    EXPECT_EQ(dsp::pruv::pruvs_root(), sandbox.home() / "Music" / "Korvane" / "Pruvs");

    if (keep) ::setenv("KORVANE_PRUVS_DIR", keep->c_str(), 1);
}

}  // namespace
