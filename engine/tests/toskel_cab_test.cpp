// Cabinet curves: filter responses, the priors, curve lookup, the minimum-phase impulse response (measured
// against its curve and against a filter known to be minimum phase) and offline convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "toskel/cab/convolve.h"
#include "toskel/cab/curve.h"
#include "toskel/cab/filters.h"
#include "toskel/cab/min_phase.h"

namespace {

namespace cab = toskel::cab;
using Cd = std::complex<double>;

// |H(f)| in dB of an impulse response, evaluated directly.
double response_db(const std::vector<float>& h, double f, double rate) {
    // Sums h against a complex exponential at f itself, so f need not fall on a transform bin. The
    // sum is kept in doubles, and an all-zero h would give minus infinity dB.
    Cd s = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        s += double(h[n]) * std::polar(1.0, -2 * std::numbers::pi * f * double(n) / rate);
    }
    return 20 * std::log10(std::abs(s));
}

// A cookbook biquad designed in doubles here, independently of dsp::Biquad.
struct Bq {
    // Coefficients already divided by a0, so the denominator's leading term is 1 and is not
    // stored.
    double b0, b1, b2, a1, a2;
};
// The exponent is db / 40 because the gain at the centre is a squared: for 6 dB, a is 1.4125 and a
// * a is 1.995, which is 6 dB again.
Bq peak(double f, double q, double db, double rate) {
    const double w = 2 * std::numbers::pi * f / rate, a = std::pow(10.0, db / 40), al = std::sin(w) / (2 * q);
    const double a0 = 1 + al / a;
    return {(1 + al * a) / a0, -2 * std::cos(w) / a0, (1 - al * a) / a0, -2 * std::cos(w) / a0, (1 - al / a) / a0};
}
// Here z is one sample of delay, exp(-jw), so b1 and a1 multiply z and b2 and a2 multiply its
// square.
double bq_db(const Bq& b, double f, double rate) {
    const Cd z = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    return 20 * std::log10(std::abs((b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z)));
}

TEST(CabFilters, ResponsesOfSingleShapes) {
    EXPECT_EQ(cab::filters_db({}, 1000.0f), 0.0f);
    const cab::CabFilter bell[] = {{1000.0f, 1.0f, 2, 6.0f}};
    EXPECT_NEAR(cab::filters_db(bell, 1000.0f), 6.0, 1e-3);
    // Three octaves above the centre the bell depends on the rate it is designed at, so the
    // reference is built at 96000 Hz to match filters_db.
    EXPECT_NEAR(cab::filters_db(bell, 1000.0f * 8), bq_db(peak(1000, 1, 6, 96000), 8000, 96000), 1e-3);
    // With a Q of sqrt(0.5) the gain at the corner equals Q, and 20 * log10(0.7071) is -3.0103 dB.
    const cab::CabFilter hp[] = {{200.0f, float(std::sqrt(0.5)), 1, 0.0f}};
    EXPECT_NEAR(cab::filters_db(hp, 200.0f), -3.0103, 1e-3);
    // Filters in one list act in series, so their decibels add.
    const cab::CabFilter both[] = {{200.0f, float(std::sqrt(0.5)), 1, 0.0f}, {1000.0f, 1.0f, 2, 6.0f}};
    EXPECT_NEAR(cab::filters_db(both, 1000.0f), cab::filters_db(hp, 1000.0f) + cab::filters_db(bell, 1000.0f), 1e-4);
}

TEST(CabFilters, Priors) {
    const auto g = cab::prior(false);
    const auto b = cab::prior(true);
    ASSERT_EQ(g.size(), 60u);
    ASSERT_EQ(b.size(), 60u);
    // Points lie a sixth of an octave apart from 25 Hz: point 24 is 25 * 2^4 = 400 Hz, and point
    // 59 is 25 * 2^(59/6), about 22807 Hz.
    EXPECT_NEAR(cab::point_hz(24), 400.0f, 1e-3f);
    EXPECT_NEAR(cab::point_hz(59), 22807.0f, 1.0f);
    EXPECT_NEAR(g[0], -21.0f, 0.5f);
    EXPECT_NEAR(g[24], -3.0f, 0.5f);
    EXPECT_NEAR(cab::point_hz(40), 2540.0f, 1.0f);
    EXPECT_NEAR(g[40], 3.4f, 0.2f);
    EXPECT_NEAR(g[59], -56.0f, 1.0f);
    EXPECT_NEAR(b[0], -7.0f, 0.5f);
    EXPECT_EQ(b[59], -60.0f);
    for (float v : g) EXPECT_TRUE(v >= -60.0f && v <= 12.0f);
}

TEST(CabCurve, Lookup) {
    std::vector<float> curve(60);
    for (std::size_t i = 0; i < 60; ++i) curve[i] = float(i) * 0.5f - 3.0f;
    // Frequencies below the first point, zero and NaN all take the first value, and those past the
    // last point take the last; nothing is extrapolated.
    EXPECT_EQ(cab::at(curve, 10.0f), curve[0]);
    EXPECT_EQ(cab::at(curve, 0.0f), curve[0]);
    EXPECT_EQ(cab::at(curve, std::nanf("")), curve[0]);
    EXPECT_EQ(cab::at(curve, 30000.0f), curve[59]);
    EXPECT_NEAR(cab::at(curve, cab::point_hz(10)), curve[10], 1e-5f);
    // Halfway in log frequency between two points: their mean.
    const float mid = std::sqrt(cab::point_hz(30) * cab::point_hz(31));
    EXPECT_NEAR(cab::at(curve, mid), 0.5f * (curve[30] + curve[31]), 1e-4f);
    const std::vector<float> two = {-6.0f, 6.0f};
    // A twelfth of an octave above 25 Hz is halfway to the second point, so -6 and 6 give 0. The
    // two-value curve also shows that the lookup goes by the length it is given, not by a fixed
    // 60.
    EXPECT_NEAR(cab::at(two, 25.0f * std::exp2(1.0f / 12.0f)), 0.0f, 1e-4f);
}

TEST(CabMinPhase, FlatCurveIsAnImpulse) {
    const auto h = cab::min_phase(std::vector<float>(60, 0.0f), 1024, 48000.0f);
    ASSERT_EQ(h.size(), 1024u);
    EXPECT_NEAR(h[0], 1.0f, 1e-6f);
    for (std::size_t i = 1; i < h.size(); ++i) ASSERT_NEAR(h[i], 0.0f, 1e-6f) << i;
    // Levels clamp at +30 and -80 dB: curves that differ only beyond those give one response.
    std::vector<float> loud(60), louder(60), quiet(60), quieter(60);
    for (std::size_t i = 0; i < 60; ++i) {
        loud[i] = 30.0f + float(i);
        louder[i] = 40.0f + 2.0f * float(i % 7);
        quiet[i] = -80.0f - float(i);
        quieter[i] = -100.0f - 3.0f * float(i % 5);
    }
    // Exact equality holds because both inputs become the same 60 values once clamped.
    EXPECT_EQ(cab::min_phase(loud, 256, 48000.0f), cab::min_phase(louder, 256, 48000.0f));
    EXPECT_EQ(cab::min_phase(quiet, 256, 48000.0f), cab::min_phase(quieter, 256, 48000.0f));
}

TEST(CabMinPhase, MagnitudeFollowsTheCurve) {
    for (bool bass : {false, true}) {
        const auto curve = cab::prior(bass);
        for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
            const auto h = cab::min_phase(curve, cab::cab_len(bass, rate), rate);
            // Steps of 1.17 are wider than the curve's spacing of about 1.122, so the checks fall
            // between points as well and cover the interpolation.
            for (double f = 60; f < 10000; f *= 1.17) {
                const double want = cab::at(curve, float(f));
                if (want < -40) continue;  // deep in the roll-off the finite length dominates
                EXPECT_NEAR(response_db(h, f, rate), want, 0.25) << (bass ? "bass " : "guitar ") << rate << " " << f;
            }
        }
    }
}

TEST(CabMinPhase, MatchesAMinimumPhaseFilter) {
    // A boosting peak filter has its zeros inside the unit circle: its impulse response is the minimum-phase
    // response of its own magnitude.
    const double rate = 48000;
    const Bq bq = peak(1500, 0.8, 9, rate);
    std::vector<float> curve(60);
    // Only decibel magnitudes are handed over. The phase has to be rebuilt by min_phase, which is
    // what the comparison below tests.
    for (std::size_t i = 0; i < 60; ++i) curve[i] = float(bq_db(bq, cab::point_hz(i), rate));
    const auto h = cab::min_phase(curve, 1024, float(rate));
    double s1 = 0, s2 = 0, worst = 0;
    for (std::size_t n = 0; n < 600; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = bq.b0 * x + s1;
        // s1 must be updated before s2, since it needs the s2 left by the previous sample.
        s1 = bq.b1 * x - bq.a1 * y + s2;
        s2 = bq.b2 * x - bq.a2 * y;
        worst = std::max(worst, std::abs(y - h[n]));
    }
    EXPECT_LT(worst, 0.003);
}

TEST(CabMinPhase, FadeOverTheLastQuarter) {
    // 64 and 128 taps share the 8192-point design: they differ only by the fade of the shorter one.
    const auto curve = cab::prior(false);
    const auto a = cab::min_phase(curve, 64, 48000.0f);
    const auto b = cab::min_phase(curve, 128, 48000.0f);
    // The fade of 64 taps starts at 48 and that of 128 taps at 96, so b is unfaded over the whole
    // stretch compared here.
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(a[i], b[i]) << i;
    for (std::size_t i = 48; i < 64; ++i) {
        // A raised cosine: 1 at tap 48, 0.5 at tap 56 and about 0.01 at tap 63.
        const double fade = 0.5 * (1 + std::cos(std::numbers::pi * double(i - 48) / 16.0));
        EXPECT_NEAR(a[i], b[i] * fade, 1e-6 + 1e-5 * std::abs(b[i])) << i;
    }
    const auto c = cab::min_phase(curve, 3, 48000.0f);  // below 4 taps: no fade
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c[i], b[i]);
    EXPECT_EQ(cab::cab_len(false, 48000.0f), 1024u);
    EXPECT_EQ(cab::cab_len(true, 48000.0f), 2048u);
    // The length scales with the rate: 1024 * 44100 / 48000 is 940.8, giving 941. At 2000 Hz the
    // same sum gives about 43, so the floor of 64 applies.
    EXPECT_EQ(cab::cab_len(false, 44100.0f), 941u);
    EXPECT_EQ(cab::cab_len(false, 2000.0f), 64u);
}

TEST(CabConvolve, MatchesDirectConvolution) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1, 1);
    struct Case {
        std::size_t x, h;
    };
    // The cases cover a signal longer than the response, a response longer than the signal, a
    // single tap, and power-of-two lengths.
    for (const Case c : {Case{10000, 300}, Case{100, 3000}, Case{5000, 1}, Case{8192, 4096}}) {
        std::vector<float> x(c.x), h(c.h);
        for (float& v : x) v = u(rng);
        // Dividing by the length keeps the sum of the taps' magnitudes at 1 or less, so the output
        // stays within 1 and one absolute tolerance suits every case.
        for (float& v : h) v = u(rng) / float(c.h);
        const auto y = cab::convolve(x, h);
        // The output keeps the signal's length; the tail that would ring on past its end is
        // dropped.
        ASSERT_EQ(y.size(), x.size());
        double worst = 0;
        for (std::size_t n = 0; n < x.size(); n += 7) {
            double s = 0;
            // Stopping at k <= n treats the signal as silent before its start and keeps the
            // unsigned n - k from wrapping.
            for (std::size_t k = 0; k < h.size() && k <= n; ++k) s += double(h[k]) * x[n - k];
            worst = std::max(worst, std::abs(s - y[n]));
        }
        EXPECT_LT(worst, 1e-5) << c.x << " " << c.h;
    }
    const std::vector<float> x = {0.5f, -1.0f, 0.25f};
    const std::vector<float> one = {1.0f};
    const auto same = cab::convolve(x, one);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(same[i], x[i], 1e-7f);
    // An empty response returns the signal bit for bit, whereas a single unit tap is only held to
    // 1e-7.
    EXPECT_EQ(cab::convolve(x, {}), x);
    EXPECT_TRUE(cab::convolve({}, one).empty());
}

}  // namespace
