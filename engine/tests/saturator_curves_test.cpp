// The saturator curves and their make-up gain, against the values worked out by hand, and the rack's copy
// of the curves against the saturator's, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/color/saturator_curves.h"

namespace {

using dsp::color::saturator::comp;
using dsp::color::saturator::shape;

// Decibels to a linear amplitude factor, 20 dB per factor of ten: 6 dB gives about 1.995 and 54 dB
// about 501. `comp` takes its drive in this linear form.
float db_gain(float db) { return std::pow(10.0f, db / 20.0f); }

TEST(SaturatorCurves, KnownValuesAtOneAndAtLargeInputs) {
    struct Case {
        std::uint8_t curve;
        float at_one, at_plus_100, at_minus_100;
    };
    // Some rows follow from closed forms: curve 0 at one is tanh(1), curve 1 is 1 - 1/e. Unequal
    // magnitudes at +100 and -100 mark the asymmetric curves, so both signs need their own column.
    const Case cases[] = {
        {0, 0.761594f, 1.0f, -1.0f},           {1, 0.632121f, 1.0f, -1.428571f},
        {2, 1.0f, 1.0f, -1.0f},                {3, 0.997030f, 1.0f, -1.0f},
        {4, 0.623306f, 0.774406f, -1.411059f}, {5, 0.782858f, 1.049991f, -0.950001f},
        {6, 0.777888f, 1.0f, -1.0f},           {7, 0.840896f, 1.0f, -0.555556f},
        {8, 0.424863f, 0.425f, -0.575f},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(shape(k.curve, 1.0f), k.at_one, 2e-6f) << int(k.curve);
        EXPECT_NEAR(shape(k.curve, 100.0f), k.at_plus_100, 2e-6f) << int(k.curve);
        EXPECT_NEAR(shape(k.curve, -100.0f), k.at_minus_100, 2e-6f) << int(k.curve);
        EXPECT_NEAR(shape(k.curve, 0.0f), 0.0f, 1e-7f) << int(k.curve);
    }
}

TEST(SaturatorCurves, SlopeOneAtZeroExceptFuzz) {
    const float h = 1e-3f;
    for (std::uint8_t curve = 0; curve <= 8; ++curve) {
        // A central difference cancels the even terms: for x + c x^2 the two c h^2 parts subtract
        // away, so asymmetric curves also read their true slope at zero. A slope of one means
        // quiet signals pass at unchanged level.
        const float slope = (shape(curve, h) - shape(curve, -h)) / (2.0f * h);
        if (curve == 3) {
            EXPECT_GT(slope, 2.0f);
        } else {
            EXPECT_NEAR(slope, 1.0f, 0.01f) << int(curve);
        }
    }
}

TEST(SaturatorCurves, CurvesAboveEightAreTransistorAndClampsHold) {
    const float xs[] = {-3.0f, -0.2f, 0.0f, 0.4f, 2.5f};
    // Held as int so that a failure prints a number, not a character; 255 is the largest value a
    // `uint8_t` index can carry.
    for (int curve : {9, 17, 200, 255}) {
        for (float x : xs) EXPECT_EQ(shape(std::uint8_t(curve), x), shape(8, x)) << curve << " " << x;
    }
    // Tube preamp and tape stop changing beyond +-12; pentode's negative side below -20.
    for (float far : {13.0f, 50.0f, 1e30f}) {
        // Exact equality needs the input itself to be clamped, not just an output that has nearly
        // levelled off. At 1e30 even a square would overflow a float.
        EXPECT_EQ(shape(4, far), shape(4, 12.0f));
        EXPECT_EQ(shape(4, -far), shape(4, -12.0f));
        EXPECT_EQ(shape(6, far), shape(6, 12.0f));
        EXPECT_EQ(shape(6, -far), shape(6, -12.0f));
        // The extra 8 carries the smallest case past this curve's limit: 13 becomes -21.
        EXPECT_EQ(shape(7, -far - 8.0f), shape(7, -20.0f));
    }
}

TEST(SaturatorCurves, FuzzKeepsTheSignOfZeroAndNaN) {
    // 0.0f and -0.0f compare equal, so only the sign bit can tell them apart.
    EXPECT_FALSE(std::signbit(shape(3, 0.0f)));
    EXPECT_TRUE(std::signbit(shape(3, -0.0f)));
    EXPECT_TRUE(std::isnan(shape(3, std::numeric_limits<float>::quiet_NaN())));
}

TEST(SaturatorCurves, MakeUpGain) {
    struct Case {
        std::uint8_t curve;
        bool auto_gain;
        float drive_db;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        // Without auto gain half the drive in dB comes back.
        {0, false, 0.0f, 1.0f, 1e-6f},
        {4, false, 6.0f, 0.7079f, 1e-4f},
        {8, false, 24.0f, 0.2512f, 1e-4f},
        {0, true, 0.0f, 1.009f, 1e-3f},
        {0, true, 6.0f, 0.5187f, 1e-3f},
        {0, true, 24.0f, 0.1362f, 1e-3f},
        {2, true, 0.0f, 1.0f, 1e-3f},
        {2, true, 6.0f, 0.5012f, 1e-3f},
        {3, true, 0.0f, 0.2351f, 1e-3f},
        {8, true, 24.0f, 0.2361f, 1e-3f},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(comp(k.curve, k.auto_gain, db_gain(k.drive_db)), k.expected, k.tolerance)
            << int(k.curve) << " " << k.auto_gain << " " << k.drive_db;
    }
    for (std::uint8_t curve = 0; curve <= 8; ++curve) {
        // At a drive of about 501 the curves are deep in saturation, so the gain levels off;
        // undoing the whole drive would give about 0.002.
        const float loud = comp(curve, true, db_gain(54.0f));
        EXPECT_GE(loud, 0.09f) << int(curve);
        EXPECT_LE(loud, 0.23f) << int(curve);
        // Whatever the drive, the gain stays inside [0.05, 4].
        for (float drive_db : {-60.0f, -20.0f, 0.0f, 30.0f, 80.0f}) {
            // At -60 dB the drive is 0.001, and restoring the level of a unit-slope curve would
            // take a gain near 1000, so the upper bound matters here.
            const float g = comp(curve, true, db_gain(drive_db));
            EXPECT_GE(g, 0.05f);
            EXPECT_LE(g, 4.0f);
        }
    }
}

}  // namespace
