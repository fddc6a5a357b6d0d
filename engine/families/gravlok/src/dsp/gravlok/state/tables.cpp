// The pad and mic field tables and the field aliases.
#include "dsp/gravlok/state/tables.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/text.h"
#include "dsp/records.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::state {
namespace {

// Columns are name, unit, help text, minimum, maximum and default. Row order is a contract: the
// pad_field constants in the header index this table and the arrays of PadValues, so a row moved
// here without its constant makes every reader of that constant pick up another field. decay_ms,
// for example, is row 7 here and pad_field::decay_ms there. The array size is fixed, so an extra
// row does not compile, but a dropped one leaves a blank row at the end. Several defaults sit at
// the end of their range that means off: decay_ms 10000, lowpass_hz 20000, highpass_hz 20,
// comp_ratio 1.
constexpr Field kPad[kPadFields] = {
    {"level_db", "dB", "pad level", -48, 12, 0},
    {"pan", "", "-1 left ... 1 right", -1, 1, 0},
    {"tune_st", "st", "pitch in semitones (resampled: lower is longer and darker, higher is shorter and brighter)", -24,
     24, 0},
    {"cents", "ct", "fine pitch", -100, 100, 0},
    {"start_ms", "ms", "skip into the sample: cuts the attack, softens the hit", 0, 500, 0},
    {"attack_ms", "ms", "fade-in; 0 keeps the full transient", 0, 200, 0},
    {"hold_ms", "ms", "time at full level before the decay starts", 0, 2000, 0},
    {"decay_ms", "ms", "time to fall 60 dB after the hold. 10000 = off (the sample's own tail). Shorter = tighter", 10,
     10000, 10000},
    {"release_ms", "ms", "gated mode: fade after the note ends", 5, 4000, 150},
    {"gated", "bool", "0 one-shot (plays out whatever the note length), 1 gated (stops with the note, with release)", 0,
     1, 0},
    {"lowpass_hz", "Hz", "low-pass filter; 20000 = off. Lower = darker", 200, 20000, 20000},
    {"highpass_hz", "Hz", "high-pass filter; 20 = off. Higher = thinner, less boom", 20, 5000, 20},
    {"resonance", "", "filter resonance (both filters)", 0, 1, 0},
    {"drive", "",
     "saturation amount (2x oversampled, last in the pad chain; sat_type sets its character): more = "
     "louder-sounding, grittier, rounder peaks",
     0, 1, 0},
    {"vel_sens", "", "how much velocity changes the level inside a velocity layer (layers already differ)", 0, 1,
     0.75},
    {"reverse", "bool", "play the sample backwards", 0, 1, 0},
    {"choke", "group",
     "-1 as the kit says, 0 none, 1-16: a hit cuts every other pad in the same group (open hat in the closed hat's "
     "group)",
     -1, 16, -1},
    {"mute", "bool", "mute the pad", 0, 1, 0},
    {"solo", "bool", "solo the pad (every other pad is silent while any pad is soloed)", 0, 1, 0},
    {"room", "", "how much of this pad goes to the room (the kit's room knob sets the overall amount)", 0, 1, 1},
    {"eq_low_hz", "Hz", "pad EQ low shelf frequency", 30, 500, 100},
    {"eq_low_db", "dB", "pad EQ low shelf gain: body and boom", -18, 18, 0},
    {"eq_mid1_hz", "Hz", "pad EQ first bell frequency (boxiness lives at 300-600 Hz)", 40, 4000, 400},
    {"eq_mid1_db", "dB", "pad EQ first bell gain", -18, 18, 0},
    {"eq_mid1_q", "Q", "pad EQ first bell width", 0.3, 8, 1},
    {"eq_mid2_hz", "Hz", "pad EQ second bell frequency (attack, crack, click: 2-5 kHz)", 400, 16000, 3000},
    {"eq_mid2_db", "dB", "pad EQ second bell gain", -18, 18, 0},
    {"eq_mid2_q", "Q", "pad EQ second bell width", 0.3, 8, 1},
    {"eq_high_hz", "Hz", "pad EQ high shelf frequency", 1500, 18000, 8000},
    {"eq_high_db", "dB", "pad EQ high shelf gain: air and sizzle", -18, 18, 0},
    {"comp_threshold_db", "dB", "pad compressor threshold", -48, 0, -12},
    {"comp_ratio", ":1", "pad compressor ratio; 1 = off", 1, 20, 1},
    {"comp_attack_ms", "ms", "pad compressor attack: longer lets the hit through (punch), shorter flattens it", 0.1,
     100, 10},
    {"comp_release_ms", "ms", "pad compressor release", 10, 1000, 120},
    {"comp_makeup_db", "dB", "pad compressor make-up gain", 0, 24, 0},
    {"trans_attack_db", "dB", "transient shaper: more or less of the hit's front", -12, 12, 0},
    {"trans_sustain_db", "dB", "transient shaper: longer or shorter ring after the hit", -12, 12, 0},
    {"sat_type", "enum",
     "saturation character: 0 soft, 1 tape (warm, even harmonics), 2 tube (rounder, more even), 3 hard (clipped, "
     "aggressive)",
     0, 3, 0},
    {"hit", "enum",
     "which hit the pad plays: 0 cycles through its round robins (natural, like a drummer playing), 1-8 always plays "
     "that one hit (programmed beats: EDM, trap, hip-hop use the same sample every time)",
     0, 8, 0},
};

// Same columns as kPad. The names also occur in the pad table, but field() searches kPad alone, so
// an index it returns must not be used on this table: "mute" gives 17 there and is row 2 here.
constexpr Field kMic[kMicFields] = {
    {"level_db", "dB", "mic level", -60, 12, 0},
    {"pan", "", "mic balance -1 left ... 1 right", -1, 1, 0},
    {"mute", "bool", "mute the mic", 0, 1, 0},
};

// Each pair is an accepted word and the kPad name it stands for. The words must be lower case,
// because field() lowers the key before comparing, and the target must be spelled exactly as in
// kPad. Short words reach one particular field: "attack" is the pad's fade-in and not the
// compressor's or the shaper's attack, "q" is the filter resonance and not a bell width, and
// "ratio" is the compressor's.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"gain", "level_db"}, {"level", "level_db"}, {"volume", "level_db"}, {"gain_db", "level_db"},
    {"volume_db", "level_db"}, {"st", "tune_st"}, {"tune", "tune_st"}, {"pitch", "tune_st"},
    {"semitones", "tune_st"}, {"fine", "cents"}, {"start", "start_ms"}, {"offset", "start_ms"},
    {"start_offset", "start_ms"}, {"attack", "attack_ms"}, {"hold", "hold_ms"}, {"decay", "decay_ms"},
    {"length", "decay_ms"}, {"release", "release_ms"}, {"mode", "gated"}, {"gate", "gated"},
    {"lp", "lowpass_hz"}, {"lpf", "lowpass_hz"}, {"cutoff", "lowpass_hz"}, {"lowpass", "lowpass_hz"},
    {"low_pass", "lowpass_hz"}, {"hp", "highpass_hz"}, {"hpf", "highpass_hz"}, {"low_cut", "highpass_hz"},
    {"highpass", "highpass_hz"}, {"high_pass", "highpass_hz"}, {"q", "resonance"}, {"res", "resonance"},
    {"sat", "drive"}, {"dirt", "drive"}, {"saturation", "drive"}, {"vel", "vel_sens"},
    {"velocity", "vel_sens"}, {"velocity_sensitivity", "vel_sens"}, {"choke_group", "choke"}, {"send", "room"},
    {"reverb", "room"}, {"room_send", "room"}, {"bass", "eq_low_db"}, {"low_shelf", "eq_low_db"},
    {"air", "eq_high_db"}, {"treble", "eq_high_db"}, {"high_shelf", "eq_high_db"},
    {"threshold", "comp_threshold_db"}, {"comp_threshold", "comp_threshold_db"}, {"comp", "comp_ratio"},
    {"ratio", "comp_ratio"}, {"comp_attack", "comp_attack_ms"}, {"comp_release", "comp_release_ms"},
    {"makeup", "comp_makeup_db"}, {"comp_makeup", "comp_makeup_db"}, {"punch", "trans_attack_db"},
    {"transient", "trans_attack_db"}, {"transient_attack", "trans_attack_db"}, {"ring", "trans_sustain_db"},
    {"transient_sustain", "trans_sustain_db"}, {"character", "sat_type"}, {"saturation_type", "sat_type"},
    {"rr", "hit"}, {"one_hit", "hit"}, {"round_robin", "hit"}, {"sample_pick", "hit"},
};
// Adding or removing an alias means changing this count too, so a lost row stops the build. It
// does not check the targets: a misspelled one compiles, and field() then answers nothing for that
// alias.
static_assert(std::size(kAliases) == 66);

}  // namespace

std::span<const Field> pad_fields() noexcept { return kPad; }
std::span<const Field> mic_fields() noexcept { return kMic; }
// The kit-wide rows come from the built-in record and not from a table here, so the kit_row
// constants are the indices that fit this span.
std::span<const ParamSpec> kit_rows() noexcept { return records::gravlok().params; }

// Copies the default column index by index, so the result can be read with the pad_field
// constants.
PadValues pad_defaults() noexcept {
    PadValues v{};
    for (std::size_t i = 0; i < kPadFields; ++i) v[i] = kPad[i].def;
    return v;
}

// The three rows are written out by hand. A further mic field would silently default to 0 until it
// is added to this list.
MicValues mic_defaults() noexcept { return {kMic[0].def, kMic[1].def, kMic[2].def}; }

// The decision rests on the unit text alone, so a new whole-number row needs one of these units.
// tune_st has the unit "st" and therefore keeps fractions, while choke ("group") and sat_type
// ("enum") do not.
bool stepped(const Field& row) noexcept {
    return row.unit == "bool" || row.unit == "group" || row.unit == "enum" || row.unit == "voices";
}

// Resolves the key in two steps, alias to field name and then name to row index. " LPF " becomes
// "lpf", then "lowpass_hz", then 10.
std::optional<std::size_t> field(std::string_view name) {
    std::string key = fx_presets::text::to_lower(core::trim(name));
    for (const auto& [alias, target] : kAliases) {
        if (key == alias) {
            // An alias is replaced once and never followed further, so a target must be a field
            // name and not another alias. Aliases are tried before field names, so an alias
            // spelled like a field would hide that field.
            key = target;
            break;
        }
    }
    // A key that matched no alias arrives here unchanged, which is how the full field names are
    // accepted.
    for (std::size_t i = 0; i < kPadFields; ++i) {
        if (kPad[i].name == key) return i;
    }
    return std::nullopt;
}

}  // namespace dsp::gravlok::state
