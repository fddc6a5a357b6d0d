// Parameter rows and built-in record of the mono/duo synthesizer. Rows that repeat per LFO, per modulation
// row and per sequencer step are generated from one template each; the rest are listed.
#include <array>
#include <deque>
#include <string>
#include <string_view>

#include "dsp/records.h"
#include "dsp/sorva/legacy.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/params.h"

namespace dsp::sorva {
namespace {

// Help texts that several rows share.
constexpr std::string_view kWaveHelp =
    "triangle, sharktooth, saw, square, wide_pulse, narrow_pulse, variable (osc 1 and 2: a continuous sweep set by "
    "shape)";
// Osc 3 shows this text as well, but as it has no variable wave, only the part about the pulse
// waves applies to it.
constexpr std::string_view kShapeHelp =
    "variable wave: 0 triangle, 0.33 saw, 0.66 square, 1 narrow pulse; on the pulse waves it widens or narrows the "
    "pulse";
// The stored value is still the position from 0 to 4, with 2 standing for 8. Each step to the
// right halves the footage and raises the pitch an octave, so 1 (16) sounds an octave below the
// played note and 3 (4) an octave above.
constexpr std::string_view kOctaveHelp =
    "footage: 32, 16, 8, 4, 2 (8 = the played note). A host's parameter box takes the footage (8 or 8.0), never "
    "a position in the list";
// The rows that use this text have the unit "st", which makes them stepped: merged values are
// rounded to whole semitones, and anything between belongs in the fine row.
constexpr std::string_view kSemiHelp = "semitone offset (7 = a fifth up)";
// The defaults of 0, 6 and -5 cents already set the oscillators apart. At 440 Hz, 6 cents is about
// 1.5 Hz, so osc 1 and osc 2 beat roughly three times in two seconds.
constexpr std::string_view kFineHelp = "fine detune; a few cents between oscillators is the fat, beating sound";
// 40 dB is a hundredth of the distance. Falling from a peak of 1 to a sustain of 0.25, the level
// is about 0.2575 once the decay time is over, and about 0.325 at half that time.
constexpr std::string_view kDecayHelp = "decay: time to fall 40 dB of the way to the sustain level (exponential)";
constexpr std::string_view kSustainHelp = "sustain level";
// After this time a hundredth of the level is left, so the note is not yet at zero when the stated
// time ends.
constexpr std::string_view kReleaseHelp = "release: time to fall 40 dB after the key is let go";
constexpr std::string_view kLoopHelp = "loop attack and decay while the key is held (a pulsing envelope)";
constexpr std::string_view kVelocityHelp = "how much velocity scales this envelope";

// Rows from kGlobalRow.
constexpr ParamSpec kGlobal[] = {
    {"level_db", "dB", "output level after the effects; above -3 dBFS it eases into full scale instead of clipping",
     -36, 12, -6},
    {"voicing", "enum",
     "mono (one note, every oscillator) or duo (two notes held: the lower on osc 1, osc 3 and the sub, the higher on "
     "osc 2, through one filter)",
     0, 1, 0},
    {"priority", "enum", "mono note priority: last, low or high", 0, 2, 0},
    {"glide_ms", "ms", "glide (portamento) time between notes; 0 = off", 0, 5000, 0},
    {"glide_mode", "enum", "always, or legato (only when the new note overlaps the last)", 0, 1, 0},
    {"glide_curve", "enum",
     "linear (constant time, straight in pitch) or exponential (fast then settling, the classic RC slide)", 0, 1, 1},
    {"bend_range", "st", "pitch-bend range", 0, 24, 2},
    {"modwheel", "", "the panel's mod wheel; the played wheel (CC1) is added. Matrix rows marked wheel scale with it",
     0, 1, 0},
    {"age", "", "analog instability: slow pitch drift of each oscillator and the cutoff; 0 = perfectly stable", 0, 1,
     0.2},
    {"transpose", "st", "transpose everything", -24, 24, 0},
    {"tune", "cents", "master tune", -100, 100, 0},
    {"env_trigger", "enum",
     "retrigger (every new note restarts both envelopes from where they are) or legato (only a note after silence "
     "does)",
     0, 1, 0},
};

// Rows from kOscRow. Osc 3 has no variable wave, so its wave row stops at 5.
constexpr ParamSpec kOscillators[] = {
    {"osc1_wave", "enum", kWaveHelp, 0, 6, 2},
    {"osc1_shape", "", kShapeHelp, 0, 1, 0.5},
    {"osc1_octave", "enum", kOctaveHelp, 0, 4, 2},
    {"osc1_semi", "st", kSemiHelp, -12, 12, 0},
    {"osc1_fine", "cents", kFineHelp, -100, 100, 0},
    {"osc2_wave", "enum", kWaveHelp, 0, 6, 2},
    {"osc2_shape", "", kShapeHelp, 0, 1, 0.5},
    {"osc2_octave", "enum", kOctaveHelp, 0, 4, 2},
    {"osc2_semi", "st", kSemiHelp, -12, 12, 0},
    {"osc2_fine", "cents", kFineHelp, -100, 100, 6},
    {"osc3_wave", "enum", kWaveHelp, 0, 5, 0},
    {"osc3_shape", "", kShapeHelp, 0, 1, 0.5},
    {"osc3_octave", "enum", kOctaveHelp, 0, 4, 2},
    {"osc3_semi", "st", kSemiHelp, -12, 12, 0},
    {"osc3_fine", "cents", kFineHelp, -100, 100, -5},
    {"osc2_sync", "bool", "hard-sync osc 2 to osc 1: sweep osc 2's pitch for the tearing sync lead", 0, 1, 0},
    {"osc3_lfo", "bool",
     "osc 3 low range: it runs at sub-audio rates (about 0.1-30 Hz) as a modulation source, the classic trick; its "
     "rate is set by its octave, semi and fine",
     0, 1, 0},
    {"osc3_keytrack", "bool", "osc 3 follows the keyboard; off = it stays on one pitch (drones, fixed-rate modulation)",
     0, 1, 1},
    {"sub_octave", "enum", "sub oscillator: -1 or -2 octaves below osc 1", 0, 1, 0},
    {"sub_wave", "enum", "sub oscillator: square or sine", 0, 1, 0},
    {"noise_type", "enum", "white or pink noise", 0, 1, 0},
};

// Rows from kMixerRow.
constexpr ParamSpec kMixerFilter[] = {
    {"mix_osc1", "", "osc 1 level in the mixer", 0, 1, 0.8},
    {"mix_osc2", "", "osc 2 level", 0, 1, 0.8},
    {"mix_osc3", "", "osc 3 level", 0, 1, 0},
    {"mix_sub", "", "sub oscillator level", 0, 1, 0},
    {"mix_noise", "", "noise level", 0, 1, 0},
    {"feedback", "",
     "the overdrive loop: the filtered output fed back into the mixer. Low = thicker and warmer, high = growl and grit",
     0, 1, 0},
    {"cutoff", "Hz", "ladder filter cutoff", 20, 20000, 1200},
    {"resonance", "",
     "emphasis; it self-oscillates from about 0.9 (a pure tone at the cutoff, which plays in tune with key tracking "
     "full)",
     0, 1, 0.15},
    {"slope", "enum",
     "6, 12, 18 or 24 dB per octave (the ladder's four taps); a host's parameter box takes the dB (12 or 12.0), "
     "never a position in the list",
     0, 3, 3},
    {"drive", "", "multidrive: saturation into the filter, oversampled. 0.2 warm, 0.5 hairy, 1 fuzz", 0, 1, 0.15},
    {"keytrack", "enum", "cutoff follows the keyboard: off, third, two_thirds, full (one octave per octave, from C4)",
     0, 3, 1},
    {"env_amount", "", "filter envelope depth, bipolar: 1 = +6 octaves at the envelope's peak", -1, 1, 0.4},
    {"bass_comp", "bool", "passband compensation: keeps the low end as resonance rises (off = the classic thinning)", 0,
     1, 0},
    {"filter_velocity", "", "velocity opens the cutoff: 1 = an octave either side of a medium touch", 0, 1, 0.2},
};

// Rows from kEnvRow: the filter envelope, then the amp envelope.
constexpr ParamSpec kEnvelopes[] = {
    {"fenv_attack_ms", "ms", "filter envelope: attack, the time to the peak", 0, 10000, 1},
    {"fenv_decay_ms", "ms", kDecayHelp, 1, 10000, 320},
    {"fenv_sustain", "", kSustainHelp, 0, 1, 0.25},
    {"fenv_release_ms", "ms", kReleaseHelp, 1, 10000, 220},
    {"fenv_loop", "bool", kLoopHelp, 0, 1, 0},
    {"fenv_velocity", "", kVelocityHelp, 0, 1, 0.3},
    {"aenv_attack_ms", "ms", "amp envelope: attack, the time to the peak", 0, 10000, 1},
    {"aenv_decay_ms", "ms", kDecayHelp, 1, 10000, 300},
    {"aenv_sustain", "", kSustainHelp, 0, 1, 1},
    {"aenv_release_ms", "ms", kReleaseHelp, 1, 10000, 110},
    {"aenv_loop", "bool", kLoopHelp, 0, 1, 0},
    {"aenv_velocity", "", kVelocityHelp, 0, 1, 0.3},
};

// One LFO; its keys take the prefix "lfo<n>_". Both LFOs share these rows except the rate default of LFO 2.
constexpr ParamSpec kLfoRows[] = {
    {"shape", "enum", "triangle, square, saw_up, saw_down, sine, sample_hold, smooth_random", 0, 6, 0},
    {"rate", "Hz", "rate when sync is off", 0.02, 50, 5.5},
    {"sync", "enum", "tempo-locked cycle: off, 4/1, 2/1, 1/1, 1/2, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, 1/16, 1/16t, 1/32",
     0, 13, 0},
    {"retrig", "bool", "restart the cycle on each new note", 0, 1, 0},
};
// One cycle lasts 2.5 s, a slow sweep beside the 5.5 Hz of the template that LFO 1 keeps.
constexpr double kLfo2RateDefault = 0.4;

// One modulation row; its keys take the prefix "mod<n>_". These defaults are those of row 1 (a gentle vibrato on
// the wheel); rows 2 to 6 start with every value at 0.
constexpr ParamSpec kModRows[] = {
    {"src", "enum",
     "source: none, lfo1, lfo2, osc3, filter_env, amp_env, noise, velocity, keytrack, modwheel, aftertouch", 0, 10, 1},
    {"dst", "enum", "destination: none, pitch, osc2_pitch, cutoff, resonance, wave, pwm, amp, drive", 0, 8, 1},
    {"amount", "",
     "depth. pitch: 1 = 24 st (0.02 = a gentle vibrato); cutoff: 1 = 5 octaves; wave/pwm/resonance/drive: 1 = the "
     "whole range",
     -1, 1, 0.02},
    {"wheel", "bool", "depth follows the mod wheel (the classic: wheel up for vibrato or filter wobble)", 0, 1, 1},
};

// Rows from kArpRow.
constexpr ParamSpec kArpSeq[] = {
    {"arp_on", "bool", "arpeggiator on: held notes play one at a time, locked to the tempo", 0, 1, 0},
    {"arp_mode", "enum", "up, down, up_down, order (as played), random", 0, 4, 0},
    {"arp_octaves", "oct", "octave range", 1, 4, 1},
    {"arp_rate", "enum", "step length: 1/4, 1/8d, 1/8, 1/8t, 1/16, 1/16t, 1/32", 0, 6, 4},
    {"arp_gate", "", "note length as a fraction of a step; 1 = legato (with glide, notes slide)", 0.05, 1, 0.5},
    {"arp_swing", "",
     "delay of every second step, as a fraction of a step (0.17 = a light shuffle, 0.33 = triplet swing)", 0, 0.5, 0},
    {"arp_latch", "bool", "keep playing after the keys are let go; a new chord replaces the old one", 0, 1, 0},
    {"seq_on", "bool", "step sequencer on: a held key plays the pattern transposed to it (overrides the arpeggiator)",
     0, 1, 0},
    {"seq_rate", "enum", "step length: 1/4, 1/8d, 1/8, 1/8t, 1/16, 1/16t, 1/32", 0, 6, 4},
    {"seq_length", "steps", "steps in the pattern", 1, 16, 16},
    {"seq_gate", "", "note length as a fraction of a step", 0.05, 1, 0.5},
    {"seq_swing", "", "delay of every second step, as a fraction of a step", 0, 0.5, 0},
    {"seq_latch", "bool", "keep running after the key is let go (the next key transposes it)", 0, 1, 0},
};

// One sequencer step; its keys take the prefix "seq_s<n>_". All steps share these rows.
constexpr ParamSpec kStepRows[] = {
    {"note", "st", "step pitch in semitones from the held key", -24, 24, 0},
    {"on", "bool", "step plays (0 = rest)", 0, 1, 1},
    {"tie", "bool", "hold into the next step without a new attack", 0, 1, 0},
    {"accent", "bool", "accent: louder with more filter envelope", 0, 1, 0},
    {"glide", "bool", "slide from this step into the next", 0, 1, 0},
};

// Rows from kOutRow.
constexpr ParamSpec kOutput[] = {
    {"out_drive", "", "output saturation after the filter and amp (oversampled): weight and glue, then grit", 0, 1, 0},
    {"delay_on", "bool", "tape delay on", 0, 1, 0},
    {"delay_sync", "enum",
     "tempo-locked time: off, 4/1, 2/1, 1/1, 1/2, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, 1/16, 1/16t, 1/32", 0, 13, 9},
    {"delay_ms", "ms", "delay time when sync is off", 10, 2000, 350},
    {"delay_feedback", "", "repeats; each one a little darker and dirtier", 0, 0.95, 0.35},
    {"delay_mix", "", "echo level", 0, 1, 0.22},
    {"delay_tone", "Hz", "low-pass inside the echo loop", 500, 12000, 3500},
    {"spring_on", "bool", "spring reverb on", 0, 1, 0},
    {"spring_decay", "", "length of the spring's tail", 0, 1, 0.5},
    {"spring_mix", "", "reverb level", 0, 1, 0.2},
    {"spring_tone", "", "darker to brighter, more drip", 0, 1, 0.5},
};

// The listed blocks and the families fill the layout of params.h exactly.
static_assert(kGlobalRow + std::size(kGlobal) == kOscRow && kOscRow + std::size(kOscillators) == kMixerRow &&
              kMixerRow + std::size(kMixerFilter) == kEnvRow && kEnvRow + std::size(kEnvelopes) == kLfoRow);
// The stride has to equal the template's length, or the second LFO's rows would not begin where
// the layout puts them. In numbers: 59 + 2 * 4 = 67.
static_assert(std::size(kLfoRows) == kLfoStride && kLfoRow + kNumLfos * kLfoStride == kModRow);
// 67 + 6 * 4 = 91. A fifth modulation field would need a new stride and would push back every
// family after it.
static_assert(std::size(kModRows) == kModStride && kModRow + kNumMods * kModStride == kArpRow);
static_assert(kArpRow + std::size(kArpSeq) == kStepRow);
// Step n starts at row 104 + (n - 1) * 5, so the last field of step 16 is row 183, just before the
// output block at 184.
static_assert(std::size(kStepRows) == kStepStride && kStepRow + kNumSteps * kStepStride == kOutRow);
// This closes the chain at 184 + 11 = 195. It also guards the table's array, which is filled
// without a bounds check: a surplus row would be written past the end, and a missing one would
// leave an empty row.
static_assert(kOutRow + std::size(kOutput) == kNumRows);

// The full row table. The generated keys live in `keys_`, whose elements never move, so the rows' views of them
// stay valid for the table's lifetime.
class Table {
public:
    // The order of these calls is the parameter order and must follow the layout in params.h. The
    // assertions above compare sizes only, so swapping two blocks here would still compile while
    // giving rows the wrong numbers.
    Table() {
        add(kGlobal);
        add(kOscillators);
        add(kMixerFilter);
        add(kEnvelopes);
        // Counting starts at 1 because the number becomes part of the key, as in lfo1_rate.
        for (std::size_t n = 1; n <= kNumLfos; ++n) {
            const std::string prefix = "lfo" + std::to_string(n) + "_";
            // The row is taken by value, so its default can be altered for one LFO without
            // touching the shared constant template.
            for (ParamSpec row : kLfoRows) {
                // The comparison uses the template's bare key. It has to come before add(), which
                // puts the prefix in front of the name.
                if (n == 2 && row.name == "rate") row.def = kLfo2RateDefault;
                add(prefix, row);
            }
        }
        for (std::size_t n = 1; n <= kNumMods; ++n) {
            const std::string prefix = "mod" + std::to_string(n) + "_";
            for (ParamSpec row : kModRows) {
                // Zero means no source, no destination, no depth and no wheel, so these rows start
                // inactive. Row 1 keeps the template: lfo1 to pitch at 0.02 of 24 semitones, about
                // half a semitone with the wheel fully up.
                if (n > 1) row.def = 0.0;
                add(prefix, row);
            }
        }
        add(kArpSeq);
        // Adds 16 * 5 = 80 rows, all with the template's defaults: each step plays the held key's
        // own pitch, without tie, accent or glide.
        for (std::size_t n = 1; n <= kNumSteps; ++n) {
            const std::string prefix = "seq_s" + std::to_string(n) + "_";
            for (const ParamSpec& row : kStepRows) add(prefix, row);
        }
        add(kOutput);
    }
    // A copied table would hold rows whose names still point into the original's keys. Declaring
    // the copy operations deleted also leaves the class without implicit moves.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The span covers the whole array whatever count_ says, so it may be handed out only after the
    // constructor has filled every row.
    std::span<const ParamSpec> rows() const { return rows_; }

private:
    void add(const ParamSpec& row) { rows_[count_++] = row; }
    // Takes the listed blocks, whose arrays convert to a span; the call inside the loop picks the
    // single-row overload.
    void add(std::span<const ParamSpec> rows) {
        for (const ParamSpec& row : rows) add(row);
    }
    // A family row: the key is the prefix followed by the template's key.
    void add(const std::string& prefix, ParamSpec row) {
        // The joined text is built from the old name before that name is replaced. emplace_back
        // returns the stored string, so the view refers to the element in keys_ and not to a
        // temporary.
        row.name = keys_.emplace_back(prefix + std::string(row.name));
        add(row);
    }

    // Only the generated rows need storage here: 8 for the LFOs, 24 for modulation and 80 for the
    // steps. The names of listed rows point at string literals.
    std::deque<std::string> keys_;
    std::array<ParamSpec, kNumRows> rows_{};
    // The next row to fill, and so the parameter index the next added row receives.
    std::size_t count_ = 0;
};

}  // namespace

std::span<const ParamSpec> rows() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the constructor has finished. Later calls only return a span over the same
    // rows.
    static const Table table;
    return table.rows();
}

}  // namespace dsp::sorva

namespace dsp::records {
namespace {

// The cast carries over the number and not the name, so RowKind must give its kinds the same
// values as sorva::Kind, where continuous is 0 and enumerated is 3.
RowKind sorva_kind(std::size_t row) noexcept { return static_cast<RowKind>(sorva::kind(row)); }
// The lookup's result is thrown away; it is made for its side effect, building the row table and
// then the key index. Later lookups then find both ready and neither build nor allocate. Any key
// would serve.
void sorva_warm() { (void)sorva::index("cutoff"); }

// Has static storage because the record below keeps its address.
const RowModel kSorvaRows{.kind = sorva_kind, .enum_names = sorva::enum_names, .warm = sorva_warm};

}  // namespace

// The record is built on the first call, not at compile time, because its rows come from a table
// filled at run time. Inside this function `sorva::` still means the namespace: a name in front of
// `::` is never looked up as a function. The old kind name and the parameter upgrade belong
// together, since the upgrade fills in rows that sets saved under that name may lack.
const BuiltinInfo& sorva() {
    static const BuiltinInfo info{
        .id = "sorva",
        .name = "Sorva",
        .help =
            "Signature analog-style mono/duo synth in the classic 70s American monosynth tradition: 3 band-limited "
            "oscillators (triangle, sharktooth, saw, square, wide/narrow pulse, variable; osc 3 doubles as an LFO), "
            "sub and noise, a mixer with an overdrive feedback path, a self-oscillating 4-pole ladder low-pass (6-24 "
            "dB, drive, key tracking), two snappy ADSRs, two LFOs, a six-row mod matrix with mod-wheel depth, glide, "
            "mono or duo paraphonic voicing, an arpeggiator, a 16-step sequencer (accent, glide, tie, rest), output "
            "drive, tape delay and spring reverb, every control a plain parameter.",
        .params = sorva::rows(),
        .instrument = true,
        .rows = &kSorvaRows,
        .legacy_id = "floomar",
        .upgrade_legacy_params = sorva::legacy::upgrade_user_params,
    };
    return info;
}

}  // namespace dsp::records
