// The loop and filter answers the tails are made of, against the sections and loops themselves: a section's
// peak gain against a dense sweep of its response, its ring against its impulse response run to -90 dB, and a
// comb's repeats against the comb run until it falls silent after a full-scale input has built it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/loop_tail.h"

namespace {

struct Design {
    dsp::FilterKind kind;
    float freq, q, gain_db;
};
constexpr Design kDesigns[] = {
    {dsp::FilterKind::low_pass, 7000.0f, 0.707f, 0.0f},   {dsp::FilterKind::high_pass, 20.0f, 0.707f, 0.0f},
    {dsp::FilterKind::low_pass, 1000.0f, 5.0f, 0.0f},     {dsp::FilterKind::peaking, 20.0f, 40.0f, 30.0f},
    {dsp::FilterKind::peaking, 3000.0f, 2.0f, -12.0f},    {dsp::FilterKind::low_shelf, 100.0f, 0.707f, 12.0f},
    {dsp::FilterKind::band_pass, 440.0f, 20.0f, 0.0f},    {dsp::FilterKind::high_pass, 4000.0f, 3.0f, 0.0f},
};
constexpr float kRate = 48000.0f;

TEST(LoopTail, PeakGainIsTheSectionsLargestGain) {
    for (const Design& d : kDesigns) {
        dsp::Biquad b;
        b.set(d.kind, kRate, d.freq, d.q, d.gain_db);
        const auto gain = [&](double w) {
            const std::complex<double> z1 = std::polar(1.0, -w);
            return std::abs((double(b.b0) + double(b.b1) * z1 + double(b.b2) * z1 * z1) /
                            (1.0 + double(b.a1) * z1 + double(b.a2) * z1 * z1));
        };
        // A sweep, then a sweep as fine again around its best point (a narrow boost is narrower than a step).
        constexpr int kSteps = 100000;
        double swept = 0.0, at = 0.0;
        for (int k = 0; k <= kSteps; ++k) {
            const double w = std::numbers::pi * k / kSteps;
            if (gain(w) > swept) swept = gain(w), at = w;
        }
        for (int k = -kSteps; k <= kSteps; ++k) {
            swept = std::max(swept, gain(std::clamp(at + std::numbers::pi * k / kSteps / kSteps, 0.0, std::numbers::pi)));
        }
        EXPECT_NEAR(dsp::loop_tail::peak_gain(b.coefficients()), swept, 1e-4 * swept) << d.freq << " Hz, q " << d.q;
        EXPECT_GE(dsp::loop_tail::peak_gain(b.coefficients()), swept * (1.0 - 1e-9)) << d.freq << " Hz, q " << d.q;
    }
}

TEST(LoopTail, RingHoldsTheSectionsImpulseResponse) {
    // The last sample of a full-scale impulse's response at or above -90 dB comes within the ring.
    for (const Design& d : kDesigns) {
        dsp::Biquad b;
        b.set(d.kind, kRate, d.freq, d.q, d.gain_db);
        const double ring = dsp::loop_tail::ring_seconds(b, kRate);
        ASSERT_LT(ring, 60.0);
        std::size_t last = 0;
        const auto n = std::size_t(ring * kRate) + std::size_t(kRate);
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(b.process(i == 0 ? 1.0f : 0.0f)) >= dsp::loop_tail::kSilent) last = i;
        }
        EXPECT_LE(double(last) / kRate, ring) << d.freq << " Hz, q " << d.q;
    }
}

TEST(LoopTail, RepeatsHoldACombBuiltUpToItsPeak) {
    // A comb of 100 samples fed a full-scale tone at one of its resonances until its level has settled: the
    // output falls below -90 dB within the repeats after the tone ends.
    struct Case {
        double gain;
    };
    for (const Case c : {Case{0.5}, Case{-0.7}, Case{0.9}, Case{0.95}}) {
        constexpr std::size_t kLoop = 100;
        std::vector<double> line(kLoop, 0.0);
        const double tail = dsp::loop_tail::repeats(double(kLoop) / kRate, c.gain);
        const std::size_t tone = 200 * kLoop;
        const std::size_t total = tone + std::size_t(tail * kRate) + 4 * kLoop;
        std::size_t last = 0;
        double peak = 0.0;
        for (std::size_t i = 0; i < total; ++i) {
            // At gain > 0 the comb resonates at multiples of rate / loop; at gain < 0 halfway between them.
            const double phase = 2.0 * std::numbers::pi * double(i) / double(kLoop) * (c.gain < 0 ? 0.5 : 1.0);
            const double x = i < tone ? std::cos(phase) : 0.0;
            double& slot = line[i % kLoop];
            const double y = slot;
            slot = x + c.gain * y;
            peak = std::max(peak, std::abs(y));
            if (std::abs(y) >= dsp::loop_tail::kSilent) last = i;
        }
        EXPECT_GT(peak, 0.9 / (1.0 - std::abs(c.gain))) << c.gain;  // the stimulus did build the loop up
        EXPECT_LE(double(last - tone) / kRate, tail) << c.gain;
    }
    EXPECT_TRUE(std::isinf(dsp::loop_tail::repeats(0.1, 1.0)));
    EXPECT_TRUE(std::isinf(dsp::loop_tail::repeats(0.1, -1.2)));
}

TEST(LoopTail, FilteredRepeatsCountTheFiltersOnEveryPass) {
    // Two lines feed each other, each pass through a 40 Hz high-pass, a 500 Hz low-pass and a gain of 0.95 (a
    // dual delay's loop of 1 ms a line): a trip is both lines and both passes' group delay, which near the low
    // corner is most of it. Driven at frequencies around the slowest until built up, the output (both lines'
    // reads) falls below -90 dB within the repeats counted with two passes a trip.
    constexpr std::size_t kLine = 48;
    constexpr double kGain = 0.95;
    dsp::Biquad high_pass, low_pass;
    high_pass.set(dsp::FilterKind::high_pass, kRate, 40.0f, 0.707f, 0.0f);
    low_pass.set(dsp::FilterKind::low_pass, kRate, 500.0f, 0.707f, 0.0f);
    const dsp::Coefficients filters[] = {high_pass.coefficients(), low_pass.coefficients()};
    const double tail = dsp::loop_tail::filtered_repeats(filters, 2, 2.0 * kLine, kGain, kRate, 2.0);
    const auto tone = std::size_t(2.0 * kRate);
    const std::size_t total = tone + std::size_t((tail + 0.1) * kRate);
    double longest = 0.0;
    for (double hz = 40.0; hz <= 160.0; hz += 2.0) {
        std::vector<float> a(kLine, 0.0f), b(kLine, 0.0f);
        dsp::Biquad hp_a = high_pass, lp_a = low_pass, hp_b = high_pass, lp_b = low_pass;
        std::size_t last = 0;
        for (std::size_t i = 0; i < total; ++i) {
            const float x = i < tone ? float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate)) : 0.0f;
            float& slot_a = a[i % kLine];
            float& slot_b = b[i % kLine];
            const float ra = slot_a, rb = slot_b;
            slot_a = x + float(kGain) * lp_b.process(hp_b.process(rb));
            slot_b = float(kGain) * lp_a.process(hp_a.process(ra));
            if (std::abs(ra + rb) >= dsp::loop_tail::kSilent) last = i;
        }
        EXPECT_LE(double(last - tone) / kRate, tail) << hz << " Hz: rang " << double(last - tone) / kRate << " s";
        longest = std::max(longest, double(last - tone) / kRate);
    }
    EXPECT_GT(longest, 0.5 * tail);  // the bound is not far from the slowest ring
}

TEST(LoopTail, StretchedSectionsAnswerAsTheirSpreadOutDesigns) {
    // A section run on every m-th sample is the section whose z^-1 stands for m samples: the first-order
    // all-pass (c - z^-1) / (1 - c z^-1) stretched by 2 is the second-order section (c - z^-2) / (1 - c z^-2).
    // Both written ways give the same repeats, with or without other sections in the loop.
    const dsp::Coefficients first{0.97, -1.0, 0.0, -0.97, 0.0}, spread{0.97, 0.0, -1.0, 0.0, -0.97};
    dsp::Biquad high_pass;
    high_pass.set(dsp::FilterKind::high_pass, kRate, 20.0f, 0.707f, 0.0f);
    const dsp::Coefficients others[] = {high_pass.coefficients()};
    for (const double gain : {0.3, 0.9}) {
        for (const std::span<const dsp::Coefficients> with : {std::span<const dsp::Coefficients>(),
                                                            std::span<const dsp::Coefficients>(others)}) {
            const double stretched = dsp::loop_tail::filtered_repeats(with, 1, 10.0, gain, kRate, 1.0,
                                                                      std::span(&first, 1), 2);
            const double plain = dsp::loop_tail::filtered_repeats(with, 1, 10.0, gain, kRate, 1.0,
                                                                  std::span(&spread, 1), 1);
            EXPECT_NEAR(stretched, plain, 1e-9 * plain) << gain;
            // Alone, it delays by 2 (1 + c) / (1 - c) samples a pass near 0 Hz, which sets the repeats' pace.
            if (with.empty()) {
                EXPECT_NEAR(stretched, dsp::loop_tail::repeats((10.0 + 2.0 * 1.97 / 0.03) / kRate, gain),
                            0.02 * stretched)
                    << gain;
            }
        }
    }
}

}  // namespace
