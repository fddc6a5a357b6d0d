// The ring-time cascade that the filter plug-ins' tails come from: for sections run as their coefficients say,
// driven at their resonance until they stand still and then left silent, the time it gives holds the real ring
// to -90 dB, and does not overstate it by more than the margin it keeps (twice the held level, the other gains).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/ring.h"

namespace {

constexpr double kRate = 48000.0;

// One section as the biquad runs it, in doubles.
struct Section {
    double b0, b1, b2, a1, a2;
    double s1 = 0.0, s2 = 0.0;
    double step(double x) {
        const double y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

Section from(const dsp::Biquad& b) { return {b.b0, b.b1, b.b2, b.a1, b.a2}; }

// Seconds from the end of a full-scale sine at hz (played until the sections stand still) to the last output at
// or above -90 dB.
double measured(std::vector<Section> chain, double hz, double drive_seconds) {
    auto run = [&](double x) {
        for (Section& s : chain) x = s.step(x);
        return x;
    };
    const auto drive = std::size_t(drive_seconds * kRate);
    for (std::size_t i = 0; i < drive; ++i) run(std::sin(2.0 * M_PI * hz * double(i) / kRate));
    std::size_t last = 0;
    for (std::size_t i = 0; i < std::size_t(60.0 * kRate); ++i) {
        if (std::abs(run(0.0)) >= dsp::ring::kSilent) last = i + 1;
    }
    return double(last) / kRate;
}

TEST(Ring, HoldsWhatSectionsInSeriesRingFor) {
    struct Case {
        const char* name;
        std::vector<dsp::Biquad> sections;
        double hz;
    };
    auto designed = [](dsp::FilterKind kind, float freq, float q, float gain_db) {
        dsp::Biquad b;
        b.set(kind, float(kRate), freq, q, gain_db);
        return b;
    };
    const Case cases[] = {
        {"resonant low-pass", {designed(dsp::FilterKind::low_pass, 100.0f, 20.0f, 0.0f)}, 100.0},
        {"narrow boost", {designed(dsp::FilterKind::peaking, 50.0f, 10.0f, 24.0f)}, 50.0},
        {"gentle high-pass", {designed(dsp::FilterKind::high_pass, 20.0f, 0.707f, 0.0f)}, 5.0},
        {"boost into a resonance",
         {designed(dsp::FilterKind::peaking, 200.0f, 0.7f, 12.0f), designed(dsp::FilterKind::low_pass, 200.0f, 8.0f, 0.0f)},
         200.0},
    };
    for (const Case& c : cases) {
        dsp::ring::Cascade chain(kRate);
        std::vector<Section> run;
        for (const dsp::Biquad& b : c.sections) {
            chain.biquad(b);
            run.push_back(from(b));
        }
        const double real = measured(run, c.hz, 8.0);
        EXPECT_GE(chain.seconds(), real) << c.name;
        EXPECT_LE(chain.seconds(), 1.6 * real + 0.01) << c.name;
    }
}

TEST(Ring, TheSameFilterAsAStateVariableSection) {
    // A state-variable band-pass (g = tan(pi f / rate), damping k) is the cookbook's band-pass of Q 1 / k.
    const double g = std::tan(M_PI * 100.0 / kRate), k = 0.05;
    dsp::ring::Cascade svf(kRate), cookbook(kRate);
    svf.svf(g, k, 0.0, k, 0.0);
    dsp::Biquad b;
    b.set(dsp::FilterKind::band_pass, float(kRate), 100.0f, float(1.0 / k), 0.0f);
    cookbook.biquad(b);
    EXPECT_NEAR(svf.seconds(), cookbook.seconds(), 0.01 * cookbook.seconds());
}

TEST(Ring, ACriticallyDampedBandPassRingsAsLongAtEveryRate) {
    // A state-variable band-pass of damping 2 has a double real pole; rounding leaves its two poles a hair apart
    // on the real axis or a hair off it, and either way it peaks at its natural frequency and rings as n r^n.
    // Its ring in seconds is the same at every rate, and at 48 kHz holds the measured one.
    for (const double hz : {10.0, 20.0, 100.0}) {
        const auto seconds = [&](double rate) {
            dsp::ring::Cascade c(rate);
            c.svf(std::tan(M_PI * hz / rate), 2.0, 0.0, 2.0, 0.0);
            return c.seconds();
        };
        const double at_48k = seconds(kRate);
        for (const double rate : {8000.0, 44100.0, 96000.0, 176400.0, 192000.0, 705600.0, 768000.0}) {
            EXPECT_NEAR(seconds(rate), at_48k, 0.02 * at_48k) << hz << " Hz at " << rate;
        }
        const double g = std::tan(M_PI * hz / kRate), gg = g * g, a0 = 1.0 + 2.0 * g + gg;
        std::vector<Section> band{{2.0 * g / a0, 0.0, -2.0 * g / a0, 2.0 * (gg - 1.0) / a0, (1.0 - 2.0 * g + gg) / a0}};
        EXPECT_GE(at_48k, measured(band, hz, 2.0)) << hz << " Hz";
    }
}

TEST(Ring, AFlatSectionRingsForNothingAndAnUndampedOneForEver) {
    dsp::ring::Cascade flat(kRate);
    flat.svf(std::tan(M_PI * 20.0 / kRate), 1.0 / 40.0, 1.0, 0.0, 0.0);  // a bell at 0 dB: its output is its input
    EXPECT_EQ(flat.seconds(), 0.0);
    dsp::ring::Cascade endless(kRate);
    endless.section(1.0, 0.0, 0.0, 1.0, -2.0 * std::cos(0.01), 1.0);
    EXPECT_EQ(endless.seconds(), std::numeric_limits<double>::infinity());
}

}  // namespace
