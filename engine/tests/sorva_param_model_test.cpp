// The mono/duo synthesizer's parameter model as the runtime reads it: row kinds, value names and the key index.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "dsp/sorva/param_model.h"
#include "dsp/sorva/params.h"

namespace {

namespace sorva = dsp::sorva;

// Checks that key lookup, row kinds and value names agree with the table from sorva::rows(). The
// tests name rows by key, and the function below turns a key into the row number that kind and
// enum_names take. An unknown key is recorded as a failure but yields row 0, so the test continues
// and its later messages may describe row 0 instead of the key asked for.
std::size_t row_of(std::string_view key) {
    const std::optional<std::size_t> row = sorva::index(key);
    EXPECT_TRUE(row.has_value()) << key;
    return row.value_or(0);
}

// The round trip also proves the names unique: if two rows shared one, the lookup could return
// only one of their numbers.
TEST(SorvaParamModel, IndexFindsEveryKeyExactly) {
    const auto rows = sorva::rows();
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(sorva::index(rows[i].name), i) << rows[i].name;
    // A fixed number notices a row inserted earlier in the table, which the round trip above would
    // accept.
    EXPECT_EQ(sorva::index("cutoff"), 39u);
    EXPECT_EQ(sorva::index("Cutoff"), std::nullopt);
    EXPECT_EQ(sorva::index("floomar"), std::nullopt);
}

// The kind decides how merge stores a value: slope is enumerated, so 2.5 becomes 3, while the
// continuous cutoff keeps 440.25.
TEST(SorvaParamModel, KindFollowsTheUnit) {
    const struct {
        std::string_view key;
        sorva::Kind kind;
    } cases[] = {
        {"arp_octaves", sorva::Kind::stepped}, {"seq_length", sorva::Kind::stepped},
        {"transpose", sorva::Kind::stepped},   {"seq_s16_note", sorva::Kind::stepped},
        {"cutoff", sorva::Kind::continuous},   {"modwheel", sorva::Kind::continuous},
        {"tune", sorva::Kind::continuous},     {"osc2_sync", sorva::Kind::boolean},
        {"slope", sorva::Kind::enumerated},    {"osc1_octave", sorva::Kind::enumerated},
    };
    for (const auto& c : cases) EXPECT_EQ(sorva::kind(row_of(c.key)), c.kind) << c.key;
}

// Each enumerated row names exactly the values of its range; no other row has names.
TEST(SorvaParamModel, EveryEnumeratedRowNamesEachValue) {
    const auto rows = sorva::rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto names = sorva::enum_names(i);
        if (sorva::kind(i) != sorva::Kind::enumerated) {
            EXPECT_FALSE(names.has_value()) << rows[i].name;
            continue;
        }
        ASSERT_TRUE(names.has_value()) << rows[i].name;
        // With a minimum of 0 a stored value is directly the position of its name. A maximum of 6,
        // as for osc1_wave, therefore needs seven names.
        EXPECT_EQ(rows[i].min, 0.0) << rows[i].name;
        EXPECT_EQ(names->size(), std::size_t(rows[i].max) + 1) << rows[i].name;
    }
}

// Order matters as much as spelling, because the position is the stored number: in delay_sync 1/4
// is value 6, in seq_rate it is 0. Reordering a list would change what existing values mean.
TEST(SorvaParamModel, ValueNamesOfChosenRows) {
    const struct {
        std::string_view key;
        std::vector<std::string_view> names;
    } cases[] = {
        {"voicing", {"mono", "duo"}},
        {"priority", {"last", "low", "high"}},
        {"glide_mode", {"always", "legato"}},
        {"glide_curve", {"linear", "exponential"}},
        {"env_trigger", {"retrigger", "legato"}},
        {"osc1_wave", {"triangle", "sharktooth", "saw", "square", "wide_pulse", "narrow_pulse", "variable"}},
        {"osc3_wave", {"triangle", "sharktooth", "saw", "square", "wide_pulse", "narrow_pulse"}},
        {"osc2_octave", {"32", "16", "8", "4", "2"}},
        {"sub_octave", {"-1", "-2"}},
        {"sub_wave", {"square", "sine"}},
        {"noise_type", {"white", "pink"}},
        {"slope", {"6", "12", "18", "24"}},
        {"keytrack", {"off", "third", "two_thirds", "full"}},
        {"lfo2_shape", {"triangle", "square", "saw_up", "saw_down", "sine", "sample_hold", "smooth_random"}},
        {"delay_sync",
         {"off", "4/1", "2/1", "1/1", "1/2", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"}},
        {"mod6_src",
         {"none", "lfo1", "lfo2", "osc3", "filter_env", "amp_env", "noise", "velocity", "keytrack", "modwheel",
          "aftertouch"}},
        {"mod1_dst", {"none", "pitch", "osc2_pitch", "cutoff", "resonance", "wave", "pwm", "amp", "drive"}},
        {"arp_mode", {"up", "down", "up_down", "order", "random"}},
        {"seq_rate", {"1/4", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"}},
    };
    for (const auto& c : cases) {
        const auto names = sorva::enum_names(row_of(c.key));
        ASSERT_TRUE(names.has_value()) << c.key;
        EXPECT_EQ(std::vector<std::string_view>(names->begin(), names->end()), c.names) << c.key;
    }
    EXPECT_FALSE(sorva::enum_names(row_of("osc1_shape")).has_value());
    // A boolean row has two values like voicing, yet carries no names.
    EXPECT_FALSE(sorva::enum_names(row_of("osc2_sync")).has_value());
}

}  // namespace
