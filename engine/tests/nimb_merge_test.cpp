// The flagship synthesizer's normalisation, destination values, key suggestions and parameter merge, as the
// runtime reaches them through dsp::merge_params.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/factory.h"
#include "dsp/nimb/curves.h"
#include "dsp/nimb/merge.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"

namespace {

namespace nimb = dsp::nimb;

// An unknown key gives kNumRows, one past the last row, where value() would throw. Callers that
// index a table with the result must check it against kNumRows first.
std::size_t row_of(std::string_view key) { return nimb::index(key).value_or(nimb::kNumRows); }

TEST(NimbCurves, CurveFollowsUnitAndMinimum) {
    const struct {
        std::string_view key;
        std::uint8_t curve;
    } cases[] = {
        {"filter1_cutoff", nimb::voice::kExponential}, {"lfo3_rate", nimb::voice::kExponential},
        {"fx_shimmer_decay_s", nimb::voice::kExponential}, {"chaos_rate", nimb::voice::kExponential},
        {"mono_below", nimb::voice::kLinear},          {"fx_shifter_hz", nimb::voice::kLinear},
        {"env1_attack_ms", nimb::voice::kCubic},       {"glide_ms", nimb::voice::kCubic},
        {"fx_delay_time_ms", nimb::voice::kCubic},     {"osc1_pos", nimb::voice::kLinear},
        {"level_db", nimb::voice::kLinear},            {"mod4_dst", nimb::voice::kLinear},
    };
    const auto meta = nimb::voice::meta();
    // meta and rows are parallel tables read with the same row number below, so the test stops
    // here if their lengths differ.
    ASSERT_EQ(meta.size(), nimb::kNumRows);
    for (const auto& c : cases) {
        const std::size_t row = row_of(c.key);
        // This must be an ASSERT: a misspelt key yields kNumRows, and the next lines would read
        // past the end of both tables.
        ASSERT_LT(row, nimb::kNumRows) << c.key;
        EXPECT_EQ(meta[row].curve, c.curve) << c.key;
        EXPECT_EQ(meta[row].min, float(nimb::rows()[row].min)) << c.key;
        EXPECT_EQ(meta[row].max, float(nimb::rows()[row].max)) << c.key;
    }
}

// Works the three curves by number. Exponential: 632.46 in 20..20000 is log(31.623) / log(1000) =
// 0.5. Cubic: 1250 gives 0.5 because 0.5 cubed is an eighth, and an eighth of 10000 is 1250.
// Linear: 250 lies halfway along its row. Values outside a row's range land on 0 or 1, as level_db
// 54 does with its top at 24.
TEST(NimbCurves, ToNormOnEachCurve) {
    const struct {
        std::string_view key;
        float value;
        float norm;
        // Zero demands the exact result, which the lower end and clamped values must give; the
        // others leave room for float rounding.
        float tolerance;
    } cases[] = {
        {"filter1_cutoff", 20.0f, 0.0f, 0.0f},     {"filter1_cutoff", 632.46f, 0.5f, 1e-4f},
        {"filter1_cutoff", 20000.0f, 1.0f, 1e-6f}, {"filter1_cutoff", 5.0f, 0.0f, 0.0f},
        {"filter1_cutoff", 1e6f, 1.0f, 0.0f},      {"env1_attack_ms", 1250.0f, 0.5f, 1e-6f},
        {"env1_attack_ms", -5.0f, 0.0f, 0.0f},     {"env1_attack_ms", 20000.0f, 1.0f, 0.0f},
        {"mono_below", 250.0f, 0.5f, 1e-6f},       {"level_db", -36.0f, 0.0f, 0.0f},
        {"level_db", 54.0f, 1.0f, 0.0f},           {"pitch", 0.0f, 0.5f, 1e-6f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(nimb::to_norm(row_of(c.key), c.value), c.norm, c.tolerance) << c.key << " " << c.value;
    }
}

// from_norm inverts to_norm across every continuous row.
TEST(NimbCurves, FromNormInvertsToNorm) {
    const auto rows = nimb::rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (nimb::kind(row) != nimb::Kind::continuous) continue;
        for (float n : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) {
            const float x = nimb::from_norm(row, n);
            // Slack grows with the width of the row: a range of 20..20000 allows about 0.02, a
            // range of 0..1 only a millionth.
            const double slack = (rows[row].max - rows[row].min) * 1e-6;
            EXPECT_GE(x, rows[row].min - slack) << rows[row].name;
            EXPECT_LE(x, rows[row].max + slack) << rows[row].name;
            // The round trip is compared in normalised units, so one tolerance serves hertz,
            // milliseconds and decibels alike.
            EXPECT_NEAR(nimb::to_norm(row, x), n, 2e-4f) << rows[row].name << " at " << n;
        }
    }
}

// Destination numbers count from 1 to 142, with 0 for none. The value is rounded before the range
// check, halves upward: 0.5 becomes 1 and is accepted, 142.4 becomes 142, while 142.5 becomes 143
// and is refused. NaN and negative numbers give no destination either.
TEST(NimbDestinations, DestParamRoundsAndRejectsOutside) {
    const struct {
        double value;
        std::string_view key;  // empty: no destination
    } cases[] = {
        {0.0, ""},   {0.4, ""},          {0.5, "osc1_pos"},    {0.6, "osc1_pos"},    {1.0, "osc1_pos"},
        {46.0, "level_db"}, {142.0, "fx_pump_mix"}, {142.4, "fx_pump_mix"}, {142.5, ""}, {143.0, ""},
        {-3.0, ""},  {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& c : cases) {
        const auto expected = c.key.empty() ? std::nullopt : nimb::index(c.key);
        EXPECT_EQ(nimb::dest_param(c.value), expected) << c.value;
    }
    // Destination 46 is row 0, so destination numbers and row numbers are not interchangeable, and
    // a result of row 0 is a valid hit that must not be taken for "none".
    EXPECT_EQ(nimb::dest_param(46.0), 0u);
}

// Uses the same ", " separator as the list after "Close:" in the merge errors, so the error test
// can build its expected message with it.
std::string join(const std::vector<std::string_view>& keys) {
    std::string out;
    for (std::string_view k : keys) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

// Checks both rules in their order: first the normalised text is sought inside the normalised
// keys, and when that finds nothing the part before the underscore is taken as a family name.
TEST(NimbSuggestions, SubstringThenFamilyPrefix) {
    EXPECT_EQ(nimb::key("Filter1 Cutoff!"), "filter1cutoff");
    EXPECT_EQ(nimb::key("__"), "");

    // The misspelt key matches no key form; its first part names the osc1 family, without anything else.
    EXPECT_EQ(join(nimb::similar("osc1_tabel")),
              "osc1_on, osc1_table, osc1_pos, osc1_octave, osc1_semi, osc1_fine, osc1_level, osc1_pan, osc1_phase, "
              "osc1_phase_rand, osc1_unison, osc1_detune, osc1_blend, osc1_width, osc1_warp, osc1_warp_amt, "
              "osc1_warp_src, osc1_route");

    // "lfo1" is inside every lfo1_ key form: 25 hits, cut at 24, in row order.
    const auto lfo = nimb::similar("lfo1");
    // ASSERT guards front() and back(), which need a non-empty list. The hit cut off is lfo1_s16,
    // the last of the 25.
    ASSERT_EQ(lfo.size(), 24u);
    EXPECT_EQ(lfo.front(), "lfo1_shape");
    EXPECT_EQ(lfo.back(), "lfo1_s15");

    // The family prefix leaves out the keys holding "_s1": step 1 and steps 10 to 16.
    const auto steps = nimb::similar("lfo2_zz");
    // Nine keys end with lfo2_steps at index 8 and steps 2 to 9 fill indices 9 to 16, which makes
    // 17.
    ASSERT_EQ(steps.size(), 17u);
    EXPECT_EQ(steps[8], "lfo2_steps");
    EXPECT_EQ(steps[9], "lfo2_s2");
    EXPECT_EQ(steps.back(), "lfo2_s9");

    // Case and punctuation do not matter to the substring rule.
    EXPECT_EQ(join(nimb::similar("Fx-Tape-Stop")), "fx_tape_stop");

    EXPECT_TRUE(nimb::similar("zz").empty());
    // A family must match as a whole: "lfo" begins lfo1_rate and its like, but no family is called
    // just "lfo".
    EXPECT_TRUE(nimb::similar("lfo_rate").empty());
    EXPECT_TRUE(nimb::similar("").empty());
}

// Stepped rows round with halves away from zero (voices 2.5 to 3, osc1_octave -1.5 to -2), and
// every row is held to its range. A value equal to the default is removed from the map instead of
// stored, so soft_clip 0.2, kept as 0, also shows that 0 is not that row's default.
TEST(NimbMerge, StoresClampedRoundedValuesAndDropsDefaults) {
    const struct {
        std::string_view key;
        double value;
        std::optional<double> stored;  // none: the key is absent afterwards
    } cases[] = {
        {"mode", 1.6, 2.0},           {"mode", 1.4, 1.0},          {"mode", 0.0, std::nullopt},
        {"mod1_dst", 200.0, 142.0},   {"mod1_dst", 142.5, 142.0},  {"level_db", -6.0, std::nullopt},
        {"level_db", 100.0, 24.0},    {"level_db", -100.0, -36.0}, {"osc1_pos", 0.3, 0.3},
        {"voices", 2.5, 3.0},         {"soft_clip", 0.2, 0.0},     {"osc1_table", 162.0, 162.0},
        {"osc1_octave", -1.5, -2.0},  {"filter1_cutoff", 20000.0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The key starts out with a value no case expects, so an absent key afterwards proves that
        // merge erased it and did not merely skip it.
        dsp::ParamMap params{{std::string(c.key), 12345.0}};
        const auto status = dsp::merge_params("nimb", params, {{std::string(c.key), c.value}});
        ASSERT_TRUE(status.ok()) << status.error();
        const auto it = params.find(c.key);
        if (!c.stored) {
            EXPECT_EQ(it, params.end()) << c.key << " " << c.value;
        } else {
            ASSERT_NE(it, params.end()) << c.key << " " << c.value;
            EXPECT_EQ(it->second, *c.stored) << c.key << " " << c.value;
        }
    }
}

// Lookup is exact while suggestions ignore case: 'Level_DB' is refused, yet level_db is offered.
// The list of sections appears only when there is no suggestion to give.
TEST(NimbMerge, ErrorsNameTheKeyAndStopTheMerge) {
    const std::string sections =
        "Sections: osc1-3_*, sub_*, noise_*, filter1-2_*, env1-4_*, lfo1-4_*, mod1-32_*, macro1-4, fx_<unit>_*";
    const struct {
        dsp::ParamMap patch;
        std::string message;
    } cases[] = {
        {{{"osc1_tabel", 3}}, "Nimb has no parameter 'osc1_tabel'. Close: " + join(nimb::similar("osc1_tabel"))},
        {{{"zz", 1}}, "Nimb has no parameter 'zz'. " + sections},
        {{{"lfo_rate", 1}}, "Nimb has no parameter 'lfo_rate'. " + sections},
        {{{"Level_DB", 1}}, "Nimb has no parameter 'Level_DB'. Close: level_db"},
        {{{"pitch", std::numeric_limits<double>::infinity()}}, "pitch must be a finite number"},
        {{{"pitch", std::numeric_limits<double>::quiet_NaN()}}, "pitch must be a finite number"},
    };
    for (const auto& c : cases) {
        dsp::ParamMap params;
        const auto status = nimb::merge(params, c.patch);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.message);
        // Each patch holds a single bad edit, so nothing may have been written, not even an
        // infinite or NaN value.
        EXPECT_TRUE(params.empty());
    }

    // Edits run in key order; those before the failing key stay, those after it are not made.
    dsp::ParamMap params;
    // bend_range sorts before fine and glide_ms after it, so one edit falls on each side of the
    // failure. A merge is therefore not all or nothing: a caller that needs that must merge into a
    // copy.
    const auto status = nimb::merge(params, {{"bend_range", 7}, {"fine", std::nan("")}, {"glide_ms", 40}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "fine must be a finite number");
    EXPECT_EQ(params, (dsp::ParamMap{{"bend_range", 7}}));
}

}  // namespace
