// Every effect's tail against what it plays, over settings drawn at random: each parameter of the plug-in
// (extremes included), the rate (1 kHz to 768 kHz), the host's tempo (20 to 300 BPM, or no transport at all),
// the input (a sine at one of its corners, an impulse, a DC step or a noise burst, at a level), values changed
// while it plays and how the host serves the plug-in's callbacks. The plug-in is hosted through its CLAP instance
// as a host runs it: the settings are the host's values before activation, the tempo reaches it in the transport,
// a restart it asks for is served once the render is over, and after the input stops the host plays silence for
// as long as the tail the plug-in last told it (read at activation and at each `changed`), plus the rest of that
// block. From
// there on, over a stretch of a quarter of the tail (at least half a second), every output sample must stay
// below -90 dBFS.
//
// Three draws: the plain one (now and then a value changed at the input's last frame); the moving one (one to
// three values changed at frame 0, at the input's last frame or inside the tail, many of them gliding to or from
// 0, beside full-scale noise bursts, 20-60 Hz sines and DC steps); and the silence run (zeros in from the start,
// drawn values, some of them moving, and every sample out below -120 dBFS). CI runs the hand-picked rows below
// and a budgeted share of each draw at fixed seeds. The full sweep, any seed:
//
//     KORVANE_TAIL_SWEEP_COUNT=3000 KORVANE_TAIL_SWEEP_SEED=7 KORVANE_TAIL_SWEEP_THREADS=4
//       build/release-tests/clap-plugins/clap_tests --gtest_filter='TailSweep.*'
//
// prints each failing setting as a row for kHandPicked, reduced to the values that make it ring (docs/
// development.md lists the variables).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desc.h"
#include "dsp/registry.h"
#include "params.h"
#include "state.h"
#include "support/fixtures.h"
#include "tail_sweep_host.h"
#include "toskel/nam/capture.h"
#include "toskel/rig/from_nam.h"
#include "toskel/rig/rig.h"

// Present in a sanitizer tree only (the test's own objects are compiled once, without sanitizers).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace tail_sweep {
namespace {

// Settings the sweep found ringing past their tails, kept once fixed (printed by the full sweep in this form).
const std::vector<Setting> kHandPicked = {
    // The amp-capture player's output DC blocker at 19.1 Hz at every rate, not 0.9975 a sample.
    {"toskel", 8000.0, 0.0, Input::sine, 41.0, 1.0, 0.5, 256, false,
     {{"gain", 24.0}, {"bass", 12.0}, {"mid", -12.0}, {"treble", 12.0}, {"presence", 12.0}, {"level_db", 12.0}}, {}},
    {"toskel", 11025.0, 0.0, Input::sine, 41.0, 1.0, 0.5, 256, false,
     {{"gain", 24.0}, {"bass", 12.0}, {"mid", 12.0}, {"treble", -12.0}, {"presence", -12.0}, {"level_db", 12.0}}, {}},
    {"toskel", 16000.0, 120.0, Input::dc, 0.0, 1.0, 0.3, 480, false, {{"gain", 24.0}, {"level_db", 12.0}}, {}},
    // The frequency shifter's all-pass pair keeps its band in hertz at every rate.
    {"shifter", 768000.0, 0.0, Input::noise, 0.0, 0.5, 0.5, 1024, false,
     {{"shift_hz", 1.0}, {"feedback", 0.9}, {"spread", 1.0}, {"mix", 1.0}}, {}},
    {"shifter", 705600.0, 0.0, Input::dc, 0.0, 0.5, 0.2, 1024, false, {{"shift_hz", 1.0}, {"feedback", 0.9}}, {}},
    // Its feedback keeps away from 0 Hz and half the rate, where both chains give back the input's sign and the
    // shift folds a level back onto itself, 3 dB up a pass (it grew without end at feedback above 0.7).
    {"shifter", 32000.0, 0.0, Input::noise, 259.7, 0.5, 0.051, 2048, false, {{"shift_hz", 259.65668}, {"feedback", 0.9}}, {}},
    {"shifter", 48000.0, 120.0, Input::dc, 0.0, 0.5, 0.2, 512, false, {{"shift_hz", -259.7}, {"feedback", 0.9}}, {}},
    // The auto-wah's cutoff driven to its clamp below half a low rate.
    {"autowah", 1000.0, 0.0, Input::noise, 0.0, 1.0, 0.5, 64, false,
     {{"low_hz", 400.0}, {"range", 5.0}, {"sensitivity", 1.0}, {"res", 1.0}}, {}},
    {"autowah", 8000.0, 0.0, Input::sine, 3600.0, 1.0, 0.5, 64, false,
     {{"low_hz", 1000.0}, {"range", 5.0}, {"sensitivity", 1.0}, {"res", 1.0}, {"type", 1.0}}, {}},
    // A read less than a sample back blends in the slot about to be written, which holds a line length ago.
    {"flanger", 44100.0, 116.0, Input::sine, 4576.1, 0.5, 0.032, 512, false,
     {{"delay_ms", 0.1}, {"depth", 0.99169401}, {"spread", 161.6566}}, {}},
    {"chorus", 1000.0, 300.0, Input::impulse, 450.0, 0.5, 0.534, 512, false,
     {{"rate_hz", 0.48324915}, {"delay_ms", 1.0132309}, {"feedback", 0.83234329}}, {}},
    // Constant rules at 1 kHz: sections held just below half the rate ring for samples, not seconds.
    {"amp", 1000.0, 300.0, Input::noise, 450.0, 1.0, 0.514, 64, false, {{"presence", 12.0}, {"level_db", 11.135309}}, {}},
    {"amp", 1000.0, 252.0, Input::impulse, 450.0, 0.5, 0.026, 128, false, {}, {}},
    {"toskel", 1000.0, 29.0, Input::impulse, 252.5, 1.0, 0.037, 32, false,
     {{"gain", 24.0}, {"mid", 5.6457417}, {"presence", 12.0}, {"level_db", 12.0}, {"input_db", 24.0}}, {}},
    {"ott", 1000.0, 74.0, Input::noise, 450.0, 1.0, 0.04, 128, false, {}, {}},
    {"ott", 1000.0, 84.0, Input::dc, 37.5, 1.0, 0.78, 256, false, {{"release_ms", 2000.0}, {"makeup_db", 24.0}}, {}},
    {"deesser", 1000.0, 119.0, Input::dc, 24.0, 1.0, 0.046, 64, false, {}, {}},
    {"compressor", 1000.0, 247.0, Input::sine, 34.6, 1.0, 0.123, 32, false, {{"key_hpf_hz", 1368.8074}, {"key_listen", 1.0}}, {}},
    // The compressor's key high-pass, listened to, rings longer than the constant rule at its lowest corners.
    {"compressor", 88200.0, 20.0, Input::dc, 925.2, 0.5, 0.591, 64, false, {{"key_hpf_hz", 21.695638}, {"key_listen", 1.0}}, {}},
    {"multiband", 1000.0, 0.0, Input::impulse, 450.0, 1.0, 0.573, 128, false, {{"low_freq", 500.0}}, {}},
    // A grid window longer than the replay ring holds still replays (its capped slices) until the grid's end.
    {"halftime", 192000.0, 20.0, Input::impulse, 897.4, 0.01, 0.109, 480, false, {{"mode", 1.0}}, {}},
    // The bass enhancer's harmonic high-pass at 768 kHz: with 32-bit states it turned the envelope's slow fall
    // into rounding noise above -90 dBFS.
    {"bassenh", 768000.0, 204.0, Input::dc, 226.2, 1.0, 0.088, 480, false, {{"output_db", 12.0}}, {}},
    {"bassenh", 768000.0, 0.0, Input::dc, 0.0, 1.0, 0.088, 480, false, {{"output_db", 12.0}, {"harmonics", 1.0}}, {}},
    // A soloed band at its lowest q: its listening filter is critically damped, its peak between its corners.
    {"eq", 705600.0, 20.0, Input::sine, 32.0, 0.5, 0.045, 256, false,
     {{"solo_band", 3.0}, {"b3_freq", 311.85635}, {"b3_q", 0.05}}, {}},
    // ... and where rounding leaves its double pole a hair off the real axis, at its natural frequency.
    {"eq", 176400.0, 20.0, Input::noise, 26.6, 0.5, 0.299, 128, false, {{"solo_band", 7.0}, {"b7_freq", 10.0}, {"b7_q", 0.05}}, {}},
    // The shimmer's output low cut after a DC step: the network's lowest mode holds a level far above full scale
    // that falls for tens of seconds, and 32-bit states turned it into rounding noise above -90 dBFS (with its
    // defaults, -83 dBFS at the tail's end at 48 kHz, -66 dBFS at 384 kHz).
    {"shimmer", 22050.0, 85.0, Input::dc, 180.0, 1.0, 0.341, 480, false, {{"mix", 1.0}}, {}},
    {"shimmer", 48000.0, 0.0, Input::dc, 180.0, 1.0, 1.0, 512, false, {{"mix", 1.0}}, {}},
    // The shimmer's lowest mode falls slower than its lines' passes alone say (the diffusers stand for four times
    // their length), and the pitch shifter's crossfade puts a ripple on that falling level whose harmonics pass
    // the low cut.
    {"shimmer", 384000.0, 146.0, Input::dc, 180.0, 0.5, 0.208, 256, false, {{"decay_s", 0.55590797}, {"pitch", 2.0}}, {}},
    // Its halo just short of keeping that level for ever at the shortest decay: it rang 12 s past a 1.9 s tail.
    {"shimmer", 44100.0, 0.0, Input::dc, 81.0, 1.0, 1.0, 512, false,
     {{"decay_s", 0.3}, {"size", 0.73}, {"damping", 0.83}, {"shimmer", 0.395}, {"pitch", 2.0}, {"low_cut", 81.0}, {"mix", 1.0}}, {}},
    // Values gliding while a loop or a filter still rings (pending kinds, waiting for their fix): the mix and the
    // feedback changed in the frame the input stops, a band switched on as the scale goes to 0, a mix gliding from
    // its default to 0 from frame 0.
    {"chorus", 48000.0, 0.0, Input::sine, 56.3, 1.0, 1.5, 512, false, {{"mix", 1.0}}, {{"mix", 0.0}, {"feedback", 0.9}}},
    {"eq", 48000.0, 0.0, Input::impulse, 0.0, 1.0, 0.4167, 512, false, {{"b1_freq", 33.0}, {"b1_gain", 30.0}, {"b1_q", 40.0}},
     {{"b1_on", 1.0}, {"scale", 0.0}}},
    {"eq", 8000.0, 0.0, Input::first_impulse, 0.0, 1.0, 0.02, 512, false, {{"b1_freq", 33.0}, {"b1_gain", 30.0}, {"b1_q", 40.0}},
     {{"b1_on", 1.0, When::start}, {"scale", 0.0, When::start}}},
    {"flanger", 88200.0, 193.0, Input::noise, 726.5, 0.01, 0.047, 480, false, {{"feedback", 0.0}}, {{"mix", 0.0, When::start}}},
    {"flanger", 768000.0, 300.0, Input::sine, 27.2, 1.0, 0.023, 256, false, {}, {{"mix", 0.0, When::start}}},
    // A value that changes the latency while it plays: the plug-in asks for a restart, which the host serves only
    // after the render, and tells the longer tail meanwhile (a host that waited for it stopped 0.25 s after the
    // input).
    {"flanger", 48000.0, 0.0, Input::sine, 440.0, 0.5, 0.25, 256, false, {{"feedback", 0.9}}, {{"through_zero", 1.0}}},
    {"flanger", 44100.0, 0.0, Input::noise, 0.0, 0.5, 0.25, 512, false, {{"feedback", -0.9}}, {{"through_zero", 1.0}},
     korvane_test::Serving::every_nth, 9, false},
    // A tone gliding from a high-pass corner back to flat after a full-scale low sine.
    {"retro", 192000.0, 125.0, Input::sine, 28.7, 1.0, 0.102, 1024, false, {{"tone", 0.64952798}, {"magnitude", 0.0}}, {{"tone", 0.0}}},
    // Silence runs. The shimmer's halo at 1 gains at 0 Hz (the pitch shift leaves a level where it is): a guard
    // constant written into its lines each pass grew from digital silence to -50 dBFS at the output within 45 s at
    // 48 kHz, and to -108 dBFS within 40 s at 8 kHz, where it costs least to render.
    {"shimmer", 8000.0, 0.0, Input::silence, 0.0, 1.0, 40.0, 512, false,
     {{"shimmer", 1.0}, {"decay_s", 6.79}, {"damping", 0.23}, {"size", 0.66}, {"mix", 0.8}, {"mod", 0.0},
      {"predelay_ms", 0.0}, {"low_cut", 20.0}}, {}},
};

// The kinds of settings whose ring the tails do not bound yet, each with the fix it waits for. CI's draw leaves
// them out; the full sweep plays them and names the kind of each failing row. Remove an entry once its fix has
// landed (and add the rows it found to kHandPicked).
struct Pending {
    const char* kind;
    bool (*matches)(const Setting& s);
};

// The value `key` has before activation: its default unless the setting gives one.
double value_before(const Setting& s, std::string_view key);

// None pending now. An entry reads {"what it is", [](const Setting& s) { return s.id == "..." && ...; }}.
const std::vector<Pending> kPending = {};

// The pending kind a setting is of, if any; the kinds are rings past a tail, so a silence run is of none.
const Pending* pending_kind(const Setting& s) {
    if (s.input == Input::silence) return nullptr;
    for (const Pending& p : kPending) {
        if (p.matches(s)) return &p;
    }
    return nullptr;
}

// Whether the value `key` has before activation or a change of it anywhere in the run is above `above`.
bool ever_above(const Setting& s, std::string_view key, double above) {
    if (value_before(s, key) > above) return true;
    return std::any_of(s.changes.begin(), s.changes.end(),
                       [&](const Change& c) { return c.key == key && c.value > above; });
}

// Settings that play a sound of their own while zeros come in, as they are meant to: the retro box's noise
// (crackle, hiss or hum), which plays while the transport runs. Their silence runs are not judged.
bool sounds_of_its_own(const Setting& s) { return s.id == "retro" && s.tempo > 0.0 && ever_above(s, "noise", 0.0); }

// ---- drawing settings -------------------------------------------------------------------------------------

constexpr double kRates[] = {1000.0,  8000.0,  11025.0,  16000.0,  22050.0,  32000.0,  44100.0,
                             48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 705600.0, 768000.0};

// The effects: every listed plug-in that takes audio in and has a processor.
std::vector<std::string> effects() {
    std::vector<std::string> ids;
    for (const dsp::Registration& row : dsp::registry()) {
        if (row.make && row.listing && row.listing->kind == dsp::PluginKind::audio_effect) ids.emplace_back(row.id);
    }
    return ids;
}

const params::Table& table_of(std::string_view id) {
    return params::table(desc::find(std::string(desc::kIdPrefix) + std::string(id))->first);
}

double value_before(const Setting& s, std::string_view key) {
    for (const Value& v : s.values) {
        if (v.key == key) return v.value;
    }
    for (const params::ParamDef& def : table_of(s.id).defs) {
        if (def.key == key) return def.def;
    }
    return 0.0;
}

double draw_value(const params::ParamDef& def, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (def.kind != params::kContinuous) {
        return double(std::uniform_int_distribution<long long>(std::llround(def.min), std::llround(def.max))(rng));
    }
    const double r = u(rng);
    if (r < 0.2) return def.min;
    if (r < 0.4) return def.max;
    const bool spans = (def.unit == "Hz" || def.unit == "ms" || def.unit == "s") && def.min > 0.0 && def.max >= 10.0 * def.min;
    if (spans) return def.min * std::pow(def.max / def.min, u(rng));
    return def.min + (def.max - def.min) * u(rng);
}

// The three draws; each has a stream of its own for a seed.
enum class Draw : std::uint8_t { plain, moving, silence };

// The value `key` has before activation, where it is not the default: `v`.
void set_value(Setting& s, const params::ParamDef& def, double v) {
    std::erase_if(s.values, [&](const Value& x) { return x.key == def.key; });
    if (v != def.def) s.values.push_back({std::string(def.key), v});
}

// How the host serves the plug-in: its callbacks after every block (two in five), every 2 to 50 blocks (a
// quarter), from a main thread of its own while the plug-in processes, or never (a twentieth); or it renders
// offline (an export). Drawn from a stream of its own, so the rest of a setting is what the seed always gave.
void draw_serving(Setting& s, std::uint64_t seed, Draw kind) {
    std::vector<std::uint32_t> words{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(s.number),
                                     std::uint32_t(s.number >> 32), std::uint32_t(kind), 0x5e7e5u};
    std::seed_seq seq(words.begin(), words.end());
    std::mt19937_64 rng(seq);
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    using korvane_test::Serving;
    s.serving = r < 0.4 ? Serving::every_call : r < 0.65 ? Serving::every_nth : r < 0.8 ? Serving::own_thread
                                                                           : r < 0.85 ? Serving::never
                                                                                      : Serving::every_call;
    s.offline = r >= 0.85;
    if (s.serving == Serving::every_nth) s.every = std::uniform_int_distribution<std::uint32_t>(2, 50)(rng);
}

Setting draw_setting(std::uint64_t seed, std::uint64_t index, const std::vector<std::string>& ids,
                     const std::vector<double>& rates, Draw kind);

// Setting `index` of the sweep with `seed`: the same whatever else is drawn, on any thread. The plain draw is the
// sweep's first, unchanged but for how the host serves it; the moving draw and the silence run start from the
// same kind of setting in streams of their own.
Setting draw(std::uint64_t seed, std::uint64_t index, const std::vector<std::string>& ids,
             const std::vector<double>& rates, Draw kind = Draw::plain) {
    Setting s = draw_setting(seed, index, ids, rates, kind);
    draw_serving(s, seed, kind);
    return s;
}

Setting draw_setting(std::uint64_t seed, std::uint64_t index, const std::vector<std::string>& ids,
                     const std::vector<double>& rates, Draw kind) {
    std::vector<std::uint32_t> words{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(index),
                                     std::uint32_t(index >> 32)};
    if (kind != Draw::plain) words.push_back(std::uint32_t(kind));
    std::seed_seq seq(words.begin(), words.end());
    std::mt19937_64 rng(seq);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Setting s;
    s.number = index;
    s.id = ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
    s.rate = rates[std::uniform_int_distribution<std::size_t>(0, rates.size() - 1)(rng)];
    const double t = u(rng);
    s.tempo = t < 0.2 ? 0.0 : t < 0.35 ? 20.0 : t < 0.5 ? 300.0 : std::round(20.0 + 280.0 * u(rng));
    s.input = Input(std::uniform_int_distribution<int>(0, 3)(rng));
    const double levels[] = {1.0, 0.5, 0.1, 0.01};
    s.level = levels[std::uniform_int_distribution<int>(0, 3)(rng)];
    s.seconds = std::round(1000.0 * 0.02 * std::pow(50.0, u(rng))) / 1000.0;  // 20 ms to 1 s
    const std::uint32_t blocks[] = {32, 64, 128, 256, 480, 512, 1024, 2048};
    s.block = blocks[std::uniform_int_distribution<int>(0, int(std::size(blocks)) - 1)(rng)];
    s.side = u(rng) < 0.2;
    const params::Table& table = table_of(s.id);
    // Every value drawn, or about three of them (the rest at their defaults).
    const bool all = u(rng) < 0.5;
    const double moved = all ? 1.0 : std::min(1.0, 3.0 / double(table.defs.size()));
    std::vector<double> corners;
    for (const params::ParamDef& def : table.defs) {
        double v = def.def;
        if (u(rng) < moved) v = table.clean(std::size_t(&def - table.defs.data()), draw_value(def, rng));
        if (v != def.def) s.values.push_back({std::string(def.key), v});
        if (def.unit == "Hz" && def.max >= 20.0) corners.push_back(v);
    }
    const double nyquist = 0.45 * s.rate;
    if (!corners.empty() && u(rng) < 0.7) {
        s.hz = corners[std::uniform_int_distribution<std::size_t>(0, corners.size() - 1)(rng)];
    } else {
        s.hz = 20.0 * std::pow(1000.0, u(rng));
    }
    s.hz = std::round(std::min(s.hz, nyquist) * 10.0) / 10.0;
    const auto any_def = [&]() -> const params::ParamDef& {
        return table.defs[std::uniform_int_distribution<std::size_t>(0, table.defs.size() - 1)(rng)];
    };
    const auto index_of = [&](const params::ParamDef& def) { return std::size_t(&def - table.defs.data()); };
    if (kind == Draw::plain) {
        if (u(rng) < 0.25) {
            const params::ParamDef& def = any_def();
            s.changes.push_back({std::string(def.key), table.clean(index_of(def), draw_value(def, rng))});
        }
        return s;
    }
    if (kind == Draw::moving) {
        // Half the inputs at full scale: a noise burst, a 20-60 Hz sine or a DC step. An impulse comes on the
        // input's first frame half the time, where values set at frame 0 are still gliding.
        if (u(rng) < 0.5) {
            s.level = 1.0;
            s.input = std::array{Input::noise, Input::sine, Input::dc}[std::uniform_int_distribution<int>(0, 2)(rng)];
            s.hz = std::round(200.0 * std::pow(3.0, u(rng))) / 10.0;
        } else if (s.input == Input::impulse && u(rng) < 0.5) {
            s.input = Input::first_impulse;
        }
    } else {
        s.input = Input::silence;
    }
    // One to three values changed (none to three in a silence run), at frame 0, the input's last frame or inside
    // the tail, two times in three all in the same frame. Half of them are continuous values whose range holds 0
    // (mixes, feedbacks, depths, scales: the values a ring hangs on), and where 0 is in a continuous value's
    // range, a third of them glide to 0 and a third from it.
    const int count = kind == Draw::moving ? std::uniform_int_distribution<int>(1, 3)(rng)
                                           : std::uniform_int_distribution<int>(0, 3)(rng);
    std::vector<const params::ParamDef*> through_zero;
    for (const params::ParamDef& def : table.defs) {
        if (def.kind == params::kContinuous && def.min <= 0.0 && def.max >= 0.0) through_zero.push_back(&def);
    }
    const bool together = u(rng) < 2.0 / 3.0;
    const When shared_when = When(std::uniform_int_distribution<int>(0, 2)(rng));
    const double shared_fraction = std::round(1000.0 * (0.001 + 0.998 * u(rng))) / 1000.0;
    for (int c = 0; c < count; ++c) {
        const params::ParamDef& def =
            !through_zero.empty() && u(rng) < 0.5
                ? *through_zero[std::uniform_int_distribution<std::size_t>(0, through_zero.size() - 1)(rng)]
                : any_def();
        Change change{std::string(def.key), table.clean(index_of(def), draw_value(def, rng))};
        change.when = together ? shared_when : When(std::uniform_int_distribution<int>(0, 2)(rng));
        if (together && change.when == When::tail) change.fraction = shared_fraction;
        if (!together && change.when == When::tail) change.fraction = std::round(1000.0 * (0.001 + 0.998 * u(rng))) / 1000.0;
        if (def.kind == params::kContinuous && def.min <= 0.0 && def.max >= 0.0) {
            const double r = u(rng);
            if (r < 1.0 / 3.0) {
                change.value = table.clean(index_of(def), 0.0);
            } else if (r < 2.0 / 3.0) {
                set_value(s, def, table.clean(index_of(def), 0.0));
            }
        }
        s.changes.push_back(std::move(change));
    }
    return s;
}

// ---- reading the sweep ------------------------------------------------------------------------------------

std::string number(double v) {
    std::ostringstream o;
    o.precision(8);
    o << v;
    std::string text = o.str();
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string row_text(const Setting& s) {
    std::string r = "{\"" + s.id + "\", " + number(s.rate) + ", " + number(s.tempo) + ", Input::" +
                    kInputNames[int(s.input)] + ", " + number(s.hz) + ", " + number(s.level) + ", " +
                    number(s.seconds) + ", " + std::to_string(s.block) + ", " + (s.side ? "true" : "false") + ", {";
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        r += (i ? ", {\"" : "{\"") + s.values[i].key + "\", " + number(s.values[i].value) + "}";
    }
    r += "}, {";
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        const Change& c = s.changes[i];
        r += (i ? ", {\"" : "{\"") + c.key + "\", " + number(c.value);
        if (c.when != When::stop) r += std::string(", When::") + kWhenNames[int(c.when)];
        if (c.when == When::tail) r += ", " + number(c.fraction);
        r += "}";
    }
    r += "}";
    if (s.serving != korvane_test::Serving::every_call || s.offline) {
        r += std::string(", korvane_test::Serving::") + korvane_test::kServingNames[int(s.serving)] + ", " +
             std::to_string(s.every) + ", " + (s.offline ? "true" : "false");
    }
    return r + "},";
}

std::string outcome_text(const Setting& s, const Outcome& o) {
    if (s.input == Input::silence) {
        std::string t = "from zeros: loudest " + number(std::round(o.after_db * 10.0) / 10.0) +
                        " dBFS; at -120 dBFS or above until " + number(std::round(o.rang * 1e4) / 1e4) +
                        " s (watched to " + number(std::round(o.watched * 1e3) / 1e3) + " s)";
        if (o.not_finite) t += "; output not finite";
        return t;
    }
    std::string t = "tail " + number(std::round(o.tail * 1e4) / 1e4) + " s; " +
                    number(std::round(o.after_db * 10.0) / 10.0) + " dBFS after it; at -90 dBFS or above until " +
                    number(std::round(o.rang * 1e4) / 1e4) + " s (watched to " + number(std::round(o.watched * 1e3) / 1e3) + " s)";
    if (o.not_finite) t += "; output not finite";
    return t;
}

bool fails(const Setting& s, double max_frames) { return play(s, max_frames).verdict == Verdict::rang; }

// The failing setting with as many of its values back at their defaults as still leave it failing, and its
// changes and the inverted side left out where it still fails without them: the row to keep.
Setting reduced(Setting s, double max_frames) {
    for (std::size_t c = s.changes.size(); c-- > 0;) {
        Setting t = s;
        t.changes.erase(t.changes.begin() + std::ptrdiff_t(c));
        if (fails(t, max_frames)) s = t;
    }
    if (s.side) {
        Setting t = s;
        t.side = false;
        if (fails(t, max_frames)) s = t;
    }
    for (std::size_t chunk = std::max<std::size_t>(1, s.values.size() / 2);; chunk = std::max<std::size_t>(1, chunk / 2)) {
        for (std::size_t from = 0; from < s.values.size();) {
            Setting t = s;
            t.values.erase(t.values.begin() + std::ptrdiff_t(from),
                           t.values.begin() + std::ptrdiff_t(std::min(from + chunk, t.values.size())));
            if (fails(t, max_frames)) {
                s = t;
            } else {
                from += chunk;
            }
        }
        if (chunk == 1) break;
    }
    return s;
}

// A variable's whole number (its text from getenv), or `otherwise` when it is unset or empty.
std::uint64_t env_number(const char* v, std::uint64_t otherwise) {
    if (!v || !*v) return otherwise;
    return std::strtoull(v, nullptr, 10);
}

bool sanitized() { return __sanitizer_get_current_allocated_bytes != nullptr; }

struct Report {
    std::size_t tried = 0, silent = 0, endless = 0, too_long = 0, pending = 0;
    std::size_t own_sound = 0;  // silence runs left out: the setting plays a sound of its own
    std::map<std::string, std::size_t> rang_by_id;
    std::map<std::string, std::size_t> pending_by_kind;  // the settings CI's draw left out
    std::vector<std::string> rows;
};

// Plays the settings on `threads` threads; each failing one (reduced when asked) becomes a row.
Report sweep(const std::vector<Setting>& settings, unsigned threads, double max_frames, bool reduce) {
    // Every setting with its outcome, as it is played.
    const bool verbose = env_number(std::getenv("KORVANE_TAIL_SWEEP_VERBOSE"), 0) != 0;
    Report rep;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < settings.size(); i = next++) {
            const Setting& s = settings[i];
            const Outcome o = play(s, max_frames);
            std::unique_lock lock(mutex);
            ++rep.tried;
            if (verbose) std::printf("%s  // %s\n", row_text(s).c_str(), outcome_text(s, o).c_str());
            switch (o.verdict) {
                case Verdict::silent: ++rep.silent; break;
                case Verdict::endless: ++rep.endless; break;
                case Verdict::too_long: ++rep.too_long; break;
                case Verdict::unplayable:
                    rep.rows.push_back(row_text(s) + "  // unplayable: " + o.why);
                    break;
                case Verdict::rang: {
                    ++rep.rang_by_id[s.id];
                    const Pending* kind = pending_kind(s);
                    std::string line = "  // #" + std::to_string(s.number) + ": " + outcome_text(s, o);
                    if (kind) line += " [" + std::string(kind->kind) + "]";
                    if (reduce) {
                        lock.unlock();
                        const Setting r = reduced(s, max_frames);
                        const Outcome ro = play(r, max_frames);
                        lock.lock();
                        rep.rows.push_back("    " + row_text(r) + line + "; reduced: " + outcome_text(r, ro));
                    } else {
                        rep.rows.push_back("    " + row_text(s) + line);
                    }
                    break;
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::sort(rep.rows.begin(), rep.rows.end());
    return rep;
}

std::string summary(const Report& r) {
    std::string t = std::to_string(r.tried) + " settings: " + std::to_string(r.silent) + " silent within their tails, " +
                    std::to_string(r.rows.size()) + " not, " + std::to_string(r.endless) + " endless, " +
                    std::to_string(r.too_long) + " too long to render, " + std::to_string(r.pending) +
                    " left out as pending";
    if (r.own_sound) t += ", " + std::to_string(r.own_sound) + " silence runs left out (a sound of their own)";
    for (const auto& [kind, n] : r.pending_by_kind) t += "\n  left out, " + kind + ": " + std::to_string(n);
    for (const auto& [id, n] : r.rang_by_id) t += "\n  " + id + ": " + std::to_string(n);
    for (const std::string& row : r.rows) t += "\n" + row;
    return t;
}

// The CI share of each draw: a few settings in the sanitizer tree, more in the Release tree, none longer to render
// than a few seconds of audio at 48 kHz; a silence run in CI lasts half a second.
struct Share {
    Draw kind;
    std::uint64_t seed, count, count_sanitized;
};
constexpr Share kCiPlain{Draw::plain, 83, 200, 24};
constexpr Share kCiMoving{Draw::moving, 89, 60, 8};
constexpr Share kCiSilence{Draw::silence, 97, 40, 6};
constexpr double kCiMaxFrames = 6e5;
constexpr double kFullMaxFrames = 4e7;
constexpr double kCiSilenceSeconds = 0.5;
constexpr double kFullSilenceSeconds = 60.0;

TEST(TailSweep, HandPickedSettingsFallSilentWithinTheirTails) {
    // Rows of a kind still pending wait for its fix, as in CI's draws.
    std::vector<Setting> rows;
    std::size_t pending = 0;
    for (const Setting& s : kHandPicked) {
        if (pending_kind(s)) {
            ++pending;
        } else {
            rows.push_back(s);
        }
    }
    Report r = sweep(rows, unsigned(env_number(std::getenv("KORVANE_TAIL_SWEEP_THREADS"), 1)), kFullMaxFrames, false);
    r.pending = pending;
    // Every row has a finite tail: each one is judged, and falls silent within it (a silence row: stays below
    // -120 dBFS).
    EXPECT_EQ(r.silent, r.tried) << summary(r);
}

// The amp-capture player with the rig toskel_load makes of each kind of capture among the fixtures (an LSTM's
// state answers silence with a constant of its own and comes back to it after sound; a WaveNet's biases
// answer with another): what it plays falls silent within its tail, and zeros in from the start stay below
// -120 dBFS, at rates that run the network directly and behind the sample-rate bridge, driven hard and softly.
TEST(TailSweep, CapturesFallSilentWithinTheirTails) {
    std::vector<Setting> rows;
    for (const char* file : {"lstm.nam", "wavenet.nam"}) {
        std::ifstream in(testing_support::fixtures_dir() / "nam" / file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto capture = toskel::nam::Capture::parse(text.str(), file);
        ASSERT_TRUE(capture.ok()) << file;
        const std::string state =
            state::Saved::make("com.korvane.toskel", dsp::default_params("toskel"),
                               toskel::rig::from_nam(*capture, toskel::rig::Instrument::guitar, std::nullopt).to_state())
                .encode();
        const std::vector<Setting> kinds = {
            {"toskel", 48000.0, 0.0, Input::noise, 0.0, 1.0, 0.3, 256, false, {}, {}},
            {"toskel", 44100.0, 0.0, Input::sine, 82.0, 1.0, 0.3, 512, false, {{"gain", 24.0}, {"level_db", 12.0}}, {}},
            {"toskel", 96000.0, 120.0, Input::dc, 0.0, 1.0, 0.2, 1024, false, {}, {}},
            {"toskel", 8000.0, 0.0, Input::impulse, 0.0, 1.0, 0.1, 64, false, {{"bass", 12.0}}, {}},
            {"toskel", 48000.0, 0.0, Input::sine, 440.0, 0.05, 0.2, 128, true, {}, {{"gain", 24.0, When::tail, 0.3}}},
            {"toskel", 48000.0, 0.0, Input::silence, 0.0, 0.0, 0.5, 256, false, {}, {}},
            {"toskel", 22050.0, 0.0, Input::silence, 0.0, 0.0, 0.5, 333, false, {{"gain", 24.0}}, {}},
        };
        for (Setting s : kinds) {
            s.state = state;
            rows.push_back(std::move(s));
        }
    }
    const Report r = sweep(rows, 1, kCiMaxFrames, false);
    EXPECT_EQ(r.silent, r.tried) << summary(r);
    EXPECT_EQ(r.tried, rows.size()) << summary(r);
}

// Plays a share of one draw: CI's, or as the variables ask (docs/development.md).
void sweep_draw(const Share& ci) {
    const char* count_text = std::getenv("KORVANE_TAIL_SWEEP_COUNT");
    const bool full = count_text && *count_text;
    const std::uint64_t seed = env_number(std::getenv("KORVANE_TAIL_SWEEP_SEED"), ci.seed);
    const std::uint64_t count =
        env_number(std::getenv("KORVANE_TAIL_SWEEP_COUNT"), sanitized() ? ci.count_sanitized : ci.count);
    const double max_frames = double(env_number(std::getenv("KORVANE_TAIL_SWEEP_MAX_FRAMES"),
                                                std::uint64_t(full ? kFullMaxFrames : kCiMaxFrames)));
    const unsigned threads = unsigned(env_number(std::getenv("KORVANE_TAIL_SWEEP_THREADS"), 1));
    const char* only = std::getenv("KORVANE_TAIL_SWEEP_IDS");  // a comma-separated list of plug-in ids
    std::vector<std::string> ids = effects();
    if (only && *only) {
        std::vector<std::string> kept;
        for (const std::string& id : ids) {
            if (("," + std::string(only) + ",").find("," + id + ",") != std::string::npos) kept.push_back(id);
        }
        ids = kept;
    }
    ASSERT_FALSE(ids.empty());
    // The rates to draw from: a comma-separated list, or all of kRates.
    std::vector<double> rates(std::begin(kRates), std::end(kRates));
    if (const char* text = std::getenv("KORVANE_TAIL_SWEEP_RATES"); text && *text) {
        rates.clear();
        for (const char* at = text; *at;) {
            char* end = nullptr;
            const double r = std::strtod(at, &end);
            if (end == at) break;
            if (r > 0.0) rates.push_back(r);
            at = *end == ',' ? end + 1 : end;
        }
    }
    ASSERT_FALSE(rates.empty());
    // A silence run's length: seconds, cut to the frames the render may take.
    const double silence_seconds = [&] {
        const char* text = std::getenv("KORVANE_TAIL_SWEEP_SILENCE_SECONDS");
        return text && *text ? std::strtod(text, nullptr) : full ? kFullSilenceSeconds : kCiSilenceSeconds;
    }();
    // One setting of the draw alone (its number, as the failing rows give it).
    const char* only_one = std::getenv("KORVANE_TAIL_SWEEP_ONLY");
    const std::uint64_t first = only_one && *only_one ? std::strtoull(only_one, nullptr, 10) : 0;
    const std::uint64_t last = only_one && *only_one ? first + 1 : count;
    std::vector<Setting> settings;
    std::size_t pending = 0;
    std::map<std::string, std::size_t> pending_by_kind;
    std::size_t own_sound = 0;
    for (std::uint64_t i = first; i < last; ++i) {
        Setting s = draw(seed, i, ids, rates, ci.kind);
        if (s.input == Input::silence) {
            s.seconds = std::floor(1000.0 * std::min(silence_seconds, max_frames / s.rate)) / 1000.0;
            if (sounds_of_its_own(s)) {
                ++own_sound;
                continue;
            }
        }
        if (const Pending* kind = pending_kind(s); !full && kind) {
            ++pending;
            ++pending_by_kind[kind->kind];
            continue;
        }
        settings.push_back(std::move(s));
    }
    const bool reduce = full && env_number(std::getenv("KORVANE_TAIL_SWEEP_REDUCE"), 1) != 0;
    Report r = sweep(settings, threads, max_frames, reduce);
    r.pending = pending;
    r.pending_by_kind = std::move(pending_by_kind);
    r.own_sound = own_sound;
    std::printf("seed %llu, %s\n", static_cast<unsigned long long>(seed), summary(r).c_str());
    EXPECT_TRUE(r.rows.empty()) << "seed " << seed << ": " << r.rows.size() << " settings fail";
    // Endless tails and renders too long for the budget are not failures, but a CI draw made mostly of them judges
    // nothing.
    if (!full) {
        EXPECT_GE(2 * r.silent, r.tried)
            << "seed " << seed << ": only " << r.silent << " of " << r.tried << " settings judged silent";
    }
}

TEST(TailSweep, RandomSettingsFallSilentWithinTheirTails) { sweep_draw(kCiPlain); }

// Values changed at frame 0, at the input's end and inside the tail, gliding to and from 0, after full-scale
// noise, low sines and DC as well as quiet inputs.
TEST(TailSweep, MovingValuesFallSilentWithinTheirTails) { sweep_draw(kCiMoving); }

// Zeros in from the start, at drawn settings with values moving: nothing but rounding residue comes out, never a
// level a loop built from it.
TEST(TailSweep, SilenceInStaysSilenceOut) { sweep_draw(kCiSilence); }

}  // namespace
}  // namespace tail_sweep
