// The rack's delay, hall, shimmer and resonator: echo times and their stereo path, ducking, the shimmer's
// decay, freeze, halo direction and silence from zeros, the resonator's tuning and its clamp at the line length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/nimb/fx/delay.h"
#include "dsp/nimb/fx/hall.h"
#include "dsp/nimb/fx/resonator.h"
#include "dsp/nimb/fx/shimmer.h"
#include "rack_support.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"
#include "time_fx_support.h"

namespace {

using namespace rack_test;

constexpr float kRate = 48000.0f;

// Index of the largest magnitude in [from, to).
std::size_t loudest(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::abs(x[i]) > std::abs(x[best])) best = i;
    return best;
}

// time_ms, sync, feedback, ping_pong, low_cut, high_cut, mix, diffusion, duck
using DelayValues = std::array<float, 9>;

Stereo delay(const DelayValues& v, Stereo io, double tempo = 120.0) {
    dsp::nimb::fx::Delay d;
    d.prepare(kRate);
    d.reset();
    Transport t;
    t.tempo = tempo;
    run(d, v, io, t);
    return io;
}

TEST(RackDelay, SyncedAndFreeTimes) {
    struct Case {
        float time_ms, sync;
        double tempo;
        std::size_t expect;
    };
    const Case cases[] = {
        {300.0f, 7.0f, 120.0, 24000},   // 1/4 at 120 bpm: 0.5 s
        {300.0f, 10.0f, 120.0, 12000},  // 1/8
        {300.0f, 7.0f, 10.0, 144000 / 1},  // below 20 bpm counts as 20: 3 s
        {250.0f, 0.0f, 120.0, 12000},   // free
    };
    for (const Case& c : cases) {
        Stereo io{std::vector<float>(c.expect + 2000, 0.0f), std::vector<float>(c.expect + 2000, 0.0f)};
        io.left[0] = io.right[0] = 1.0f;
        const Stereo out = delay({c.time_ms, c.sync, 0.0f, 0.0f, 10.0f, 20000.0f, 1.0f, 0.0f, 0.0f}, io, c.tempo);
        EXPECT_EQ(loudest(out.left, 1, out.left.size()), c.expect) << c.sync << " at " << c.tempo;
        EXPECT_NEAR(out.left[c.expect], 1.0f, 1e-3f);
    }
}

TEST(RackDelay, PingPongAlternatesAndMonoEntersTheLeftLine) {
    const std::size_t d = 4800;  // 100 ms
    Stereo io{std::vector<float>(4 * d + 100, 0.0f), std::vector<float>(4 * d + 100, 0.0f)};
    io.left[0] = 1.0f;
    const Stereo out = delay({100.0f, 0.0f, 0.8f, 1.0f, 10.0f, 20000.0f, 1.0f, 0.0f, 0.0f}, io);
    struct Echo {
        std::size_t at;
        bool left;
    };
    for (const Echo e : {Echo{d, true}, Echo{2 * d, false}, Echo{3 * d, true}, Echo{4 * d, false}}) {
        const float here = std::abs((e.left ? out.left : out.right)[e.at]);
        const float other = std::abs((e.left ? out.right : out.left)[e.at]);
        EXPECT_GT(here, 0.05f) << e.at;
        EXPECT_LT(other, 1e-3f) << e.at;
    }
    // The first echo carries half the mono sum: the left impulse enters as 0.5.
    EXPECT_NEAR(out.left[d], 0.5f, 1e-3f);
}

TEST(RackDelay, DuckSilencesRepeatsWhileTheInputPlays) {
    const std::size_t n = 48000;
    Stereo io = mono(sine(n, 300.0f, 0.5f));
    for (std::size_t i = 14400; i < n; ++i) io.left[i] = io.right[i] = 0.0f;  // 0.3 s of tone, then silence
    const DelayValues v = {100.0f, 0.0f, 0.6f, 0.0f, 10.0f, 20000.0f, 1.0f, 0.0f, 1.0f};
    const Stereo out = delay(v, io);
    EXPECT_LT(rms(std::span(out.left).subspan(7200, 7200)), 0.002) << "repeats silent under the input";
    // After the input stops the envelope falls with its 250 ms release and the repeats come back.
    EXPECT_GT(rms(std::span(out.left).subspan(14400 + 9600, 4800)), 0.01);
    DelayValues plain = v;
    plain[8] = 0.0f;
    const Stereo undimmed = delay(plain, io);
    EXPECT_GT(rms(std::span(undimmed.left).subspan(7200, 7200)), 0.1);
}

TEST(RackDelay, TimeChangesGlideAndTheLineLimitsTheLongestSync) {
    // 4/1 at 20 bpm asks for 48 s; the line holds 4.1 s (L - 4 samples), so the echo lands there.
    Stereo io{std::vector<float>(270000, 0.0f), std::vector<float>(270000, 0.0f)};
    io.left[0] = 1.0f;
    const Stereo out = delay({0.0f, 1.0f, 0.0f, 0.0f, 10.0f, 20000.0f, 1.0f, 0.0f, 0.0f}, io, 20.0);
    EXPECT_EQ(loudest(out.left, 1, out.left.size()), 262144u - 4u);
}

// decay_s, size, damping, shimmer, pitch, mod, freeze, predelay_ms, low_cut, mix
using ShimmerValues = std::array<float, 10>;

TEST(RackShimmer, FreezeHoldsTheTailAndShutsTheInputOut) {
    const std::size_t n = 96000;
    ShimmerValues v = {1.0f, 0.8f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 20.0f, 100.0f, 1.0f};
    auto render = [&](bool freeze, float later_input) {
        dsp::nimb::fx::Shimmer s;
        s.prepare(kRate);
        Stereo io = mono(sine(n, 440.0f, 0.3f));
        // Silence from the freeze on; new sound (or not) from 50 ms after it, when the freeze is complete.
        for (std::size_t i = 9600; i < n; ++i) io.left[i] = io.right[i] = i < 12000 ? 0.0f : later_input * io.left[i];
        Stereo head{std::vector<float>(io.left.begin(), io.left.begin() + 9600),
                    std::vector<float>(io.right.begin(), io.right.begin() + 9600)};
        run(s, v, head, {});
        ShimmerValues w = v;
        w[6] = freeze ? 1.0f : 0.0f;
        Stereo tail{std::vector<float>(io.left.begin() + 9600, io.left.end()),
                    std::vector<float>(io.right.begin() + 9600, io.right.end())};
        run(s, w, tail, {});
        std::array<float, 8> m{};
        s.meters(m);
        EXPECT_EQ(m[1], freeze ? 1.0f : 0.0f) << "freeze meter";
        return tail.left;
    };
    const std::vector<float> frozen = render(true, 0.0f);
    const std::vector<float> frozen_fed = render(true, 1.0f);
    const std::vector<float> free = render(false, 0.0f);
    // 50 ms after freezing no input enters: what plays afterwards is the same with or without new sound.
    for (std::size_t i = 4800; i < frozen.size(); i += 97) ASSERT_FLOAT_EQ(frozen[i], frozen_fed[i]) << i;
    const double early = rms(std::span(frozen).subspan(9600, 9600));
    const double late = rms(std::span(frozen).subspan(76800, 9600));
    EXPECT_GT(early, 0.01);
    // Lossless but for the interpolation of the fractional line reads.
    EXPECT_NEAR(db(late), db(early), 3.0) << "the frozen tail holds";
    EXPECT_LT(db(rms(std::span(free).subspan(76800, 9600))), db(early) - 40.0) << "unfrozen, a 1 s decay";
}

// A halo that barely holds the network's lowest mode (amount 0.44, decay 0.5 s: its loop gain at 0 Hz is 1.023)
// keeps a level in the lines for ever, which the low cut hides: a steady level passes neither the cut nor, both
// taps reading the same level, the crossfade. Only its changes are heard, and they are slow: after a second of
// sound (noise, a full-scale DC step, 20-60 Hz sines, an impulse, a 1e-6 DC step), the output passed -90 dBFS
// last at 0.7-1.5 s, stayed below -100 dBFS from 3 s on, and the slow rise to the clip's level peaked at -112
// dBFS (73 s after noise, 135 s after the 1e-6 step; watched for 1500 s). So the tail is finite, and what plays
// after it stays below -90 dBFS: through the rise after noise, and through the fall from a full drive.
TEST(RackShimmer, AHaloThatBarelyHoldsItsLevelFallsSilentWithinItsTail) {
    constexpr float kRate96 = 96000.0f;
    const ShimmerValues v = {0.5f, 0.8f, 0.3f, 0.44f, 0.0f, 0.3f, 0.0f, 20.0f, 180.0f, 1.0f};
    const double tail = dsp::nimb::fx::Shimmer::tail_seconds(v, kRate96);
    ASSERT_TRUE(std::isfinite(tail));
    const std::size_t second = std::size_t(kRate96), heard_to = second + std::size_t(std::ceil(tail * kRate96));
    struct Case {
        const char* input;
        std::vector<float> sound;
        std::size_t seconds;  // of silence after it
    };
    std::vector<float> dc(second, 1.0f), low(second);
    for (std::size_t i = 0; i < second; ++i) low[i] = float(std::sin(2.0 * M_PI * 20.0 * double(i) / kRate96));
    const Case cases[] = {{"noise", korvane_test::noise(second, 1.0f, 5), 90}, {"DC", dc, 20}, {"20 Hz", low, 20}};
    for (const Case& c : cases) {
        dsp::nimb::fx::Shimmer s;
        s.prepare(kRate96);
        Transport t;
        t.rate = kRate96;
        double rang = 0.0, after = 0.0;
        // A second of sound, then silence in one-second runs.
        for (std::size_t at = 0; at <= c.seconds * second; at += second) {
            Stereo io = at == 0 ? mono(c.sound) : mono(std::vector<float>(second, 0.0f));
            run(s, v, io, t);
            for (std::size_t i = 0; i < second; ++i) {
                const double level = std::max(std::abs(io.left[i]), std::abs(io.right[i]));
                if (at + i >= second && level >= korvane_test::db_to_lin(-90.0)) rang = double(at + i - second) / kRate96;
                if (at + i >= heard_to) after = std::max(after, level);
            }
        }
        EXPECT_GT(rang, 0.5) << c.input;
        EXPECT_LT(db(after), -90.0) << c.input << ": after a tail of " << tail << " s; it rang for " << rang << " s";
    }
}

// The undamped tail without the halo dies in decay_s, read in the 500 Hz and 2 kHz octaves, with the lines
// still and moving. (Damping shortens the upper octaves on purpose; the halo feeds the tail back.) Linear reads
// between samples lost enough per pass to make a 6 s tail read 5.4 s at 2 kHz.
TEST(RackShimmer, DecaysInItsTime) {
    struct Case {
        float decay_s, mod, band;
    };
    const Case cases[] = {{2.0f, 0.0f, 500.0f}, {2.0f, 0.0f, 2000.0f}, {6.0f, 0.0f, 500.0f},
                          {6.0f, 0.0f, 2000.0f}, {2.0f, 0.3f, 500.0f}, {6.0f, 0.3f, 500.0f}};
    for (const Case& c : cases) {
        dsp::nimb::fx::Shimmer s;
        s.prepare(kRate);
        Stereo io = mono(time_fx::impulse(std::size_t(kRate * (c.decay_s + 0.5f))));
        run(s, ShimmerValues{c.decay_s, 0.8f, 0.0f, 0.0f, 0.0f, c.mod, 0.0f, 0.0f, 20.0f, 1.0f}, io, {});
        const double rt = time_fx::rt60_of(time_fx::octave_band(io.left, c.band, kRate), kRate);
        EXPECT_NEAR(rt, c.decay_s, 0.05 * c.decay_s) << "decay_s " << c.decay_s << ", mod " << c.mod << ", " << c.band << " Hz";
    }
}

TEST(RackShimmer, TheHaloRisesForUpwardPitchesAndFallsForTheOctaveDown) {
    struct Case {
        float pitch;
        double halo_hz;
    };
    const Case cases[] = {{0.0f, 1000.0}, {1.0f, 750.0}, {2.0f, 2000.0}, {3.0f, 250.0}};
    for (const Case& c : cases) {
        auto halo = [&](float amount) {
            dsp::nimb::fx::Shimmer s;
            s.prepare(kRate);
            Stereo io = mono(sine(48000, 500.0f, 0.2f));
            // A short decay, so the broadband ring of the tone's onset is gone where the halo is measured.
            run(s, ShimmerValues{0.5f, 0.5f, 0.0f, amount, c.pitch, 0.0f, 0.0f, 0.0f, 20.0f, 1.0f}, io, {});
            return tone_amp(std::span(io.left).subspan(24000), c.halo_hz);
        };
        EXPECT_GT(halo(1.0f), 4.0 * halo(0.0f)) << "pitch " << c.pitch;
    }
}

// Zeros in give exact zeros out, also where the halo makes the network gain at 0 Hz (a level the pitch shift
// leaves where it is) or the freeze holds every line: nothing the lines keep comes from anything but the input.
TEST(RackShimmer, ZerosInGiveZerosOut) {
    const ShimmerValues cases[] = {
        {6.79f, 0.66f, 0.23f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 20.0f, 0.8f},
        {40.0f, 1.0f, 0.0f, 1.0f, 2.0f, 1.0f, 0.0f, 250.0f, 20.0f, 1.0f},
        {0.3f, 0.0f, 1.0f, 0.7f, 3.0f, 0.3f, 1.0f, 0.0f, 1000.0f, 1.0f},
    };
    for (const ShimmerValues& v : cases) {
        dsp::nimb::fx::Shimmer s;
        s.prepare(kRate);
        Stereo io = mono(std::vector<float>(std::size_t(2.0f * kRate), 0.0f));
        run(s, v, io, {});
        const auto at = std::string("halo ") + std::to_string(v[3]) + ", pitch " + std::to_string(v[4]);
        EXPECT_EQ(io.left[loudest(io.left, 0, io.left.size())], 0.0f) << at;
        EXPECT_EQ(io.right[loudest(io.right, 0, io.right.size())], 0.0f) << at;
    }
}

TEST(RackResonator, TunesToTheNoteAndClampsTheLowestString) {
    struct Case {
        float note_hz, tune, chord;
        std::size_t string;
        float expect_period;
    };
    const Case cases[] = {
        {220.0f, 0.0f, 0.0f, 0, 48000.0f / 220.0f},
        {220.0f, 12.0f, 0.0f, 0, 48000.0f / 440.0f},
        {220.0f, 0.0f, 3.0f, 1, 48000.0f / (220.0f * std::exp2(4.0f / 12.0f))},
        {5.0f, 0.0f, 1.0f, 0, 48000.0f / 20.0f},  // the base is held at 20 Hz
        {5.0f, 0.0f, 1.0f, 3, 4092.0f},           // the octave below asks for 10 Hz: held at L - 4
        {8000.0f, 0.0f, 1.0f, 4, 5.0f},           // strings stop at 0.2 x rate
    };
    for (const Case& c : cases) {
        dsp::nimb::fx::Resonator r;
        r.prepare(kRate);
        Stereo io = mono(std::vector<float>(64, 0.0f));
        Transport t;
        t.note_hz = c.note_hz;
        run(r, std::array<float, 5>{c.tune, c.chord, 0.5f, 0.2f, 1.0f}, io, t);
        EXPECT_NEAR(r.period(c.string), c.expect_period, 1e-3f) << c.note_hz << " chord " << c.chord;
    }
}

TEST(RackResonator, RingsAtTheNote) {
    dsp::nimb::fx::Resonator r;
    r.prepare(kRate);
    Stereo io = mono(std::vector<float>(24000, 0.0f));
    io.left[0] = io.right[0] = 1.0f;
    Transport t;
    t.note_hz = 300.0f;
    run(r, std::array<float, 5>{0.0f, 0.0f, 0.6f, 0.0f, 1.0f}, io, t);
    const std::span<const float> ring(io.left.data() + 2400, 9600);
    EXPECT_GT(tone_amp(ring, 300.0), 10.0 * tone_amp(ring, 420.0));
    EXPECT_GT(tone_amp(ring, 600.0), 10.0 * tone_amp(ring, 420.0));
}

TEST(RackResonator, StringsRingInTune) {
    // The ring's fundamental, from how its phase against the nominal note moves between two stretches half a
    // second apart: within half a cent at every damping (the damping filter in the loop used to pull the strings
    // 1.4 to 2.7 cents flat).
    struct Case {
        float note_hz, damping;
    };
    const Case cases[] = {{220.0f, 0.2f}, {220.0f, 0.8f}, {110.0f, 0.5f}, {440.0f, 0.2f}, {880.0f, 0.6f}};
    for (const Case& c : cases) {
        dsp::nimb::fx::Resonator r;
        r.prepare(kRate);
        Stereo io = mono(std::vector<float>(48000, 0.0f));
        io.left[0] = io.right[0] = 1.0f;
        Transport t;
        t.note_hz = c.note_hz;
        run(r, std::array<float, 5>{0.0f, 0.0f, 0.8f, c.damping, 1.0f}, io, t);
        const auto early = korvane_test::fit_sine(io.left, c.note_hz, kRate, 9600, 19200);
        const auto late = korvane_test::fit_sine(io.left, c.note_hz, kRate, 33600, 43200);
        double turn = late.phase - early.phase;
        while (turn > M_PI) turn -= 2.0 * M_PI;
        while (turn < -M_PI) turn += 2.0 * M_PI;
        const double hz = c.note_hz + turn / (2.0 * M_PI) * kRate / 24000.0;
        const double cents = 1200.0 * std::log2(hz / c.note_hz);
        RecordProperty(std::string("cents_") + std::to_string(int(c.note_hz)) + "_" + std::to_string(c.damping),
                       std::to_string(cents));
        EXPECT_NEAR(cents, 0.0, 0.5) << c.note_hz << " Hz, damping " << c.damping;
    }
}

TEST(RackHall, MixBlendsTheConfiguredReverb) {
    dsp::nimb::fx::Hall h;
    h.prepare(kRate);
    h.reset();
    std::array<float, 6> v = {0.8f, 0.3f, 10.0f, 100.0f, 1.0f, 0.0f};
    h.configure(v);
    Stereo io{std::vector<float>(9600, 0.0f), std::vector<float>(9600, 0.0f)};
    io.left[0] = io.right[0] = 1.0f;
    Stereo dry = io;
    run(h, v, dry, {});
    EXPECT_EQ(dry.left, io.left) << "mix 0 leaves the dry signal";
    h.reset();
    v[5] = 1.0f;
    korvane_test::AllocScope allocs;
    h.configure(v);  // the same room: nothing to rebuild
    run(h, v, io, {});
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(io.left[0], 0.0f) << "fully wet: the dry impulse is gone";
    EXPECT_GT(rms(std::span(io.left).subspan(960)), 1e-4);
}

}  // namespace
