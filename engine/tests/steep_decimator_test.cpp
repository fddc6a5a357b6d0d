// The steep decimator measured with sines at the oversampled rate: flat through the band, and every tone that
// decimation would fold back (from the base rate's Nyquist frequency, or 24 kHz, up) at least 70 dB down after
// decimation, at the common rates.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/color/steep_decimator.h"
#include "support/sound_kit.h"

namespace {

using korvane_test::db;
using std::numbers::pi;

// A sine made at base * factor, through the decimator, keeping one output of every `factor`: the tone's
// amplitude, read at base where it lands after folding.
double through(float base, std::size_t factor, double hz) {
    dsp::color::SteepDecimator d;
    d.set(factor, base);
    const double rate = double(base) * double(factor);
    const std::size_t frames = std::size_t(base) / 2;
    std::vector<float> y(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t k = 0; k < factor; ++k) {
            const float out = d.process(float(std::sin(2 * pi * hz * double(i * factor + k) / rate)));
            if (k == 0) y[i] = out;
        }
    }
    const double folded = std::abs(hz - std::round(hz / double(base)) * double(base));
    return korvane_test::fit_sine(y, folded, base, frames / 2, frames).amplitude;
}

TEST(SteepDecimator, FlatInTheBandAndDeepAboveIt) {
    struct Case {
        float base;
        double flat_to;    // within 0.1 dB up to here
        double stop_from;  // at least 70 dB down from here to the oversampled Nyquist frequency
    };
    const Case cases[] = {{44100.0f, 18000.0, 22050.0}, {48000.0f, 19500.0, 24000.0}, {96000.0f, 19500.0, 24000.0}};
    for (const Case& c : cases) {
        for (const std::size_t factor : {2u, 4u}) {
            for (const double hz : {100.0, 1000.0, 10000.0, c.flat_to}) {
                EXPECT_NEAR(db(through(c.base, factor, hz)), 0.0, 0.1) << c.base << " x" << factor << ", " << hz;
            }
            const double top = double(c.base) * double(factor) / 2;
            for (double hz = c.stop_from + 40.0; hz < top; hz += (top - c.stop_from) / 23.0) {
                // A tone that lands on 0 Hz or the base Nyquist frequency after folding cannot be read there.
                const double half = double(c.base) / 2;
                if (std::abs(hz - std::round(hz / half) * half) < 40.0) continue;
                EXPECT_LT(db(through(c.base, factor, hz)), -69.5) << c.base << " x" << factor << ", " << hz;
            }
        }
    }
}

TEST(SteepDecimator, AtFactorOneItPassesSamplesThrough) {
    dsp::color::SteepDecimator d;
    EXPECT_EQ(d.process(0.25f), 0.25f) << "unset";
    d.set(1, 48000.0f);
    EXPECT_EQ(d.process(-0.5f), -0.5f);
    EXPECT_EQ(d.stop_hz(), 0.0f);
    d.set(4, 44100.0f);
    EXPECT_EQ(d.stop_hz(), 22050.0f);
    d.set(9, 96000.0f);  // clamped to 4
    EXPECT_EQ(d.stop_hz(), 24000.0f);
}

// Setting the design in force again keeps the running state, as the oversampler's set does.
TEST(SteepDecimator, SettingTheSameDesignKeepsTheState) {
    dsp::color::SteepDecimator a, b;
    a.set(4, 48000.0f);
    b.set(4, 48000.0f);
    for (int i = 0; i < 100; ++i) {
        const float x = float(std::sin(0.1 * i));
        a.process(x);
        b.process(x);
        a.set(4, 48000.0f);
    }
    EXPECT_EQ(a.process(0.0f), b.process(0.0f));
    // A new design starts from silence.
    a.set(4, 44100.0f);
    a.set(4, 48000.0f);
    dsp::color::SteepDecimator fresh;
    fresh.set(4, 48000.0f);
    EXPECT_EQ(a.process(0.0f), fresh.process(0.0f));
}

}  // namespace
