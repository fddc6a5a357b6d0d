// Biquad designs measured with sines against the analog prototypes they are the bilinear transforms of.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "support/sound_kit.h"
#include "dsp/biquad.h"

namespace {

using std::numbers::pi;
using cplx = std::complex<double>;

// Amplitude of the component at freq in y from sample `from` on (a least-squares sinusoid fit, so no whole
// number of periods is needed).
double amplitude_at(const std::vector<float>& y, std::size_t from, double freq, double rate) {
    return korvane_test::fit_sine(y, freq, rate, from, y.size()).amplitude;
}

// The cookbook's analog prototypes, normalised to the corner. The digital designs are their bilinear
// transforms prewarped at the corner, so at f the digital response equals H(j tan(pi f / rate) / tan(pi f0 /
// rate)) exactly.
double analytic_db(int kind, double rate, double f0, double q, double gain_db, double f) {
    const cplx s(0.0, std::tan(pi * f / rate) / std::tan(pi * f0 / rate));
    const double a = std::pow(10.0, gain_db / 40.0);
    const double sa = std::sqrt(a);
    cplx h;
    switch (kind) {
        case 0: h = 1.0 / (s * s + s / q + 1.0); break;
        case 1: h = s * s / (s * s + s / q + 1.0); break;
        case 2: h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0); break;
        case 3: h = a * (s * s + (sa / q) * s + a) / (a * s * s + (sa / q) * s + 1.0); break;
        case 4: h = a * (a * s * s + (sa / q) * s + 1.0) / (s * s + (sa / q) * s + a); break;
        default: h = (s / q) / (s * s + s / q + 1.0); break;
    }
    return 20.0 * std::log10(std::abs(h));
}

double measured_db(dsp::Biquad bq, double rate, double f) {
    const std::size_t n = std::size_t(rate);  // one second; the first half lets the filter settle
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = bq.process(float(std::sin(2 * pi * f * double(i) / rate)));
    return 20.0 * std::log10(amplitude_at(y, n / 2, f, rate));
}

struct ResponseCase {
    int kind;
    float rate, f0, q, gain_db;
    double probes[4];
    double tolerance_db = 0.01;
};

const ResponseCase kResponses[] = {
    {0, 48000, 1000, 0.7071f, 0, {200, 1000, 3000, 12000}},
    {0, 44100, 8000, 4.0f, 0, {2000, 7000, 8000, 15000}},
    {1, 48000, 200, 2.0f, 0, {60, 180, 200, 2000}},
    // A corner 2500 times below the rate: rounding the coefficients to 32 bits alone moves 20 Hz by 0.028 dB.
    {1, 96000, 38.135f, 0.5003f, 0, {20, 38.135, 100, 1000}, 0.04},
    {2, 48000, 1000, 1.0f, 6, {100, 700, 1000, 5000}},
    {2, 44100, 3000, 8.0f, -12, {2500, 2900, 3000, 6000}},
    {3, 48000, 200, 0.7071f, 6, {30, 150, 400, 5000}},
    {3, 48000, 500, 1.5f, -9, {50, 400, 700, 5000}},
    {4, 48000, 1681.97f, 0.7072f, 4, {100, 1000, 1681.97, 10000}},
    {4, 44100, 6000, 0.5f, -8, {500, 4000, 9000, 18000}},
    {5, 48000, 2000, 4.0f, 0, {500, 1800, 2000, 2500}},
    {9, 48000, 300, 0.7f, 0, {100, 300, 900, 3000}},  // every kind above 4 is the band-pass
};

TEST(Biquad, MagnitudeMatchesTheAnalogPrototype) {
    for (const ResponseCase& c : kResponses) {
        dsp::Biquad bq;
        bq.set(std::uint8_t(c.kind), c.rate, c.f0, c.q, c.gain_db);
        for (const double f : c.probes) {
            const double want = analytic_db(c.kind, c.rate, c.f0, c.q, c.gain_db, f);
            EXPECT_NEAR(measured_db(bq, c.rate, f), want, c.tolerance_db)
                << "kind " << c.kind << " at " << c.rate << " Hz, f0 " << c.f0 << ", probe " << f << " Hz";
        }
    }
}

TEST(Biquad, NamedKindsMatchTheirBytes) {
    const dsp::FilterKind kinds[] = {dsp::FilterKind::low_pass, dsp::FilterKind::high_pass,
                                     dsp::FilterKind::peaking, dsp::FilterKind::low_shelf,
                                     dsp::FilterKind::high_shelf, dsp::FilterKind::band_pass};
    for (const dsp::FilterKind kind : kinds) {
        dsp::Biquad named, numbered;
        named.set(kind, 48000, 1234, 0.9f, 5);
        numbered.set(std::uint8_t(kind), 48000, 1234, 0.9f, 5);
        EXPECT_EQ(named.b0, numbered.b0);
        EXPECT_EQ(named.a2, numbered.a2);
    }
}

bool same_coefficients(const dsp::Biquad& x, const dsp::Biquad& y) {
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// Out-of-range arguments design the same section as the value they are limited to.
TEST(Biquad, ArgumentsAreLimited) {
    struct Case {
        const char* what;
        float freq, q;
        float freq_used, q_used;
    };
    const Case cases[] = {
        {"frequency above 0.49 of the rate", 30000, 0.7f, 23520, 0.7f},
        {"frequency below 10 Hz", 2, 0.7f, 10, 0.7f},
        {"NaN frequency", NAN, 0.7f, 10, 0.7f},
        {"q of 0", 1000, 0, 1000, 0.05f},
        {"negative q", 1000, -3, 1000, 0.05f},
        {"NaN q", 1000, NAN, 1000, 0.05f},
    };
    for (const Case& c : cases) {
        for (std::uint8_t kind = 0; kind <= 5; ++kind) {
            dsp::Biquad got, want;
            got.set(kind, 48000, c.freq, c.q, 3);
            want.set(kind, 48000, c.freq_used, c.q_used, 3);
            EXPECT_TRUE(same_coefficients(got, want)) << c.what << ", kind " << int(kind);
            EXPECT_TRUE(std::isfinite(got.b0) && std::isfinite(got.a1)) << c.what;
        }
    }
}

TEST(Biquad, FlatPeakIsUnityAndBandPassHasNoMiddleTap) {
    dsp::Biquad peak;
    peak.set(dsp::FilterKind::peaking, 48000, 2500, 1.3f, 0);
    EXPECT_EQ(peak.b0, 1.0f);
    EXPECT_EQ(peak.b1, peak.a1);
    EXPECT_EQ(peak.b2, peak.a2);

    dsp::Biquad band;
    band.set(dsp::FilterKind::band_pass, 48000, 2500, 1.3f, 0);
    EXPECT_EQ(band.b1, 0.0f);
    EXPECT_EQ(band.b2, -band.b0);
}

TEST(Biquad, RedesignKeepsTheStateAndClearZeroesIt) {
    dsp::Biquad bq;
    EXPECT_EQ(bq.process(0.25f), 0.25f);  // a default section passes through
    bq.set(dsp::FilterKind::low_pass, 48000, 500, 0.7f, 0);
    for (int i = 0; i < 10; ++i) bq.process(1.0f);
    const float s1 = bq.s1, s2 = bq.s2;
    ASSERT_NE(s1, 0.0f);
    bq.set(dsp::FilterKind::high_pass, 48000, 5000, 2.0f, 0);
    EXPECT_EQ(bq.s1, s1);
    EXPECT_EQ(bq.s2, s2);
    bq.clear();
    EXPECT_EQ(bq.s1, 0.0f);
    EXPECT_EQ(bq.s2, 0.0f);
}

}  // namespace
