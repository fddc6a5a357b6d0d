// The mono/duo synthesizer's record: where its families sit, the rows that repeat a template, and the places
// where a member of a family differs from the template.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "dsp/records.h"
#include "dsp/sorva/params.h"

namespace {

using dsp::ParamSpec;
namespace sorva = dsp::sorva;

// Pins the parameter table row by row: keys, units, help texts, ranges and defaults. Tests fetch a
// row by number, and the family tests compute that number as first row plus member times stride
// plus offset, so the layout constants and the table have to move together. Where members should
// match, one serves as the template and the others are compared with it; intended differences are
// written out as literals. The tests only read the shared table, so their order does not matter.
const ParamSpec& row(std::size_t i) { return sorva::rows()[i]; }

// Unit, help and range equal; key and default may differ.
void expect_same_shape(const ParamSpec& got, const ParamSpec& want) {
    EXPECT_EQ(got.unit, want.unit) << got.name;
    EXPECT_EQ(got.help, want.help) << got.name;
    EXPECT_EQ(got.min, want.min) << got.name;
    EXPECT_EQ(got.max, want.max) << got.name;
}

TEST(SorvaRecord, RecordDescribesTheInstrument) {
    const dsp::BuiltinInfo& info = dsp::records::sorva();
    EXPECT_EQ(info.id, "sorva");
    EXPECT_EQ(info.name, "Sorva");
    EXPECT_TRUE(info.instrument);
    // Only the two ends of the help text are fixed; the wording between them can change without
    // failing here.
    EXPECT_TRUE(info.help.starts_with("Signature analog-style mono/duo synth in the classic 70s"));
    EXPECT_TRUE(info.help.ends_with("tape delay and spring reverb, every control a plain parameter."));
    ASSERT_EQ(info.params.size(), sorva::kNumRows);
    // The record shows the same rows that the synthesizer indexes, built once.
    EXPECT_EQ(info.params.data(), sorva::rows().data());
    // A second call has to return the same object, so references to the record and its rows stay
    // comparable by address.
    EXPECT_EQ(&dsp::records::sorva(), &info);
}

// Named constants check the layout against the table, while plain numbers fix absolute positions.
// For example, seq_latch at 103 puts the first step at 104, and sixteen steps of five rows then
// end at 183.
TEST(SorvaRecord, RowsSitWhereTheLayoutPutsThem) {
    const struct {
        std::size_t row;
        std::string_view key;
    } cases[] = {
        {sorva::kGlobalRow, "level_db"},
        {11, "env_trigger"},
        {sorva::kOscRow, "osc1_wave"},
        {22, "osc3_wave"},
        {27, "osc2_sync"},
        {32, "noise_type"},
        {sorva::kMixerRow, "mix_osc1"},
        {39, "cutoff"},
        {46, "filter_velocity"},
        {sorva::kEnvRow, "fenv_attack_ms"},
        {53, "aenv_attack_ms"},
        {58, "aenv_velocity"},
        {sorva::kLfoRow, "lfo1_shape"},
        {63, "lfo2_shape"},
        {66, "lfo2_retrig"},
        {sorva::kModRow, "mod1_src"},
        {90, "mod6_wheel"},
        {sorva::kArpRow, "arp_on"},
        {98, "seq_on"},
        {103, "seq_latch"},
        {sorva::kStepRow, "seq_s1_note"},
        {183, "seq_s16_glide"},
        {sorva::kOutRow, "out_drive"},
        {194, "spring_tone"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(c.row).name, c.key) << "row " << c.row;
}

// Keys count members from 1 but offsets count from 0, hence n - 1. For mod3_amount the row is 67 +
// 2 * 4 + 2 = 77. Families with a stride of four leave the fifth part empty, and the stride bounds
// the loop so it is not read.
TEST(SorvaRecord, FamilyMembersFollowEachOtherWithTheirNumberInTheKey) {
    const struct {
        std::size_t first, stride, count;
        std::string_view prefix;
        std::string_view parts[5];
    } families[] = {
        {sorva::kLfoRow, sorva::kLfoStride, sorva::kNumLfos, "lfo", {"shape", "rate", "sync", "retrig"}},
        {sorva::kModRow, sorva::kModStride, sorva::kNumMods, "mod", {"src", "dst", "amount", "wheel"}},
        {sorva::kStepRow, sorva::kStepStride, sorva::kNumSteps, "seq_s", {"note", "on", "tie", "accent", "glide"}},
    };
    for (const auto& f : families) {
        for (std::size_t n = 1; n <= f.count; ++n) {
            for (std::size_t i = 0; i < f.stride; ++i) {
                const std::string key = std::string(f.prefix) + std::to_string(n) + "_" + std::string(f.parts[i]);
                EXPECT_EQ(row(f.first + (n - 1) * f.stride + i).name, key);
            }
        }
    }
}

TEST(SorvaRecord, SecondLfoDiffersOnlyInItsRateDefault) {
    for (std::size_t i = 0; i < sorva::kLfoStride; ++i) {
        const ParamSpec& one = row(sorva::kLfoRow + i);
        const ParamSpec& two = row(sorva::kLfoRow + sorva::kLfoStride + i);
        expect_same_shape(two, one);
        // The rate row still had its unit, help and range compared above; only its default is
        // exempt from matching.
        if (one.name == "lfo1_rate") {
            EXPECT_EQ(one.def, 5.5);
            EXPECT_EQ(two.def, 0.4);
        } else {
            EXPECT_EQ(two.def, one.def) << two.name;
        }
    }
}

TEST(SorvaRecord, ModulationRowsAfterTheFirstStartAtZero) {
    const double first_defaults[] = {1, 1, 0.02, 1};  // lfo1 -> pitch, a gentle vibrato on the wheel
    for (std::size_t i = 0; i < sorva::kModStride; ++i) {
        const ParamSpec& first = row(sorva::kModRow + i);
        EXPECT_EQ(first.def, first_defaults[i]) << first.name;
        for (std::size_t n = 2; n <= sorva::kNumMods; ++n) {
            const ParamSpec& other = row(sorva::kModRow + (n - 1) * sorva::kModStride + i);
            expect_same_shape(other, first);
            // Zero leaves a slot idle: value 0 is named none for both source and destination, and
            // the amount is zero too.
            EXPECT_EQ(other.def, 0.0) << other.name;
        }
    }
    // The amount is the one bipolar row of the template.
    EXPECT_EQ(row(sorva::kModRow + 2).min, -1.0);
}

TEST(SorvaRecord, EveryStepRepeatsTheFirst) {
    for (std::size_t n = 2; n <= sorva::kNumSteps; ++n) {
        for (std::size_t i = 0; i < sorva::kStepStride; ++i) {
            const ParamSpec& first = row(sorva::kStepRow + i);
            const ParamSpec& step = row(sorva::kStepRow + (n - 1) * sorva::kStepStride + i);
            expect_same_shape(step, first);
            // Defaults are compared here as well, so giving a single step its own default fails
            // the test.
            EXPECT_EQ(step.def, first.def) << step.name;
        }
    }
    EXPECT_EQ(row(sorva::kStepRow + 1).def, 1.0);  // every step plays until told to rest
}

// Ranges and defaults are left out of the loop, since the third oscillator's wave range and the
// detune defaults differ on purpose. That is why expect_same_shape does not fit here.
TEST(SorvaRecord, OscillatorsShareTheirTextsButOsc3HasNoVariableWave) {
    for (std::size_t i = 0; i < 5; ++i) {
        const ParamSpec& osc1 = row(sorva::kOscRow + i);
        for (std::size_t osc = 1; osc < 3; ++osc) {
            const ParamSpec& other = row(sorva::kOscRow + osc * 5 + i);
            EXPECT_EQ(other.help, osc1.help) << other.name;
            EXPECT_EQ(other.unit, osc1.unit) << other.name;
        }
    }
    // The maximum follows the number of wave names: seven give 6, and the six without variable
    // give 5.
    EXPECT_EQ(row(12).max, 6.0);  // osc1_wave
    EXPECT_EQ(row(17).max, 6.0);  // osc2_wave
    EXPECT_EQ(row(22).max, 5.0);  // osc3_wave, although its text still names the variable wave
    EXPECT_TRUE(row(22).help.ends_with("variable (osc 1 and 2: a continuous sweep set by shape)"));
    // The detune defaults spread the three oscillators.
    EXPECT_EQ(row(16).def, 0.0);
    // Detune is the fifth row of each oscillator, so the second one's sits at 12 + 5 + 4 = 21.
    EXPECT_EQ(row(21).def, 6.0);
    EXPECT_EQ(row(26).def, -5.0);
    // The octave text gives the footages.
    EXPECT_TRUE(row(14).help.starts_with("footage: 32, 16, 8, 4, 2"));
}

TEST(SorvaRecord, AmpEnvelopeRepeatsTheFilterEnvelopeTexts) {
    const ParamSpec& f_attack = row(sorva::kEnvRow);
    const ParamSpec& a_attack = row(sorva::kEnvRow + 6);
    EXPECT_EQ(f_attack.help, "filter envelope: attack, the time to the peak");
    EXPECT_EQ(a_attack.help, "amp envelope: attack, the time to the peak");
    // Starts at 1 because the attack help names its envelope and was checked as literal text
    // above. The other five rows must share their help word for word, each six rows after its
    // filter counterpart.
    for (std::size_t i = 1; i < 6; ++i) expect_same_shape(row(sorva::kEnvRow + 6 + i), row(sorva::kEnvRow + i));
    // Defaults of the two envelopes: decay, sustain, release.
    EXPECT_EQ(row(48).def, 320.0);
    // Rows 48 to 50 pair with 54 to 56. The defaults are listed singly because expect_same_shape
    // ignores them.
    EXPECT_EQ(row(54).def, 300.0);
    EXPECT_EQ(row(49).def, 0.25);
    EXPECT_EQ(row(55).def, 1.0);
    EXPECT_EQ(row(50).def, 220.0);
    EXPECT_EQ(row(56).def, 110.0);
}

}  // namespace
