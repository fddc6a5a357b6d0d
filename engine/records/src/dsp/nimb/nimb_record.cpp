// Built-in record of the flagship synthesizer and its parameter rows. Rows that stand alone are listed as they
// are; the repeated families (oscillators, filters, envelopes, LFOs, modulation slots) are listed once, with
// each field's name after the family prefix, and expanded with their numbered keys on first use.
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::nimb {
namespace {

// Global rows.
constexpr ParamSpec kGlobal[] = {
    {"level_db", "dB", "output level, after the effects. Above -3 dBFS the output is soft-clipped, never hard", -36, 24,
     -6},
    {"voices", "voices", "polyphony limit (poly mode)", 1, 32, 12},
    {"mode", "enum", "poly, mono (retriggers envelopes), legato (overlapping notes slide without retriggering)", 0, 2,
     0},
    {"glide_ms", "ms", "portamento time between notes; 0 = off", 0, 3000, 0},
    {"glide_legato", "bool", "glide only between overlapping notes", 0, 1, 0},
    {"bend_range", "st", "pitch-bend range in semitones", 0, 24, 2},
    {"pitch", "st", "transpose all oscillators; modulate for pitch sweeps (amount 1 = 48 st)", -24, 24, 0},
    {"fine", "cents", "fine tune all oscillators; modulate for vibrato (amount 0.1 = +/-20 cents)", -100, 100, 0},
    {"velocity_amp", "", "how much velocity controls loudness: 0 = every note full level", 0, 1, 0.6},
    {"routing", "enum", "serial (filter1 into filter2) or parallel", 0, 1, 0},
    {"filter_balance", "",
     "parallel: 0 = filter1 only, 0.5 = both, 1 = filter2 only. serial: below 0.5 mixes filter1's own output back in",
     0, 1, 0.5},
    {"macro1", "", "macro knob 1, a modulation source; presets map it to their most useful control", 0, 1, 0},
    {"macro2", "", "macro knob 2", 0, 1, 0},
    {"macro3", "", "macro knob 3", 0, 1, 0},
    {"macro4", "", "macro knob 4", 0, 1, 0},
    {"chaos_rate", "Hz", "speed of the chaos source: a smooth, never-repeating wander between -1 and 1", 0.02, 30, 1},
    {"mpe_bend_range", "st", "per-note pitch-bend range for notes arriving on their own MIDI channel", 0, 96, 48},
    {"mono_below", "Hz",
     "keep everything below this frequency mono (centred) at the output; 0 = off. 120-150 for basses with a wide top",
     0, 500, 0},
    {"soft_clip", "bool",
     "output safety: above -3 dBFS the signal eases into full scale instead of going over. Off = plain output that can "
     "exceed 0 dBFS",
     0, 1, 1},
};

// One oscillator; oscillators 1 to 3 repeat these fields under osc1_, osc2_ and osc3_.
constexpr ParamSpec kOsc[] = {
    {"on", "bool", "oscillator on/off", 0, 1, 1},
    {"table", "enum", "wavetable by name or index", 0, 162, 0},
    {"pos", "", "position in the wavetable: sweeps through its frames", 0, 1, 0},
    {"octave", "oct", "octave shift", -4, 4, 0},
    {"semi", "st", "semitone shift", -12, 12, 0},
    {"fine", "cents", "fine tune", -100, 100, 0},
    {"level", "", "level", 0, 1, 0.7},
    {"pan", "", "pan", -1, 1, 0},
    {"phase", "", "start phase of each note", 0, 1, 0},
    {"phase_rand", "",
     "random start phase: 1 = free (smooth pads, natural unison), 0 = every note identical (tight bass, drums)", 0, 1,
     1},
    {"unison", "voices", "stacked detuned copies", 1, 16, 1},
    {"detune", "", "unison spread: 1 = +/-100 cents, 0.2 = classic supersaw", 0, 1, 0.2},
    {"blend", "", "level of the detuned copies against the centre: 0 = centre only, 1 = all equal", 0, 1, 0.8},
    {"width", "",
     "stereo spread of the unison copies: up to 1 they fan out from the centre, 2 = every detuned copy hard left or "
     "right (the widest stack)",
     0, 2, 0.8},
    {"warp", "enum", "off, sync, bend_plus, bend_minus, pwm, mirror, fm, ring, phase_dist, quantize", 0, 9, 0},
    {"warp_amt", "", "warp depth", 0, 1, 0},
    {"warp_src", "enum", "modulator for fm and ring warp: osc1, osc2, osc3, sub (it need not be switched on)", 0, 3, 1},
    {"route", "enum", "filter1, filter2, both, direct (skips the filters)", 0, 3, 0},
};

// Sub oscillator, then noise.
constexpr ParamSpec kSubNoise[] = {
    {"sub_on", "bool", "sub oscillator on/off", 0, 1, 0},
    {"sub_shape", "enum", "sine, triangle, saw, square", 0, 3, 0},
    {"sub_octave", "oct", "octaves below the note", -3, 0, -1},
    {"sub_level", "", "level", 0, 1, 0.6},
    {"sub_pan", "", "pan", -1, 1, 0},
    {"sub_route", "enum", "filter1, filter2, both, direct", 0, 3, 3},
    {"noise_on", "bool", "noise source on/off", 0, 1, 0},
    {"noise_type", "enum", "white, pink, brown, digital (stepped, pitch follows the note)", 0, 3, 0},
    {"noise_level", "", "level", 0, 1, 0.3},
    {"noise_pan", "", "pan", -1, 1, 0},
    {"noise_width", "", "stereo width: 0 = mono noise", 0, 1, 1},
    {"noise_color", "", "tone: negative darkens (low-pass), positive thins (high-pass)", -1, 1, 0},
    {"noise_route", "enum", "filter1, filter2, both, direct", 0, 3, 0},
};

// One voice filter; filter1_ and filter2_ repeat these fields exactly.
constexpr ParamSpec kFilter[] = {
    {"on", "bool", "filter on/off", 0, 1, 0},
    {"type", "enum", "lp12, lp24, hp12, hp24, bp, notch, peak, ladder, comb, formant", 0, 9, 0},
    {"cutoff", "Hz", "cutoff (comb: pitch of the comb; formant: 1000 = natural vowel, higher = smaller mouth)", 20,
     20000, 20000},
    {"res", "", "resonance (comb: feedback; formant: sharpness)", 0, 1, 0.1},
    {"drive", "", "saturation into the filter", 0, 1, 0},
    {"keytrack", "", "cutoff follows the note: 1 = one octave per octave, centred on C4", -1, 1, 0},
    {"morph", "", "formant: vowel a-e-i-o-u; comb: damping; peak: boost", 0, 1, 0},
    {"mix", "", "dry/wet", 0, 1, 1},
};

// One envelope as envelope 1 (the amp envelope) has it; env1_ to env4_.
constexpr ParamSpec kEnv[] = {
    {"attack_ms", "ms", "amp envelope: attack", 0, 10000, 2},
    {"hold_ms", "ms", "hold at peak before the decay", 0, 5000, 0},
    {"decay_ms", "ms", "decay time to the sustain level", 1, 15000, 300},
    {"sustain", "", "sustain level", 0, 1, 1},
    {"release_ms", "ms", "release time to silence", 1, 15000, 120},
    {"attack_curve", "", "attack shape: 0 linear, positive rises fast then eases, negative starts slow", -1, 1, 0},
    {"decay_curve", "", "decay shape: positive drops fast then eases (natural), 0 linear, negative holds then falls",
     -1, 1, 0.5},
    {"release_curve", "", "release shape, as decay", -1, 1, 0.5},
};

// One LFO's settings; lfo1_ to lfo4_, each followed by its sixteen step values.
constexpr ParamSpec kLfo[] = {
    {"shape", "enum",
     "sine, triangle, saw_up, saw_down, square, sample_hold, smooth_random, steps (drawn: lfoN_s1..s16)", 0, 7, 0},
    {"rate", "Hz", "rate when sync is off", 0.01, 100, 2},
    {"sync", "enum",
     "tempo-synced cycle length: off, 4/1, 2/1, 1/1, 1/2, 1/2t, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, 1/16d, 1/16, 1/16t, "
     "1/32",
     0, 15, 0},
    {"retrig", "bool", "restart on each note; 0 = free running (follows the song position when synced)", 0, 1, 1},
    {"poly", "bool", "one LFO per voice instead of one shared by all notes", 0, 1, 0},
    {"phase", "", "start phase", 0, 1, 0},
    {"fade_ms", "ms", "fade-in time after the note starts (delayed vibrato)", 0, 10000, 0},
    {"smooth", "", "steps shape: 0 = hard steps, 1 = straight lines between the points", 0, 1, 0},
    {"steps", "steps", "how many of s1..s16 make one cycle", 2, 16, 8},
};

// The step values s1 .. s16 of an LFO, all alike.
constexpr ParamSpec kLfoStep[] = {
    {"s", "", "step/point value for the steps shape", -1, 1, 0},
};

// One modulation slot; mod1_ to mod32_ repeat these fields exactly.
constexpr ParamSpec kMod[] = {
    {"src", "enum",
     "source: none, env1-4, lfo1-4, velocity, keytrack, aftertouch, modwheel, pitchbend, random, macro1-4, chaos, "
     "follower (the synth's own level), note_pressure, note_slide",
     0, 22, 0},
    {"dst", "enum", "destination: any continuous parameter by name, or none", 0, 255, 0},
    {"amt", "", "depth: 1 moves the destination across its whole range", -1, 1, 0},
    {"via", "enum", "optional second source that scales the depth (e.g. modwheel for vibrato amount)", 0, 22, 0},
};

// The row constants are declared apart from these arrays, so the asserts stop the build when one
// side changes without the other. Here the 19 global rows must end where the oscillators begin.
// Only lengths are compared: the order in which Table appends the families has to be kept in step
// by hand.
static_assert(std::size(kGlobal) == kOscRow - kGlobalRow);
// 3 oscillators of 18 fields make 54 rows, so the sub rows start 73 past the first global row.
static_assert(std::size(kOsc) == kOscStride && kOscRow + kNumOscs * kOscStride == kSubRow);
// Sub and noise share one array, so the split inside it is pinned too: six sub rows, then seven
// for noise.
static_assert(std::size(kSubNoise) == kFilterRow - kSubRow && kNoiseRow - kSubRow == 6);
// Two filters of 8 rows take 16, which puts the first envelope row 102 past the first global row.
static_assert(std::size(kFilter) == kFilterStride && kFilterRow + kNumFilters * kFilterStride == kEnvRow);
// Four envelopes of 8 rows take 32, so the LFOs start at offset 134.
static_assert(std::size(kEnv) == kEnvStride && kEnvRow + kNumEnvs * kEnvStride == kLfoRow);
// The stride of an LFO covers its 9 settings and the 16 steps behind them, 25 rows together.
// lfo2_s3 therefore lies 25 + 9 + 2 = 36 past the first LFO row.
static_assert(std::size(kLfo) == kLfoStepOffset && kLfoStepOffset + kNumLfoSteps == kLfoStride);
static_assert(kLfoRow + kNumLfos * kLfoStride == kModRow);
// 32 slots of 4 rows take 128. mod3_amt lies 2 * 4 + 2 = 10 past the first slot row.
static_assert(std::size(kMod) == kModStride && kModRow + kNumMods * kModStride == kRackRow);
// kUnitStart has one entry more than there are units; the last marks the end of the rack rows.
static_assert(std::size(kRack) == kUnitStart[kNumUnits]);

// Every rack unit opens with its on/off switch and its chain position, whose default is the unit number.
constexpr bool rack_units_well_formed() {
    // The offsets in kUnitStart count from the start of kRack, not from the start of the whole
    // table.
    for (std::size_t u = 0; u < kNumUnits; ++u) {
        const ParamSpec& on = kRack[kUnitStart[u]];
        const ParamSpec& pos = kRack[kUnitStart[u] + 1];
        // The suffix tests have to precede the substr calls below, which subtract the suffix
        // length from the name's size.
        if (!on.name.ends_with("_on") || on.unit != "bool") return false;
        // u counts from 0 and slots from 1, so the third unit must default to slot 3. This also
        // keeps the default positions distinct.
        if (!pos.name.ends_with("_pos") || pos.unit != "slot" || pos.def != double(u + 1)) return false;
        // Cutting off the suffixes leaves the part up to the underscore: fx_wah_on and fx_wah_pos
        // would both give fx_wah_, which proves that the two rows belong to one unit.
        if (on.name.substr(0, on.name.size() - 2) != pos.name.substr(0, pos.name.size() - 3)) return false;
    }
    return true;
}
static_assert(rack_units_well_formed());

// The expanded table. Generated keys and texts live in a deque, which never moves its elements, so the
// string_views of the rows stay valid; the object is built in place and never copied.
class Table {
public:
    // Appends the families in the order of the row constants, because a row's number is simply its
    // position in rows_. Lists that stand alone are copied whole; the numbered families go through
    // member, with n counted from 1 as in the keys.
    Table() {
        rows_.reserve(kNumRows);
        rows_.insert(rows_.end(), std::begin(kGlobal), std::end(kGlobal));

        for (std::size_t n = 1; n <= kNumOscs; ++n) {
            for (const ParamSpec& field : kOsc) {
                // row is a copy, so changing its default leaves kOsc alone. Its name is already
                // the full key, such as osc2_on, which is why the test below looks at the field's
                // short name.
                ParamSpec row = member("osc", n, field);
                // Only oscillator 1 sounds by default; oscillators 2 and 3 take oscillator 1 as their
                // fm/ring modulator, oscillator 1 takes oscillator 2.
                if (n > 1 && (field.name == "on" || field.name == "warp_src")) row.def = 0;
                rows_.push_back(row);
            }
        }

        rows_.insert(rows_.end(), std::begin(kSubNoise), std::end(kSubNoise));

        for (std::size_t n = 1; n <= kNumFilters; ++n) {
            for (const ParamSpec& field : kFilter) rows_.push_back(member("filter", n, field));
        }

        for (std::size_t n = 1; n <= kNumEnvs; ++n) {
            for (const ParamSpec& field : kEnv) {
                ParamSpec row = member("env", n, field);
                // Envelope 1 shapes the amplitude; 2 to 4 are modulation envelopes that fall to zero.
                if (n > 1) {
                    // kEnv holds the values of envelope 1: decay 300 ms, sustain 1, release 120
                    // ms. The branches here give the others 400, 0 and 200, and a help text that
                    // does not call them the amp envelope.
                    if (field.name == "attack_ms") {
                        // The text is put together at run time, so it needs an owner that lives as
                        // long as the row.
                        row.help = keep("modulation envelope " + std::to_string(n) + ": attack");
                    } else if (field.name == "decay_ms") {
                        row.def = 400;
                    } else if (field.name == "sustain") {
                        row.def = 0;
                    } else if (field.name == "release_ms") {
                        row.def = 200;
                    }
                }
                rows_.push_back(row);
            }
        }

        for (std::size_t n = 1; n <= kNumLfos; ++n) {
            for (const ParamSpec& field : kLfo) rows_.push_back(member("lfo", n, field));
            // The steps directly follow the settings of their own LFO, as kLfoStepOffset expects;
            // collecting the steps of several LFOs in one block would shift the row numbers.
            for (std::size_t s = 1; s <= kNumLfoSteps; ++s) {
                ParamSpec step = kLfoStep[0];
                // The short names s1 to s16 are stored as well: step.name is a view, and member
                // reads it on the next line, when the temporary string is already gone. lfo1_s1
                // thus leaves two strings in text_.
                step.name = keep(std::string(step.name) + std::to_string(s));
                rows_.push_back(member("lfo", n, step));
            }
        }

        for (std::size_t n = 1; n <= kNumMods; ++n) {
            for (const ParamSpec& field : kMod) rows_.push_back(member("mod", n, field));
        }

        // Rack rows already carry their full keys, so they are taken over unchanged.
        rows_.insert(rows_.end(), std::begin(kRack), std::end(kRack));
    }

    // The rows of a copy would still point into the text_ of the table they came from and dangle
    // once that table is gone.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The span stays valid for the life of the table, since rows_ does not change after the
    // constructor.
    std::span<const ParamSpec> rows() const { return rows_; }

private:
    // The view points into the stored string itself. Short strings usually keep their characters
    // inside the string object, so a container that moves its elements while growing would break
    // such views.
    std::string_view keep(std::string text) { return text_.emplace_back(std::move(text)); }

    // The field's row for member n of a family: key "<family><n>_<field>".
    ParamSpec member(std::string_view family, std::size_t n, const ParamSpec& field) {
        // Unit, help and numbers start out as those of the shared field; the callers adjust what
        // differs for a given n.
        ParamSpec row = field;
        // Family osc, n = 2 and field level give osc2_level.
        row.name = keep(std::string(family) + std::to_string(n) + "_" + std::string(field.name));
        return row;
    }

    // Owns the generated keys, the short step names and the attack texts of envelopes 2 to 4.
    std::deque<std::string> text_;
    std::vector<ParamSpec> rows_;
};

}  // namespace

// The first call builds the table and later calls return the same rows; threads that arrive during
// the build wait for it. Nothing in the constructor may call rows(), because re-entering the
// initialisation of a static is undefined behaviour.
std::span<const ParamSpec> rows() {
    static const Table table;
    return table.rows();
}

}  // namespace dsp::nimb

namespace dsp::records {
namespace {

// The counts and example keys are typed in by hand, so a change to the families above has to be
// repeated in this text.
constexpr std::string_view kHelp =
    "Flagship wavetable synth: 3 wavetable oscillators (160 tables, unison to 16, warp), sub, noise, 2 multimode "
    "filters, 4 envelopes, 4 LFOs, 4 macros, a 32-slot modulation matrix and an effects rack. Every control is a "
    "plain parameter (osc1_table, filter1_cutoff, env1_attack_ms, lfo1_rate, mod1_src, macro1, fx_reverb_mix ...).";

// Converts by number, so both enums must give the same value to the same kind; a kind added to one
// needs its counterpart in the other.
RowKind nimb_kind(std::size_t row) noexcept { return static_cast<RowKind>(::dsp::nimb::kind(row)); }
// Looks up one known key and drops the result, so whatever index sets up on its first use is done
// before later lookups.
void nimb_warm() { (void)::dsp::nimb::index("macro1"); }

// Adapts the synth's row queries to the RowModel shared by the records: kind passes through the
// cast above, the enum names are handed on directly, and the structural question is answered by
// control_rate.
const RowModel kNimbRows{.kind = nimb_kind,
                         .enum_names = ::dsp::nimb::enum_names,
                         .structural = ::dsp::nimb::control_rate,
                         .warm = nimb_warm};

}  // namespace

// Unlike the effect records this one is no compile-time constant, because its keys are generated
// at run time. The first call runs rows() while info is being initialised, so the row table is
// complete before info and, as statics are destroyed in reverse order, outlives it. The rows
// pointer refers to a namespace constant, so it stays valid too.
const BuiltinInfo& nimb() {
    static const BuiltinInfo info{
        .id = "nimb",
        .name = "Nimb",
        .help = kHelp,
        .params = ::dsp::nimb::rows(),
        .instrument = true,
        .rows = &kNimbRows,
    };
    return info;
}

}  // namespace dsp::records
