// The flagship synthesizer's parameter model as the runtime reads it: row kinds, structural rows, the modulation
// destination list, the value names of enumerated rows and the key index.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/table_names.h"

namespace {

namespace nimb = dsp::nimb;

// An unknown key is recorded as a failure with its name, and the caller then goes on with row 0,
// so a later mismatch in the same test may describe row 0 instead of the key asked for.
std::size_t row_of(std::string_view key) {
    const std::optional<std::size_t> row = nimb::index(key);
    EXPECT_TRUE(row.has_value()) << key;
    return row.value_or(0);
}

TEST(NimbParamModel, IndexFindsEveryKeyExactly) {
    const auto rows = nimb::rows();
    // An empty optional is unequal to any row number, so a missing key fails here just like a
    // wrong one. The loop also needs the names to be distinct: of two rows sharing a name, at
    // least one would get the other's number back.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(nimb::index(rows[i].name), i) << rows[i].name;
    // The loop would still pass if the table and the index shifted together, so one number is
    // fixed by hand. The misses that follow show that the lookup folds no case, trims no spaces
    // and treats an empty key as unknown.
    EXPECT_EQ(nimb::index("osc1_table"), 20u);
    EXPECT_EQ(nimb::index("OSC1_TABLE"), std::nullopt);
    EXPECT_EQ(nimb::index("osc1_table "), std::nullopt);
    EXPECT_EQ(nimb::index(""), std::nullopt);
}

// The first lookups may come from several threads at once; all must see the same complete index.
TEST(NimbParamModel, IndexIsSafeToBuildFromManyThreads) {
    std::vector<std::thread> threads;
    // One counter for each thread, sized before the first thread starts, so the threads write to
    // separate ints and need no lock.
    std::vector<int> wrong(16, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        // t is copied because the loop changes it while the threads run; the other captures stay
        // valid because the threads are joined before wrong goes out of scope.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < nimb::kNumRows; ++i) {
                if (nimb::index(nimb::rows()[i].name) != i) ++wrong[t];
            }
        });
    }
    // The join has to come before the counters are read: it makes the threads' writes visible
    // here, and destroying a thread that is still joinable would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0);
}

TEST(NimbParamModel, KindFollowsTheUnit) {
    const struct {
        std::string_view key;
        nimb::Kind kind;
    } cases[] = {
        {"voices", nimb::Kind::stepped},          {"osc1_octave", nimb::Kind::stepped},
        {"fx_dist_pos", nimb::Kind::stepped},     {"lfo2_steps", nimb::Kind::stepped},
        {"osc3_unison", nimb::Kind::stepped},     {"soft_clip", nimb::Kind::boolean},
        {"mode", nimb::Kind::enumerated},         {"mod7_dst", nimb::Kind::enumerated},
        {"pitch", nimb::Kind::continuous},        {"fx_resonator_tune", nimb::Kind::continuous},
        {"filter1_cutoff", nimb::Kind::continuous}, {"macro1", nimb::Kind::continuous},
    };
    for (const auto& c : cases) EXPECT_EQ(nimb::kind(row_of(c.key)), c.kind) << c.key;
}

TEST(NimbParamModel, StructuralRowsAreTheTablesAndTheUnitSetups) {
    // fx_comp_amount, fx_comp_mix and fx_reverb_mix are left out although they belong to the same
    // units: they are modulation destinations, and DestinationsInDestinationOrder requires
    // control_rate to be false for those.
    const std::set<std::string_view> structural = {
        "osc1_table",           "osc2_table",        "osc3_table",         "fx_comp_threshold_db",
        "fx_comp_ratio",        "fx_comp_attack_ms", "fx_comp_release_ms", "fx_comp_makeup_db",
        "fx_reverb_size",       "fx_reverb_damping", "fx_reverb_predelay_ms", "fx_reverb_low_cut",
        "fx_reverb_width",
    };
    const auto rows = nimb::rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(nimb::control_rate(i), structural.count(rows[i].name) == 1) << rows[i].name;
    }
    // The same rule by row number, at the edges of the blocks: 411 is fx_comp_threshold_db, with
    // fx_comp_amount just before it at 410; 416 is fx_comp_mix and 435 is fx_reverb_mix, just
    // after their blocks. kNumRows is one past the last row and has to answer false.
    EXPECT_TRUE(nimb::control_rate(20));
    EXPECT_TRUE(nimb::control_rate(411));
    EXPECT_FALSE(nimb::control_rate(410));
    EXPECT_FALSE(nimb::control_rate(416));
    EXPECT_FALSE(nimb::control_rate(435));
    EXPECT_FALSE(nimb::control_rate(nimb::kNumRows));
}

TEST(NimbParamModel, DestinationsInDestinationOrder) {
    // Element v is destination v + 1, since value 0 of a _dst row is "none". So osc1_pos is value
    // 1, level_db at element 45 is value 46, and fx_pump_mix at element 141 is value 142. A name
    // inserted in the middle would renumber the destinations after it.
    constexpr std::string_view expected[] = {
    "osc1_pos", "osc1_semi", "osc1_fine", "osc1_level", "osc1_pan", "osc1_detune", "osc1_blend", "osc1_width",
    "osc1_warp_amt", "osc2_pos", "osc2_semi", "osc2_fine", "osc2_level", "osc2_pan", "osc2_detune", "osc2_blend",
    "osc2_width", "osc2_warp_amt", "osc3_pos", "osc3_semi", "osc3_fine", "osc3_level", "osc3_pan", "osc3_detune",
    "osc3_blend", "osc3_width", "osc3_warp_amt", "sub_level", "sub_pan", "noise_level", "noise_pan", "noise_color",
    "filter1_cutoff", "filter1_res", "filter1_drive", "filter1_morph", "filter1_mix", "filter2_cutoff",
    "filter2_res", "filter2_drive", "filter2_morph", "filter2_mix", "filter_balance", "pitch", "fine", "level_db",
    "glide_ms", "env1_attack_ms", "env1_hold_ms", "env1_decay_ms", "env1_sustain", "env1_release_ms",
    "env2_attack_ms", "env2_hold_ms", "env2_decay_ms", "env2_sustain", "env2_release_ms", "env3_attack_ms",
    "env3_hold_ms", "env3_decay_ms", "env3_sustain", "env3_release_ms", "env4_attack_ms", "env4_hold_ms",
    "env4_decay_ms", "env4_sustain", "env4_release_ms", "lfo1_rate", "lfo2_rate", "lfo3_rate", "lfo4_rate",
    "fx_dist_drive_db", "fx_dist_tone_hz", "fx_dist_mix", "fx_dist_pre_hz", "fx_dist_dynamics", "fx_filter_cutoff",
    "fx_filter_res", "fx_filter_mix", "fx_chorus_rate_hz", "fx_chorus_depth_ms", "fx_chorus_delay_ms",
    "fx_chorus_feedback", "fx_chorus_mix", "fx_phaser_rate_hz", "fx_phaser_depth", "fx_phaser_center_hz",
    "fx_phaser_feedback", "fx_phaser_mix", "fx_flanger_rate_hz", "fx_flanger_depth_ms", "fx_flanger_delay_ms",
    "fx_flanger_feedback", "fx_flanger_mix", "fx_eq_low_hz", "fx_eq_low_db", "fx_eq_mid_hz", "fx_eq_mid_db",
    "fx_eq_mid_q", "fx_eq_high_hz", "fx_eq_high_db", "fx_comp_amount", "fx_comp_mix", "fx_delay_time_ms",
    "fx_delay_feedback", "fx_delay_low_cut", "fx_delay_high_cut", "fx_delay_mix", "fx_delay_diffusion",
    "fx_delay_duck", "fx_reverb_mix", "fx_shimmer_decay_s", "fx_shimmer_size", "fx_shimmer_damping",
    "fx_shimmer_amount", "fx_shimmer_mod", "fx_shimmer_predelay_ms", "fx_shimmer_mix", "fx_dimension_amount",
    "fx_dimension_rate_hz", "fx_dimension_mix", "fx_shifter_hz", "fx_shifter_feedback", "fx_shifter_spread",
    "fx_shifter_mix", "fx_resonator_tune", "fx_resonator_decay", "fx_resonator_damping", "fx_resonator_mix",
    "fx_gate_depth", "fx_gate_smooth", "fx_gate_mix", "fx_tape_stop", "fx_wah_low_hz", "fx_wah_range",
    "fx_wah_sensitivity", "fx_wah_res", "fx_wah_speed_ms", "fx_wah_mix", "fx_pump_depth", "fx_pump_smooth",
    "fx_pump_mix",
    };
    static_assert(std::size(expected) == nimb::kNumDests);
    const auto dests = nimb::dests();
    ASSERT_EQ(dests.size(), nimb::kNumDests);
    for (std::size_t v = 0; v < dests.size(); ++v) {
        ASSERT_LT(dests[v], nimb::kNumRows);
        EXPECT_EQ(nimb::rows()[dests[v]].name, expected[v]) << "destination " << v + 1;
        EXPECT_EQ(nimb::kind(dests[v]), nimb::Kind::continuous);
        EXPECT_FALSE(nimb::control_rate(dests[v]));
    }
}

TEST(NimbParamModel, EveryEnumeratedRowNamesItsValues) {
    const auto rows = nimb::rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto names = nimb::enum_names(i);
        if (nimb::kind(i) != nimb::Kind::enumerated) {
            EXPECT_FALSE(names.has_value()) << rows[i].name;
            continue;
        }
        ASSERT_TRUE(names.has_value()) << rows[i].name;
        // Every value up to the maximum has a name, except that destination rows name only 0..142.
        const std::size_t expected =
            rows[i].name.ends_with("_dst") ? nimb::kNumDests + 1 : std::size_t(rows[i].max) + 1;
        // osc1_table has the maximum 162 and needs 163 names; mod1_dst goes up to 255 but needs
        // 143, "none" plus the 142 destinations. The count starts at 0 even where the row's
        // minimum is 1: fx_gate_rate, 1 to 15, still needs 16 names.
        EXPECT_EQ(names->size(), expected) << rows[i].name;
        // A repeated name collapses in the set and makes it smaller than the list; two values of
        // one row could then not be told apart by name.
        const std::set<std::string_view> distinct(names->begin(), names->end());
        EXPECT_EQ(distinct.size(), names->size()) << rows[i].name;
    }
}

TEST(NimbParamModel, ValueNamesOfChosenRows) {
    // value is the raw row value and indexes the list directly, with no offset for the row's
    // minimum: fx_gate_rate starts at 1, yet its value 13 is element 13, "1/16".
    const struct {
        std::string_view key;
        std::size_t value;
        std::string_view name;
    } cases[] = {
        {"mode", 2, "legato"},           {"routing", 1, "parallel"},       {"osc2_warp", 8, "phase_dist"},
        {"osc3_warp_src", 3, "sub"},      {"sub_route", 3, "direct"},       {"noise_route", 0, "filter1"},
        {"sub_shape", 1, "triangle"},     {"noise_type", 3, "digital"},     {"filter2_type", 9, "formant"},
        {"lfo4_shape", 7, "steps"},       {"lfo3_sync", 5, "1/2t"},         {"fx_delay_sync", 15, "1/32"},
        {"fx_gate_rate", 13, "1/16"},     {"fx_pump_rate", 7, "1/4"},       {"mod32_src", 22, "note_slide"},
        {"mod5_via", 12, "modwheel"},     {"mod1_dst", 0, "none"},          {"mod1_dst", 1, "osc1_pos"},
        {"mod9_dst", 46, "level_db"},     {"mod32_dst", 142, "fx_pump_mix"}, {"fx_dist_type", 2, "hard"},
        {"fx_filter_type", 3, "notch"},   {"fx_comp_mode", 1, "multiband"}, {"fx_shimmer_pitch", 2, "two_octaves"},
        {"fx_shifter_mode", 1, "ring"},   {"fx_resonator_chord", 5, "sus"}, {"fx_gate_pattern", 4, "tresillo"},
        {"fx_wah_direction", 1, "down"},  {"fx_wah_type", 0, "bp"},         {"fx_pump_shape", 6, "tremolo"},
        {"fx_pump_trigger", 1, "sidechain"}, {"osc1_table", 0, "Basic Shapes"}, {"osc3_table", 162, "User 3"},
    };
    for (const auto& c : cases) {
        const auto names = nimb::enum_names(row_of(c.key));
        ASSERT_TRUE(names.has_value()) << c.key;
        ASSERT_LT(c.value, names->size()) << c.key;
        EXPECT_EQ((*names)[c.value], c.name) << c.key;
    }
    EXPECT_FALSE(nimb::enum_names(row_of("osc1_pos")).has_value());
}

TEST(NimbParamModel, WavetableNames) {
    const auto names = dsp::nimb::tables::names();
    // 163 entries match the maximum of 162 on the oscillator table rows. Checking neighbours such
    // as 51 and 52, or 159 and 160, exposes a name inserted or dropped before them as a shift.
    ASSERT_EQ(names.size(), 163u);
    EXPECT_EQ(names[0], "Basic Shapes");
    EXPECT_EQ(names[51], "Metal Clusters");
    EXPECT_EQ(names[52], "Soft Saw Stack");
    EXPECT_EQ(names[159], "Shift Register");
    EXPECT_EQ(names[160], "User 1");
    EXPECT_EQ(names[162], "User 3");
}

}  // namespace
