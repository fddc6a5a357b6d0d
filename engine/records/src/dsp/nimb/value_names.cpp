// Value names of the flagship synthesizer's enumerated rows. Rows of a repeated family (osc1_warp, osc2_warp,
// ...) share one list, matched by family and field; the wavetable rows name the wavetables and the modulation
// destination rows name the destination keys.
#include <array>
#include <cctype>
#include <vector>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/table_names.h"

namespace dsp::nimb {
namespace {

using Names = std::span<const std::string_view>;

// In this and the lists below, an entry's position is the row's value: 0 is "poly", 1 "mono", 2
// "legato". New names go at the end, or existing values change meaning.
constexpr std::string_view kMode[] = {"poly", "mono", "legato"};
constexpr std::string_view kRouting[] = {"serial", "parallel"};
constexpr std::string_view kWarp[] = {"off", "sync", "bend_plus", "bend_minus", "pwm",
                                      "mirror", "fm", "ring", "phase_dist", "quantize"};
constexpr std::string_view kWarpSrc[] = {"osc1", "osc2", "osc3", "sub"};
constexpr std::string_view kRoute[] = {"filter1", "filter2", "both", "direct"};
constexpr std::string_view kSubShape[] = {"sine", "triangle", "saw", "square"};
constexpr std::string_view kNoiseType[] = {"white", "pink", "brown", "digital"};
constexpr std::string_view kFilterType[] = {"lp12", "lp24", "hp12", "hp24", "bp",
                                            "notch", "peak", "ladder", "comb", "formant"};
constexpr std::string_view kLfoShape[] = {"sine",   "triangle",    "saw_up",        "saw_down",
                                          "square", "sample_hold", "smooth_random", "steps"};
// Shared by rows with different ranges. The delay's sync runs from 0, but the gate and pump rates
// run from 1 to 15 and still need "off" in front to keep the positions right: the gate's default
// 13 is "1/16", the pump's 7 is "1/4".
constexpr std::string_view kSync[] = {"off", "4/1",  "2/1", "1/1",   "1/2",  "1/2t",  "1/4d",  "1/4",
                                      "1/4t", "1/8d", "1/8", "1/8t", "1/16d", "1/16", "1/16t", "1/32"};
constexpr std::string_view kSource[] = {
    "none",     "env1",       "env2",      "env3",   "env4",   "lfo1",   "lfo2",     "lfo3",
    "lfo4",     "velocity",   "keytrack",  "aftertouch", "modwheel", "pitchbend", "random", "macro1",
    "macro2",   "macro3",     "macro4",    "chaos",  "follower", "note_pressure", "note_slide"};
constexpr std::string_view kDistType[] = {"soft", "tube",     "hard",     "fuzz",       "fold",
                                          "bitcrush", "diode", "sinefold", "downsample", "asym"};
constexpr std::string_view kRackFilterType[] = {"lp", "hp", "bp", "notch"};
constexpr std::string_view kCompMode[] = {"compressor", "multiband"};
constexpr std::string_view kShimmerPitch[] = {"octave", "fifth", "two_octaves", "octave_down"};
constexpr std::string_view kShifterMode[] = {"shift", "ring"};
constexpr std::string_view kChord[] = {"unison", "octaves", "fifths", "major", "minor", "sus"};
constexpr std::string_view kGatePattern[] = {"eighths",  "sixteenths", "offbeat", "gallop",
                                             "tresillo", "syncopated", "broken",  "rolling"};
constexpr std::string_view kWahDirection[] = {"up", "down"};
constexpr std::string_view kWahType[] = {"bp", "lp"};
constexpr std::string_view kPumpShape[] = {"sidechain", "hard", "swell", "reverse", "offbeat", "chop", "tremolo"};
constexpr std::string_view kPumpTrigger[] = {"tempo", "sidechain"};

// A key of a numbered family ("osc2_warp") or, with an empty family, one exact key.
struct Rule {
    std::string_view family;
    std::string_view field;
    Names names;
};

// The first match wins, but the order is free because no key fits two rules: a field must equal
// everything after the underscore, so "osc1_warp_src" does not match "warp".
constexpr Rule kRules[] = {
    {"", "mode", kMode},
    {"", "routing", kRouting},
    {"osc", "warp", kWarp},
    {"osc", "warp_src", kWarpSrc},
    {"osc", "route", kRoute},
    {"", "sub_route", kRoute},
    {"", "noise_route", kRoute},
    {"", "sub_shape", kSubShape},
    {"", "noise_type", kNoiseType},
    {"filter", "type", kFilterType},
    {"lfo", "shape", kLfoShape},
    {"lfo", "sync", kSync},
    {"", "fx_delay_sync", kSync},
    {"", "fx_gate_rate", kSync},
    {"", "fx_pump_rate", kSync},
    {"mod", "src", kSource},
    {"mod", "via", kSource},
    {"", "fx_dist_type", kDistType},
    {"", "fx_filter_type", kRackFilterType},
    {"", "fx_comp_mode", kCompMode},
    {"", "fx_shimmer_pitch", kShimmerPitch},
    {"", "fx_shifter_mode", kShifterMode},
    {"", "fx_resonator_chord", kChord},
    {"", "fx_gate_pattern", kGatePattern},
    {"", "fx_wah_direction", kWahDirection},
    {"", "fx_wah_type", kWahType},
    {"", "fx_pump_shape", kPumpShape},
    {"", "fx_pump_trigger", kPumpTrigger},
};

// key is "<family><digits>_<field>".
bool is_member(std::string_view key, std::string_view family, std::string_view field) {
    if (!key.starts_with(family)) return false;
    key.remove_prefix(family.size());
    std::size_t digits = 0;
    while (digits < key.size() && std::isdigit(static_cast<unsigned char>(key[digits]))) ++digits;
    // At least one digit is required, then an underscore. For "osc2_warp", the family leaves
    // "2_warp", one digit is counted, and "warp" remains to compare. "osc_warp" and "osc2" both
    // fail here, the latter before key[digits] could read past the end.
    if (digits == 0 || digits >= key.size() || key[digits] != '_') return false;
    return key.substr(digits + 1) == field;
}

bool is_dest_row(std::string_view key) { return is_member(key, "mod", "dst"); }

// "none", then the destination keys in destination order.
Names dest_names() {
    // Built on the first call and never changed afterwards, so the returned span stays valid. The
    // initialization of a local static is thread-safe, which lets any thread come first.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        out.reserve(kNumDests + 1);
        // Takes position 0 so that value v lines up with entry v - 1 of dests(): value 1 names
        // dests()[0], which is "osc1_pos".
        out.push_back("none");
        for (std::size_t row : dests()) out.push_back(rows()[row].name);
        return out;
    }();
    return names;
}

}  // namespace

std::optional<std::span<const std::string_view>> enum_names(std::size_t row) {
    // The row number must be below kNumRows, since kind reads the table without checking it.
    if (kind(row) != Kind::enumerated) return std::nullopt;
    const std::string_view key = rows()[row].name;
    // The wavetable and destination rows are answered before the rules because their lists come
    // from elsewhere and have no entry in kRules.
    if (key.ends_with("_table")) return tables::names();
    if (is_dest_row(key)) return dest_names();
    for (const Rule& rule : kRules) {
        // A rule without a family needs the plain comparison, because is_member would insist on
        // digits at the start of the key.
        const bool match = rule.family.empty() ? key == rule.field : is_member(key, rule.family, rule.field);
        if (match) return rule.names;
    }
    // An enumerated row that no rule covers also ends here, so a new one needs its own entry in
    // kRules to get names.
    return std::nullopt;
}

}  // namespace dsp::nimb
