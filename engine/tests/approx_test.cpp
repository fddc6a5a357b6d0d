// The polynomial sines, tangents and powers of two against the C library over each one's stated range, on a
// dense grid that includes both ends: the largest relative error (absolute for the sines, whose values cross 0).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "dsp/approx.h"

namespace {

struct Case {
    const char* name;
    double lo, hi;
    std::function<double(double)> approx;
    std::function<double(double)> exact;
    bool relative;
    double tolerance;
};

TEST(Approx, EachFunctionStaysWithinItsToleranceOverItsRange) {
    constexpr double pi = std::numbers::pi;
    const Case cases[] = {
        {"sin_half_pi float", -pi / 2, pi / 2, [](double x) { return double(dsp::approx::sin_half_pi(float(x))); },
         [](double x) { return std::sin(double(float(x))); }, false, 2e-7},
        {"sin_half_pi double", -pi / 2, pi / 2, [](double x) { return dsp::approx::sin_half_pi(x); },
         [](double x) { return std::sin(x); }, false, 1e-13},
        {"sin_turns", -3.0, 3.0, [](double t) { return double(dsp::approx::sin_turns(float(t))); },
         [](double t) { return std::sin(2 * pi * double(float(t))); }, false, 1e-6},
        {"tan_below_half_pi", 0.0, 0.49 * pi, [](double x) { return dsp::approx::tan_below_half_pi(x); },
         [](double x) { return std::tan(x); }, true, 1e-12},
        {"tan_quarter_pi", -pi / 4, pi / 4, [](double x) { return double(dsp::approx::tan_quarter_pi(float(x))); },
         [](double x) { return std::tan(double(float(x))); }, false, 3e-7},
        {"exp2 float", -126.0, 126.0, [](double x) { return double(dsp::approx::exp2(float(x))); },
         [](double x) { return std::exp2(double(float(x))); }, true, 1e-6},
        {"exp2 double", -1000.0, 1000.0, [](double x) { return dsp::approx::exp2(x); },
         [](double x) { return std::exp2(x); }, true, 1e-13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kPoints = 200001;
        double worst = 0.0, at = c.lo;
        for (int i = 0; i < kPoints; ++i) {
            const double x = c.lo + (c.hi - c.lo) * double(i) / double(kPoints - 1);
            const double want = c.exact(x);
            const double got = c.approx(x);
            const double err = c.relative ? std::abs(got - want) / std::abs(want) : std::abs(got - want);
            if (!(err <= worst)) {
                worst = err;
                at = x;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "at " << at;
    }
}

// Rounded to float, the double-precision power of two is the float power of two (the synthesizer relies on it
// to play as it did with the C library) for all but a rare few arguments.
TEST(Approx, DoublePowerOfTwoRoundsToTheLibraryFloat) {
    int differing = 0, total = 0;
    for (float x = -30.0f; x < 30.0f; x += 0.000917f, ++total) {
        if (float(dsp::approx::exp2(double(x))) != std::exp2(x)) ++differing;
    }
    EXPECT_LT(differing, total / 1000) << differing << " of " << total;
}

}  // namespace
