// The parameter tables of the 45 plug-ins: ids, names, modules, kinds and ranges, the sidechain switch rows, the
// one value rule and the text forms, and the one-time building of all tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desc.h"
#include "dsp/nimb/param_model.h"
#include "dsp/sorva/param_model.h"
#include "params.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const params::Table& table_of(std::string_view plugin) {
    for (std::size_t i = 0; i < desc::row_count(); ++i) {
        if (params::table(i).plugin == plugin) return params::table(i);
    }
    ADD_FAILURE() << "no table for " << plugin;
    std::abort();
}

std::size_t position_of(const params::Table& table, std::string_view key) {
    const std::optional<std::size_t> position = table.index_by_name(key);
    EXPECT_TRUE(position.has_value()) << table.plugin << " " << key;
    return position.value_or(0);
}

// Half of the last digit that the text of a continuous value shows.
double text_resolution(std::string_view unit, double v) {
    if (unit.empty()) return 0.0005;
    if (unit == "%") return 0.5;
    if (unit == "dB" || unit == ":1") return 0.05;
    if (unit == "ms" || unit == "Hz") return std::fabs(v) < 1000.0 ? 0.05 : 5.0;
    return 0.005;
}

// Values to try on a row: the edges, the default, points inside, points outside, and values that are not finite;
// every whole number of a short range of whole numbers.
std::vector<double> probes(const params::ParamDef& def) {
    const double span = def.max - def.min;
    std::vector<double> out = {def.min, def.max, def.def, def.min + span * 0.5, def.min + span * 0.25,
                               def.min + span * 0.8, def.min + span * 0.333, def.min - span - 1.0,
                               def.max + span + 1.0, kNaN, kInf, -kInf, def.min + span * 0.01};
    if (def.kind != params::kContinuous && span <= 300.0) {
        for (double v = def.min; v <= def.max; v += 1.0) out.push_back(v);
    }
    return out;
}

// Every parameter of every plug-in: the text of a value reads back as the value the one value rule makes of it.
// Whole-number rows come back exactly; continuous rows to within the text's last digit, which is never coarser
// than the value's second significant digit or half a percent of the row's range, and a value read from a text
// reads back from its own text exactly.
TEST(ParamTable, TextOfEveryValueReadsBack) {
    for (std::size_t t = 0; t < desc::row_count(); ++t) {
        const params::Table& table = params::table(t);
        for (std::size_t i = 0; i < table.defs.size(); ++i) {
            const params::ParamDef& def = table.defs[i];
            for (double probe : probes(def)) {
                const double expected = table.clean(i, probe);
                const std::string text = table.value_to_text(i, probe);
                const std::optional<double> back = table.text_to_value(i, text);
                ASSERT_TRUE(back.has_value()) << table.plugin << " " << def.key << " '" << text << "'";
                if (def.kind != params::kContinuous) {
                    EXPECT_EQ(*back, expected) << table.plugin << " " << def.key << " '" << text << "'";
                    continue;
                }
                EXPECT_NEAR(*back, expected, text_resolution(def.unit, expected) * (1 + 1e-9))
                    << table.plugin << " " << def.key << " '" << text << "'";
                // And the text is fine enough for the value it shows (two significant digits at least, or half a
                // percent of the row's range): a slow rate at the bottom of its range does not read back as
                // twice itself.
                EXPECT_LE(std::fabs(*back - expected),
                          std::max(0.05 * std::fabs(expected), (def.max - def.min) / 200.0) * (1 + 1e-9))
                    << table.plugin << " " << def.key << " '" << text << "'";
                const std::string again = table.value_to_text(i, *back);
                EXPECT_EQ(table.text_to_value(i, again), *back)
                    << table.plugin << " " << def.key << " '" << text << "' then '" << again << "'";
            }
        }
    }
}

TEST(ParamTable, OneValueRule) {
    const params::Table& buscomp = table_of("buscomp");
    const params::Table& compressor = table_of("compressor");
    const params::Table& eq = table_of("eq");
    const struct {
        const params::Table* table;
        std::string_view key;
        double value;
        double expected;
    } cases[] = {
        {&compressor, "ratio", kNaN, compressor.defs[position_of(compressor, "ratio")].def},
        {&compressor, "ratio", kInf, compressor.defs[position_of(compressor, "ratio")].def},
        {&compressor, "ratio", 5.0, 5.0},  // not a snapping plug-in
        {&compressor, "ratio", 1e9, compressor.defs[position_of(compressor, "ratio")].max},
        {&compressor, "sc_external", 0.7, 1.0},
        {&compressor, "sc_external", 0.49, 0.0},
        {&buscomp, "ratio", 5.0, 4.0},
        {&buscomp, "ratio", 3.0, 4.0},
        {&buscomp, "attack_ms", 0.2, 0.3},
        {&buscomp, "release_s", 1.0, 1.2},
        {&eq, "b1_type", 2.5, 3.0},  // halves away from zero
        {&eq, "b1_type", 7.4, 7.0},
        {&eq, "b1_type", -3.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.table->clean(position_of(*c.table, c.key), c.value), c.expected)
            << c.table->plugin << " " << c.key << " " << c.value;
    }
}

TEST(ParamTable, HostIdsAreHashesOfTheKeys) {
    EXPECT_EQ(params::param_id("threshold_db"), 1483401699u);
    EXPECT_EQ(params::param_id("mix"), 1469012833u);
    EXPECT_EQ(params::param_id("sc_external"), 9333635u);
    for (std::size_t t = 0; t < desc::row_count(); ++t) {
        const params::Table& table = params::table(t);
        EXPECT_EQ(table.by_id.size(), table.defs.size()) << table.plugin;
        for (std::size_t i = 0; i < table.defs.size(); ++i) {
            EXPECT_EQ(table.defs[i].id, params::param_id(table.defs[i].key));
            EXPECT_LT(table.defs[i].id, 0x80000000u);
            EXPECT_EQ(table.index_of(table.defs[i].id), i) << table.plugin << " " << table.defs[i].key;
            EXPECT_EQ(table.index_by_name(table.defs[i].key), i) << table.plugin << " " << table.defs[i].key;
        }
    }
    EXPECT_EQ(params::table(0).index_of(params::param_id("no_such_key")), std::nullopt);
    EXPECT_EQ(params::table(0).index_by_name("no_such_key"), std::nullopt);
}

// Each table mirrors its plug-in's built-in rows in order, in descriptor-row order.
TEST(ParamTable, TablesFollowTheBuiltInRows) {
    const auto rows = desc::rows();
    ASSERT_EQ(rows.size(), 45u);
    for (std::size_t t = 0; t < rows.size(); ++t) {
        const params::Table& table = params::table(t);
        const dsp::BuiltinInfo& info = rows[t].info();
        EXPECT_EQ(table.plugin, rows[t].id_word);
        EXPECT_EQ(table.snap != nullptr, table.plugin == "opto" || table.plugin == "fet" || table.plugin == "buscomp" ||
                                  table.plugin == "clipper");
        ASSERT_EQ(table.defs.size(), info.params.size() + (rows[t].sidechain_switch() ? 1 : 0)) << table.plugin;
        for (std::size_t i = 0; i < info.params.size(); ++i) {
            const params::ParamDef& def = table.defs[i];
            const dsp::ParamSpec& spec = info.params[i];
            EXPECT_EQ(def.dsp_index, i);
            EXPECT_EQ(def.key, spec.name);
            EXPECT_EQ(def.unit, spec.unit);
            EXPECT_EQ(def.min, spec.min);
            EXPECT_LE(def.min, def.max) << table.plugin << " " << def.key;
            EXPECT_EQ(def.def, std::clamp(spec.def, def.min, def.max)) << table.plugin << " " << def.key;
            EXPECT_EQ(def.structural, table.plugin == "nimb" && dsp::nimb::control_rate(i));
            if (def.enum_names) {
                EXPECT_EQ(def.kind, params::kChoice) << table.plugin << " " << def.key;
                // Every value of the range has a name, and no name is given twice.
                EXPECT_EQ(def.enum_names->size(), std::size_t(def.max - def.min) + 1) << table.plugin << " " << def.key;
                std::set<std::string> seen;
                for (const std::string& name : *def.enum_names) {
                    std::string low = name;
                    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
                    EXPECT_TRUE(seen.insert(low).second) << table.plugin << " " << def.key << " " << name;
                }
            }
        }
    }
}

TEST(ParamTable, KindsFromUnits) {
    const struct {
        std::string_view plugin;
        std::string_view key;
        std::uint8_t kind;
    } cases[] = {
        {"compressor", "threshold_db", params::kContinuous},
        {"eq", "b3_type", params::kChoice},
        {"nimb", "voices", params::kStepped},
        {"nimb", "fx_dist_pos", params::kStepped},
        {"nimb", "pitch", params::kContinuous},  // "st" steps only in sorva
        {"nimb", "soft_clip", params::kSwitch},
        {"sorva", "transpose", params::kStepped},
        {"sorva", "seq_s3_note", params::kStepped},
        {"sorva", "arp_octaves", params::kStepped},
        {"sorva", "cutoff", params::kContinuous},
        {"buscomp", "sc_external", params::kSwitch},
    };
    for (const auto& c : cases) {
        const params::Table& table = table_of(c.plugin);
        EXPECT_EQ(table.defs[position_of(table, c.key)].kind, c.kind) << c.plugin << " " << c.key;
    }
}

TEST(ParamTable, SidechainSwitchRows) {
    for (std::size_t t = 0; t < desc::row_count(); ++t) {
        const params::Table& table = params::table(t);
        const bool has_switch = table.plugin == "gate" || table.plugin == "pump" || table.plugin == "buscomp" ||
                                table.plugin == "multiband" || table.plugin == "compressor";
        EXPECT_EQ(table.index_by_name("sc_external").has_value(), has_switch) << table.plugin;
        if (!has_switch) continue;
        const params::ParamDef& def = table.defs.back();
        EXPECT_EQ(def.key, "sc_external");
        EXPECT_EQ(def.dsp_index, std::nullopt);
        EXPECT_EQ(def.name, "External Sidechain");
        EXPECT_EQ(def.module, "");
        EXPECT_FALSE(def.enum_names.has_value());
        EXPECT_EQ(def.unit, "bool");
        EXPECT_EQ(def.min, 0.0);
        EXPECT_EQ(def.max, 1.0);
        EXPECT_EQ(def.def, 0.0);
        EXPECT_EQ(def.id, 9333635u);
        EXPECT_FALSE(def.structural);
        EXPECT_EQ(def.kind, params::kSwitch);
    }
    const params::Table& compressor = table_of("compressor");
    EXPECT_EQ(compressor.defs.size(), 11u);
    EXPECT_EQ(compressor.defs[10].key, "sc_external");
    EXPECT_FALSE(table_of("vocoder").index_by_name("sc_external").has_value());
}

TEST(ParamTable, PrettyNames) {
    const struct {
        std::string_view key;
        std::string_view name;
    } cases[] = {
        {"threshold_db", "Threshold"},
        {"b1_freq", "B1 Freq"},
        {"lfo1_rate", "LFO1 Rate"},
        {"key_hpf_hz", "Key HPF"},
        {"fx_comp_threshold_db", "FX Comp Threshold"},
        {"release_s", "Release"},
        {"mix_pct", "Mix"},
        {"hz", "Hz"},              // a lone unit piece stays
        {"fade_ms_time", "Fade Ms Time"},  // units only drop at the end, and are not capitals
        {"osc2_fm_amt", "OSC2 FM Amt"},
        {"sc__eq_", "SC EQ"},      // empty pieces drop
        {"adsr_x", "ADSR X"},
        {"Lfo_rate", "Lfo Rate"},  // capitals only for exact lower-case words
        {"a_s", "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(params::pretty_name(c.key), c.name) << c.key;
    EXPECT_EQ(table_of("sorva").defs[0].name, "Level");
}

TEST(ParamTable, Modules) {
    EXPECT_EQ(params::module_of("b3_q"), "b3");
    EXPECT_EQ(params::module_of("fx_dist_pos"), "fx/dist");
    EXPECT_EQ(params::module_of("fx_pump_on"), "fx/pump");
    EXPECT_EQ(params::module_of("cutoff"), "cutoff");
    EXPECT_EQ(params::module_of("fxx_a"), "fxx");

    const params::Table& eq = table_of("eq");
    EXPECT_EQ(eq.defs[position_of(eq, "b3_q")].module, "b3");
    const params::Table& nimb = table_of("nimb");
    EXPECT_EQ(nimb.defs[position_of(nimb, "fx_dist_pos")].module, "fx/dist");
    EXPECT_EQ(nimb.defs[position_of(nimb, "osc2_table")].module, "osc2");
    const params::Table& sorva = table_of("sorva");
    EXPECT_EQ(sorva.defs[position_of(sorva, "seq_s4_tie")].module, "seq");
    for (const params::ParamDef& def : table_of("compressor").defs) EXPECT_EQ(def.module, "") << def.key;
}

TEST(ParamTable, NamesFromHelp) {
    using Names = std::vector<std::string>;
    const struct {
        std::string_view help;
        double min;
        double max;
        std::optional<Names> names;
    } cases[] = {
        {"0 soft, 1 warm, 2 hard clip", 0, 2, Names{"soft", "warm", "hard clip"}},
        {"0 = 2x, 1 = 4x (cleaner top end on hard modes, more CPU)", 0, 1, Names{"2x", "4x"}},
        {"0 live: no added latency, for tracking through it. 1 mix: looks ahead 10-20 ms", 0, 1, std::nullopt},
        {"0 soft, 1 warm, 2 hard clip", 0, 3, std::nullopt},  // one name short
        {"0 soft, 1 warm, 2 hard clip", 1, 2, std::nullopt},  // range must start at 0
        {"0 a; 1: b;2=c ; x 3 d", 0, 2, Names{"a", "b", "c"}},
        {"0 a, 2 c, 1 b", 0, 1, Names{"a", "b"}},  // numbers out of turn are skipped
        {"0 a, 1 (none)", 0, 1, std::nullopt},    // an empty name abandons the list
        {"0 a, 1 b", 0, 0.4, std::nullopt},       // a range that rounds to 0
        {"0 a, 1 b", 0, 1.4, Names{"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(params::names_from_help(c.help, c.min, c.max), c.names) << c.help;

    const params::Table& saturator = table_of("saturator");
    EXPECT_EQ(saturator.defs[position_of(saturator, "oversample")].enum_names, (Names{"2x", "4x"}));
    const params::Table& tune = table_of("tune");
    EXPECT_FALSE(tune.defs[position_of(tune, "mode")].enum_names.has_value());
    EXPECT_EQ(tune.value_to_text(position_of(tune, "mode"), 1), "1");
}

TEST(ParamTable, SynthesizerValueNames) {
    const params::Table& nimb = table_of("nimb");
    const params::ParamDef& dst = nimb.defs[position_of(nimb, "mod1_dst")];
    EXPECT_EQ(dst.max, 142.0);  // lowered to the last named destination
    ASSERT_TRUE(dst.enum_names.has_value());
    EXPECT_EQ(dst.enum_names->size(), 143u);
    EXPECT_EQ(nimb.value_to_text(position_of(nimb, "mod1_dst"), 200), "fx_pump_mix");
    EXPECT_EQ(nimb.text_to_value(position_of(nimb, "mod1_dst"), "LEVEL_DB"), 46.0);

    const std::size_t table_row = position_of(nimb, "osc1_table");
    EXPECT_EQ(nimb.defs[table_row].max, 162.0);
    EXPECT_EQ(nimb.value_to_text(table_row, 27), "FM 1:1");
    EXPECT_EQ(nimb.text_to_value(table_row, "fm 1:1"), 27.0);
    EXPECT_EQ(nimb.text_to_value(table_row, "basic_shapes"), 0.0);
    EXPECT_EQ(nimb.text_to_value(table_row, "user 2"), 161.0);

    // The gate and pump rates never select "off": their lowest value, 1, is named 4/1.
    const std::size_t gate_rate = position_of(nimb, "fx_gate_rate");
    EXPECT_EQ(nimb.defs[gate_rate].min, 1.0);
    EXPECT_EQ(nimb.defs[gate_rate].max, 15.0);
    EXPECT_EQ(nimb.value_to_text(gate_rate, 1), "4/1");
    EXPECT_EQ(nimb.value_to_text(gate_rate, 13), "1/16");
    EXPECT_EQ(nimb.text_to_value(gate_rate, "1/16"), 13.0);
    EXPECT_EQ(nimb.text_to_value(gate_rate, "off"), std::nullopt);

    const params::Table& sorva = table_of("sorva");
    const std::size_t octave = position_of(sorva, "osc1_octave");
    EXPECT_EQ(sorva.value_to_text(octave, 2), "8");
    EXPECT_EQ(sorva.text_to_value(octave, "8"), 2.0);  // the footage name wins over the number
    EXPECT_EQ(sorva.text_to_value(octave, "32"), 0.0);
    EXPECT_EQ(sorva.value_to_text(position_of(sorva, "sub_octave"), 1), "-2");
    EXPECT_EQ(sorva.text_to_value(position_of(sorva, "sub_octave"), "-2"), 1.0);
    EXPECT_EQ(sorva.value_to_text(position_of(sorva, "transpose"), 7.4), "7 st");
}

struct TextCase {
    std::string_view plugin;
    std::string_view key;
    double value;
    std::string_view text;
};

TEST(ParamTable, ValueToText) {
    const TextCase cases[] = {
        {"nimb", "env1_attack_ms", 1500, "1.50 s"},
        {"nimb", "env1_attack_ms", 12.34, "12.3 ms"},
        {"nimb", "env1_attack_ms", 999.9, "999.9 ms"},
        // The unit follows the rounded value: "1000.0 ms" would read back as 1000 and show "1.00 s".
        {"nimb", "env1_attack_ms", 999.96, "1.00 s"},
        {"nimb", "env1_attack_ms", 999.94, "999.9 ms"},
        {"nimb", "filter1_cutoff", 999.96, "1.00 kHz"},
        {"nimb", "fx_shifter_hz", -999.96, "-1.00 kHz"},
        {"nimb", "fx_shifter_hz", -999.94, "-999.9 Hz"},
        {"autowah", "range", 2, "2.00 oct."},
        {"nimb", "filter1_cutoff", 2500, "2.50 kHz"},
        {"nimb", "filter1_cutoff", 440, "440.0 Hz"},
        {"nimb", "fx_shifter_hz", -1500, "-1.50 kHz"},
        {"nimb", "pitch", 1.5, "+1.50 st"},
        {"nimb", "pitch", -2, "-2.00 st"},
        {"nimb", "pitch", 0, "+0.00 st"},
        {"nimb", "filter_balance", 0.5, "0.500"},
        {"delay", "feel", 12.6, "13%"},
        {"nimb", "level_db", -6, "-6.0 dB"},
        {"nimb", "fx_shimmer_decay_s", 6, "6.00 s"},
        {"nimb", "fx_comp_ratio", 3, "3.0:1"},
        {"nimb", "fine", 12.5, "12.50 cents"},
        {"nimb", "voices", 12, "12 voices"},
        {"nimb", "osc1_octave", -2.4, "-2 oct"},
        {"eq", "b7_type", 7, "tilt"},
        {"eq", "b7_type", 7.4, "tilt"},
        {"eq", "b7_type", 1, "low shelf"},
        {"nimb", "soft_clip", 1, "On"},
        {"nimb", "soft_clip", 0.2, "Off"},
        {"nimb", "soft_clip", kNaN, "On"},  // the default
        {"nimb", "level_db", kNaN, "-6.0 dB"},
        {"nimb", "level_db", 1000, "24.0 dB"},
        {"buscomp", "ratio", 5, "4.0:1"},
        {"compressor", "ratio", 5, "5.0:1"},
        // Small values show three significant digits, so the text reads back as the value it shows.
        {"reverb", "mod_rate", 0.05, "0.05 Hz"},
        {"nimb", "fx_dimension_rate_hz", 0.05, "0.05 Hz"},
        {"nimb", "fx_dimension_rate_hz", 0.35, "0.35 Hz"},
        {"nimb", "filter_balance", 0.0123, "0.0123"},
        {"nimb", "filter_balance", 0.05, "0.050"},
        {"delay", "feel", 0.4, "0.4%"},
    };
    for (const TextCase& c : cases) {
        const params::Table& table = table_of(c.plugin);
        EXPECT_EQ(table.value_to_text(position_of(table, c.key), c.value), c.text) << c.plugin << " " << c.key;
    }
}

TEST(ParamTable, TextToValue) {
    const struct {
        std::string_view plugin;
        std::string_view key;
        std::string_view text;
        std::optional<double> value;
    } cases[] = {
        {"nimb", "lfo1_rate", "2.5 kHz", 100},  // 2500, clamped
        {"nimb", "filter1_cutoff", "2.5 kHz", 2500},
        {"nimb", "filter1_cutoff", " 2.5KHZ ", 2500},
        {"nimb", "filter1_cutoff", "2.5 khzzz", std::nullopt},  // a unit is one of its kind's spellings, whole
        {"nimb", "lfo1_rate", "2.5k", 100},
        {"nimb", "filter1_cutoff", "2.5k", 2500},
        {"nimb", "env1_attack_ms", "1.2 s", 1200},
        {"nimb", "env1_attack_ms", "1.2 sec", 1200},
        {"nimb", "env1_attack_ms", "12.34 ms", 12.34},
        {"nimb", "env1_attack_ms", "ms", std::nullopt},
        {"nimb", "env1_attack_ms", "", std::nullopt},
        {"nimb", "env1_attack_ms", "fast", std::nullopt},
        {"nimb", "pitch", "+1.50 st", 1.5},
        {"nimb", "pitch", "-2e0", -2},
        {"nimb", "pitch", "1e", std::nullopt},     // the whole run must be a number
        {"nimb", "pitch", "+-1", std::nullopt},
        {"nimb", "pitch", "1-2", std::nullopt},
        {"nimb", "pitch", ".5", 0.5},
        {"nimb", "pitch", "3.", 3},
        {"nimb", "pitch", "1e999", std::nullopt},  // past the double range: refused, the host keeps its value
        {"nimb", "pitch", "-1e999", std::nullopt},
        {"nimb", "pitch", "nan", std::nullopt},
        {"nimb", "pitch", "inf st", std::nullopt},
        {"nimb", "pitch", "1e-999", 0},
        {"nimb", "pitch", "1e-3", 0.001},
        {"nimb", "pitch", "100", 24},
        {"nimb", "soft_clip", "Yes", 1},
        {"nimb", "soft_clip", "OFF", 0},
        {"nimb", "soft_clip", "true", 1},
        {"nimb", "soft_clip", "0.7", 1},           // clamped to [0, 1], then rounded
        {"nimb", "soft_clip", "0.3", 0},
        {"nimb", "soft_clip", "maybe", std::nullopt},
        {"eq", "b2_type", "low_shelf", 1},
        {"eq", "b2_type", "LOW SHELF", 1},
        {"eq", "b2_type", "Low_Shelf", 1},
        {"eq", "b2_type", "3", 3},
        {"eq", "b2_type", "6.6", 7},
        {"eq", "b2_type", "sideways", std::nullopt},
        {"nimb", "voices", "12 voices", 12},
        {"nimb", "voices", "99", 32},
        {"buscomp", "ratio", "5:1", 4},
        {"buscomp", "attack_ms", "0.2 ms", 0.3},
        {"buscomp", "sc_external", "on", 1},
        {"compressor", "ratio", "5:1", 5},
        // A text a host's box is given reads as its unit says, or the host keeps its value.
        {"eq", "b1_freq", "2k", 2000},
        {"eq", "b1_freq", "2 kHz", 2000},
        {"eq", "b1_freq", "2000 Hz", 2000},
        {"eq", "b1_freq", "2 MHz", std::nullopt},
        {"eq", "b1_freq", "2 dB", std::nullopt},
        {"eq", "b1_freq", "2 garbage", std::nullopt},
        {"eq", "b1_freq", "1 Hz", 10},  // in its unit, then clamped as any number
        {"eq", "b1_gain", "6\u00a0dB", 6},
        {"eq", "b1_gain", "6 kHz", std::nullopt},
        {"eq", "b1_gain", "6ee", std::nullopt},
        {"eq", "b1_gain", "+-6", std::nullopt},
        {"eq", "b1_q", "0.7 Q", 0.7},
        {"delay", "time_ms", "0.5 s", 500},
        {"delay", "time_ms", "1 min", std::nullopt},
        {"delay", "time_ms", "500 garbage", std::nullopt},
        {"delay", "time_ms", "500 dB", std::nullopt},
        {"delay", "low_cut", "200 ms", std::nullopt},
        {"delay", "low_cut", "0.2k", 200},
        // Every spelling of the octave table reads on a row that shows "oct.".
        {"autowah", "range", "2 oct", 2},
        {"autowah", "range", "2 octaves", 2},
        {"autowah", "range", "2 oct.", 2},
        {"autowah", "range", "2 OCT.", 2},
        {"autowah", "range", "2 st", std::nullopt},
        // Value names that begin with numbers: a number is the one name it begins, never a position.
        {"saturator", "oversample", "2", 0},
        {"saturator", "oversample", "4", 1},
        {"saturator", "oversample", "1", std::nullopt},
        {"nimb", "lfo1_sync", "4", 1},
        {"nimb", "lfo1_sync", "4/1", 1},
        {"nimb", "lfo1_sync", "1", std::nullopt},
        {"nimb", "fx_gate_rate", "2", 2},  // its names begin at its minimum, 1
        {"sorva", "osc1_octave", "4", 3},
        {"sorva", "osc1_octave", "0", std::nullopt},
        {"sorva", "sub_octave", "-2.0", 1},
        {"sorva", "sub_octave", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        const params::Table& table = table_of(c.plugin);
        EXPECT_EQ(table.text_to_value(position_of(table, c.key), c.text), c.value)
            << c.plugin << " " << c.key << " '" << c.text << "'";
    }
}

TEST(ParamTable, ViewsOfTheSharedValues) {
    const params::Table& gate = table_of("gate");
    std::vector<std::atomic<double>> values(gate.defs.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i].store(double(i) + 0.5);

    const auto saved = gate.saved_list(values);
    ASSERT_EQ(saved.size(), gate.defs.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved[i].first, gate.defs[i].key);
        EXPECT_EQ(saved[i].second, double(i) + 0.5);
    }
    EXPECT_EQ(saved.back().first, "sc_external");

    const dsp::ParamMap map = gate.param_map(values);
    EXPECT_EQ(map.size(), gate.defs.size() - 1);  // the sidechain switch drives no processor row
    EXPECT_EQ(map.count("sc_external"), 0u);
    EXPECT_EQ(map.at(std::string(gate.defs[0].key)), 0.5);
}

TEST(ParamTable, WarmBuildsTheSynthesizerIndexes) {
    params::warm("nimb");
    params::warm("sorva");
    params::warm("floomar");
    params::warm("compressor");
    params::warm("nothing");
    EXPECT_EQ(dsp::nimb::index("macro1"), 11u);
    EXPECT_EQ(dsp::sorva::index("cutoff"), 39u);
}

// Many threads ask for the tables at once, in a fresh process where nothing has built them yet: all of them get
// the same 45 tables. Ends the process with 0 when they do.
[[noreturn]] void first_use_from_many_threads() {
    constexpr std::size_t kThreads = 32;
    std::atomic<std::size_t> ready{0};
    const std::size_t rows = desc::row_count();
    std::vector<std::vector<const params::Table*>> seen(kThreads, std::vector<const params::Table*>(rows));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            // Each thread walks the rows from a different place, so the first calls differ in position.
            for (std::size_t k = 0; k < rows; ++k) {
                const std::size_t p = (k + t) % rows;
                seen[t][p] = &params::table(p);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    bool same = true;
    for (std::size_t t = 1; t < kThreads; ++t) same = same && seen[t] == seen[0];
    for (std::size_t p = 0; p < rows; ++p) same = same && seen[0][p]->plugin == desc::rows()[p].id_word;
    std::_Exit(same ? 0 : 1);
}

// The threadsafe style runs the check in a newly started copy of the test program, so no earlier test has built
// the tables there.
TEST(ParamTableDeathTest, FirstUseFromManyThreadsBuildsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_from_many_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
