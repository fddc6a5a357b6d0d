// The limiter measured through its output: the look-ahead delay and its reported latency, the ceiling, the
// reduction and the loudness / true-peak meter slots.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/builtin/levels.h"
#include "dsp/builtin/limiter.h"
#include "support/alloc_count.h"
#include "dsp/registry.h"

namespace {

using dsp::builtin::Limiter;

// prepare comes first because it fixes the sample rate, which the latency depends on; the
// parameters are then set on the prepared instance.
Limiter prepared(const dsp::ParamMap& params, float rate = 48000.0f) {
    Limiter l;
    l.prepare(1024, rate);
    l.set_params(params);
    return l;
}

std::vector<float> sine(std::size_t n, float hz, float amp, float rate = 48000.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * float(M_PI) * hz * float(i) / rate);
    return v;
}

// Runs x through in blocks of `block` samples; answers the left output.
std::vector<float> run(Limiter& lim, std::vector<float> x, std::size_t block = 512) {
    // Both channels carry the same signal, so the left output alone is enough to judge by. x is a
    // copy that process overwrites in place, which leaves the caller's input intact for
    // comparison.
    std::vector<float> r = x;
    for (std::size_t at = 0; at < x.size(); at += block) {
        // The last block is cut to what is left: 10000 samples in blocks of 333 make 30 full
        // blocks and one of 10.
        const std::size_t n = std::min(block, x.size() - at);
        lim.process(std::span(x).subspan(at, n), std::span(r).subspan(at, n), {});
    }
    return x;
}

float ceiling_of(double db) { return std::pow(10.0f, float(db) / 20.0f); }

TEST(Limiter, LatencyIsFiveMillisecondsOfSamples) {
    struct Case {
        float rate;
        std::size_t latency;
    };
    // Five milliseconds are cut down to whole samples, not rounded: 44100 Hz gives 220.5 and
    // reports 220, 22050 Hz gives 110.25 and reports 110, and 100 Hz gives 0.5 and reports 0.
    for (const Case& k : {Case{48000.0f, 240}, Case{44100.0f, 220}, Case{96000.0f, 480}, Case{22050.0f, 110},
                          Case{100.0f, 0}}) {
        Limiter lim = prepared({}, k.rate);
        EXPECT_EQ(lim.latency(), k.latency) << k.rate;
    }
    // An instance that was never prepared already reports the 48 kHz figure.
    EXPECT_EQ(Limiter().latency(), 240u);
}

TEST(Limiter, QuietSignalComesOutDelayedAndUnchanged) {
    for (float rate : {48000.0f, 44100.0f}) {
        Limiter lim = prepared({}, rate);
        const std::size_t la = lim.latency();
        const std::vector<float> in = sine(10000, 997.0f, 0.8f, rate);  // below the -1 dB ceiling
        // 333 is no multiple of the latency, so the delay has to carry over block borders at
        // changing positions. The exact comparison below also demands a gain of exactly 1.
        const std::vector<float> out = run(lim, in, 333);
        for (std::size_t i = 0; i < la; ++i) ASSERT_EQ(out[i], 0.0f) << i;
        for (std::size_t i = la; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - la]) << rate << " Hz, " << i;
    }
}

TEST(Limiter, BelowTwoHundredHertzItPassesThrough) {
    // 150 Hz times 5 ms is 0.75 samples, so there is no look-ahead at all. The 24 dB of input gain
    // must then have no effect either.
    Limiter lim = prepared({{"gain_db", 24.0}}, 150.0f);
    const std::vector<float> in = sine(300, 10.0f, 1.0f, 150.0f);
    EXPECT_EQ(run(lim, in), in);
}

TEST(Limiter, SpikeIsCaughtAheadAndLeavesAtTheCeiling) {
    Limiter lim = prepared({});
    const float ceiling = ceiling_of(-1.0);
    std::vector<float> in(2000, 0.25f);
    in[1000] = 1.0f;
    const std::vector<float> out = run(lim, in);
    // The smoothed gain is still slightly above the ceiling when the spike leaves the delay, so
    // the exact match depends on the final clamp to the ceiling.
    EXPECT_EQ(std::abs(out[1000 + 240]), ceiling);
    // The look-ahead samples before it are already turned down by the spike's required gain.
    for (std::size_t i = 1000; i < 1240; ++i) ASSERT_NEAR(out[i], 0.25f * ceiling, 1e-6f) << i;
    // The spike enters the look-ahead at 1000, so one sample earlier nothing may be turned down
    // yet.
    EXPECT_EQ(out[999], 0.25f);
    // Afterwards the gain recovers towards 1 with the release.
    EXPECT_GT(out[1999], out[1300]);
    // Only 759 samples, about 16 ms, have passed since the spike left, so the recovery must still
    // be under way.
    EXPECT_LT(out[1999], 0.25f);
}

TEST(Limiter, OutputNeverExceedsTheCeiling) {
    struct Case {
        double gain_db, ceiling_db, release_ms;
    };
    const Case cases[] = {{24.0, -1.0, 120.0}, {12.0, -12.0, 10.0}, {0.0, 0.0, 1000.0}, {24.0, -6.0, 0.0}};
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<float> in(48000);
    for (float& v : in) v = noise(rng);
    for (const Case& k : cases) {
        Limiter lim = prepared({{"gain_db", k.gain_db}, {"ceiling_db", k.ceiling_db}, {"release_ms", k.release_ms}});
        const std::vector<float> out = run(lim, in, 97);
        const float ceiling = ceiling_of(k.ceiling_db);
        float peak = 0;
        for (float v : out) peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, ceiling) << k.gain_db << " into " << k.ceiling_db;
        // The lower bound keeps a limiter that mutes or reduces far too much from passing.
        EXPECT_GT(peak, 0.9f * ceiling) << k.gain_db << " into " << k.ceiling_db;
    }
}

TEST(Limiter, MoreInputGainMeansMoreReductionNotMoreOutput) {
    const float ceiling = ceiling_of(-1.0);
    // Half a cycle at 100 Hz is 240 samples, as long as the look-ahead, so the window always holds
    // a peak and the gain can settle instead of pumping with the wave.
    const std::vector<float> in = sine(96000, 100.0f, ceiling);  // touches the ceiling
    Limiter a = prepared({});
    Limiter b = prepared({{"gain_db", 12.0}});
    const std::vector<float> out_a = run(a, in);
    const std::vector<float> out_b = run(b, in);
    const float red_a = a.tap()->meter(0);
    const float red_b = b.tap()->meter(0);
    EXPECT_NEAR(red_b - red_a, 12.0f, 0.5f);
    float peak_b = 0;
    // The first second is skipped so that the peak is taken from settled output.
    for (std::size_t i = 48000; i < out_b.size(); ++i) peak_b = std::max(peak_b, std::abs(out_b[i]));
    EXPECT_LE(peak_b, ceiling);
    EXPECT_GT(peak_b, 0.97f * ceiling);
}

TEST(Limiter, MetersAfterTheLoudPartEnds) {
    Limiter lim = prepared({{"gain_db", 12.0}});
    run(lim, sine(48000, 1000.0f, 0.8f));
    auto tap = lim.tap();
    const float held = tap->meter(4);
    EXPECT_NEAR(held, -1.0f, 0.3f);  // the output's true peak sits at the ceiling
    // 12 dB lifts the 0.8 sine to about 3.19; bringing that down to 0.891 takes about 11 dB.
    EXPECT_GT(tap->meter(0), 10.0f);
    EXPECT_GT(tap->meter(2), -20.0f);

    // One second of silence: the reduction has recovered, the held peak stays, the other fell 20 dB.
    run(lim, std::vector<float>(48000, 0.0f), 480);
    EXPECT_LT(tap->meter(0), 0.01f);
    EXPECT_EQ(tap->meter(4), held);
    EXPECT_NEAR(tap->meter(1), held - 20.0f, 0.3f);

    // Five more seconds: the loudness windows hold only silence.
    run(lim, std::vector<float>(5 * 48000, 0.0f), 480);
    EXPECT_EQ(tap->meter(2), -120.0f);
    EXPECT_EQ(tap->meter(3), -120.0f);

    lim.reset();
    // No samples go in between the reset and the reading, so the meter shows the cleared state
    // alone.
    lim.process({}, {}, {});
    EXPECT_NEAR(tap->meter(4), -180.0f, 1e-3);  // the held peak cleared (20 log10 of the 1e-9 floor)
}

TEST(Limiter, ResetEmptiesTheDelay) {
    Limiter lim = prepared({});
    // This leaves the delay full of sine samples, which would show up in the first 240 outputs of
    // the next run if the reset kept them.
    run(lim, sine(1000, 440.0f, 0.5f));
    lim.reset();
    EXPECT_EQ(lim.smoothed_gain(), 1.0f);
    const std::vector<float> in = sine(1000, 440.0f, 0.5f);
    const std::vector<float> out = run(lim, in);
    for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[500], in[260]);
}

TEST(Limiter, ZeroLengthBlockChangesNoAudioState) {
    Limiter lim = prepared({});
    std::vector<float> l(200, 0.0f), r(200, 0.0f);
    l[100] = 0.5f;
    lim.process(l, r, {});
    lim.process({}, {}, {});
    // The block was processed in place, so l is cleared to make the delay the only place the 0.5
    // can come from.
    std::fill(l.begin(), l.end(), 0.0f);
    lim.process(l, r, {});
    // The sample at 100 of the first block leaves the delay 240 samples later: at 140 of the second.
    EXPECT_EQ(l[140], 0.5f);
    EXPECT_EQ(l[139], 0.0f);
}

// The limiter as its design states it, step by step: the smallest required gain found by scanning the whole
// look-ahead window every sample. Output samples and trace points (one per period: the largest input peak,
// output peak and reduction in dB) for a stereo input.
struct ScanLimiter {
    // la must stay the first member: the buffers below are sized from it, and members are
    // initialised in declaration order. It must also be above 0, because run writes to win[w]
    // unconditionally.
    std::size_t la;
    float rate, input_gain, ceiling, release;
    // Three rings that share the index w: the delayed left and right samples and the required gain
    // of each. They start as silence that needs no reduction.
    std::vector<float> dl, dr, win;
    std::size_t w = 0;
    float gain = 1.0f;

    ScanLimiter(float r, double gain_db, double ceiling_db, double release_ms)
        : la(std::size_t(r * 0.005f)), rate(r), input_gain(dsp::builtin::db_to_gain(gain_db)),
          ceiling(dsp::builtin::db_to_gain(ceiling_db)), release(dsp::builtin::time_coefficient(release_ms, r)),
          dl(la, 0.0f), dr(la, 0.0f), win(la, 1.0f) {}

    // Works in place and appends to points. The delay and gain live on between calls but the trace
    // accumulators do not, so a signal has to come in one call; a last incomplete period gives no
    // point.
    void run(std::vector<float>& l, std::vector<float>& r, std::vector<float> (&points)[3], std::uint32_t period) {
        const float fall = std::exp(-1.0f / (rate * 0.0012f));
        float acc[3] = {0, 0, 0};
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            const float a = l[i] * input_gain, b = r[i] * input_gain;
            const float p = std::max(std::abs(a), std::abs(b));
            // Both channels share one gain, set by the louder. With a ceiling of 0.5 a peak of 2
            // needs 0.25. Dividing only above the ceiling also keeps silence from dividing by
            // zero.
            win[w] = p > ceiling ? ceiling / p : 1.0f;
            float m = 1.0f;
            for (float v : win) m = std::min(m, v);
            // Moves the gain towards m by the fast coefficient when it must drop and by the
            // release otherwise. The fused form rounds once; separate steps could differ in the
            // last bit and break the exact comparison.
            gain = std::fma(m < gain ? fall : release, gain - m, m);
            // Read before the write below: slot w still holds the sample from la steps ago.
            const float del_l = dl[w], del_r = dr[w];
            dl[w] = a;
            dr[w] = b;
            w = w + 1 == la ? 0 : w + 1;
            // While the smoothed gain is still falling, m is the smaller and applies at once;
            // during recovery the smoothed gain is the smaller and sets the slow return.
            const float g = std::min(m, gain);
            // The sample leaving now had its own required gain overwritten in win during this
            // step, so g may be a little too high for it. The clamp holds the ceiling then.
            l[i] = std::clamp(g * del_l, -ceiling, ceiling);
            r[i] = std::clamp(g * del_r, -ceiling, ceiling);
            const float values[3] = {p, std::max(std::abs(l[i]), std::abs(r[i])),
                                     -20.0f * std::log10(std::max(g, 1e-9f))};
            for (int k = 0; k < 3; ++k) acc[k] = values[k] > acc[k] ? values[k] : acc[k];
            if (++count == period) {
                for (int k = 0; k < 3; ++k) points[k].push_back(acc[k]);
                acc[0] = acc[1] = acc[2] = 0.0f;
                count = 0;
            }
        }
    }
};

// Bursts of changing level (loud hits, quiet gaps, a long loud stretch) so the window's smallest gain comes from
// every position in it, leaves it while others remain, and ties.
std::vector<float> bursts(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    float level = 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 97 == 0) level = std::abs(u(rng)) * 3.0f;
        if (i % 1500 < 30) level = 4.0f;
        x[i] = i % 700 == 0 ? 8.0f : level * u(rng);
        // These 799 samples outlast the longest look-ahead used, 480 at 96 kHz, so whole windows
        // hold nothing but ties. It comes last so that it also replaces the 8.0 spike at 4900.
        if (i % 5000 > 4200) x[i] = 0.9f;  // a run of equal required gains
    }
    return x;
}

TEST(Limiter, RunningMinimumGivesTheOutputAndTracesOfTheFullWindowScan) {
    struct Case {
        float rate;
        double gain_db, ceiling_db, release_ms;
        std::size_t max_block;
    };
    const Case cases[] = {
        {48000.0f, 10.0, -1.0, 120.0, 512}, {44100.0f, 24.0, -6.0, 10.0, 37},  {96000.0f, 0.0, -1.0, 1000.0, 4096},
        {48000.0f, 6.0, -12.0, 50.0, 1},    {22050.0f, 18.0, 0.0, 300.0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, gain " << c.gain_db << " dB, blocks up to " << c.max_block);
        Limiter lim = prepared({{"gain_db", c.gain_db}, {"ceiling_db", c.ceiling_db}, {"release_ms", c.release_ms}},
                               c.rate);
        const std::size_t n = std::size_t(c.rate);
        // Different seeds make the louder channel change from sample to sample, which exercises
        // the shared gain.
        std::vector<float> l = bursts(n, 3), r = bursts(n, 4);
        std::vector<float> want_l = l, want_r = r;
        // 120 trace points per second, rounded: 400 samples at 48 kHz, 368 at 44.1 kHz.
        const std::uint32_t period = std::max<std::uint32_t>(std::uint32_t(std::lround(c.rate / 120.0f)), 1u);
        std::vector<float> want_points[3];
        ScanLimiter(c.rate, c.gain_db, c.ceiling_db, c.release_ms).run(want_l, want_r, want_points, period);

        std::mt19937 rng(11);
        // Random lengths put block borders anywhere in the look-ahead and the trace period, while
        // the reference runs in one piece; the results must not depend on the split.
        std::uniform_int_distribution<std::size_t> len(1, c.max_block);
        for (std::size_t at = 0; at < n;) {
            const std::size_t m = std::min(len(rng), n - at);
            lim.process(std::span(l).subspan(at, m), std::span(r).subspan(at, m), {});
            at += m;
        }
        const auto differs = std::mismatch(l.begin(), l.end(), want_l.begin());
        ASSERT_EQ(differs.first, l.end()) << "first difference at " << (differs.first - l.begin());
        ASSERT_EQ(r, want_r);
        auto tap = lim.tap();
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "trace " << k);
            ASSERT_EQ(tap->ring(k).written(), want_points[k].size());
            // The ring may hold fewer points than were written, so only the newest ones are
            // compared, in order, with the tail of the expected list.
            std::vector<float> got(std::min<std::size_t>(want_points[k].size(), tap->ring(k).size()));
            tap->ring(k).latest(got);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want_points[k].end() - std::ptrdiff_t(got.size())));
        }
    }
}

TEST(Limiter, ProcessSetParamsAndResetAllocateNothing) {
    Limiter lim = prepared({});
    const dsp::ParamMap params = dsp::default_params("limiter");
    std::vector<float> l = sine(1024, 440.0f, 1.0f), r = l;
    // Counting starts here, after the limiter, the parameter map and the buffers have made their
    // own allocations.
    korvane_test::AllocScope scope;
    for (int i = 0; i < 8; ++i) {
        lim.set_params(params);
        lim.process(l, r, {});
        lim.reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
