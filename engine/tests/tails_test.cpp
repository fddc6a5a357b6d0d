// The tail rules: endless only where a plug-in's sound can go on for ever (a frozen shimmer or one whose halo
// keeps itself going, the retro box's noise, a frozen vocoder whose carrier never ends, the instruments), longer where the settings ask for more.
// That each tail holds what the plug-in plays is checked over every row by the processor contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include "dsp/factory.h"
#include "dsp/registry.h"

namespace {

constexpr double kRate = 48000.0;

dsp::ParamMap settings(const char* id, const dsp::ParamMap& edits) {
    dsp::ParamMap params = dsp::default_params(id);
    EXPECT_TRUE(dsp::merge_params(id, params, edits).ok()) << id;
    return params;
}

// A row that leaves its tail rule out, or gives it as null, does not compile: the rule has no default.
static_assert(!std::is_default_constructible_v<dsp::TailRule>);
static_assert(!std::is_constructible_v<dsp::TailRule, std::nullptr_t>);

TEST(Tails, EndlessOnlyWhereTheSoundCanGoOnForEver) {
    struct Case {
        const char* id;
        dsp::ParamMap edits;
        bool endless;
    };
    const Case cases[] = {
        {"retro", {}, true},
        {"retro", {{"noise", 0.0}}, false},
        {"shimmer", {{"freeze", 1.0}}, true},
        {"shimmer", {}, false},
        {"shimmer", {{"shimmer", 0.5}}, true},
        {"delay", {{"feedback", 0.7}}, false},
        {"vocoder", {{"freeze", 1.0}}, true},
        {"vocoder", {{"freeze", 1.0}, {"notes", 2.0}}, false},
        {"vocoder", {}, false},
        {"tune", {}, false},
        {"voice", {}, false},
        {"resonance", {}, false},
        {"rider", {}, false},
        {"halftime", {}, false},
        {"marlune", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!dsp::tail_seconds(c.id, settings(c.id, c.edits), kRate).has_value(), c.endless) << c.id;
    }
}

TEST(Tails, FollowTheSettingsThatSetThem) {
    // Longer where the parameters that set a tail ask for more: a lower sung range, a longer window, a later
    // closing gate, more feedback.
    struct Case {
        const char* id;
        dsp::ParamMap shorter, longer;
    };
    const Case cases[] = {
        {"tune", {{"voice", 2.0}}, {{"voice", 0.0}}},
        {"voice", {{"voice", 2.0}}, {{"voice", 3.0}}},
        {"halftime", {{"length_beats", 1.0}}, {{"length_beats", 4.0}}},
        {"halftime", {{"active", 0.0}}, {{"active", 1.0}}},
        {"vocoder", {{"gate_db", -20.0}}, {{"gate_db", -90.0}}},
        {"delay", {{"feedback", 0.3}}, {{"feedback", 0.8}}},
        // A narrower, higher, lower bell; a resonance; bass mono; the output after a DC blocker.
        {"eq", {{"b1_freq", 20.0}, {"b1_q", 1.0}, {"b1_gain", 12.0}},
         {{"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 12.0}}},
        {"eq", {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 6.0}},
         {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 24.0}}},
        {"eq", {{"b1_freq", 2000.0}, {"b1_q", 10.0}, {"b1_gain", 12.0}},
         {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 12.0}}},
        {"autowah", {{"res", 0.0}}, {{"res", 1.0}}},
        {"imager", {{"mono_below", 0.0}}, {{"mono_below", 20.0}}},
        {"fet", {{"output_db", -36.0}}, {{"output_db", 12.0}}},
    };
    for (const Case& c : cases) {
        const auto a = dsp::tail_seconds(c.id, settings(c.id, c.shorter), kRate);
        const auto b = dsp::tail_seconds(c.id, settings(c.id, c.longer), kRate);
        ASSERT_TRUE(a && b) << c.id;
        EXPECT_LT(*a, *b) << c.id;
    }
}

TEST(Tails, AFiltersRingIsTheSameTimeAtEveryRate) {
    // The poles are designed from frequencies and Qs, so the time they ring for barely moves with the rate; a
    // rule that counted samples instead would halve from 48 to 96 kHz.
    const dsp::ParamMap bell = settings("eq", {{"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 30.0}});
    const auto at_44 = dsp::tail_seconds("eq", bell, 44100.0), at_96 = dsp::tail_seconds("eq", bell, 96000.0);
    ASSERT_TRUE(at_44 && at_96);
    EXPECT_NEAR(*at_96 / *at_44, 1.0, 0.01);
}

// A filter's poles stay inside the unit circle at every rate, so a setting that ends at 48 kHz ends at every rate
// a host may pick. The settings once found endless at the highest rates (a 20 Hz low cut, the amplifier's stage
// high-passes at four times the rate, bass mono from 20 Hz), then a seeded sweep over every effect's rows.
TEST(Tails, FiniteAt48kIsFiniteAtEveryRate) {
    constexpr double kRates[] = {1000.0, 8000.0, 192000.0, 384000.0, 705600.0, 768000.0};
    struct Case {
        const char* id;
        dsp::ParamMap edits;
    };
    const Case cases[] = {
        {"amp", {}},
        {"reverb", {{"algo", 2.0}, {"low_cut", 20.0}}},
        {"delay", {{"style", 4.0}, {"time_ms", 50.0}, {"feedback", 0.9}, {"low_cut", 20.0}}},
        {"delay", {{"low_cut", 20.0}}},
        {"imager", {{"mono_below", 20.0}}},
    };
    for (const Case& c : cases) {
        const dsp::ParamMap params = settings(c.id, c.edits);
        ASSERT_TRUE(dsp::tail_seconds(c.id, params, kRate).has_value()) << c.id;
        for (const double rate : kRates) {
            EXPECT_TRUE(dsp::tail_seconds(c.id, params, rate).has_value()) << c.id << " at " << rate << " Hz";
        }
    }

    std::mt19937 random(84);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.listing || row.listing->kind == dsp::PluginKind::instrument) continue;
        for (int draw = 0; draw < 24; ++draw) {
            dsp::ParamMap params = dsp::default_params(row.id);
            std::string drawn;
            for (const dsp::ParamSpec& spec : row.record().params) {
                // Half the draws at the rows' ends, where the low corners are.
                const double u = unit(random);
                const double v =
                    u < 0.25 ? spec.min : u < 0.5 ? spec.max : spec.min + (spec.max - spec.min) * unit(random);
                if (params.count(spec.name)) {
                    params[std::string(spec.name)] = v;
                    drawn += std::string(spec.name) + "=" + std::to_string(v) + " ";
                }
            }
            if (!dsp::tail_seconds(row.id, params, kRate)) continue;
            for (const double rate : kRates) {
                EXPECT_TRUE(dsp::tail_seconds(row.id, params, rate).has_value())
                    << row.id << " at " << rate << " Hz: " << drawn;
            }
        }
    }
}

TEST(Tails, AKeyTheMapLacksReadsAsItsRowsDefault) {
    for (const dsp::Registration& row : dsp::registry()) {
        const std::optional<double> full = dsp::tail_seconds(row.id, dsp::default_params(row.id), kRate);
        EXPECT_EQ(dsp::tail_seconds(row.id, {}, kRate), full) << row.id;
    }
}

TEST(Tails, InstrumentsReportNone) {
    for (const char* id : {"synth", "sorva", "nimb", "drums"}) {
        EXPECT_FALSE(dsp::tail_seconds(id, dsp::default_params(id), kRate).has_value()) << id;
    }
}

}  // namespace
