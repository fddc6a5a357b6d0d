// The contracts' stimuli, note events and measurements (the measuring itself lives in support/measure.h), and
// the families' registry.
#include "contract.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>

#include "support/measure.h"
#include "support/signal.h"

namespace controls {

namespace m = korvane_test::measure;
using korvane_test::db_floored;
using korvane_test::db_to_lin;

namespace {

// Rounds to the nearest frame, so a time that floating point puts just below a whole frame does
// not lose one. At 48000 frames a second, 0.0501 s is 2404.8 frames and gives 2405. Times must not
// be negative, as the result is unsigned.
std::size_t frames(double seconds) { return std::size_t(std::llround(seconds * kRate)); }

// The map is made on the first call, so a Family built during static initialisation in any source
// file finds it ready, whatever order those files are initialised in. Being sorted by name, it
// also keeps the order of the rows independent of link order.
std::map<std::string, std::vector<Row> (*)()>& families() {
    static std::map<std::string, std::vector<Row> (*)()> all;
    return all;
}

// Feeds the same samples to both sides. The copy to the right has to come before the move to the
// left, which empties x. The active count is where a window without an end of its own stops.
Input mono_input(std::vector<float> x, std::size_t active) {
    Input i;
    i.right = x;
    i.left = std::move(x);
    i.active = active;
    return i;
}

// The RMS of both sides together, dB.
double stereo_level_db(std::span<const float> l, std::span<const float> r) {
    // The powers of the sides are averaged, so their phase does not matter. Two sides at an RMS of
    // 0.5 give 0.5; with one of them silent the result is about 0.354, 3 dB less.
    const double a = korvane_test::rms(l), b = korvane_test::rms(r);
    return db_floored(std::sqrt(0.5 * (a * a + b * b)));
}

std::vector<float> sine(double hz, std::size_t n, double amp) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
    return x;
}

}  // namespace

// Constructing a Family is what registers it. A second one with the same name replaces the first
// one's rows.
Family::Family(const char* name, std::vector<Row> (*rows)()) { families()[name] = rows; }

// Rows come by family name, then in the order their function gives them, each expanded in place. A
// mistake that expand refuses is thrown through here, so one bad row stops the whole list.
std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (const auto& [name, make] : families()) {
        for (const Row& row : make()) {
            std::vector<Row> some = expand(row);
            rows.insert(rows.end(), some.begin(), some.end());
        }
    }
    return rows;
}

// Gives the row the axis, unless it has one with that key already, and records each choice not
// named as left out for the reason why. With the choices classic, plate and hall, keeping classic
// skips the other two. The skip list is keyed by choice name alone, so it applies to every axis of
// the row that has a choice of that name.
Row& Row::only(const Axis& axis, const std::vector<std::string>& choices, const std::string& why) {
    if (std::none_of(axes.begin(), axes.end(), [&](const Axis& a) { return a.key == axis.key; })) axes.push_back(axis);
    for (const Choice& c : axis.choices) {
        if (std::find(choices.begin(), choices.end(), c.name) == choices.end()) skipped[c.name] = why;
    }
    return *this;
}

// A host can move parameter values but not a loaded state, so the values must differ and the
// states must match. Values the settings share in base play no part, and differing notes alone do
// not make a row move. A reason in unmoved overrides all of this.
bool Row::moves() const {
    return unmoved.empty() && first.params != second.params && first.state == second.state;
}

// Adds a mode axis to the rows of one plug-in, in place. It goes after the axes a row already has,
// so its choices come last in the names expand makes.
void across(std::vector<Row>& rows, const std::string& plugin, const Axis& axis) {
    for (Row& row : rows) {
        if (row.plugin != plugin) continue;
        // A row that turns the mode itself is that mode's own row.
        const auto turns = [&](const Params& p) {
            return std::any_of(p.begin(), p.end(), [&](const auto& kv) { return kv.first == axis.key; });
        };
        // Only the two settings are looked at here. A row that fixes the key in its base still
        // gets the axis, and expand then refuses it by name.
        if (turns(row.first.params) || turns(row.second.params)) continue;
        // A row that brought its own axis for this key keeps it, with its own selection of
        // choices.
        if (std::none_of(row.axes.begin(), row.axes.end(), [&](const Axis& a) { return a.key == axis.key; }))
            row.axes.push_back(axis);
    }
}

// Starts from one plain row and lets each axis replace the list with one copy per row and kept
// choice, so the last axis varies fastest: three choices and then two give six rows. A row without
// axes comes back as itself, and an axis with all its choices left out gives no rows. Mistakes
// throw invalid_argument, led by the row's name.
std::vector<Row> expand(const Row& row) {
    const auto refuse = [&](const std::string& what) { throw std::invalid_argument(row.name + ": " + what); };
    // Each skipped name needs a reason and must match a choice of some axis; otherwise a misspelt
    // name would skip nothing and go unnoticed.
    for (const auto& [choice, why] : row.skipped) {
        if (why.empty()) refuse("the choice " + choice + " is left out without a reason");
        const bool named = std::any_of(row.axes.begin(), row.axes.end(), [&](const Axis& a) {
            return std::any_of(a.choices.begin(), a.choices.end(), [&](const Choice& c) { return c.name == choice; });
        });
        if (!named) refuse("no axis has the choice " + choice);
    }
    // The copy that everything grows from loses its axes and skips, so the rows returned are final
    // and expanding one again would give it back unchanged.
    std::vector<Row> rows{row};
    rows.front().axes.clear();
    rows.front().skipped.clear();
    for (const Axis& axis : row.axes) {
        // The keys this axis will set: its own and the extra ones of its choices. Choices left out
        // do not count, so skipping a choice frees its extra keys for the row to set.
        std::vector<std::string> keys{axis.key};
        for (const Choice& c : axis.choices) {
            if (!row.skipped.count(c.name)) {
                for (const auto& [key, value] : c.also) keys.push_back(key);
            }
        }
        // The row's own values, shared or in either setting, must not use those keys, or one row
        // would hold two values for the same key.
        for (const Params* p : {&row.base, &row.first.params, &row.second.params}) {
            for (const auto& [key, value] : *p) {
                if (std::find(keys.begin(), keys.end(), key) != keys.end())
                    refuse("sets " + key + ", a key of one of its axes");
            }
        }
        // The new list is built apart because rows is still being read.
        std::vector<Row> grown;
        for (const Row& r : rows) {
            for (const Choice& c : axis.choices) {
                if (row.skipped.count(c.name)) continue;
                Row one = r;
                one.name += "_" + c.name;
                // An axis with an empty key has no value to set; its choices differ by the state
                // they load or by their extra keys.
                if (!axis.key.empty()) one.base.emplace_back(axis.key, c.value);
                if (!c.state.empty()) one.state = c.state;
                // Extra values go after the choice's own one, and both after the row's, so base
                // keeps the order row, first axis, second axis.
                one.base.insert(one.base.end(), c.also.begin(), c.also.end());
                // A choice that says nothing about the sides leaves what the row or an earlier
                // axis set.
                if (c.sides) one.sides = c.sides;
                // A factor, not a new margin: 300 with a choice of 0.5 becomes 150, and factors
                // from several axes multiply.
                one.margin *= c.margin;
                grown.push_back(std::move(one));
            }
        }
        rows = std::move(grown);
    }
    return rows;
}

// GoogleTest finds this by its name and argument type and uses it when it prints a row, so a
// failure shows the row's name and not its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The two settings differ in a single value, from first and to second. The name is made from
// plug-in and key, as in reverb_damping, so two turns of the same key start out with the same
// name.
Row turn(const std::string& plugin, const std::string& key, double from, double to, Stimulus stimulus,
         Measure measure, Order order, double margin) {
    Row r;
    r.name = plugin + "_" + key;
    r.plugin = plugin;
    r.first.params = {{key, from}};
    r.second.params = {{key, to}};
    r.stimulus = std::move(stimulus);
    r.measure = std::move(measure);
    r.order = order;
    r.margin = margin;
    return r;
}

// For settings that differ in more than one value, or in notes or state. No single key describes
// them, so the caller gives the name.
Row compare(const std::string& name, const std::string& plugin, Setting first, Setting second, Stimulus stimulus,
            Measure measure, Order order, double margin) {
    Row r;
    r.name = name;
    r.plugin = plugin;
    r.first = std::move(first);
    r.second = std::move(second);
    r.stimulus = std::move(stimulus);
    r.measure = std::move(measure);
    r.order = order;
    r.margin = margin;
    return r;
}

// Times are seconds from the start of the take. An end of 0 stands for the end of the stimulus's
// active part, not of the take, so the tail is left out unless asked for. With 2 s recorded and 1
// s active, 0.5 to 0 gives 0.5 to 1 s, and 0.5 to 3 gives 0.5 to 2 s. Both ends are clamped, so a
// window past the end is empty. The result is a view and lives no longer than the take's samples.
std::span<const float> Take::left_in(double from, double to) const {
    const std::size_t end = to > 0.0 ? std::min(frames(to), left.size()) : std::min(in.active, left.size());
    const std::size_t begin = std::min(frames(from), end);
    return left.subspan(begin, end - begin);
}

// The same rules, clamped by the right side's own length; with sides of equal length both windows
// match.
std::span<const float> Take::right_in(double from, double to) const {
    const std::size_t end = to > 0.0 ? std::min(frames(to), right.size()) : std::min(in.active, right.size());
    const std::size_t begin = std::min(frames(from), end);
    return right.subspan(begin, end - begin);
}

// Averages the sides sample by sample. What is opposite in the two cancels, so measures of stereo
// content must use the sides themselves. The left window sets the length, so the right one must
// not be shorter.
std::vector<float> Take::mono(double from, double to) const {
    const std::span<const float> l = left_in(from, to), r = right_in(from, to);
    std::vector<float> x(l.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * (l[i] + r[i]);
    return x;
}

// The same window taken from the input, clamped by the input's length. Sample i here belongs to
// the same moment as sample i of the take; no delay is made up for.
std::vector<float> Take::in_mono(double from, double to) const {
    const std::size_t end = to > 0.0 ? std::min(frames(to), in.left.size()) : std::min(in.active, in.left.size());
    const std::size_t begin = std::min(frames(from), end);
    std::vector<float> x(end - begin);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * (in.left[begin + i] + in.right[begin + i]);
    return x;
}

namespace in {

// The seed is fixed, so each call makes the same samples and a difference between two settings
// comes from the plug-in, not from the noise. The samples are made only when the stimulus is asked
// for them.
Stimulus noise(double seconds, double level_db) {
    return {"noise", [=] {
                const std::size_t n = frames(seconds);
                return mono_input(korvane_test::noise(n, db_to_lin(float(level_db)), 7), n);
            }};
}

// Two unrelated noises serve as mid and side, at 0.67 and 0.33 of the amplitude, which puts the
// side about 6 dB below the mid. The sides are thus partly alike. The seeds must differ: with the
// same noise in both, left and right would be copies of each other at different levels.
Stimulus stereo_noise(double seconds, double level_db) {
    return {"stereo noise", [=] {
                const std::size_t n = frames(seconds);
                const float amp = db_to_lin(float(level_db));
                const std::vector<float> mid = korvane_test::noise(n, amp * 0.67f, 7),
                                         side = korvane_test::noise(n, amp * 0.33f, 8);
                Input i;
                i.left.resize(n);
                i.right.resize(n);
                for (std::size_t k = 0; k < n; ++k) {
                    i.left[k] = mid[k] + side[k];
                    i.right[k] = mid[k] - side[k];
                }
                i.active = n;
                return i;
            }};
}

// The level sets the sine's peak, so its RMS is about 3 dB lower: at -6 dB it peaks near 0.5.
Stimulus tone(double hz, double seconds, double level_db) {
    return {"tone", [=] {
                const std::size_t n = frames(seconds);
                return mono_input(sine(hz, n, db_to_lin(level_db)), n);
            }};
}

// Only the noisy part counts as active. A window without an end stops with the noise, and decay
// starts its clock there.
Stimulus noise_burst(double on, double seconds, double level_db) {
    return {"noise burst", [=] {
                std::vector<float> x = korvane_test::noise(frames(seconds), db_to_lin(float(level_db)), 7);
                // The limit keeps the start inside the buffer when the burst is asked to last
                // longer than the whole stimulus, which then has no silence.
                std::fill(x.begin() + long(std::min(frames(on), x.size())), x.end(), 0.0f);
                return mono_input(std::move(x), frames(on));
            }};
}

// One unbroken noise is scaled by two gains, so only the level changes at the step. The frame at
// the step already has the second level.
Stimulus noise_step(double first_db, double then_db, double at, double seconds) {
    return {"noise step", [=] {
                const std::size_t n = frames(seconds), cut = frames(at);
                std::vector<float> x = korvane_test::noise(n, 1.0f, 7);
                const float a = db_to_lin(float(first_db)), b = db_to_lin(float(then_db));
                for (std::size_t i = 0; i < n; ++i) x[i] *= i < cut ? a : b;
                return mono_input(std::move(x), n);
            }};
}

// The sine is made in one piece before scaling, so its phase runs on through the step and only the
// level jumps.
Stimulus tone_step(double hz, double first_db, double then_db, double at, double seconds) {
    return {"tone step", [=] {
                const std::size_t n = frames(seconds), cut = frames(at);
                std::vector<float> x = sine(hz, n, 1.0);
                const float a = db_to_lin(float(first_db)), b = db_to_lin(float(then_db));
                for (std::size_t i = 0; i < n; ++i) x[i] *= i < cut ? a : b;
                return mono_input(std::move(x), n);
            }};
}

// A new hit starts each period: a linear rise over 1 ms, then an exponential fall of 60 dB in the
// fall time, which is where the logarithm of 1000 comes from. With a fall of 0.2 s the factor is
// about 1/32 after 0.1 s and 1/1000 after 0.2 s. The period must be at least one frame, as it
// divides the index, and the fall must be above zero.
Stimulus hits(double every, double fall, double seconds, double level_db) {
    return {"hits", [=] {
                const std::size_t n = frames(seconds), period = frames(every);
                std::vector<float> x = korvane_test::noise(n, db_to_lin(float(level_db)), 7);
                const double rise = 0.001 * kRate, k = std::log(1000.0) / (fall * kRate);
                for (std::size_t i = 0; i < n; ++i) {
                    const double t = double(i % period);
                    x[i] *= float(std::min(1.0, t / rise) * std::exp(-k * t));
                }
                return mono_input(std::move(x), n);
            }};
}

// The whole length counts as active, so a window without an end still covers all of it.
Stimulus silence(double seconds) {
    return {"silence", [=] { return mono_input(std::vector<float>(frames(seconds), 0.0f), frames(seconds)); }};
}

// Only the key's left side is used. It is cut or filled with zeros to the main input's length, so
// the two always end together.
Stimulus keyed(Stimulus main, Stimulus key) {
    return {main.what + " keyed by " + key.what, [=] {
                Input i = main.make();
                i.sidechain = key.make().left;
                i.sidechain.resize(i.left.size(), 0.0f);
                return i;
            }};
}

// Takes the left side of each stimulus. The left one sets the length, and the right one is cut or
// filled with zeros to fit.
Stimulus apart(Stimulus left, Stimulus right) {
    return {left.what + " left, " + right.what + " right", [=] {
                Input l = left.make(), r = right.make();
                Input i;
                i.left = std::move(l.left);
                i.right = std::move(r.left);
                i.right.resize(i.left.size(), 0.0f);
                i.active = std::max(l.active, r.active);
                return i;
            }};
}

// An empty silence is enough, because apart fills the right side with zeros to the left one's
// length.
Stimulus left_only(Stimulus s) { return apart(s, silence(0.0)); }

// Not made with apart, which takes its length from the left: an empty left there would cut the
// right to nothing. Here the samples move over first, then the left is filled with as many zeros.
Stimulus right_only(Stimulus s) {
    return {s.what + " on the right", [=] {
                Input i = s.make();
                i.right = std::move(i.left);
                i.left.assign(i.right.size(), 0.0f);
                return i;
            }};
}

// Two unrelated noises at the same level. The left one has the seed noise uses, so it equals noise
// of the same length and level.
Stimulus two_noises(double seconds, double level_db) {
    return {"two noises", [=] {
                const std::size_t n = frames(seconds);
                const float amp = db_to_lin(float(level_db));
                Input i;
                i.left = korvane_test::noise(n, amp, 7);
                i.right = korvane_test::noise(n, amp, 11);
                i.active = n;
                return i;
            }};
}

}  // namespace in

namespace notes {

host::ScriptEvent on(int key, double velocity, double at) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::note_on;
    e.frame = frames(at);
    e.note = key;
    e.value = velocity;
    return e;
}

// Built from a note-on at velocity 0, so key and time are set in one place, and then turned into a
// note-off.
host::ScriptEvent off(int key, double at) {
    host::ScriptEvent e = on(key, 0.0, at);
    e.kind = host::ScriptEvent::Kind::note_off;
    return e;
}

std::vector<host::ScriptEvent> note(int key, double velocity, double at, double until) {
    return {on(key, velocity, at), off(key, until)};
}

// A raw MIDI control change on the first channel: controller 64 is the sustain pedal, sent fully
// down as 127 or up as 0.
host::ScriptEvent pedal(bool down, double at) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::midi;
    e.frame = frames(at);
    e.message[0] = 0xB0;
    e.message[1] = 64;
    e.message[2] = down ? 127 : 0;
    return e;
}

}  // namespace notes

namespace by {
namespace {

// A measurement of the two output channels, of their mean, of their mean against the input's, or of the spectra
// of those two, over a window.
template <class F>
Measure of_sides(std::string what, Window w, F f) {
    // The window is applied when the measure is read, so one measure can be used on takes of
    // different lengths. The function gets left first, then right.
    return {std::move(what), [=](const Take& t) { return f(t.left_in(w.from, w.to), t.right_in(w.from, w.to)); }};
}
template <class F>
Measure of_mono(std::string what, Window w, F f) {
    return {std::move(what), [=](const Take& t) { return f(t.mono(w.from, w.to)); }};
}
template <class F>
Measure against_input(std::string what, Window w, F f) {
    // The output comes first and the input second, both over the same window. of_spectra keeps
    // this order.
    return {std::move(what), [=](const Take& t) { return f(t.mono(w.from, w.to), t.in_mono(w.from, w.to)); }};
}
template <class F>
Measure of_spectra(std::string what, Window w, F f) {
    return against_input(std::move(what), w, [=](const std::vector<float>& out, const std::vector<float>& ref) {
        return f(m::spectrum(out, kRate), m::spectrum(ref, kRate));
    });
}

using Span = std::span<const float>;
using Signal = const std::vector<float>&;
using Spectrum = const m::Spectrum&;

// Marks a measure whose value lies in how the sides relate, which neither side alone can give.
Measure pair(Measure m) {
    m.pair = true;
    return m;
}

}  // namespace

Measure balance(Window w) { return pair(of_sides("right against left dB", w, m::balance_db)); }

// Right minus left, so a positive value means the band is louder on the right.
Measure band_balance(double lo, double hi, Window w) {
    return pair(of_sides("right against left in the band dB", w, [=](Span l, Span r) {
        return m::band_db(m::spectrum(r, kRate), lo, hi) - m::band_db(m::spectrum(l, kRate), lo, hi);
    }));
}

// The floor makes all near-silent leaks read the same: -130 and -150 dB both give -120, so the
// depth of the silence cannot pass for a change.
Measure leak(Window w) {
    return pair(of_sides("right against left dB (floor -120)", w,
                         [](Span l, Span r) { return std::max(m::balance_db(l, r), -120.0); }));
}

Measure side_mid(Window w) { return pair(of_sides("side against mid dB", w, m::side_mid_db)); }

Measure side_mid_band(double lo, double hi, Window w) {
    return pair(of_sides("side against mid in the band dB", w,
                         [=](Span l, Span r) { return m::side_mid_band_db(l, r, kRate, lo, hi); }));
}

// Uses the power of both sides, so unlike the measures on the mean it still sees content that is
// opposite in left and right.
Measure level(Window w) { return of_sides("level dB", w, stereo_level_db); }

// The louder side decides.
Measure peak_level(Window w) {
    return of_sides("peak dB", w,
                    [](Span l, Span r) { return db_floored(std::max(korvane_test::peak(l), korvane_test::peak(r))); });
}

Measure centroid(Window w) {
    return of_mono("centroid Hz", w, [](Signal x) { return m::centroid_hz(m::spectrum(x, kRate)); });
}

Measure band(double lo, double hi, Window w) {
    return of_mono("band dB", w, [=](Signal x) { return m::band_db(m::spectrum(x, kRate), lo, hi); });
}

// The band is taken relative to the input's, so the stimulus's own spectrum drops out; band reads
// the output alone.
Measure gain(double lo, double hi, Window w) {
    return of_spectra("band gain dB", w, [=](Spectrum out, Spectrum in) { return m::band_gain_db(out, in, lo, hi); });
}

// Gain around the high frequency minus gain around the low one, so brighter is positive and a
// change of overall level cancels. Each band reaches a sixth of an octave either way, a third in
// all: around 1000 Hz it runs from about 891 to 1122 Hz.
Measure tilt(double low_hz, double high_hz, Window w) {
    return of_spectra("tilt dB", w, [=](Spectrum out, Spectrum in) {
        const double third = std::pow(2.0, 1.0 / 6.0);
        return m::band_gain_db(out, in, high_hz / third, high_hz * third) -
               m::band_gain_db(out, in, low_hz / third, low_hz * third);
    });
}

Measure boost_width(double hz, Window w) {
    return of_spectra("boost width octaves", w,
                      [=](Spectrum out, Spectrum in) { return m::boost_width_octaves(out, in, hz); });
}

Measure bandwidth(double lo, double hi, Window w) {
    return of_spectra("bandwidth octaves", w,
                      [=](Spectrum out, Spectrum in) { return m::peak_width_octaves(out, in, lo, hi); });
}

Measure ripple(double lo, double hi, Window w) {
    return of_spectra("gain ripple dB", w, [=](Spectrum out, Spectrum in) { return m::ripple_db(out, in, lo, hi); });
}

Measure dip(double lo, double hi, Window w) {
    return of_spectra("notch Hz", w, [=](Spectrum out, Spectrum in) { return m::dip_hz(out, in, lo, hi); });
}

Measure error(Window w) {
    return against_input("error against the input dB", w, [](Signal out, Signal in) { return m::error_db(out, in); });
}

Measure dry(Window w) {
    return against_input("correlation with the input", w,
                         [](Signal out, Signal in) { return m::correlation(out, in); });
}

Measure lag(double min_s, double max_s, Window w) {
    return against_input("lag s", w, [=](Signal out, Signal in) {
        return m::strongest_lag_s(out, in, kRate, min_s, max_s);
    });
}

// In semitones, so an interval has the same size at any pitch; an octave is 12.
Measure pitch(Window w) {
    return of_mono("pitch semitones", w, [](Signal x) { return m::semitones(m::fundamental_hz(x, kRate)); });
}

// Reads the whole take, as the tail after the input's end is what it measures. The length is
// passed as the end because 0 would stop at the active part. The time counts from the end of that
// part.
Measure decay(double drop_db) {
    return {"decay s", [=](const Take& t) {
                const std::vector<float> x = t.mono(0.0, double(t.left.size()) / kRate);
                return m::decay_s(x, t.in.active, kRate, drop_db);
            }};
}

Measure harmonics(double hz, Window w) {
    return of_mono("harmonics dB", w, [=](Signal x) { return m::harmonics_db(x, hz, kRate); });
}

Measure aliasing(double hz, Window w) {
    return of_mono("aliasing dB", w, [=](Signal x) { return m::inharmonic_db(m::spectrum(x, kRate, 8192), hz); });
}

Measure sidebands(double hz, double half_width, Window w) {
    return of_mono("sidebands dB", w,
                   [=](Signal x) { return m::sideband_db(m::spectrum(x, kRate, 8192), hz, half_width); });
}

Measure swing(Window w) {
    return of_mono("level swing dB", w, [](Signal x) { return m::level_swing_db(x, kRate); });
}

Measure swing_rate(Window w) {
    return of_mono("level swing Hz", w, [](Signal x) { return m::swing_rate_hz(x, kRate); });
}

// Cuts the window into steps, reads the pitch in each and compares the series with expected, which
// is given the step's number from 0. The window has to start where a step starts, or each reading
// would straddle two notes.
Measure pitch_fit(std::function<double(std::size_t)> expected, double step, Window w) {
    return of_mono("pitch's fit to its steps", w, [=](Signal x) {
        const std::size_t frame = std::size_t(std::llround(step * kRate));
        // Only the part from 10% to 70% of a step is read, away from the change of note at either
        // end. A step of 12000 frames is read from 1200 up to 8400.
        const std::size_t from = frame / 10, to = frame * 7 / 10;
        std::vector<double> heard, want;
        // A step that rounds to no frames would never advance, so it gives no readings at all. A
        // last step that does not fit whole is dropped.
        for (std::size_t at = 0, i = 0; frame > 0 && at + frame <= x.size(); at += frame, ++i) {
            const Span part = Span(x).subspan(at + from, to - from);
            heard.push_back(m::semitones(m::fundamental_hz(part, kRate, 100.0, 2000.0)));
            want.push_back(expected(i));
        }
        // A held note's pitch wavers by far less than a tenth of a semitone: flat.
        return m::series_fit(heard, want, 0.1);
    });
}

// Compares the gain from input to output, slice by slice, with a curve given as a function of
// time. That time counts from the start of the window, not of the take.
Measure gain_fit(std::function<double(double)> expected, double slice, Window w) {
    return against_input("gain's fit to its expected envelope", w, [=](Signal out, Signal in) {
        const std::size_t frame = std::size_t(std::llround(slice * kRate));
        const std::vector<double> gain = m::gain_envelope(out, in, frame);
        std::vector<double> want(gain.size());
        // The curve is read at the middle of each slice: with slices of 0.01 s, at 0.005, 0.015
        // and so on.
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = expected((double(i) + 0.5) * slice);
        return m::series_fit(gain, want);
    });
}

}  // namespace by

}  // namespace controls

// For the instruments.
namespace controls {

// Silent throughout, but active only up to ends, so that windows without an end stop there and
// decay starts there, for instance where a played note is let go. The limit keeps that point
// within the input.
Stimulus in::silence_after(double ends, double seconds) {
    return {"silence", [=] {
                const std::size_t n = std::size_t(std::llround(seconds * kRate));
                return mono_input(std::vector<float>(n, 0.0f), std::min(n, std::size_t(std::llround(ends * kRate))));
            }};
}

// An amount from -1 to 1 becomes MIDI's 14-bit bend, with 8192 in the middle. 0 gives 8192 and -1
// gives 0, while 1 would give 16384, one too many, and is clamped to 16383.
host::ScriptEvent notes::bend(double amount, double at, int channel) {
    const int value = std::clamp(int(std::lround(8192.0 + amount * 8192.0)), 0, 16383);
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::midi;
    e.frame = std::uint64_t(std::llround(at * kRate));
    // Channels count from 0, and only the low four bits are used.
    e.message[0] = std::uint8_t(0xE0 | (channel & 0x0f));
    // The low seven bits go first, then the high seven: a bend of 0.5 is 12288, sent as 0 and 96.
    e.message[1] = std::uint8_t(value & 0x7f);
    e.message[2] = std::uint8_t(value >> 7);
    return e;
}

// The second window's level minus the first one's, so a rise is positive. Both come from the same
// take.
Measure by::level_change(Window from, Window to) {
    return {"level change dB", [=](const Take& t) {
                return stereo_level_db(t.left_in(to.from, to.to), t.right_in(to.from, to.to)) -
                       stereo_level_db(t.left_in(from.from, from.to), t.right_in(from.from, from.to));
            }};
}

Measure by::vibrato_depth(Window w) {
    return of_mono("pitch spread cents", w,
                   [](Signal x) { return m::pitch_spread_cents(m::pitch_contour(x, kRate, 1440, 480, 200.0, 1000.0)); });
}

Measure by::vibrato_rate(Window w) {
    return of_mono("pitch swing Hz", w, [](Signal x) {
        // The contour has a point every 480 frames, and the last argument gives that spacing in
        // seconds. The two must change together, or the rate comes out wrong.
        return m::pitch_swing_rate_hz(m::pitch_contour(x, kRate, 1440, 480, 200.0, 1000.0), 480.0 / kRate);
    });
}

}  // namespace controls
