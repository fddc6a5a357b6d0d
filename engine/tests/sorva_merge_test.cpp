// The mono/duo synthesizer's merge of partial parameter maps: clamping and rounding by row kind, and the error
// texts with their suggestions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dsp/factory.h"
#include "dsp/sorva/param_model.h"

namespace {

// Runs dsp::sorva::merge and dsp::merge_params on small patches and checks the returned status
// together with the map left behind. On success the map must hold the adjusted value; on failure
// the status must carry the exact text. Both tables start each case from an empty map, so no case
// sees another's entries. The list below ends the unknown-key message when no key is close enough
// to suggest.
const std::string kSections =
    "Sections: osc1-3_*, osc2_sync, osc3_lfo, sub_*, noise_type, mix_*, feedback, cutoff, resonance, slope, drive, "
    "keytrack, env_amount, fenv_*, aenv_*, lfo1-2_*, mod1-6_*, glide_*, voicing, arp_*, seq_*, out_drive, delay_*, "
    "spring_*";

// The halves tell rounding rules apart: 2.5 would become 2 under half-to-even, and -3.5 would
// become -3 under floor(x + 0.5).
TEST(SorvaMerge, StoresClampedAndRoundedValues) {
    struct Case {
        const char* key;
        double value;
        double stored;
    };
    const Case cases[] = {
        {"cutoff", 1e9, 20000.0},    // continuous: clamped only
        {"cutoff", 440.25, 440.25},  //
        {"slope", 2.5, 3.0},         // enumerated: halves away from zero
        {"transpose", -3.5, -4.0},   // stepped
        {"osc2_sync", 0.5, 1.0},     // boolean
        {"arp_octaves", 0.0, 1.0},   // clamped to the minimum first
        {"level_db", -6.0, -6.0},    // the default is stored like any other value
    };
    for (const Case& c : cases) {
        dsp::ParamMap params;
        ASSERT_TRUE(dsp::sorva::merge(params, {{c.key, c.value}}).ok()) << c.key;
        // A size of one shows that merge stores the patched key alone and does not fill in
        // defaults for the other rows.
        EXPECT_EQ(params.size(), 1u);
        EXPECT_EQ(params.at(c.key), c.stored) << c.key;
    }
}

TEST(SorvaMerge, UnknownKeysAndBadValuesFailWithTheirTexts) {
    struct Case {
        dsp::ParamMap patch;
        std::string error;
    };
    // The bare prefix seq gets sixteen suggestions in row order, though 86 rows begin with it; the
    // misspelt keys with several matches get five.
    const Case cases[] = {
        {{{"Cutoff", 1.0}}, "Sorva has no parameter 'Cutoff'. Close: cutoff"},
        {{{"osc1_tabel", 1.0}},
         "Sorva has no parameter 'osc1_tabel'. Close: osc1_wave, osc1_shape, osc1_octave, osc1_semi, osc1_fine"},
        {{{"seq_tempo", 1.0}},
         "Sorva has no parameter 'seq_tempo'. Close: seq_on, seq_rate, seq_length, seq_gate, seq_latch"},
        {{{"seq", 1.0}},
         "Sorva has no parameter 'seq'. Close: seq_on, seq_rate, seq_length, seq_gate, seq_swing, seq_latch, "
         "seq_s1_note, seq_s1_on, seq_s1_tie, seq_s1_accent, seq_s1_glide, seq_s2_note, seq_s2_on, seq_s2_tie, "
         "seq_s2_accent, seq_s2_glide"},
        {{{"zz", 1.0}}, "Sorva has no parameter 'zz'. " + kSections},
        {{{"_#", 1.0}}, "Sorva has no parameter '_#'. " + kSections},  // nothing to compare, no prefix
        {{{"glide_ms", std::nan("")}}, "glide_ms must be a finite number"},
        {{{"cutoff", std::numeric_limits<double>::infinity()}}, "cutoff must be a finite number"},
    };
    for (const Case& c : cases) {
        dsp::ParamMap params;
        const auto status = dsp::sorva::merge(params, c.patch);
        ASSERT_FALSE(status.ok()) << c.error;
        EXPECT_EQ(status.error(), c.error);
        EXPECT_TRUE(params.empty()) << c.error;
    }
}

// There is no rollback: a caller that needs all or nothing has to merge into a copy.
TEST(SorvaMerge, EntriesBeforeTheFailingOneStayMerged) {
    dsp::ParamMap params{{"cutoff", 800.0}};
    const auto status = dsp::merge_params("sorva", params, {{"age", 0.5}, {"zz", 1.0}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(params.at("age"), 0.5);
    EXPECT_EQ(params.at("cutoff"), 800.0);
    EXPECT_EQ(params.size(), 2u);
}

TEST(SorvaMerge, KeyKeepsLettersDigitsDashAndSlash) {
    EXPECT_EQ(dsp::sorva::key("Osc1_Wave 1/8-D!"), "osc1wave1/8-d");
    EXPECT_EQ(dsp::sorva::key("___"), "");
}

}  // namespace
