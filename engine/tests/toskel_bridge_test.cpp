// The sample-rate bridge: its design figures, its whole-sample latency and level by measurement, the model-rate
// work it schedules, its anti-alias filter, state operations and allocation-free processing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "support/alloc_count.h"
#include "toskel/neural/infer/bridge.h"

namespace {

using toskel::neural::infer::Bridge;

struct Design {
    float host;
    std::size_t up_taps, up_ring, down_taps, down_ring;
    std::uint32_t latency;
};

// The design table for a model at 48000 Hz.
const Design kDesigns[] = {
    {22050, 32, 128, 70, 256, 33},  {32000, 32, 128, 48, 128, 33},  {44100, 32, 128, 36, 128, 34},
    {88200, 60, 128, 32, 128, 62},  {96000, 64, 256, 32, 128, 66},  {176400, 118, 256, 32, 128, 122},
    {192000, 128, 512, 32, 128, 132}, {48000.6f, 34, 128, 32, 128, 35},
};

TEST(RateBridge, DesignFigures) {
    for (const Design& d : kDesigns) {
        const Bridge b(d.host, 48000.0f);
        EXPECT_EQ(2 * b.up().kernel.half, d.up_taps) << d.host;
        EXPECT_EQ(b.up().ring.size(), d.up_ring) << d.host;
        EXPECT_EQ(2 * b.down().kernel.half, d.down_taps) << d.host;
        EXPECT_EQ(b.down().ring.size(), d.down_ring) << d.host;
        EXPECT_EQ(b.latency(), d.latency) << d.host;
        // Every phase of both kernels sums to 1, so a constant passes at its level.
        for (const auto* k : {&b.up().kernel, &b.down().kernel}) {
            const std::size_t w = 2 * k->half;
            for (std::size_t p = 0; p <= 256; p += 37) {
                double sum = 0;
                for (std::size_t n = 0; n < w; ++n) sum += k->taps[p * w + n];
                EXPECT_NEAR(sum, 1.0, 1e-6);
            }
        }
    }
    EXPECT_FALSE(Bridge::needed(48000.4f, 48000.0f));
    EXPECT_FALSE(Bridge::needed(47999.6f, 48000.0f));
    EXPECT_TRUE(Bridge::needed(48000.6f, 48000.0f));
    EXPECT_TRUE(Bridge::needed(44100.0f, 48000.0f));
}

// A sine through a bridge with an identity model comes out as the same sine, delayed by exactly the latency,
// at the same level.
TEST(RateBridge, SineKeepsFrequencyAndLevelBehindTheLatency) {
    for (const Design& d : kDesigns) {
        Bridge b(d.host, 48000.0f);
        const double f = 997.0;
        const std::size_t n = std::size_t(d.host * 0.25);
        std::vector<float> in(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            in[i] = float(0.5 * std::sin(2 * std::numbers::pi * f * double(i) / d.host));
        }
        for (std::size_t i = 0; i < n; ++i) out[i] = b.process(in[i], [](float v) { return v; });

        // The integer delay whose alignment fits best.
        const std::size_t from = 2 * d.latency + 400;
        double best_err = 1e9;
        std::uint32_t best = 0;
        for (std::uint32_t c = 0; c < 2 * d.latency + 8; ++c) {
            double err = 0;
            for (std::size_t i = from; i < n; ++i) err = std::max(err, double(std::abs(out[i] - in[i - c])));
            if (err < best_err) {
                best_err = err;
                best = c;
            }
        }
        EXPECT_EQ(best, d.latency) << d.host;
        EXPECT_LT(best_err, 2e-4) << d.host;  // about -68 dB below the sine

        double rin = 0, rout = 0;
        for (std::size_t i = from; i < n; ++i) {
            rin += double(in[i - d.latency]) * in[i - d.latency];
            rout += double(out[i]) * out[i];
        }
        EXPECT_NEAR(10 * std::log10(rout / rin), 0.0, 0.01) << d.host;
    }
}

TEST(RateBridge, ModelWorkPerHostSample) {
    struct Case {
        float host;
        int least, most;
        double mean;
    };
    const Case cases[] = {{44100, 1, 2, 48000.0 / 44100.0}, {96000, 0, 1, 0.5}, {22050, 2, 3, 48000.0 / 22050.0}};
    for (const Case& c : cases) {
        Bridge b(c.host, 48000.0f);
        int calls = 0, least = 99, most = 0;
        long total = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            calls = 0;
            b.process(0.1f, [&](float v) {
                ++calls;
                return v;
            });
            if (i > 200) {
                least = std::min(least, calls);
                most = std::max(most, calls);
                total += calls;
            }
        }
        EXPECT_EQ(least, c.least) << c.host;
        EXPECT_EQ(most, c.most) << c.host;
        EXPECT_NEAR(double(total) / (n - 201), c.mean, 0.002) << c.host;
    }
}

TEST(RateBridge, UpFilterRemovesWhatTheModelRateCannotHold) {
    // Host 96000: a 30 kHz tone must not reach the 48000 Hz model (it would alias to 18 kHz there).
    Bridge b(96000.0f, 48000.0f);
    double seen = 0;
    for (int i = 0; i < 48000; ++i) {
        const float x = float(std::sin(2 * std::numbers::pi * 30000.0 * i / 96000.0));
        b.process(x, [&](float v) {
            if (i > 2000) seen = std::max(seen, double(std::abs(v)));
            return v;
        });
    }
    EXPECT_LT(20 * std::log10(seen), -60.0);
}

TEST(RateBridge, ImpulseAndConstant) {
    Bridge b(44100.0f, 48000.0f);
    std::vector<float> out(400);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = b.process(i == 0 ? 1.0f : 0.0f, [](float v) { return v; });
    // A band-limited pulse centred on the latency.
    const auto peak =
        std::max_element(out.begin(), out.end(), [](float a, float c) { return std::abs(a) < std::abs(c); });
    EXPECT_EQ(peak - out.begin(), 34);
    EXPECT_GT(*peak, 0.8f);

    Bridge c(44100.0f, 48000.0f);
    float last = 0;
    for (int i = 0; i < 2000; ++i) last = c.process(1.0f, [](float v) { return v; });
    EXPECT_NEAR(last, 1.0f, 2e-6f);
}

TEST(RateBridge, ClearAndCopyState) {
    auto tone = [](int i) { return float(0.4 * std::sin(0.07 * i) + 0.2 * std::sin(0.9 * i)); };
    auto halve = [](float v) { return 0.5f * v; };
    Bridge fresh(32000.0f, 48000.0f), used(32000.0f, 48000.0f);
    for (int i = 0; i < 3000; ++i) used.process(tone(i * 7), halve);
    used.clear();
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(used.process(tone(i), halve), fresh.process(tone(i), halve)) << i;

    Bridge a(88200.0f, 48000.0f), b(88200.0f, 48000.0f);
    for (int i = 0; i < 1234; ++i) a.process(tone(i), halve);
    b.copy_state(a);
    for (int i = 1234; i < 4000; ++i) ASSERT_EQ(b.process(tone(i), halve), a.process(tone(i), halve)) << i;

    // Different ring lengths: nothing is copied.
    Bridge other(192000.0f, 48000.0f), target(44100.0f, 48000.0f);
    for (int i = 0; i < 500; ++i) other.process(tone(i), halve);
    target.copy_state(other);  // up rings differ (512 vs 128); down rings match (128) and are copied
    EXPECT_EQ(target.up().written, 0u);
    EXPECT_EQ(target.down().written, other.down().written);
}

TEST(RateBridge, ProcessAllocatesNothing) {
    for (const Design& d : kDesigns) {
        Bridge b(d.host, 48000.0f);
        korvane_test::AllocScope scope;
        float acc = 0;
        for (int i = 0; i < 5000; ++i) acc += b.process(float(i % 17) * 0.01f, [](float v) { return -v; });
        b.clear();
        EXPECT_EQ(scope.count(), 0u) << d.host;
        EXPECT_TRUE(std::isfinite(acc));
    }
}

// up() over a stretch of host samples, the work over the model samples they made due, then down(): the same
// bits as process() sample by sample, whatever the stretch, in both directions and at a wide ratio.
TEST(Bridge, SplitHalvesGiveWhatProcessGives) {
    for (const auto& [host, model] : {std::pair{44100.0f, 48000.0f}, std::pair{96000.0f, 48000.0f},
                                      std::pair{8000.0f, 96000.0f}}) {
        std::vector<float> x(3000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.05 * double(i)) * std::cos(0.0031 * double(i)));
        // Work with a state, so its order of calls shows.
        float state = 0.0f;
        auto work = [&state](float v) noexcept { return state = 0.7f * state + v * v - 0.1f; };
        Bridge ref(host, model);
        std::vector<float> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) want[i] = ref.process(x[i], work);
        for (const std::size_t stretch : {1u, 5u, 64u}) {
            Bridge b(host, model);
            state = 0.0f;
            std::vector<float> got(x.size());
            std::vector<float> due;
            std::vector<std::size_t> counts;
            for (std::size_t i0 = 0; i0 < x.size(); i0 += stretch) {
                const std::size_t n = std::min(stretch, x.size() - i0);
                due.clear();
                counts.clear();
                for (std::size_t i = 0; i < n; ++i) {
                    counts.push_back(b.up(x[i0 + i], [&](float v) { due.push_back(v); }));
                    EXPECT_LE(counts.back(), b.most_per_host());
                }
                for (float& v : due) v = work(v);
                std::size_t k = 0;
                for (std::size_t i = 0; i < n; ++i) got[i0 + i] = b.down(counts[i], [&] { return due[k++]; });
            }
            EXPECT_EQ(got, want) << host << " -> " << model << ", stretches of " << stretch;
        }
    }
}

}  // namespace
