// Row kinds, value names and the key index of the mono/duo synthesizer.
#include "dsp/sorva/param_model.h"

#include <unordered_map>

#include "dsp/sorva/params.h"
#include "dsp/row_index.h"

namespace dsp::sorva {
namespace {

using Names = std::span<const std::string_view>;

// In this and the following lists a name's position is the parameter value, so reordering a list
// or inserting a name changes what stored values mean. New names belong at the end, together with
// a higher upper limit in the row.
constexpr std::string_view kVoicing[] = {"mono", "duo"};
constexpr std::string_view kPriority[] = {"last", "low", "high"};
constexpr std::string_view kGlideMode[] = {"always", "legato"};
constexpr std::string_view kGlideCurve[] = {"linear", "exponential"};
constexpr std::string_view kEnvTrigger[] = {"retrigger", "legato"};
// Osc 3 has no variable wave: it takes the first six names.
constexpr std::string_view kWave[] = {"triangle", "sharktooth", "saw", "square", "wide_pulse", "narrow_pulse",
                                      "variable"};
constexpr std::string_view kFootage[] = {"32", "16", "8", "4", "2"};
constexpr std::string_view kSubOctave[] = {"-1", "-2"};
constexpr std::string_view kSubWave[] = {"square", "sine"};
constexpr std::string_view kNoiseType[] = {"white", "pink"};
constexpr std::string_view kSlope[] = {"6", "12", "18", "24"};
constexpr std::string_view kKeytrack[] = {"off", "third", "two_thirds", "full"};
constexpr std::string_view kLfoShape[] = {"triangle", "square", "saw_up", "saw_down", "sine", "sample_hold",
                                          "smooth_random"};
// Position 0 is "off" and the rest run through the tempo lengths; delay_sync's default 9 is "1/8".
constexpr std::string_view kSync[] = {"off", "4/1", "2/1",  "1/1",  "1/2",  "1/4d", "1/4",
                                      "1/4t", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"};
constexpr std::string_view kSource[] = {"none",    "lfo1",     "lfo2",     "osc3",     "filter_env", "amp_env",
                                        "noise",   "velocity", "keytrack", "modwheel", "aftertouch"};
constexpr std::string_view kDest[] = {"none", "pitch", "osc2_pitch", "cutoff", "resonance",
                                      "wave", "pwm",   "amp",        "drive"};
constexpr std::string_view kArpMode[] = {"up", "down", "up_down", "order", "random"};
// Arpeggiator and sequencer always need a step length, so this list has no "off" and its positions
// differ from those of kSync: "1/16" is 4 here and 11 there.
constexpr std::string_view kStepRate[] = {"1/4", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"};

struct Entry {
    std::string_view key;
    Names names;
};

// Looked up by the whole key first, then by the key's ending, each list in this order.
constexpr Entry kByKey[] = {
    {"slope", kSlope},
    {"voicing", kVoicing},
    {"priority", kPriority},
    {"sub_wave", kSubWave},
    {"keytrack", kKeytrack},
    {"arp_mode", kArpMode},
    {"arp_rate", kStepRate},
    {"seq_rate", kStepRate},
    {"osc3_wave", Names(kWave).first(6)},
    {"glide_mode", kGlideMode},
    {"sub_octave", kSubOctave},
    {"noise_type", kNoiseType},
    {"delay_sync", kSync},
    {"glide_curve", kGlideCurve},
    {"env_trigger", kEnvTrigger},
};
// These endings also fit keys that need other names, such as sub_wave, sub_octave, osc3_wave and
// delay_sync. Those must therefore have an entry in kByKey.
constexpr Entry kByEnding[] = {
    {"_wave", kWave}, {"_octave", kFootage}, {"_shape", kLfoShape},
    {"_sync", kSync}, {"_src", kSource},     {"_dst", kDest},
};

}  // namespace

// The unit text alone decides, so changing a row's unit also changes whether its values are
// rounded and whether it has names.
Kind kind(std::size_t row) noexcept {
    const std::string_view unit = rows()[row].unit;
    if (unit == "bool") return Kind::boolean;
    if (unit == "enum") return Kind::enumerated;
    if (unit == "st" || unit == "oct" || unit == "steps") return Kind::stepped;
    return Kind::continuous;
}

std::optional<std::span<const std::string_view>> enum_names(std::size_t row) noexcept {
    // This test must come before the ending search: osc2_sync ends in "_sync" but is a bool, and
    // would otherwise receive the tempo names.
    if (kind(row) != Kind::enumerated) return std::nullopt;
    const std::string_view key = rows()[row].name;
    for (const Entry& entry : kByKey) {
        if (key == entry.key) return entry.names;
    }
    // lfo1_shape has no entry of its own and gets kLfoShape here through "_shape"; osc1_shape,
    // which has an empty unit, was already turned away above.
    for (const Entry& entry : kByEnding) {
        if (key.ends_with(entry.key)) return entry.names;
    }
    // An enumerated row that matches neither list ends up without names, so a new enum row needs
    // an entry unless its ending already fits.
    return std::nullopt;
}

std::optional<std::size_t> index(std::string_view key) {
    // Calling rows() here completes the row table before the index is made from it.
    static const RowIndex map(rows());  // built once, on first use
    return map.find(key);
}

}  // namespace dsp::sorva
