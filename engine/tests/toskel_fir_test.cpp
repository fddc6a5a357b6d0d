// The amp channel's cabinet FIR (a direct head and frequency-domain partitions) against a direct convolution
// in doubles: lengths around the partition size, any split of the pushes, new taps mid-stream, state copies.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/alloc_count.h"
#include "toskel/amp/fir.h"

namespace {

using toskel::amp::Fir;

std::vector<float> random_taps(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<float> h(n);
    for (std::size_t k = 0; k < n; ++k) h[k] = d(rng) * std::exp(-3.0f * float(k) / float(n));
    return h;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// y[i] = sum over k of h[k] x[i - k], in doubles.
double direct(const std::vector<float>& h, const std::vector<float>& x, std::size_t i) {
    double c = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= i; ++k) c += double(h[k]) * double(x[i - k]);
    return c;
}

TEST(AmpFir, EqualsADirectConvolutionAtEveryLength) {
    // One tap; the head alone; the head and one sample; whole and partial partitions; the cabinets' lengths.
    for (const std::size_t n : {1u, 63u, 64u, 65u, 128u, 200u, 941u, 1024u, 2048u}) {
        const auto h = random_taps(n, std::uint32_t(n));
        const auto x = noise(3 * n + 500, 7);
        Fir fir;
        fir.reserve(n);
        fir.set_taps(h);
        EXPECT_EQ(fir.size(), n);
        double worst = 0.0, scale = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            fir.push(x[i]);
            const double want = direct(h, x, i);
            worst = std::max(worst, std::abs(double(fir.dot()) - want));
            scale = std::max(scale, std::abs(want));
        }
        EXPECT_LT(worst, 2e-6 * scale) << n << " taps";
    }
}

TEST(AmpFir, NewTapsOfTheSameLengthTakeOverAtOnceAndOthersClear) {
    const std::size_t n = 300;
    const auto first = random_taps(n, 1), second = random_taps(n, 2);
    const auto x = noise(2000, 3);
    Fir fir;
    fir.reserve(1024);
    fir.set_taps(first);
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i == 777) fir.set_taps(second);  // mid-partition: the history stays, the new response applies
        fir.push(x[i]);
        worst = std::max(worst, std::abs(double(fir.dot()) - direct(i < 777 ? first : second, x, i)));
    }
    EXPECT_LT(worst, 1e-4);

    // Another length starts from silence.
    fir.set_taps(random_taps(100, 4));
    fir.push(0.0f);
    EXPECT_EQ(fir.dot(), 0.0f);
}

TEST(AmpFir, CopyStateContinuesAndClearSilences) {
    const auto h = random_taps(1024, 5);
    const auto x = noise(3000, 6);
    Fir a, b;
    a.set_taps(h);
    b.set_taps(h);
    for (std::size_t i = 0; i < 1500; ++i) a.push(x[i]);
    b.copy_state(a);
    for (std::size_t i = 1500; i < x.size(); ++i) {
        a.push(x[i]);
        b.push(x[i]);
        ASSERT_EQ(a.dot(), b.dot()) << i;
    }
    a.clear();
    for (int i = 0; i < 3000; ++i) {
        a.push(0.0f);
        ASSERT_EQ(a.dot(), 0.0f) << i;
    }
}

TEST(AmpFir, InstallsWithinTheReservedRoomAndPushesAllocateNothing) {
    Fir fir;
    fir.reserve(2048);
    const auto small = random_taps(941, 8), large = random_taps(2048, 9);
    const auto x = noise(5000, 10);
    korvane_test::AllocScope scope;
    fir.set_taps(small);
    float acc = 0.0f;
    for (float v : x) {
        fir.push(v);
        acc += fir.dot();
    }
    fir.set_taps(large);
    for (float v : x) {
        fir.push(v);
        acc += fir.dot();
    }
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace
