// Filter sections at every rate a host may run: 1 kHz to 768 kHz, times the oversampling a processor adds.
// Rounded to 32 bits, a section cornered low against the rate would put its poles on the unit circle and ring
// for ever or grow; Biquad::set holds such a corner up, PreciseBiquad runs it in 64 bits instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/cookbook.h"
#include "dsp/ring.h"

namespace {

double radius(const dsp::Coefficients& c) { return dsp::ring::pole_radius(c.a1, c.a2); }

bool same_floats(const dsp::Biquad& x, const dsp::Biquad& y) {
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// The largest |output| over the last 64 of n samples of the section's impulse response, and the bound its
// poles put on it there: h(n) <= (|b0| + |b1| + |b2|) (n + 1) r^(n - 2) in exact arithmetic, doubled for the
// rounding of the recursion.
template <class Section>
void expect_impulse_decays(Section section, const dsp::Coefficients& c, std::size_t n, const char* form) {
    section.clear();
    float late = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float y = section.process(i == 0 ? 1.0f : 0.0f);
        ASSERT_TRUE(std::isfinite(y)) << form << " at sample " << i;
        if (i + 64 >= n) late = std::max(late, std::abs(y));
    }
    const double r = radius(c);
    const double at = double(n - 64);
    const double bound =
        2.0 * (std::abs(c.b0) + std::abs(c.b1) + std::abs(c.b2)) * (at + 1.0) * std::pow(r, at - 2.0);
    EXPECT_LE(late, bound + 1e-30) << form << ": radius " << r << " after " << n << " samples";
}

// Samples for the bound above to fall below 1e-4 of its start, at most `most`.
std::size_t decay_samples(double r, std::size_t most) {
    if (!(r < 1.0)) return most;
    std::size_t n = 64;
    while (n < most && (double(n) + 1.0) * std::pow(r, double(n) - 2.0) > 1e-4) n = n * 5 / 4 + 64;
    return std::min(n + 64, most);
}

// A seeded sweep over the kinds, corners (half of them in the lowest decade or two), q values and gains, at
// the rates hosts use and at random ones, times 1, 2 and 4: every stored section has its poles strictly
// inside the unit circle and its impulse response dies away; designs that fit 32 bits are stored exactly as
// designed (the sound at the common rates does not move); a held corner is no higher than it must be.
TEST(BiquadAtEveryRate, PolesStayInsideAndImpulsesDie) {
    std::vector<double> rates = {1000.0, 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 705600.0, 768000.0};
    std::mt19937 random(84);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 16; ++i) rates.push_back(1000.0 * std::pow(768.0, unit(random)));
    std::size_t held = 0, wide = 0;
    for (const double base : rates) {
        for (const double factor : {1.0, 2.0, 4.0}) {
            const float rate = float(base * factor);
            for (int d = 0; d < 24; ++d) {
                const auto kind = std::uint8_t(random() % 7);  // 6 is the band-pass again
                const double top = 0.49 * double(rate);
                const double span = unit(random) < 0.5 ? std::min(200.0, top) : top;
                const float freq = float(10.0 * std::pow(std::max(span / 10.0, 1.0), unit(random)));
                const float q = float(0.05 * std::pow(800.0, unit(random)));  // 0.05 to 40
                const float gain_db = float(-24.0 + 48.0 * unit(random));
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", " << freq << " Hz at " << rate
                                                << " Hz, q " << q << ", " << gain_db << " dB");
                const dsp::Coefficients exact = dsp::cookbook_design(kind, rate, freq, q, gain_db);
                ASSERT_LT(radius(exact), 1.0);

                dsp::Biquad single;
                single.set(kind, rate, freq, q, gain_db);
                EXPECT_LT(radius(single.coefficients()), 1.0);
                const double corner = dsp::held_corner(kind, rate, freq, q, gain_db);
                if (dsp::fits_32_bits(exact.a1, exact.a2)) {
                    dsp::Biquad stored;
                    stored.store(exact);
                    EXPECT_TRUE(same_floats(single, stored));
                    EXPECT_EQ(corner, std::clamp(double(freq), 10.0, top));
                } else {
                    ++held;
                    const dsp::Coefficients at = dsp::cookbook_design(kind, rate, float(corner), q, gain_db);
                    EXPECT_TRUE(dsp::fits_32_bits(at.a1, at.a2));
                    const dsp::Coefficients lower = dsp::cookbook_design(kind, rate, float(corner / 1.15), q, gain_db);
                    EXPECT_FALSE(dsp::fits_32_bits(lower.a1, lower.a2)) << "held at " << corner << " Hz";
                }

                dsp::PreciseBiquad precise;
                precise.set(kind, rate, freq, q, gain_db);
                EXPECT_LT(radius(precise.coefficients()), 1.0);
                EXPECT_EQ(precise.is_wide, !dsp::fits_32_bits(exact.a1, exact.a2));
                if (precise.is_wide) {
                    ++wide;
                } else {
                    EXPECT_TRUE(same_floats(precise.single, single));
                }

                dsp::Biquad cookbook;
                dsp::cookbook::design(cookbook, dsp::FilterKind(std::min<int>(kind, 5)), rate, freq, 2.0f * q,
                                      std::pow(10.0f, gain_db / 40.0f));
                EXPECT_LT(radius(cookbook.coefficients()), 1.0);

                expect_impulse_decays(single, single.coefficients(),
                                      decay_samples(radius(single.coefficients()), 20000), "32 bits");
                expect_impulse_decays(precise, precise.coefficients(),
                                      decay_samples(radius(precise.coefficients()), 20000), "precise");
            }
        }
    }
    // The sweep reached both sides of the line.
    EXPECT_GT(held, 50u);
    EXPECT_GT(wide, 50u);
}

// The corners the plug-ins reach at the highest rates, run in 64 bits to the end of their ring: a 20 Hz low cut
// at 705.6 and 768 kHz, an amplifier's 60 and 160 Hz stage high-passes at four times 768 kHz, a 10 Hz DC blocker.
// Each dies away as its poles say, where its 32-bit rounding would not.
TEST(BiquadAtEveryRate, LowCornersAtTheHighestRatesRunPreciseAndDie) {
    struct Case {
        dsp::FilterKind kind;
        float rate, freq, q, gain_db;
    };
    const Case cases[] = {
        {dsp::FilterKind::high_pass, 705600.0f, 20.0f, 0.707f, 0.0f},
        {dsp::FilterKind::high_pass, 768000.0f, 20.0f, 0.707f, 0.0f},
        {dsp::FilterKind::high_pass, 4.0f * 768000.0f, 60.0f, 0.707f, 0.0f},
        {dsp::FilterKind::high_pass, 4.0f * 705600.0f, 160.0f, 0.707f, 0.0f},
        {dsp::FilterKind::high_pass, 768000.0f, 10.0f, 0.707f, 0.0f},
        {dsp::FilterKind::low_shelf, 768000.0f, 80.0f, 0.707f, 12.0f},
        {dsp::FilterKind::low_pass, 768000.0f, 20.0f, 0.05f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate << " Hz");
        const dsp::Coefficients exact = dsp::cookbook_design(std::uint8_t(c.kind), c.rate, c.freq, c.q, c.gain_db);
        EXPECT_FALSE(dsp::fits_32_bits(exact.a1, exact.a2));
        dsp::PreciseBiquad precise;
        precise.set(c.kind, c.rate, c.freq, c.q, c.gain_db);
        ASSERT_TRUE(precise.is_wide);
        EXPECT_LT(radius(precise.coefficients()), 1.0);
        expect_impulse_decays(precise, precise.coefficients(), decay_samples(radius(exact), 4000000), "precise");
    }
}

// A redesign across the line carries the states over, so a corner that glides through it plays on smoothly.
TEST(BiquadAtEveryRate, PreciseRedesignCarriesItsStateAcross) {
    dsp::PreciseBiquad s;
    s.set(dsp::FilterKind::high_pass, 768000.0f, 20.0f, 0.707f, 0.0f);
    ASSERT_TRUE(s.is_wide);
    for (int i = 0; i < 100; ++i) s.process(1.0f);
    const double s1 = s.s1, s2 = s.s2;
    ASSERT_NE(s1, 0.0);
    s.set(dsp::FilterKind::high_pass, 768000.0f, 2000.0f, 0.707f, 0.0f);
    ASSERT_FALSE(s.is_wide);
    EXPECT_EQ(s.single.s1, float(s1));
    EXPECT_EQ(s.single.s2, float(s2));
    for (int i = 0; i < 100; ++i) s.process(1.0f);
    const float t1 = s.single.s1, t2 = s.single.s2;
    s.set(dsp::FilterKind::high_pass, 768000.0f, 20.0f, 0.707f, 0.0f);
    ASSERT_TRUE(s.is_wide);
    EXPECT_EQ(s.s1, double(t1));
    EXPECT_EQ(s.s2, double(t2));
    s.clear();
    EXPECT_EQ(s.s1, 0.0);
    EXPECT_EQ(s.single.s1, 0.0f);
}

}  // namespace
