// The shared sample store: block scaling, which channels are kept, cubic reads, and reads that must stay in
// bounds and finite whatever the store and the position.
#include "dsp/gravlok/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/alloc_count.h"

namespace {

using dsp::gravlok::Pcm;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Pcm, CountsBlocksAndKeepsRateAndLayout) {
    struct Case {
        std::size_t frames;
        std::size_t blocks;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{1000, 4}, Case{1024, 4}}) {
        SCOPED_TRACE(c.frames);
        const std::vector<float> left(c.frames, 0.25f);
        std::vector<float> right(c.frames, -0.25f);
        const Pcm pcm = Pcm::encode({left, right}, 44100.0f);
        EXPECT_EQ(pcm.frames, c.frames);
        EXPECT_EQ(pcm.blocks, c.blocks);
        EXPECT_EQ(pcm.rate, 44100.0f);
        EXPECT_TRUE(pcm.stereo);
        // No frames: both sides are "the same" over their common length of 0.
        EXPECT_EQ(pcm.channels, c.frames == 0 ? 1u : 2u);
        EXPECT_EQ(pcm.data.size(), c.frames * pcm.channels);
        EXPECT_EQ(pcm.scales.size(), c.blocks * pcm.channels);
    }
}

TEST(Pcm, MapsEachBlocksPeakToFullScale) {
    std::vector<float> x(768, 0.0f);  // block 0 silent, block 1 peaks at 0.5, block 2 quiet
    x[300] = 0.5f;
    x[301] = -0.5f;
    x[302] = 0.2f;
    for (std::size_t i = 512; i < 768; ++i) x[i] = 1e-4f * std::sin(0.1f * float(i));
    const Pcm pcm = Pcm::encode({x}, 48000.0f);
    ASSERT_EQ(pcm.channels, 1u);
    EXPECT_EQ(pcm.scales[0], 0.0f);
    EXPECT_EQ(pcm.scales[1], 0.5f / 32767.0f);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(pcm.data[i], 0);
    EXPECT_EQ(pcm.data[300], 32767);
    EXPECT_EQ(pcm.data[301], -32767);
    EXPECT_EQ(pcm.data[302], 13107);  // 13106.8
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(pcm.read(0, double(i)), 0.0f);
    // The quiet block keeps its full 16-bit resolution.
    float worst = 0;
    for (std::size_t i = 512; i < 768; ++i) worst = std::max(worst, std::abs(pcm.read(0, double(i)) - x[i]));
    EXPECT_LE(worst, 0.51f * pcm.scales[2]);
}

// Every sample reads back within half a step of its block's scale (and the float rounding of the products,
// a fraction of a percent of a step), at whole-number positions exactly the stored value.
TEST(Pcm, ReadsBackWithinTheQuantisationOfEachBlock) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> left(5000), right(5000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float level = std::pow(10.0f, -float(i / 256) * 0.3f);  // each block 6 dB quieter
        left[i] = level * u(rng);
        right[i] = level * u(rng);
    }
    const Pcm pcm = Pcm::encode({left, right}, 44100.0f);
    ASSERT_EQ(pcm.channels, 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& x = c == 0 ? left : right;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float scale = pcm.scales[c * pcm.blocks + i / 256];
            const float got = pcm.read(c, double(i));
            ASSERT_EQ(got, float(pcm.data[c * pcm.frames + i]) * scale) << c << " " << i;
            ASSERT_LE(std::abs(got - x[i]), 0.51f * scale) << c << " " << i;
        }
    }
}

TEST(Pcm, StoresEqualSidesOnce) {
    const std::vector<float> left = {0.1f, -0.2f, 0.3f, 0.4f};
    struct Case {
        const char* what;
        std::vector<float> right;
        std::size_t channels;
    };
    const Case cases[] = {
        {"identical", left, 1},
        {"within 1e-7", {0.1f, -0.2f + 5e-8f, 0.3f, 0.4f}, 1},
        {"differs by 1e-6", {0.1f, -0.2f, 0.3f + 1e-6f, 0.4f}, 2},
        {"a NaN", {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.4f}, 2},
        {"equal over the shorter length", {0.1f, -0.2f}, 1},
        {"empty", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pcm pcm = Pcm::encode({left, c.right, {9.0f, 9.0f, 9.0f, 9.0f}}, 44100.0f);
        EXPECT_TRUE(pcm.stereo);
        EXPECT_EQ(pcm.channels, c.channels);
        EXPECT_EQ(pcm.frames, 4u);
        if (c.channels == 1) {
            for (double p : {0.0, 1.0, 1.5, 2.25}) EXPECT_EQ(pcm.read(1, p), pcm.read(0, p));
        }
    }
    const Pcm mono = Pcm::encode({left}, 44100.0f);
    EXPECT_FALSE(mono.stereo);
    EXPECT_EQ(mono.channels, 1u);
}

// Catmull-Rom between stored frames, computed here independently in double precision.
TEST(Pcm, InterpolatesWithTheFourPointCubic) {
    std::vector<float> x(600);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.8f * std::sin(0.05f * float(i)) + 0.1f * std::cos(1.3f * float(i));
    const Pcm pcm = Pcm::encode({x}, 44100.0f);
    auto stored = [&](long i) {
        return (i < 0 || i >= long(pcm.frames)) ? 0.0
                                                : double(pcm.data[std::size_t(i)]) * pcm.scales[std::size_t(i) / 256];
    };
    for (double p : {0.25, 1.5, 100.125, 255.75, 256.5, 300.999, 598.5, 599.25, -0.5, -1.75, 599.5, 600.5}) {
        SCOPED_TRACE(p);
        const long n = long(std::floor(p));
        const double t = p - double(n);
        const double ym1 = stored(n - 1), y0 = stored(n), y1 = stored(n + 1), y2 = stored(n + 2);
        const double expected = y0 + 0.5 * t * (y1 - ym1) + t * t * (ym1 - 2.5 * y0 + 2 * y1 - 0.5 * y2) +
                                t * t * t * (0.5 * (y2 - ym1) + 1.5 * (y0 - y1));
        EXPECT_NEAR(pcm.read(0, p), expected, 1e-6);
    }
}

// Out-of-range positions, empty stores and NaN never read outside the store and give 0.
TEST(Pcm, ReadsZeroOutsideTheStore) {
    const std::vector<float> ones(300, 1.0f);
    const Pcm pcm = Pcm::encode({ones}, 44100.0f);
    for (double p : {-3.0, -3.5, -100.0, 302.0, 302.5, 1e9, -1e9, 1e300, -1e300, 9.3e18, -9.3e18, kInf, -kInf, kNan}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(pcm.read(0, p), 0.0f);
        EXPECT_EQ(pcm.read(7, p), 0.0f);
    }
    // Half a frame outside either end blends toward the silence beyond.
    const float before = pcm.read(0, -0.5);
    const float after = pcm.read(0, 299.5);
    EXPECT_GT(before, 0.0f);
    EXPECT_LT(before, 1.0f);
    EXPECT_GT(after, 0.0f);
    EXPECT_LT(after, 1.0f);

    const Pcm empty = Pcm::encode({}, 44100.0f);
    EXPECT_EQ(empty.frames, 0u);
    EXPECT_EQ(empty.channels, 0u);
    EXPECT_EQ(empty.blocks, 1u);
    EXPECT_FALSE(empty.stereo);
    const Pcm no_frames = Pcm::encode({{}}, 44100.0f);
    for (const Pcm* p : {&empty, &no_frames}) {
        for (double pos : {0.0, 0.5, -1.0, 1.0, kNan, kInf}) {
            EXPECT_EQ(p->read(0, pos), 0.0f);
            EXPECT_EQ(p->read(1, pos), 0.0f);
            EXPECT_EQ(p->read(SIZE_MAX, pos), 0.0f);
        }
    }
}

// The source's NaN samples store as 0, an infinity as its block's full scale: reads stay finite.
TEST(Pcm, StoresNonFiniteSamplesAsFiniteValues) {
    std::vector<float> x(300, 0.25f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[20] = std::numeric_limits<float>::infinity();
    x[21] = -std::numeric_limits<float>::infinity();
    const Pcm pcm = Pcm::encode({x}, 44100.0f);
    EXPECT_EQ(pcm.read(0, 10.0), 0.0f);
    EXPECT_FLOAT_EQ(pcm.read(0, 20.0), 0.25f);
    EXPECT_FLOAT_EQ(pcm.read(0, 21.0), -0.25f);
    for (double p = -2; p < 302; p += 0.37) ASSERT_TRUE(std::isfinite(pcm.read(0, p))) << p;
}

// A stored second channel shorter than the first reads as silence past its end.
TEST(Pcm, TreatsTheMissingEndOfAShorterSecondChannelAsSilence) {
    const std::vector<float> left(600, 0.5f);
    const std::vector<float> right(100, -0.5f);
    const Pcm pcm = Pcm::encode({left, right}, 44100.0f);
    ASSERT_EQ(pcm.channels, 2u);
    EXPECT_FLOAT_EQ(pcm.read(1, 50.0), -0.5f);
    for (double p : {100.0, 257.0, 599.0}) EXPECT_EQ(pcm.read(1, p), 0.0f);
    EXPECT_EQ(pcm.scales[pcm.blocks + 1], 0.0f);
}

TEST(Pcm, ReadsWithoutAllocating) {
    const Pcm pcm = Pcm::encode({std::vector<float>(1000, 0.3f), std::vector<float>(1000, -0.3f)}, 48000.0f);
    korvane_test::AllocScope scope;
    float sum = 0;
    for (double p = -5; p < 1010; p += 0.61) sum += pcm.read(1, p) - pcm.read(0, p);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_NE(sum, 0.0f);
}

}  // namespace
