// Control contracts: a row names a plug-in's control, two settings of it, what the plug-in is fed, a measurement
// of what it plays and which way the measurement must move between the two settings, by at least a margin. One
// runner (runner.cpp) plays every row through the built bundle as a host does, and a row whose settings differ
// in values once more with its control moved while the plug-in plays. Rows come from family files
// (effects_rows.cpp, ...), each registering a function that returns its rows. Depends on the test host.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/session.h"

namespace controls {

constexpr double kRate = 48000.0;

using Params = std::vector<std::pair<std::string, double>>;

// What a plug-in is fed: its audio input (silence for an instrument), a sidechain when it has one, and how much
// of it is the stimulus proper (what follows is silence, for a tail).
struct Input {
    std::vector<float> left, right, sidechain;
    std::size_t active = 0;
};

struct Stimulus {
    std::string what;
    std::function<Input()> make;
};

// One setting of a row: parameter values, and what it plays besides the row's own events (a velocity, a pedal).
struct Setting {
    Params params;
    std::vector<host::ScriptEvent> events;
    // A saved-state document (Session::save_state's form) in place of the row's: a sampler's per-pad values.
    std::optional<std::string> state = std::nullopt;
};

// A render to measure: the input and the output, the plug-in's latency taken out (same length as the input).
struct Take {
    const Input& in;
    std::span<const float> left, right;
    const std::vector<host::OutEvent>* events = nullptr;  // what the plug-in sent (a note effect's notes)
    // A window in seconds of the whole take; `to` 0 ends at the stimulus's end.
    std::span<const float> left_in(double from, double to) const;
    std::span<const float> right_in(double from, double to) const;
    std::vector<float> mono(double from, double to) const;     // (L + R) / 2
    std::vector<float> in_mono(double from, double to) const;  // the input's
};

struct Measure {
    std::string what;  // the quantity and its unit, for messages
    std::function<double(const Take&)> read;
    // Reads the two sides together (a balance, a width) or no audio at all (the notes sent): never one side alone.
    bool pair = false;
};

// `stays`: the measurement moves by no more than the margin either way (what a control must leave alone).
enum class Order { rises, falls, stays };

// Which sides of a stereo render a row reads. `each`: the measurement is read on the left side (against the left
// input) and on the right (against the right input) apart, and the row holds on each, so a fault on one side fails.
// `left` / `right`: the control acts on that side alone: the row holds there, and the other side does not move
// that way by the margin (what keeps the sides apart keeps them apart). `pair`: both sides together, for a
// measurement that reads the pair (a balance, a width) or no audio. A row's sides default to `each`, or `pair`
// when its measurement reads the pair.
enum class Sides { each, left, right, pair };

// One value of a mode axis, named for the test's name; `sides` where the mode makes the control act on one side;
// `margin`, a factor on the row's margin where a gentler engine moves the measurement less (a 6 dB filter slope);
// `also`, values of other keys the choice sets with its own (a second switch tried on one choice, where crossing
// every choice with it would only repeat the run).
struct Choice {
    std::string name;
    double value = 0.0;
    std::optional<Sides> sides = std::nullopt;
    double margin = 1.0;
    Params also = {};
    // A saved-state document the choice loads in place of the row's (a player's starting rig): its axis's key is
    // then empty, and the choice sets no value of its own.
    std::string state = {};
};

// A mode axis: a parameter whose values give a control another engine or path (a reverb's algorithm, a delay's
// style, a filter's type, oversampling, stereo or mid/side). A row across an axis plays in each choice, named
// <row>_<choice>; a choice where the row has no meaning is left out beside the row, with the reason.
struct Axis {
    std::string key;
    std::vector<Choice> choices;
};
// Short names for the tables.
inline constexpr Order up = Order::rises;
inline constexpr Order down = Order::falls;
inline constexpr Order same = Order::stays;

struct Row;
void PrintTo(const Row& row, std::ostream* os);  // a row prints as its name in test messages

struct Row {
    std::string name;  // the test's name: letters, digits and _ (default: plug-in _ control)
    std::string plugin;
    Params base;       // values both settings use
    Setting first, second;
    Stimulus stimulus;
    std::vector<host::ScriptEvent> script;  // events both settings play (an instrument's notes)
    // The saved-state document both settings load before their values are set (a kit, an instrument, a source);
    // empty: the plug-in's own starting state.
    std::string state;
    Measure measure;
    Order order = Order::rises;
    double margin = 0.0;  // in the measurement's unit
    std::optional<Sides> sides = std::nullopt;  // unset: `each`, or `pair` for a measurement of the pair
    std::vector<Axis> axes;                     // the modes the row holds in (all their combinations)
    std::map<std::string, std::string> skipped;  // choices the row does not play, and why
    // Why the row is not played with its control moved during playback: the control is not meant to move while
    // the plug-in plays (a switch that takes effect at the next activation), or what the row reads is made before
    // the moved render's count-in ends (a freeze pressed in it holds silence). Empty: the runner plays it moved
    // too. A setting that loads another state has no host parameter to move: such a row is not played moved.
    std::string unmoved;
    // Why the moved reading is held to the row's order alone, not to the render started at the value: what the
    // row reads depends on where the move leaves a cycle (a sweep's phase), which no render started at the
    // value shares.
    std::string order_only;

    // The sides the row reads.
    Sides read_sides() const { return sides.value_or(measure.pair ? Sides::pair : Sides::each); }

    Row& named(std::string n) { name = std::move(n); return *this; }
    Row& with(Params p) { base.insert(base.end(), p.begin(), p.end()); return *this; }
    Row& loading(std::string document) { state = std::move(document); return *this; }
    Row& playing(std::vector<host::ScriptEvent> events) {
        script.insert(script.end(), events.begin(), events.end());
        return *this;
    }
    Row& reading(Sides s) { sides = s; return *this; }
    Row& across(Axis axis) { axes.push_back(std::move(axis)); return *this; }
    // The row has no meaning in this choice (of any of its axes): `why` says so.
    Row& except(const std::string& choice, std::string why) { skipped[choice] = std::move(why); return *this; }
    // The row holds in these choices of `axis` only; `why` says why not in the others.
    Row& only(const Axis& axis, const std::vector<std::string>& choices, const std::string& why);
    // The row is not played moved: `why` says why.
    Row& not_moved(std::string why) { unmoved = std::move(why); return *this; }
    // Moved, the row holds its order against the first setting; `why` says why not the started render's reading.
    Row& moved_order_only(std::string why) { order_only = std::move(why); return *this; }
    // Whether the runner plays the row moved too: its settings differ in parameter values (a host can move
    // them), load the same state, and the row does not say otherwise.
    bool moves() const;
};

// Every row of `plugin` in `rows` plays across `axis` (each row's own exceptions stand beside it), but the rows
// that turn the axis's key themselves.
void across(std::vector<Row>& rows, const std::string& plugin, const Axis& axis);
// One row per combination of the row's axes' choices (less the ones it skips), each named <row>_<choice>... and
// setting those values with its base values. A row without axes is itself. An axis whose key the row sets, an
// exception naming no choice, or one without a reason is refused (std::invalid_argument).
std::vector<Row> expand(const Row& row);

// A row for one control moved from `from` to `to`, named plugin_key.
Row turn(const std::string& plugin, const std::string& key, double from, double to, Stimulus stimulus,
         Measure measure, Order order, double margin);
// A row whose two settings differ in more than one value or in what they play.
Row compare(const std::string& name, const std::string& plugin, Setting first, Setting second, Stimulus stimulus,
            Measure measure, Order order, double margin);

// Every family registers its rows with one object at namespace scope:
//   const controls::Family kEffects("effects", effects_rows);
struct Family {
    Family(const char* name, std::vector<Row> (*rows)());
};
std::vector<Row> all_rows();  // every family's, in the order of the families' names

// Stimuli. Levels are peak amplitudes in dBFS; lengths in seconds. Every one is the same on every run.
namespace in {
Stimulus noise(double seconds, double level_db = -12.0);
// Two partly correlated noises: a mid and a side 6 dB below it.
Stimulus stereo_noise(double seconds, double level_db = -12.0);
Stimulus tone(double hz, double seconds, double level_db = -12.0);
// Noise, then silence until `seconds`.
Stimulus noise_burst(double on, double seconds, double level_db = -12.0);
// Noise at `first_db` until `at`, then at `then_db`.
Stimulus noise_step(double first_db, double then_db, double at, double seconds);
// A tone at `first_db` until `at`, then at `then_db`: a compressor's attack (step up) or release (step down).
Stimulus tone_step(double hz, double first_db, double then_db, double at, double seconds);
// Drum-like hits: noise bursts with a 1 ms rise and an exponential fall (`fall` seconds to -60 dB), every
// `every` seconds.
Stimulus hits(double every, double fall, double seconds, double level_db = -6.0);
// An instrument's input: silence.
Stimulus silence(double seconds);
// A stimulus with a sidechain fed by another one's left channel.
Stimulus keyed(Stimulus main, Stimulus key);
// Sides apart: the left channel of `left` on the left and of `right` on the right (two tones, two noises).
Stimulus apart(Stimulus left, Stimulus right);
// A source on one side: `s` on the left, silence on the right (or the other way round).
Stimulus left_only(Stimulus s);
Stimulus right_only(Stimulus s);
// Two different noises of the same level, one on each side (uncorrelated).
Stimulus two_noises(double seconds, double level_db = -12.0);
}  // namespace in

// Note events for an instrument (frames from seconds).
namespace notes {
host::ScriptEvent on(int key, double velocity, double at);
host::ScriptEvent off(int key, double at);
std::vector<host::ScriptEvent> note(int key, double velocity, double at, double until);
// The sustain pedal (MIDI controller 64) down or up.
host::ScriptEvent pedal(bool down, double at);
}  // namespace notes

// Measurements. A window is from..to seconds of the take; to = 0 ends it where the stimulus ends.
namespace by {
struct Window {
    double from = 0.1, to = 0.0;
};
Measure balance(Window w = {});        // right against left, dB
Measure band_balance(double lo, double hi, Window w = {});  // right against left within a band, dB
Measure side_mid(Window w = {});       // side against mid, dB
// The right side against the left, dB, floored at -120 dB: what of a source on the left reaches the right.
Measure leak(Window w = {});
Measure side_mid_band(double lo, double hi, Window w = {});  // the same within a band
Measure level(Window w = {});          // RMS of both sides, dB
Measure peak_level(Window w = {});     // peak of both sides, dB
Measure centroid(Window w = {});       // spectral centroid, Hz
Measure band(double lo, double hi, Window w = {});  // output power in the band, dB
Measure gain(double lo, double hi, Window w = {});  // band power out over in, dB
Measure tilt(double low_hz, double high_hz, Window w = {});  // gain at high_hz (1/3 oct) minus gain at low_hz
Measure boost_width(double hz, Window w = {});     // octaves of a boost or cut near hz
Measure bandwidth(double lo, double hi, Window w = {});  // octaves at -3 dB of the highest peak in the band
Measure ripple(double lo, double hi, Window w = {});  // spread of the gain curve in the band, dB: notches, peaks
Measure dip(double lo, double hi, Window w = {});     // where the deepest notch in the band sits, Hz
Measure error(Window w = {});          // distance from the input (best-fitting share removed), dB
Measure dry(Window w = {});            // correlation with the input, -1..1
Measure lag(double min_s, double max_s, Window w = {});  // seconds by which the output best follows the input
Measure pitch(Window w = {});          // the fundamental, in semitones (MIDI note numbers)
Measure decay(double drop_db = 30.0);  // seconds after the stimulus's end to fall by drop_db
Measure harmonics(double hz, Window w = {});          // harmonics against the fundamental of a tone, dB
Measure aliasing(double hz, Window w = {});           // power off the harmonics of a tone against them, dB
Measure sidebands(double hz, double half_width, Window w = {});  // spread of a tone, dB
Measure swing(Window w = {});          // spread of the 5 ms level, dB
Measure swing_rate(Window w = {});     // cycles per second of the level's swing
// How closely the gain (output against input, read in slices of `slice` seconds) follows `expected`, a function of
// the time from the window's start in seconds read at each slice's middle: their correlation, -1 to 1 (0 when
// either is flat). A shaper's envelope over a whole cycle against its own step table or shape.
Measure gain_fit(std::function<double(double)> expected, double slice, Window w = {});
// How closely the pitch, read over the middle of each step of `step` seconds (from a tenth to seven tenths of it,
// 100 to 2000 Hz), follows `expected`, the semitones of each step by its index from the window's start: their
// correlation, -1 to 1 (0 when either spreads less than a tenth of a semitone). A sequence or an arpeggio over its
// whole length against its table.
Measure pitch_fit(std::function<double(std::size_t)> expected, double step, Window w = {});
}  // namespace by

}  // namespace controls

// For the instruments: a stimulus whose proper part ends before the render does, a pitch bend, and the change of
// the level between two windows.
namespace controls {
namespace in {
// An instrument's silent input whose stimulus proper ends at `ends` seconds (where its notes end: by::decay
// counts from there).
Stimulus silence_after(double ends, double seconds);
}  // namespace in
namespace notes {
// A pitch bend, -1 (down) to 1 (up), on a MIDI channel.
host::ScriptEvent bend(double amount, double at, int channel = 0);
}  // namespace notes
namespace by {
// The level in `to` against the level in `from`, dB: how far a sound falls (or grows) from one window to the
// next: an echo's repeat against the one before, a tail against the sound that made it.
Measure level_change(Window from, Window to);
// The vibrato of what plays between 200 and 1000 Hz (pitch read over 30 ms every 10 ms): its depth in cents and
// its rate in Hz.
Measure vibrato_depth(Window w = {});
Measure vibrato_rate(Window w = {});
}  // namespace by
}  // namespace controls
