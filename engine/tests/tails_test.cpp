// The tail rules: endless only where a plug-in's sound can go on for ever (a frozen shimmer or one whose halo
// keeps itself going, the retro box's noise, a frozen vocoder whose carrier never ends, the instruments), longer where the settings ask for more.
// That each tail holds what the plug-in plays is checked over every row by the processor contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/factory.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

constexpr double kRate = 48000.0;

dsp::ParamMap settings(const char* id, const dsp::ParamMap& edits) {
    dsp::ParamMap params = dsp::default_params(id);
    EXPECT_TRUE(dsp::merge_params(id, params, edits).ok()) << id;
    return params;
}

// A row's settings drawn at random, half the values at the rows' ends (where the low corners and the long times
// are); `drawn` names them for a failure's message.
dsp::ParamMap draw_settings(const dsp::Registration& row, std::mt19937& random, std::string& drawn) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    dsp::ParamMap params = dsp::default_params(row.id);
    drawn.clear();
    for (const dsp::ParamSpec& spec : row.record().params) {
        const double u = unit(random);
        const double v = u < 0.25 ? spec.min : u < 0.5 ? spec.max : spec.min + (spec.max - spec.min) * unit(random);
        if (params.count(spec.name)) {
            params[std::string(spec.name)] = v;
            drawn += std::string(spec.name) + "=" + std::to_string(v) + " ";
        }
    }
    return params;
}

// A row that leaves its tail rule out, or gives it as null, does not compile: the rule has no default.
static_assert(!std::is_default_constructible_v<dsp::TailRule>);
static_assert(!std::is_constructible_v<dsp::TailRule, std::nullptr_t>);

TEST(Tails, EndlessOnlyWhereTheSoundCanGoOnForEver) {
    struct Case {
        const char* id;
        dsp::ParamMap edits;
        bool endless;
    };
    const Case cases[] = {
        {"retro", {}, true},
        {"retro", {{"noise", 0.0}}, false},
        {"shimmer", {{"freeze", 1.0}}, true},
        {"shimmer", {}, false},
        {"shimmer", {{"shimmer", 0.5}}, true},
        // The halo barely holds the lowest mode (gain 1.023 at 0 Hz): its level, held for ever, is never heard.
        {"shimmer", {{"shimmer", 0.44}, {"decay_s", 0.5}}, false},
        {"delay", {{"feedback", 0.7}}, false},
        {"vocoder", {{"freeze", 1.0}}, true},
        {"vocoder", {{"freeze", 1.0}, {"notes", 2.0}}, false},
        {"vocoder", {}, false},
        {"tune", {}, false},
        {"voice", {}, false},
        {"resonance", {}, false},
        {"rider", {}, false},
        {"halftime", {}, false},
        {"marlune", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!dsp::tail_seconds(c.id, settings(c.id, c.edits), kRate).has_value(), c.endless) << c.id;
    }
}

TEST(Tails, FollowTheSettingsThatSetThem) {
    // Longer where the parameters that set a tail ask for more: a lower sung range, a longer window, a later
    // closing gate, more feedback.
    struct Case {
        const char* id;
        dsp::ParamMap shorter, longer;
    };
    const Case cases[] = {
        {"tune", {{"voice", 2.0}}, {{"voice", 0.0}}},
        {"voice", {{"voice", 2.0}}, {{"voice", 3.0}}},
        {"halftime", {{"length_beats", 1.0}}, {{"length_beats", 4.0}}},
        {"halftime", {{"active", 0.0}}, {{"active", 1.0}}},
        {"vocoder", {{"gate_db", -20.0}}, {{"gate_db", -90.0}}},
        {"delay", {{"feedback", 0.3}}, {{"feedback", 0.8}}},
        // A narrower, higher, lower bell; a resonance; bass mono; the output after a DC blocker.
        {"eq", {{"b1_freq", 20.0}, {"b1_q", 1.0}, {"b1_gain", 12.0}},
         {{"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 12.0}}},
        {"eq", {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 6.0}},
         {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 24.0}}},
        {"eq", {{"b1_freq", 2000.0}, {"b1_q", 10.0}, {"b1_gain", 12.0}},
         {{"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 12.0}}},
        {"autowah", {{"res", 0.0}}, {{"res", 1.0}}},
        {"imager", {{"mono_below", 0.0}}, {{"mono_below", 20.0}}},
        {"fet", {{"output_db", -36.0}}, {{"output_db", 12.0}}},
    };
    for (const Case& c : cases) {
        const auto a = dsp::tail_seconds(c.id, settings(c.id, c.shorter), kRate);
        const auto b = dsp::tail_seconds(c.id, settings(c.id, c.longer), kRate);
        ASSERT_TRUE(a && b) << c.id;
        EXPECT_LT(*a, *b) << c.id;
    }
}

TEST(Tails, AFiltersRingIsTheSameTimeAtEveryRate) {
    // The poles are designed from frequencies and Qs, so the time they ring for barely moves with the rate; a
    // rule that counted samples instead would halve from 48 to 96 kHz.
    const dsp::ParamMap bell = settings("eq", {{"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 30.0}});
    const auto at_44 = dsp::tail_seconds("eq", bell, 44100.0), at_96 = dsp::tail_seconds("eq", bell, 96000.0);
    ASSERT_TRUE(at_44 && at_96);
    EXPECT_NEAR(*at_96 / *at_44, 1.0, 0.01);
}

// A filter's poles stay inside the unit circle at every rate, so a setting that ends at 48 kHz ends at every rate
// a host may pick. The settings once found endless at the highest rates (a 20 Hz low cut, the amplifier's stage
// high-passes at four times the rate, bass mono from 20 Hz), then a seeded sweep over every effect's rows.
TEST(Tails, FiniteAt48kIsFiniteAtEveryRate) {
    constexpr double kRates[] = {1000.0, 8000.0, 192000.0, 384000.0, 705600.0, 768000.0};
    struct Case {
        const char* id;
        dsp::ParamMap edits;
    };
    const Case cases[] = {
        {"amp", {}},
        {"reverb", {{"algo", 2.0}, {"low_cut", 20.0}}},
        {"delay", {{"style", 4.0}, {"time_ms", 50.0}, {"feedback", 0.9}, {"low_cut", 20.0}}},
        {"delay", {{"low_cut", 20.0}}},
        {"imager", {{"mono_below", 20.0}}},
    };
    for (const Case& c : cases) {
        const dsp::ParamMap params = settings(c.id, c.edits);
        ASSERT_TRUE(dsp::tail_seconds(c.id, params, kRate).has_value()) << c.id;
        for (const double rate : kRates) {
            EXPECT_TRUE(dsp::tail_seconds(c.id, params, rate).has_value()) << c.id << " at " << rate << " Hz";
        }
    }

    std::mt19937 random(84);
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.listing || row.listing->kind == dsp::PluginKind::instrument) continue;
        for (int draw = 0; draw < 24; ++draw) {
            std::string drawn;
            const dsp::ParamMap params = draw_settings(row, random, drawn);
            if (!dsp::tail_seconds(row.id, params, kRate)) continue;
            for (const double rate : kRates) {
                EXPECT_TRUE(dsp::tail_seconds(row.id, params, rate).has_value())
                    << row.id << " at " << rate << " Hz: " << drawn;
            }
        }
    }
}

TEST(Tails, AKeyTheMapLacksReadsAsItsRowsDefault) {
    for (const dsp::Registration& row : dsp::registry()) {
        const std::optional<double> full = dsp::tail_seconds(row.id, dsp::default_params(row.id), kRate);
        EXPECT_EQ(dsp::tail_seconds(row.id, {}, kRate), full) << row.id;
    }
}

TEST(Tails, InstrumentsReportNone) {
    for (const char* id : {"synth", "sorva", "nimb", "drums"}) {
        EXPECT_FALSE(dsp::tail_seconds(id, dsp::default_params(id), kRate).has_value()) << id;
    }
}

// What a processor plays after its input stops, measured against the tail it reports. A stimulus (a full-scale
// sine, a noise burst, or silence ending in an impulse, `seconds` long, in whole blocks), then, where a case changes settings, the
// change at the input's end, then silence; the transport plays at `tempo` from frame 0. The tail reported is the
// one a host hears after the change: a longer tail of the settings before it stays in force (dsp::TailHold).
enum class Input { sine, impulse, noise, saw };

struct Stimulus {
    Input input = Input::noise;
    double hz = 0.0;
    double seconds = 0.5;
};

struct Ring {
    double reported = 0.0;  // seconds after the input's end, the latency included
    double rang = 0.0;      // seconds after the input's end to the last output at -90 dBFS or above
    float after = 0.0f;     // the loudest output past the reported tail
    bool endless = false;
};

constexpr std::size_t kBlock = 1024;
const float kSilent = float(korvane_test::db_to_lin(-90.0));

std::uint64_t tail_frames(const char* id, const dsp::ParamMap& params, double rate, double tempo,
                          std::size_t latency) {
    const std::optional<double> s = dsp::tail_seconds(id, params, rate, tempo);
    return s ? std::uint64_t(std::ceil(*s * rate)) + latency : dsp::TailHold::kEndless;
}

Ring measure(const char* id, const dsp::ParamMap& params, const dsp::ParamMap* changed, float rate, double tempo,
             const Stimulus& stimulus) {
    Ring ring;
    auto p = dsp::create(id);
    EXPECT_TRUE(p) << id;
    if (!p) return ring;
    p->prepare(kBlock, rate);
    p->set_params(params);
    const std::size_t latency = p->latency();
    const std::size_t burst = std::max<std::size_t>(1, std::size_t(std::ceil(stimulus.seconds * rate / double(kBlock)))) * kBlock;
    dsp::TailHold hold;
    hold.change(tail_frames(id, params, rate, tempo, latency));
    hold.advance(burst);
    if (changed) hold.change(tail_frames(id, *changed, rate, tempo, latency));
    if (hold.frames() == dsp::TailHold::kEndless) {
        ring.endless = true;
        return ring;
    }
    const std::uint64_t reported = hold.frames();
    ring.reported = double(reported) / rate;
    const std::size_t total = burst + reported + std::size_t(std::max(0.5, 0.1 * ring.reported) * rate);
    const std::vector<float> noise = korvane_test::noise(burst, 1.0f, 3);
    std::vector<float> left(kBlock), right(kBlock);
    std::size_t last = burst;
    for (std::size_t at = 0; at < total; at += kBlock) {
        if (changed && at == burst) p->set_params(*changed);
        const std::size_t n = std::min(kBlock, total - at);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = at + i;
            float v = 0.0f;
            if (k < burst) {
                switch (stimulus.input) {
                    case Input::sine: v = float(std::sin(2.0 * std::numbers::pi * stimulus.hz * double(k) / rate)); break;
                    case Input::impulse: v = k + 1 == burst ? 1.0f : 0.0f; break;
                    case Input::noise: v = noise[k]; break;
                    case Input::saw: v = float(2.0 * std::fmod(stimulus.hz * double(k) / rate, 1.0) - 1.0); break;
                }
            }
            left[i] = right[i] = v;
        }
        dsp::ProcessCtx ctx;
        ctx.tempo = tempo;
        ctx.playing = true;
        ctx.position = at;
        ctx.sample_rate = rate;
        p->process(std::span(left).first(n), std::span(right).first(n), ctx);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = std::max(std::abs(left[i]), std::abs(right[i]));
            if (at + i >= burst && v >= kSilent) last = at + i + 1;
            if (at + i >= burst + reported) ring.after = std::max(ring.after, v);
        }
    }
    ring.rang = double(last - burst) / rate;
    return ring;
}

struct RingCase {
    const char* id;
    dsp::ParamMap edits;
    Stimulus stimulus;
    std::vector<double> tempos = {dsp::kDefaultTempo};
    std::optional<dsp::ParamMap> change = std::nullopt;  // edits made at the input's end
    std::vector<float> rates = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
};

// The settings that rang past their tails: a loop whose passes are mostly its filters' delay; synced times at
// slow tempos; the reverb's latest early reflections behind a long pre-delay; what a processor still plays from
// the settings it is leaving; a plain line that ends exactly at its bound. Each at 44.1, 48, 96 and 192 kHz
// unless it says.
TEST(TailRings, FallSilentWithinTheReportedTail) {
    const RingCase cases[] = {
        // A 1 ms space echo behind a 20 Hz low cut and a 500 Hz high cut: each pass is mostly the filters'.
        {"delay", {{"style", 3.0}, {"time_ms", 1.0}, {"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 500.0},
                   {"mix", 1.0}}, {Input::sine, 60.0, 1.0}},
        {"delay", {{"time_ms", 1.0}, {"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 500.0}, {"mix", 1.0}},
         {Input::impulse}},
        // Synced times at slow tempos.
        // (Minutes of repeats: at the lowest and highest rates only.)
        {"delay", {{"sync", 1.0}, {"feedback", 0.9}, {"mix", 1.0}}, {Input::noise, 0.5}, {30.0}, std::nullopt,
         {44100.0f, 192000.0f}},
        {"reverb", {{"predelay_sync", 1.0}, {"mix", 1.0}}, {Input::noise, 0.5}, {20.0, 40.0}},
        {"halftime", {{"mode", 2.0}, {"length_beats", 2.0}, {"slice_beats", 2.0}}, {Input::noise, 4.5}, {40.0}},
        {"halftime", {{"mode", 2.0}, {"length_beats", 2.0}}, {Input::noise, 4.5}, {20.0, 40.0}},
        // The early reflections past a long pre-delay, after a short late decay.
        {"reverb", {{"algo", 5.0}, {"decay_s", 0.1}, {"size", 1.0}, {"early", 1.0}, {"predelay_ms", 500.0},
                    {"mix", 1.0}}, {Input::noise, 0.5}},
        // What the processor still plays from the settings it leaves at the input's end.
        {"delay", {{"style", 1.0}, {"time_ms", 2000.0}, {"mix", 1.0}}, {Input::noise, 2.5}, {dsp::kDefaultTempo},
         dsp::ParamMap{{"style", 1.0}, {"time_ms", 1.0}, {"mix", 1.0}}},
        {"delay", {{"time_ms", 2000.0}, {"feedback", 0.9}, {"mix", 1.0}}, {Input::noise, 0.5}, {dsp::kDefaultTempo},
         dsp::ParamMap{{"time_ms", 1.0}, {"feedback", 0.0}, {"mix", 0.0}}},
        {"flanger", {{"delay_ms", 10.0}, {"depth", 0.0}, {"feedback", 0.95}, {"mix", 1.0}}, {Input::noise, 0.5},
         {dsp::kDefaultTempo}, dsp::ParamMap{{"delay_ms", 0.1}, {"depth", 0.0}, {"feedback", 0.0}, {"mix", 1.0}}},
        {"saturator", {{"mode", 4.0}, {"drive_db", 36.0}, {"output_db", 12.0}, {"auto_gain", 0.0}},
         {Input::sine, 12.0, 1.0}, {dsp::kDefaultTempo},
         dsp::ParamMap{{"mode", 4.0}, {"drive_db", 0.0}, {"output_db", 0.0}, {"auto_gain", 0.0}}},
        {"eq", {{"b1_type", 0.0}, {"b1_freq", 30.0}, {"b1_q", 40.0}, {"b1_gain", 0.0}, {"b1_dyn_range", 24.0},
                {"b1_dyn_thresh", -60.0}}, {Input::sine, 30.0, 2.0}, {dsp::kDefaultTempo},
         dsp::ParamMap{{"b1_type", 0.0}, {"b1_freq", 30.0}, {"b1_q", 40.0}, {"b1_gain", 0.0}, {"b1_dyn_range", 0.0}}},
        // A plain line with no feedback rings exactly as long as it is.
        {"chorus", {{"delay_ms", 40.0}, {"depth_ms", 10.0}, {"feedback", 0.0}, {"mix", 1.0}}, {Input::impulse}},
        // Twelve stages swept up to 0.45 of the rate delay most at the top of the sweep (6 samples each at 8 kHz),
        // not at its bottom.
        {"phaser", {{"stages", 12.0}, {"feedback", 0.9}, {"center_hz", 4000.0}, {"mix", 1.0}}, {Input::noise, 0.5}},
        // A dual line passes the loop's filters twice a trip, so their delay counts twice: at 1 ms behind a 40 Hz
        // low cut and a 500 Hz high cut, driven at a resonance near the slowest frequency.
        {"delay", {{"time_ms", 1.0}, {"feedback", 0.95}, {"low_cut", 40.0}, {"high_cut", 500.0}, {"mix", 1.0}},
         {Input::sine, 82.0, 1.0}},
    };
    for (const RingCase& c : cases) {
        const dsp::ParamMap params = settings(c.id, c.edits);
        std::optional<dsp::ParamMap> changed;
        if (c.change) changed = settings(c.id, *c.change);
        for (double tempo : c.tempos) {
            for (float rate : c.rates) {
                const Ring ring = measure(c.id, params, changed ? &*changed : nullptr, rate, tempo, c.stimulus);
                const auto at = std::string(c.id) + " case " + std::to_string(&c - cases) + " at " +
                                std::to_string(int(rate)) + " Hz, " + std::to_string(int(tempo)) + " BPM";
                ASSERT_FALSE(ring.endless) << at;
                EXPECT_GT(ring.rang, 0.0) << at << ": it never sounded";
                EXPECT_LT(ring.after, kSilent) << at << ": " << korvane_test::db(ring.after) << " dBFS after a tail of "
                                              << ring.reported << " s; it rang for " << ring.rang << " s";
            }
        }
    }
}

// Where a bound's arithmetic can follow what the processor plays, it stays within a few times the ring: a delay
// whose low cut is above its high cut passes little round its loop, and a soloed band is heard through its
// listening filter alone.
TEST(TailRings, BoundsStayWithinAFewTimesTheRing) {
    const RingCase cases[] = {
        {"delay", {{"low_cut", 2000.0}, {"high_cut", 500.0}, {"feedback", 0.95}, {"mix", 1.0}}, {Input::noise, 1.0}},
        {"delay", {{"time_ms", 2000.0}, {"low_cut", 2000.0}, {"high_cut", 500.0}, {"feedback", 0.95}, {"width", 2.0},
                   {"mix", 1.0}}, {Input::noise, 1.0}},
        {"delay", {{"style", 3.0}, {"low_cut", 2000.0}, {"high_cut", 500.0}, {"feedback", 0.95}, {"mix", 1.0}},
         {Input::sine, 1000.0, 1.0}},
        {"eq", {{"b1_type", 0.0}, {"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 30.0}, {"solo_band", 1.0}},
         {Input::sine, 20.0, 4.0}},
        {"eq", {{"b1_type", 0.0}, {"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 30.0}, {"solo_band", 1.0}},
         {Input::sine, 20.0, 4.0}},
        // At the lowest q the listening filter is critically damped: its peak lies between its corners.
        {"eq", {{"b1_type", 0.0}, {"b1_freq", 311.85635}, {"b1_q", 0.05}, {"solo_band", 1.0}},
         {Input::sine, 32.0, 0.5}},
        {"eq", {{"b1_type", 0.0}, {"b1_freq", 311.85635}, {"b1_q", 0.05}, {"solo_band", 1.0}},
         {Input::sine, 311.85635, 0.5}},
    };
    for (const RingCase& c : cases) {
        for (float rate : {44100.0f, 96000.0f}) {
            const Ring ring = measure(c.id, settings(c.id, c.edits), nullptr, rate, dsp::kDefaultTempo, c.stimulus);
            const auto at = std::string(c.id) + " case " + std::to_string(&c - cases) + " at " + std::to_string(int(rate));
            EXPECT_LT(ring.after, kSilent) << at;
            EXPECT_LT(ring.reported, 4.0 * ring.rang + 0.05) << at << ": rang for " << ring.rang << " s";
        }
    }
}

// Set to dry only, an effect plays its input through its dry path: its tail is the margin alone, and that holds
// what it plays, for every effect with a mix row, at settings drawn at random (a key listen or a delta switch
// drawn on plays the processing at any mix, and keeps its tail).
TEST(TailRings, MixZeroReportsTheDryTail) {
    int checked = 0;
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.make || row.record().instrument || (row.listing && row.listing->kind != dsp::PluginKind::audio_effect))
            continue;
        const auto& rows = row.record().params;
        if (std::none_of(rows.begin(), rows.end(), [](const dsp::ParamSpec& r) { return r.name == "mix"; })) continue;
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            std::mt19937 rng(seed);
            dsp::ParamMap edits;
            for (const dsp::ParamSpec& spec : rows) {
                edits[std::string(spec.name)] = std::uniform_real_distribution<double>(spec.min, spec.max)(rng);
            }
            edits["mix"] = 0.0;
            const std::string id(row.id);
            const dsp::ParamMap params = settings(id.c_str(), edits);
            const std::optional<double> tail = dsp::tail_seconds(id, params, kRate);
            ASSERT_TRUE(tail) << id;
            const bool listens = std::any_of(rows.begin(), rows.end(), [&](const dsp::ParamSpec& r) {
                return (r.name == "delta" || r.name.ends_with("_listen")) && params.at(std::string(r.name)) > 0.5;
            });
            if (!listens) {
                EXPECT_LE(*tail, 1024.0 / kRate) << id << " seed " << seed;
            }
            const Ring ring = measure(id.c_str(), params, nullptr, float(kRate), dsp::kDefaultTempo, {Input::noise, 0.25});
            EXPECT_LT(ring.after, kSilent) << id << " seed " << seed << ": rang for " << ring.rang << " s";
            ++checked;
        }
    }
    EXPECT_GE(checked, 6);  // the delay, reverb and shimmer among them
    for (const char* id : {"delay", "reverb", "shimmer"}) {
        const auto wet = dsp::tail_seconds(id, settings(id, {{"mix", 1.0}}), kRate);
        ASSERT_TRUE(wet) << id;
        EXPECT_GT(*wet, 0.5) << id;
    }
}

// Values changed while the processor plays, and the tail a host hears meanwhile: the runtime's (each change widens
// the glide's spans, dsp::TailGlide, and the tail of every setting they hold is in force until the glide has ended
// and that tail has played out from there, dsp::TailHold). The host reads the tail after every block once the
// input has ended and stops when it has played that many frames; from there, for a quarter of the tail (at least
// half a second), the output must stay below -90 dBFS.
namespace glides {

constexpr std::int64_t kAtEnd = -1;  // a change at the input's last frame (an impulse's own frame)

struct Move {
    std::int64_t at;  // a frame from the start, or kAtEnd
    dsp::ParamMap edits;
};

struct Case {
    const char* id;
    std::vector<float> rates;
    dsp::ParamMap edits;  // the values the processor is built with
    std::vector<Move> moves;
    Input input;
    double hz = 0.0;
    std::int64_t frames = 1;  // the input's length (an impulse sits on its last frame)
    const char* why = "";
};

struct Heard {
    std::uint64_t reported = 0;  // the longest tail the host read, frames
    std::uint64_t rang = 0;      // frames from the input's end to the last output at -90 dBFS or above
    float after = 0.0f;          // the loudest output from the host's stop on
    bool endless = false;
};

std::uint64_t frames_of(std::optional<double> s, double rate, std::size_t latency) {
    return s ? std::uint64_t(std::ceil(*s * rate)) + latency : dsp::TailHold::kEndless;
}

Heard play(const Case& c, float rate) {
    Heard heard;
    const dsp::ParamMap params = settings(c.id, c.edits);
    auto p = dsp::create(c.id);
    EXPECT_TRUE(p) << c.id;
    if (!p) return heard;
    p->prepare(kBlock, rate);
    p->set_params(params);
    dsp::ParamMap now = params;
    const std::size_t latency = p->latency();
    const auto window = std::uint64_t(dsp::TailGlide::kSeconds * double(rate));
    dsp::TailGlide glide;
    glide.start(now);
    dsp::TailHold hold;
    std::uint64_t tail_now = frames_of(dsp::tail_seconds(c.id, now, rate), rate, latency);
    hold.change(tail_now);
    const auto input_frames = std::uint64_t(c.frames);
    std::vector<std::pair<std::uint64_t, const dsp::ParamMap*>> moves;
    for (const Move& m : c.moves) moves.emplace_back(m.at == kAtEnd ? input_frames - 1 : std::uint64_t(m.at), &m.edits);
    const std::vector<float> noise = korvane_test::noise(input_frames, 1.0f, 3);
    std::vector<float> left(kBlock), right(kBlock);
    std::uint64_t stop = 0, end = 0, last = input_frames;
    for (std::uint64_t at = 0; !stop || at < end; at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t k = at + i;
            float v = 0.0f;
            if (k < input_frames) {
                const double t = double(k) * c.hz / rate;
                switch (c.input) {
                    case Input::sine: v = float(std::sin(2.0 * std::numbers::pi * t)); break;
                    case Input::impulse: v = k + 1 == input_frames ? 1.0f : 0.0f; break;
                    case Input::noise: v = noise[k]; break;
                    case Input::saw: v = float(2.0 * (t - std::floor(t)) - 1.0); break;
                }
            }
            left[i] = right[i] = v;
        }
        // The block in runs split at the changes, as the runtime splits it at parameter events.
        bool changed = false;
        bool restart = false;
        for (std::size_t from = 0; from < kBlock;) {
            std::size_t to = kBlock;
            for (const auto& [frame, edits] : moves) {
                if (frame == at + from) {
                    // As the runtime does: a processor that holds nothing takes the values at once, so the glide
                    // starts again at them and nothing earlier is held.
                    const bool nothing = p->holds_nothing();
                    for (const auto& [key, value] : *edits) {
                        now[key] = value;
                        if (!nothing) glide.moved(key, value, window);
                    }
                    if (nothing) glide.land(now);
                    restart = restart || nothing;
                    p->set_params(now);
                    changed = true;
                } else if (frame > at + from && frame < at + to) {
                    to = std::size_t(frame - at);
                }
            }
            dsp::ProcessCtx ctx;
            ctx.playing = true;
            ctx.position = at + from;
            ctx.sample_rate = rate;
            p->process(std::span(left).subspan(from, to - from), std::span(right).subspan(from, to - from), ctx);
            from = to;
        }
        hold.advance(kBlock);
        if (glide.advance(kBlock)) {
            glide.land(now);
            changed = true;
        }
        if (changed) {
            const std::uint64_t t = frames_of(glide.tail_seconds(c.id, now, rate, dsp::kDefaultTempo), rate, latency);
            if (restart) {
                tail_now = t;
                hold.restart(t);
            } else if (t != tail_now) {
                tail_now = t;
                hold.change(t, window);
            }
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t k = at + i;
            const float v = std::max(std::abs(left[i]), std::abs(right[i]));
            if (k >= input_frames && v >= kSilent) last = k + 1;
            if (stop && k >= stop) heard.after = std::max(heard.after, v);
        }
        if (stop || at + kBlock < input_frames) continue;
        const std::uint64_t t = hold.frames();
        if (t == dsp::TailHold::kEndless) {
            heard.endless = true;
            return heard;
        }
        heard.reported = std::max(heard.reported, t);
        if (at + kBlock - input_frames >= t) {
            stop = at + kBlock;
            end = stop + std::uint64_t(std::max(0.5 * rate, 0.25 * double(t)));
        }
    }
    heard.rang = last - input_frames;
    return heard;
}

}  // namespace glides

// Values that glide while the loop or filter they open still holds sound: a mix gliding to 0 while the feedback
// jumps up (at the input's end or from the first frame), a scale gliding to 0 from a band just switched on. The
// tail of the target settings alone (and of the earlier ones, held) is short of what the glide lets out; at
// 8 kHz up to 768 kHz.
TEST(TailGlides, FallSilentWithinTheTailReportedMeanwhile) {
    using glides::kAtEnd;
    const dsp::ParamMap bell = {{"b1_on", 0.0}, {"b1_freq", 33.0}, {"b1_gain", 30.0}, {"b1_q", 40.0}};
    const glides::Case cases[] = {
        {"eq", {8000.0f, 48000.0f}, bell, {{kAtEnd, {{"b1_on", 1.0}, {"scale", 0.0}}}}, Input::noise, 0.0, 20000,
         "a band switched on as the scale glides to exactly 0"},
        {"eq", {44100.0f}, bell, {{1, {{"b1_on", 1.0}, {"scale", 0.0}}}}, Input::noise, 0.0, 2,
         "the same on the second frame, the first one's sound in the bands"},
        {"chorus", {48000.0f, 192000.0f}, {{"mix", 1.0}}, {{kAtEnd, {{"mix", 0.0}, {"feedback", 0.9}}}}, Input::saw,
         56.3, 72000, "the mix gliding to 0 as the feedback jumps up"},
        {"chorus", {768000.0f}, {}, {{0, {{"mix", 0.0}, {"feedback", 0.95}}}}, Input::impulse, 0.0, 1,
         "mix 0 and high feedback from the first frame"},
        {"flanger", {768000.0f}, {}, {{0, {{"mix", 0.0}, {"feedback", 0.95}}}}, Input::impulse, 0.0, 1,
         "mix 0 and high feedback from the first frame"},
    };
    for (const glides::Case& c : cases) {
        for (const float rate : c.rates) {
            const glides::Heard h = glides::play(c, rate);
            const std::string at = std::string(c.id) + " (" + c.why + ") at " + std::to_string(int(rate)) + " Hz";
            ASSERT_FALSE(h.endless) << at;
            EXPECT_GT(h.rang, 0u) << at << ": it never sounded";
            EXPECT_LT(h.after, kSilent) << at << ": " << korvane_test::db(h.after) << " dBFS after a tail of "
                                        << h.reported << " samples; it rang for " << h.rang;
        }
    }
}

// A change that shortens the tail is heard only once what the earlier settings put in the lines has played out,
// and an endless one that ends once the values have glided there; a longer tail takes over at once.
TEST(TailHold, AShorterTailWaitsForTheLongerOneToPlayOut) {
    dsp::TailHold hold;
    hold.change(1000);
    EXPECT_EQ(hold.frames(), 1000u);
    hold.advance(300);
    hold.change(100);
    EXPECT_EQ(hold.frames(), 1000u);
    hold.advance(999);
    EXPECT_EQ(hold.frames(), 1000u);
    hold.advance(1);
    EXPECT_EQ(hold.frames(), 100u);
    hold.change(5000);
    EXPECT_EQ(hold.frames(), 5000u);
    hold.change(dsp::TailHold::kEndless);
    EXPECT_EQ(hold.frames(), dsp::TailHold::kEndless);
    hold.change(200, 50);
    EXPECT_EQ(hold.frames(), dsp::TailHold::kEndless);
    hold.advance(50);
    EXPECT_EQ(hold.frames(), 200u);
}

// Synced times are counted at the tempo the processor plays at: a slower tempo, a longer tail.
TEST(Tails, SyncedTimesFollowTheTempo) {
    struct Case {
        const char* id;
        dsp::ParamMap edits;
    };
    const Case cases[] = {
        {"delay", {{"sync", 1.0}, {"feedback", 0.9}, {"mix", 1.0}}},
        {"reverb", {{"predelay_sync", 2.0}, {"mix", 1.0}}},
        {"halftime", {{"length_beats", 2.0}, {"mode", 2.0}}},
    };
    for (const Case& c : cases) {
        const dsp::ParamMap params = settings(c.id, c.edits);
        const auto slow = dsp::tail_seconds(c.id, params, kRate, 40.0), fast = dsp::tail_seconds(c.id, params, kRate, 160.0);
        ASSERT_TRUE(slow && fast) << c.id;
        EXPECT_GT(*slow, *fast + 0.5) << c.id;
        EXPECT_EQ(dsp::tail_seconds(c.id, params, kRate), dsp::tail_seconds(c.id, params, kRate, dsp::kDefaultTempo));
        EXPECT_TRUE(dsp::tail_follows_tempo(c.id)) << c.id;
    }

    // A tempo change works the tail out again only for a row flagged as following the tempo: every row whose
    // tail changes with the tempo at some drawn settings carries the flag.
    constexpr double kTempos[] = {20.0, 47.0, 120.0, 173.0, 300.0};
    std::mt19937 random(23);
    for (const dsp::Registration& row : dsp::registry()) {
        if (row.tail_follows_tempo) continue;
        for (int draw = 0; draw < 24; ++draw) {
            std::string drawn;
            const dsp::ParamMap params = draw_settings(row, random, drawn);
            const auto at_default = dsp::tail_seconds(row.id, params, kRate);
            for (const double tempo : kTempos) {
                EXPECT_EQ(dsp::tail_seconds(row.id, params, kRate, tempo), at_default)
                    << row.id << " at " << tempo << " BPM changes its tail but is not flagged: " << drawn;
            }
        }
    }
}

}  // namespace
