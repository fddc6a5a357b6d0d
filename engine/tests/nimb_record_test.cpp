// The flagship synthesizer's record: the rows its families expand to, the defaults and texts where members of
// a family differ, and the rows other code addresses by number.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "dsp/nimb/params.h"
#include "dsp/records.h"

namespace {

using dsp::ParamSpec;
namespace nimb = dsp::nimb;

const ParamSpec& row(std::size_t i) { return nimb::rows()[i]; }

TEST(NimbRecord, RecordDescribesTheInstrument) {
    // Bound by reference so that the last check can compare addresses: a second call has to return
    // this same object, not an equal copy.
    const dsp::BuiltinInfo& info = dsp::records::nimb();
    EXPECT_EQ(info.id, "nimb");
    EXPECT_EQ(info.name, "Nimb");
    EXPECT_TRUE(info.instrument);
    EXPECT_TRUE(info.help.starts_with("Flagship wavetable synth: 3 wavetable oscillators"));
    EXPECT_TRUE(info.help.ends_with("mod1_src, macro1, fx_reverb_mix ...)."));
    ASSERT_EQ(info.params.size(), nimb::kNumRows);
    // The record shows the same rows that the synthesizer indexes, built once.
    EXPECT_EQ(info.params.data(), nimb::rows().data());
    EXPECT_EQ(&dsp::records::nimb(), &info);
}

// Row numbers that the processor, the rack and the runtime address directly.
TEST(NimbRecord, RowsSitWhereTheLayoutPutsThem) {
    // Many entries stand at the start or end of a block, so a row added or lost shows up as a
    // shift from there on. They also fix the strides: osc1_on to osc2_on is 18 rows, lfo1_shape to
    // lfo2_shape 25, and a mod slot takes 4, so mod17_amt sits at 234 + 16 * 4 + 2 = 300.
    const struct {
        std::size_t row;
        std::string_view key;
    } cases[] = {
        {0, "level_db"},
        {18, "soft_clip"},
        {19, "osc1_on"},
        {20, "osc1_table"},
        {37, "osc2_on"},
        {38, "osc2_table"},
        {55, "osc3_on"},
        {56, "osc3_table"},
        {72, "osc3_route"},
        {73, "sub_on"},
        {79, "noise_on"},
        {85, "noise_route"},
        {86, "filter1_on"},
        {94, "filter2_on"},
        {100, "filter2_morph"},
        {101, "filter2_mix"},
        {102, "env1_attack_ms"},
        {110, "env2_attack_ms"},
        {126, "env4_attack_ms"},
        {133, "env4_release_curve"},
        {134, "lfo1_shape"},
        {142, "lfo1_steps"},
        {143, "lfo1_s1"},
        {158, "lfo1_s16"},
        {159, "lfo2_shape"},
        {200, "lfo3_s8"},
        {209, "lfo4_shape"},
        {233, "lfo4_s16"},
        {234, "mod1_src"},
        {235, "mod1_dst"},
        {236, "mod1_amt"},
        {237, "mod1_via"},
        {300, "mod17_amt"},
        {358, "mod32_src"},
        {361, "mod32_via"},
        {362, "fx_dist_on"},
        {400, "fx_eq_low_hz"},
        {410, "fx_comp_amount"},
        {411, "fx_comp_threshold_db"},
        {412, "fx_comp_ratio"},
        {413, "fx_comp_attack_ms"},
        {414, "fx_comp_release_ms"},
        {415, "fx_comp_makeup_db"},
        {416, "fx_comp_mix"},
        {430, "fx_reverb_size"},
        {431, "fx_reverb_damping"},
        {432, "fx_reverb_predelay_ms"},
        {433, "fx_reverb_low_cut"},
        {434, "fx_reverb_width"},
        {435, "fx_reverb_mix"},
        {476, "fx_tape_stop"},
        {494, "fx_pump_trigger"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(c.row).name, c.key) << "row " << c.row;
}

TEST(NimbRecord, NamedRowsCarryTheirRanges) {
    // The values are compared exactly, not within a tolerance. Fields kept as float would fail on
    // 0.6, 0.01 or 0.95, which change when rounded to float. The range of mod1_dst goes to 255
    // although the destinations stop at 142.
    const struct {
        std::size_t row;
        std::string_view key, unit;
        double min, max, def;
    } cases[] = {
        {0, "level_db", "dB", -36, 24, -6},
        {2, "mode", "enum", 0, 2, 0},
        {8, "velocity_amp", "", 0, 1, 0.6},
        {17, "mono_below", "Hz", 0, 500, 0},
        {20, "osc1_table", "enum", 0, 162, 0},
        {29, "osc1_unison", "voices", 1, 16, 1},
        {75, "sub_octave", "oct", -3, 0, -1},
        {78, "sub_route", "enum", 0, 3, 3},
        {88, "filter1_cutoff", "Hz", 20, 20000, 20000},
        {102, "env1_attack_ms", "ms", 0, 10000, 2},
        {135, "lfo1_rate", "Hz", 0.01, 100, 2},
        {136, "lfo1_sync", "enum", 0, 15, 0},
        {235, "mod1_dst", "enum", 0, 255, 0},
        {237, "mod1_via", "enum", 0, 22, 0},
        {396, "fx_flanger_feedback", "", -0.95, 0.95, 0.5},
        {412, "fx_comp_ratio", ":1", 1, 20, 3},
        {438, "fx_shimmer_decay_s", "s", 0.3, 40, 6},
        {455, "fx_shifter_hz", "Hz", -2000, 2000, 20},
        {463, "fx_resonator_chord", "enum", 0, 5, 2},
        {469, "fx_gate_rate", "enum", 1, 15, 13},
        {489, "fx_pump_rate", "enum", 1, 15, 7},
        {494, "fx_pump_trigger", "enum", 0, 1, 0},
    };
    for (const auto& c : cases) {
        const ParamSpec& r = row(c.row);
        EXPECT_EQ(r.name, c.key) << "row " << c.row;
        EXPECT_EQ(r.unit, c.unit) << c.key;
        EXPECT_EQ(r.min, c.min) << c.key;
        EXPECT_EQ(r.max, c.max) << c.key;
        EXPECT_EQ(r.def, c.def) << c.key;
    }
}

// A group of numbered members laid out back to back. Field k of member n, with n from 1 and k from
// 0, is at first + (n - 1) * stride + k: filter2_mix is k = 7 of member 2, so 86 + 8 + 7 = 101.
struct Family {
    std::string_view prefix;
    std::size_t first, stride, count;
};

// Built from the layout constants, so the family tests check that those constants and the rows
// agree. With a wrong start or stride, the names no longer fit their prefixes.
constexpr Family kFamilies[] = {
    {"osc", nimb::kOscRow, nimb::kOscStride, nimb::kNumOscs},
    {"filter", nimb::kFilterRow, nimb::kFilterStride, nimb::kNumFilters},
    {"env", nimb::kEnvRow, nimb::kEnvStride, nimb::kNumEnvs},
    {"lfo", nimb::kLfoRow, nimb::kLfoStride, nimb::kNumLfos},
    {"mod", nimb::kModRow, nimb::kModStride, nimb::kNumMods},
};

// n counts from 1. The closing underscore matters: without it the prefix mod1 would also match
// mod10_src.
std::string member_prefix(const Family& f, std::size_t n) { return std::string(f.prefix) + std::to_string(n) + "_"; }

// Every member of a family has member 1's fields under its own number, with the same units and ranges.
TEST(NimbRecord, FamilyMembersRepeatTheFirstMember) {
    for (const Family& f : kFamilies) {
        const std::string first = member_prefix(f, 1);
        for (std::size_t n = 1; n <= f.count; ++n) {
            const std::string prefix = member_prefix(f, n);
            for (std::size_t k = 0; k < f.stride; ++k) {
                const ParamSpec& model = row(f.first + k);
                const ParamSpec& r = row(f.first + (n - 1) * f.stride + k);
                // Fatal, because the substr below cuts off exactly this prefix. It also catches a
                // stride that is too long: 19 for the oscillators would reach osc2_on as a field
                // of member 1.
                ASSERT_TRUE(model.name.starts_with(first)) << model.name;
                EXPECT_EQ(r.name, prefix + std::string(model.name.substr(first.size())));
                EXPECT_EQ(r.unit, model.unit) << r.name;
                EXPECT_EQ(r.min, model.min) << r.name;
                EXPECT_EQ(r.max, model.max) << r.name;
            }
        }
    }
}

// Defaults and help texts follow member 1 everywhere except the stated differences: oscillators 2 and 3 start
// off with oscillator 1 as their warp modulator; envelopes 2-4 are modulation envelopes.
TEST(NimbRecord, FamilyMembersDifferOnlyWhereStated) {
    struct Difference {
        // Compared for each listed row, even one that is listed for its help text: env2_attack_ms
        // states 2, which is also the default of env1_attack_ms.
        double def;
        std::string_view help;  // empty: as member 1
    };
    const std::map<std::string, Difference, std::less<>> differences = {
        {"osc2_on", {0, ""}},
        {"osc3_on", {0, ""}},
        {"osc2_warp_src", {0, ""}},
        {"osc3_warp_src", {0, ""}},
        {"env2_attack_ms", {2, "modulation envelope 2: attack"}},
        {"env3_attack_ms", {2, "modulation envelope 3: attack"}},
        {"env4_attack_ms", {2, "modulation envelope 4: attack"}},
        {"env2_decay_ms", {400, ""}},
        {"env3_decay_ms", {400, ""}},
        {"env4_decay_ms", {400, ""}},
        {"env2_sustain", {0, ""}},
        {"env3_sustain", {0, ""}},
        {"env4_sustain", {0, ""}},
        {"env2_release_ms", {200, ""}},
        {"env3_release_ms", {200, ""}},
        {"env4_release_ms", {200, ""}},
    };
    std::size_t seen = 0;
    for (const Family& f : kFamilies) {
        for (std::size_t n = 2; n <= f.count; ++n) {
            for (std::size_t k = 0; k < f.stride; ++k) {
                const ParamSpec& model = row(f.first + k);
                const ParamSpec& r = row(f.first + (n - 1) * f.stride + k);
                auto it = differences.find(r.name);
                // A row that is not in the map has to match member 1 in both default and help
                // text, so a new difference fails here until it is listed.
                if (it == differences.end()) {
                    EXPECT_EQ(r.def, model.def) << r.name;
                    EXPECT_EQ(r.help, model.help) << r.name;
                    continue;
                }
                ++seen;
                EXPECT_EQ(r.def, it->second.def) << r.name;
                // env2_decay_ms, for example, expects the default 400 but the help text of
                // env1_decay_ms, since its entry leaves the text empty.
                EXPECT_EQ(r.help, it->second.help.empty() ? model.help : it->second.help) << r.name;
            }
        }
    }
    // The loops visit a row once, so seen reaches the 16 entries of the map only if each key names
    // a real row; a misspelt or outdated key would otherwise go unnoticed.
    EXPECT_EQ(seen, differences.size());

    // Member 1's own values, which the others depart from.
    const struct {
        std::size_t row;
        std::string_view key;
        double def;
    } firsts[] = {
        {19, "osc1_on", 1},       {35, "osc1_warp_src", 1},      {104, "env1_decay_ms", 300},
        {105, "env1_sustain", 1}, {106, "env1_release_ms", 120},
    };
    // These values need their own check, since the loop above compares a listed row with the
    // number in the map and not with member 1. If osc1_on became 0, that loop would still pass.
    for (const auto& c : firsts) {
        EXPECT_EQ(row(c.row).name, c.key);
        EXPECT_EQ(row(c.row).def, c.def) << c.key;
    }
    EXPECT_EQ(row(102).help, "amp envelope: attack");
}

// Each LFO ends in sixteen identical step rows; the shape row's help names them generically for every LFO.
TEST(NimbRecord, LfoStepRowsAreAlike) {
    for (std::size_t n = 1; n <= nimb::kNumLfos; ++n) {
        // The shape row opens the LFO and the steps close it. s counts from 1, hence the - 1 in
        // the row number below: lfo3_s8 is 134 + 2 * 25 + 9 + 7 = 200.
        const std::size_t base = nimb::kLfoRow + (n - 1) * nimb::kLfoStride;
        EXPECT_EQ(row(base).help,
                  "sine, triangle, saw_up, saw_down, square, sample_hold, smooth_random, steps (drawn: lfoN_s1..s16)");
        for (std::size_t s = 1; s <= nimb::kNumLfoSteps; ++s) {
            const ParamSpec& r = row(base + nimb::kLfoStepOffset + s - 1);
            EXPECT_EQ(r.name, "lfo" + std::to_string(n) + "_s" + std::to_string(s));
            EXPECT_EQ(r.unit, "");
            EXPECT_EQ(r.min, -1);
            EXPECT_EQ(r.max, 1);
            EXPECT_EQ(r.def, 0);
            EXPECT_EQ(r.help, "step/point value for the steps shape") << r.name;
        }
    }
}

// The rack hands each unit the slice between its boundaries; a unit's rows all carry its prefix and open with
// the on/off switch and the chain position, which defaults to the unit's number.
TEST(NimbRecord, RackUnitsOpenWithSwitchAndPosition) {
    // Listed in the order of kUnitStart. If kNumUnits grew without a name added here, the last
    // entries would be empty and the prefix would become fx__, which fails the checks below.
    constexpr std::string_view units[nimb::kNumUnits] = {
        "dist",    "filter",    "chorus",  "phaser",    "flanger", "eq",   "comp", "delay", "reverb",
        "shimmer", "dimension", "shifter", "resonator", "gate",    "tape", "wah",  "pump",
    };
    for (std::size_t u = 0; u < nimb::kNumUnits; ++u) {
        const std::string prefix = "fx_" + std::string(units[u]) + "_";
        // kUnitStart holds offsets from kRackRow and is also read at u + 1, so it needs one entry
        // more than there are units to give the last one its end. For dist, begin is row 362.
        const std::size_t begin = nimb::kRackRow + nimb::kUnitStart[u];
        const std::size_t end = nimb::kRackRow + nimb::kUnitStart[u + 1];
        const ParamSpec& on = row(begin);
        EXPECT_EQ(on.name, prefix + "on");
        EXPECT_EQ(on.unit, "bool");
        EXPECT_EQ(on.def, 0) << on.name;
        const ParamSpec& pos = row(begin + 1);
        EXPECT_EQ(pos.name, prefix + "pos");
        EXPECT_EQ(pos.unit, "slot");
        EXPECT_EQ(pos.min, 1);
        EXPECT_EQ(pos.max, 17);
        // dist gets 1 and pump 17, the top of the range, so with the defaults the chain runs in
        // the order of the list above.
        EXPECT_EQ(pos.def, double(u + 1)) << pos.name;
        EXPECT_EQ(pos.help, "place in the effects chain, 1 = first");
        // A boundary one row too late would pull the next unit's "on" row into this slice and fail
        // on its prefix; one row too early would make the next unit open with the wrong row.
        for (std::size_t i = begin; i < end; ++i) EXPECT_TRUE(row(i).name.starts_with(prefix)) << row(i).name;
    }
}

}  // namespace
