// The pitch corrector measured on rendered audio: what it passes untouched, where it moves a sung note, how the
// settings change that, its latency and meters, and that the host's block size changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/records.h"
#include "dsp/tap/fx_tap.h"
#include "dsp/tune/tune.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "voice_signals.h"

namespace {

using dsp::tune::Tune;
using korvane_test::cents;
using korvane_test::fundamental;

constexpr double kRate = 48000.0;
constexpr double kA3 = 220.0;

struct Timed {
    std::size_t frame;
    dsp::MidiEvent event;
};

std::unique_ptr<Tune> tuner(const dsp::ParamMap& edits = {}, float rate = float(kRate)) {
    auto t = std::make_unique<Tune>();
    t->prepare(1024, rate);
    dsp::ParamMap params = dsp::default_params(dsp::records::tune());
    params["_pkey"] = -1.0;  // what the runtime adds
    params["_pscale"] = 2.0;
    for (const auto& [k, v] : edits) params[k] = v;
    t->set_params(params);
    return t;
}

// Plays a mono signal on both channels in blocks of `block` frames; returns the left output.
std::vector<float> play(Tune& t, const std::vector<float>& in, std::size_t block = 256,
                        const std::vector<Timed>& events = {}) {
    std::vector<float> l = in, r = in;
    std::vector<dsp::MidiEvent> mine;
    for (std::size_t at = 0; at < in.size(); at += block) {
        const std::size_t n = std::min(block, in.size() - at);
        mine.clear();
        for (const Timed& e : events) {
            if (e.frame >= at && e.frame < at + n) mine.push_back(e.event.with_offset(std::uint32_t(e.frame - at)));
        }
        dsp::ProcessCtx ctx;
        ctx.events = mine;
        ctx.sample_rate = float(kRate);
        t.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), ctx);
    }
    EXPECT_EQ(l, r);
    return l;
}

// The pitch of every 20 ms stretch from `from` seconds to `to`, in cents from reference.
std::vector<double> pitch_cents(const std::vector<float>& x, double from, double to, double reference,
                                double stretch = 0.02) {
    std::vector<double> out;
    for (double t = from; t + stretch <= to + 1e-9; t += stretch) {
        const auto a = std::size_t(t * kRate), n = std::size_t(stretch * kRate);
        const double hz = fundamental(std::span(x).subspan(a, n), kRate, reference / 1.4, reference * 1.4);
        EXPECT_GT(hz, 0.0) << "stretch at " << t << " s";
        out.push_back(cents(hz, reference));
    }
    return out;
}

double worst(const std::vector<double>& v) {
    double m = 0.0;
    for (double c : v) m = std::max(m, std::abs(c));
    return m;
}

TEST(TuneProcessor, NoShiftGivesTheInputBackDelayedByTheLatency) {
    // A gliding vowel with vibrato keeps the grain engine busy; with nothing to shift its grains are laid in sync
    // and their windows sum to one.
    const std::vector<float> in = korvane_test::vowel(kRate, 1.5, [](double t) {
        return 200.0 * std::exp2((t * 3.0 + 0.3 * std::sin(2 * M_PI * 5.5 * t)) / 12.0);
    });
    for (double mode : {0.0, 1.0}) {
        auto t = tuner({{"mode", mode}, {"amount", 0.0}});
        const std::size_t lat = t->latency();
        EXPECT_EQ(lat, mode > 0.5 ? 768u : 0u);
        bool ran = false;
        std::vector<float> l = in, r = in;
        for (std::size_t at = 0; at < in.size(); at += 128) {
            t->process(std::span(l).subspan(at, std::min<std::size_t>(128, in.size() - at)),
                       std::span(r).subspan(at, std::min<std::size_t>(128, in.size() - at)), {});
            ran = ran || t->running();
        }
        EXPECT_TRUE(ran) << mode;
        float err = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) err = std::max(err, std::abs(l[i] - (i < lat ? 0.0f : in[i - lat])));
        EXPECT_LT(err, 1e-4f) << "mode " << mode;
    }
}

TEST(TuneProcessor, NoiseAndSilencePassDry) {
    for (double mode : {0.0, 1.0}) {
        auto t = tuner({{"mode", mode}, {"output_db", -6.0}});
        std::vector<float> in(24000, 0.0f);
        const std::vector<float> n = korvane_test::noise(24000, 0.3f, 3);
        in.insert(in.end(), n.begin(), n.end());
        const std::vector<float> out = play(*t, in);
        const std::size_t lat = t->latency();
        const float g = std::pow(10.0f, -6.0f / 20.0f);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out[i], (i < lat ? 0.0f : in[i - lat]) * g, 1e-6f) << i;
        }
    }
}

TEST(TuneProcessor, ASharpNoteIsMovedToTheScaleAtTheSpeedSet) {
    // A3 sung 40 cents sharp, C major: within 5 cents of 220 Hz 100 ms after the voice is found.
    const std::vector<float> in = korvane_test::steady_vowel(kRate, 1.2, kA3, 40.0);
    for (double mode : {0.0, 1.0}) {
        auto t = tuner({{"mode", mode}, {"speed_ms", 20.0}, {"follow_project", 0.0}});
        const std::vector<float> out = play(*t, in);
        const double lat = double(t->latency()) / kRate;
        EXPECT_LT(worst(pitch_cents(out, 0.15 + lat, 1.1 + lat, kA3)), 5.0) << "mode " << mode;
        // The input really was off.
        EXPECT_NEAR(pitch_cents(in, 0.2, 1.0, kA3).front(), 40.0, 2.0);
        EXPECT_NEAR(t->sung_note(), 57.4f, 0.05f);
        EXPECT_EQ(t->target_note(), 57.0f);
    }
}

TEST(TuneProcessor, WhatIsLeftAsSung) {
    struct Case {
        const char* why;
        dsp::ParamMap edits;
    };
    const Case cases[] = {
        {"inside the tolerance", {{"tolerance", 50.0}}},
        {"below the range", {{"range_low", 60.0}}},
        {"above the range", {{"range_high", 55.0}}},
        {"a bypassed note of the custom scale", {{"scale", 13.0}, {"note_a", 2.0}, {"follow_project", 0.0}}},
        {"amount 0", {{"amount", 0.0}}},
        {"mix 0", {{"mix", 0.0}}},
    };
    const std::vector<float> in = korvane_test::steady_vowel(kRate, 1.0, kA3, 40.0);
    for (const Case& c : cases) {
        auto t = tuner(c.edits);
        const std::vector<float> out = play(*t, in);
        for (double p : pitch_cents(out, 0.15, 0.9, kA3)) EXPECT_NEAR(p, 40.0, 2.0) << c.why;
    }
}

TEST(TuneProcessor, TheToleranceLatchesUntilTheNoteDriftsFurther) {
    // 30 cents sharp with tolerance 40 passes; correction only starts again beyond 0.63 semitone.
    auto t = tuner({{"tolerance", 40.0}});
    const std::vector<float> out = play(*t, korvane_test::steady_vowel(kRate, 0.8, kA3, 30.0));
    for (double p : pitch_cents(out, 0.15, 0.7, kA3)) EXPECT_NEAR(p, 30.0, 2.0);
}

TEST(TuneProcessor, HardTuneRemovesTheSingersVibrato) {
    const std::vector<float> in = korvane_test::vowel(kRate, 1.2, [](double t) {
        return kA3 * std::exp2(0.4 * std::sin(2 * M_PI * 5.5 * t) / 12.0);
    });
    EXPECT_GT(worst(pitch_cents(in, 0.2, 1.0, kA3, 0.015)), 30.0);
    auto hard = tuner({{"hard_tune", 1.0}, {"speed_ms", 200.0}, {"vibrato", 1.0}});
    EXPECT_LT(worst(pitch_cents(play(*hard, in), 0.2, 1.0, kA3, 0.015)), 6.0);
    // The knobs alone keep it: speed 20 with the vibrato kept follows the singer.
    auto kept = tuner({{"speed_ms", 20.0}, {"vibrato", 1.0}});
    EXPECT_GT(worst(pitch_cents(play(*kept, in), 0.4, 1.0, kA3, 0.015)), 20.0);
}

TEST(TuneProcessor, HeldMidiNotesAreTheOnlyTargets) {
    // E (64) held, A3 sung: the nearest E is E3.
    const std::vector<float> in = korvane_test::steady_vowel(kRate, 1.0, kA3);
    auto t = tuner({{"midi_target", 1.0}});
    const std::vector<Timed> events = {{0, dsp::MidiEvent::make(0, 0x90, 64, 100)}};
    const std::vector<float> out = play(*t, in, 256, events);
    const double e3 = 440.0 * std::exp2((52 - 69) / 12.0);
    for (double p : pitch_cents(out, 0.2, 0.9, e3)) EXPECT_NEAR(p, 0.0, 5.0);
    EXPECT_EQ(t->target_note(), 52.0f);
    EXPECT_EQ(t->tap()->meter(dsp::tune::kMeterHeld), float(1 << 4));

    // Released (note-on with velocity 0): the scale applies again and the A stays.
    auto u = tuner({{"midi_target", 1.0}});
    const std::vector<Timed> on_off = {{0, dsp::MidiEvent::make(0, 0x90, 64, 100)},
                                       {0, dsp::MidiEvent::make(0, 0x90, 64, 0)}};
    const std::vector<float> same = play(*u, in, 256, on_off);
    for (double p : pitch_cents(same, 0.2, 0.9, kA3)) EXPECT_NEAR(p, 0.0, 3.0);
    EXPECT_EQ(u->tap()->meter(dsp::tune::kMeterHeld), 0.0f);
}

TEST(TuneProcessor, AllNotesOffClearsTheHeldNotes) {
    auto t = tuner({{"midi_target", 1.0}});
    std::vector<float> l(256), r(256);
    const dsp::MidiEvent on[] = {dsp::MidiEvent::make(0, 0x91, 60, 90), dsp::MidiEvent::make(0, 0x92, 67, 90),
                                 dsp::MidiEvent::make(0, 0x90, 72, 90)};
    dsp::ProcessCtx ctx;
    ctx.events = on;
    t->process(l, r, ctx);
    EXPECT_EQ(t->tap()->meter(dsp::tune::kMeterHeld), float(1 << 0 | 1 << 7));
    const dsp::MidiEvent off[] = {dsp::MidiEvent::make(0, 0x83, 60, 0)};
    ctx.events = off;
    t->process(l, r, ctx);
    EXPECT_EQ(t->tap()->meter(dsp::tune::kMeterHeld), float(1 << 0 | 1 << 7));  // 72 still holds C
    const dsp::MidiEvent cc[] = {dsp::MidiEvent::make(0, 0xB5, 123, 0)};
    ctx.events = cc;
    t->process(l, r, ctx);
    EXPECT_EQ(t->tap()->meter(dsp::tune::kMeterHeld), 0.0f);
    t->reset();
}

// A reset forgets the held MIDI notes as a new instance has none: the host sends no note-off for what it held
// before it, so a target kept across it would hold for ever.
TEST(TuneProcessor, AResetForgetsTheHeldMidiNotes) {
    const std::vector<float> in = korvane_test::steady_vowel(kRate, 1.0, kA3);
    const dsp::ParamMap edits = {{"midi_target", 1.0}};
    auto held = tuner(edits), fresh = tuner(edits);
    const std::vector<Timed> on = {{0, dsp::MidiEvent::make(0, 0x90, 64, 100)}};
    play(*held, std::vector<float>(in.begin(), in.begin() + 24576), 256, on);
    ASSERT_EQ(held->target_note(), 52.0f);
    held->reset();
    fresh->reset();
    const std::vector<float> after = play(*held, in), alone = play(*fresh, in);
    float largest = 0.0f;
    for (std::size_t i = 0; i < after.size(); ++i) largest = std::max(largest, std::abs(after[i] - alone[i]));
    EXPECT_LE(largest, 1e-5f);
    EXPECT_EQ(held->target_note(), 57.0f);  // the scale's A, as sung
    EXPECT_EQ(held->tap()->meter(dsp::tune::kMeterHeld), 0.0f);
}

TEST(TuneProcessor, TransposeMovesThePitchAndKeepsTheFormants) {
    // One strong formant at 1320 Hz: the sixth harmonic of A3. An octave up it must be the third harmonic that
    // is loudest, not the sixth (where a tape sped up would put it).
    const std::vector<korvane_test::Formant> one = {{1320, 160, 1.0}};
    const std::vector<float> in = korvane_test::vowel(kRate, 1.0, [](double) { return kA3; }, one);
    auto t = tuner({{"transpose", 12.0}});
    const std::vector<float> out = play(*t, in);
    for (double p : pitch_cents(out, 0.2, 0.9, 2 * kA3)) EXPECT_NEAR(p, 0.0, 5.0);
    const std::span<const float> steady = std::span(out).subspan(std::size_t(0.2 * kRate), std::size_t(0.6 * kRate));
    std::vector<double> harmonics;
    for (int k = 1; k <= 8; ++k) harmonics.push_back(korvane_test::amplitude_at(steady, 440.0 * k, kRate));
    const auto loudest = std::max_element(harmonics.begin(), harmonics.end()) - harmonics.begin();
    EXPECT_EQ(loudest, 2) << "harmonic " << loudest + 1;
    // And with formant_follow the formant moves up with the pitch.
    auto tape = tuner({{"transpose", 12.0}, {"formant_follow", 1.0}});
    const std::vector<float> moved = play(*tape, in);
    const std::span<const float> s2 = std::span(moved).subspan(std::size_t(0.2 * kRate), std::size_t(0.6 * kRate));
    EXPECT_GT(korvane_test::amplitude_at(s2, 2640.0, kRate), 2.0 * korvane_test::amplitude_at(s2, 1320.0, kRate));
}

TEST(TuneProcessor, TheOutputDoesNotDependOnTheHostBlockSize) {
    const std::vector<float> in = korvane_test::vowel(kRate, 1.0, [](double t) {
        return (t < 0.5 ? 230.0 : 300.0) * std::exp2(0.3 * std::sin(2 * M_PI * 5.0 * t) / 12.0);
    });
    for (double mode : {0.0, 1.0}) {
        const dsp::ParamMap edits = {{"mode", mode}, {"vib_depth", 30.0}, {"midi_target", 1.0}};
        // MIDI is read per block: the events sit where every block size starts a block.
        const std::vector<Timed> events = {{10240, dsp::MidiEvent::make(0, 0x90, 62, 100)},
                                           {30720, dsp::MidiEvent::make(0, 0x80, 62, 0)}};
        auto a = tuner(edits), b = tuner(edits), c = tuner(edits);
        const std::vector<float> one = play(*a, in, 1, events);
        EXPECT_EQ(one, play(*b, in, 64, events)) << mode;
        EXPECT_EQ(one, play(*c, in, 1024, events)) << mode;
    }
}

TEST(TuneProcessor, LatencyFollowsModeAndVoiceRange) {
    struct Case {
        double mode, voice;
        float rate;
        std::size_t latency;
    };
    const Case cases[] = {
        {0, 1, 48000, 0},     {1, 0, 48000, 960},  {1, 1, 48000, 768},  {1, 2, 48000, 480},
        {1, 3, 48000, 960},   {1, 1, 44100, 706},  {1, 2, 96000, 960},  {0.4, 3, 96000, 0},
    };
    for (const Case& c : cases) {
        auto t = tuner({{"mode", c.mode}, {"voice", c.voice}}, c.rate);
        EXPECT_EQ(t->latency(), c.latency) << c.mode << " " << c.voice << " " << c.rate;
        EXPECT_EQ(t->tap()->meter(dsp::tune::kMeterLatency), float(c.latency));
    }
}

TEST(TuneProcessor, MetersShowTheSungAndTargetNotes) {
    auto t = tuner();
    std::vector<float> in = korvane_test::steady_vowel(kRate, 1.0, kA3, 40.0);
    in.resize(in.size() / 2);  // stops mid-note
    play(*t, in);
    const auto tap = t->tap();
    EXPECT_NEAR(tap->meter(dsp::tune::kMeterSung), 57.4f, 0.05f);
    EXPECT_EQ(tap->meter(dsp::tune::kMeterTarget), 57.0f);
    EXPECT_NEAR(tap->meter(dsp::tune::kMeterCents), 40.0f, 5.0f);
    EXPECT_EQ(tap->meter(dsp::tune::kMeterShown), 1.0f);
    EXPECT_NEAR(tap->meter(dsp::tune::kMeterApplied), -40.0f, 2.0f);
    EXPECT_NEAR(tap->meter(dsp::tune::kMeterOutput), 57.0f, 0.05f);
    EXPECT_GT(tap->meter(dsp::tune::kMeterClarity), 0.9f);
    EXPECT_GT(tap->meter(dsp::tune::kMeterPeak), 0.3f);
}

}  // namespace
