// The rack's two units on the voice filter: the rack filter's response in each of its modes, and the
// auto-wah's envelope moving the resonant peak, measured on the output's spectrum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nimb/fx/rack_filter.h"
#include "dsp/nimb/fx/wah.h"
#include "rack_support.h"

namespace {

using namespace rack_test;
using dsp::nimb::fx::RackFilter;
using dsp::nimb::fx::Wah;

constexpr float kRate = 48000.0f;

template <class U>
void prepared(U& unit) {
    unit.prepare(kRate);
    unit.reset();
}

// Gain in dB of the unit at freq: a sine through it, measured after the filter has settled.
double gain_db(const std::array<float, 4>& v, float freq) {
    RackFilter f;
    prepared(f);
    Stereo io = mono(sine(14400, freq, 0.25f));
    run(f, v, io, {});
    const std::span<const float> tail = std::span(io.left).subspan(4800);
    EXPECT_EQ(io.left, io.right);
    return db(tone_amp(tail, freq) / 0.25);
}

TEST(RackFilterUnit, ModesShapeTheResponseAroundTheCutoff) {
    // Cutoff 1 kHz; resonance 0 is Q 0.707 (12 dB/oct slopes, -3 dB at the cutoff), resonance 1 Q 28.3.
    // Expected figures are the analog second-order responses at the bilinear-warped frequency.
    struct Case {
        float type, res, mix, freq;
        double expect_db, tol;
    };
    constexpr double kHole = -1000.0;  // a notch: anything below -60 dB
    const Case cases[] = {
        {0, 0, 1, 100, 0.0, 0.2},      // lp: pass band
        {0, 0, 1, 1000, -3.0, 0.3},    //     at the cutoff
        {0, 0, 1, 8000, -37.8, 0.5},   //     three octaves above
        {0, 1, 1, 1000, 29.0, 0.6},    //     full resonance peaks by Q
        {1, 0, 1, 125, -36.15, 0.5},   // hp: three octaves below
        {1, 0, 1, 1000, -3.0, 0.3},
        {1, 0, 1, 12000, 0.0, 0.3},
        {2, 0, 1, 1000, 0.0, 0.2},     // bp: unity at the centre
        {2, 0, 1, 100, -17.0, 0.5},    //     a decade below
        {2, 1, 1, 1000, 0.0, 0.3},     //     still unity at full resonance
        {2, 1, 1, 800, -22.1, 0.5},    //     but narrow
        {3, 0, 1, 1000, kHole, 0.0},   // notch: a hole at the cutoff
        {3, 0, 1, 100, 0.0, 0.2},
        {3, 0, 1, 10000, 0.0, 0.2},
        {7, 0, 1, 1000, kHole, 0.0},   // types above 3 are the notch
        {-1, 0, 1, 8000, -37.8, 0.5},  // negative types are the low-pass
        {0, 0, 0, 8000, 0.0, 1e-4},    // mix 0 is the dry signal
        {0, 0, 0.5f, 8000, -6.1, 0.2}, // half mix: half the dry, the wet nearly gone
    };
    for (const Case& c : cases) {
        const double g = gain_db({c.type, 1000.0f, c.res, c.mix}, c.freq);
        if (c.expect_db == kHole) {
            EXPECT_LT(g, -60.0) << "type " << c.type;
            continue;
        }
        EXPECT_NEAR(g, c.expect_db, c.tol) << "type " << c.type << " res " << c.res << " mix " << c.mix << " at "
                                          << c.freq << " Hz";
    }
}

TEST(RackFilterUnit, ResetClearsTheRingingAndTheCutoffIsClamped) {
    RackFilter f;
    prepared(f);
    const std::array<float, 4> v = {2, 1000.0f, 1.0f, 1.0f};
    Stereo io = mono(std::vector<float>(64, 0.0f));
    io.left[0] = io.right[0] = 1.0f;
    run(f, v, io, {});
    Stereo silence = mono(std::vector<float>(64, 0.0f));
    run(f, v, silence, {});
    EXPECT_GT(rms(silence.left), 1e-3) << "a resonant band-pass rings on";
    f.reset();
    silence = mono(std::vector<float>(64, 0.0f));
    run(f, v, silence, {});
    EXPECT_EQ(rms(silence.left), 0.0);

    // Cutoffs beyond the filter's range stay finite.
    for (float cutoff : {0.0f, -50.0f, 1e6f}) {
        RackFilter g;
        prepared(g);
        Stereo s = mono(sine(4800, 440.0f, 0.5f));
        run(g, std::array<float, 4>{0, cutoff, 1.0f, 1.0f}, s, {});
        for (float x : s.left) ASSERT_TRUE(std::isfinite(x)) << cutoff;
    }
}

// Slice: rest Hz, range, sensitivity, resonance, direction, type, speed ms, mix.
using WahValues = std::array<float, 8>;

// Frequency of the largest bin of the averaged power spectrum (8192-point Hann frames).
double spectral_peak_hz(std::span<const float> x) {
    constexpr std::size_t kN = 8192;
    dsp::Fft<double> fft(kN);
    std::vector<double> power(kN / 2, 0.0);
    std::vector<std::complex<double>> in(kN), out(kN);
    for (std::size_t o = 0; o + kN <= x.size(); o += kN / 2) {
        for (std::size_t i = 0; i < kN; ++i)
            in[i] = x[o + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kN)));
        fft.forward(in.data(), out.data());
        for (std::size_t k = 0; k < kN / 2; ++k) power[k] += std::norm(out[k]);
    }
    std::size_t best = 1;
    for (std::size_t k = 1; k < kN / 2; ++k)
        if (power[k] > power[best]) best = k;
    return double(best) * kRate / double(kN);
}

std::vector<float> noise(std::size_t n, float amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

std::array<float, 8> meters(const Wah& w) {
    std::array<float, 8> m{};
    w.meters(m);
    return m;
}

TEST(WahUnit, TheEnvelopeMovesTheResonantPeak) {
    // Steady noise of amplitude a holds the envelope at about a, so the cutoff sits at
    // rest x 2^(range x w) (up) or rest x 2^(range x (1 - w)) (down), w = sqrt(min(a (14 s + 0.5), 1)).
    struct Case {
        float amp, sensitivity, direction, type;
        double expect_hz;
    };
    const auto at = [](float amp, float sens, bool down) {
        const double w = std::sqrt(std::min(amp * (sens * 14.0 + 0.5), 1.0));
        return 350.0 * std::exp2(2.5 * (down ? 1.0 - w : w));
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0, 0, 350.0 * std::exp2(2.5)},  // loud: the whole range up
        {0.5f, 0.5f, 1, 0, 350.0},                   // loud, down: at the rest frequency
        {0.02f, 0.5f, 0, 0, at(0.02f, 0.5f, false)},
        {0.02f, 0.5f, 1, 0, at(0.02f, 0.5f, true)},
        {0.02f, 1.0f, 0, 0, at(0.02f, 1.0f, false)},  // more sensitive: further up at the same level
        {0.002f, 0.0f, 0, 0, at(0.002f, 0.0f, false)},  // barely moving off the rest
        {0.02f, 0.5f, 0, 1, at(0.02f, 0.5f, false)},  // low-pass: its resonant peak moves the same way
    };
    for (const Case& c : cases) {
        Wah w;
        prepared(w);
        const WahValues v = {350.0f, 2.5f, c.sensitivity, 0.9f, c.direction, c.type, 120.0f, 1.0f};
        Stereo io = mono(noise(24000 + 8192 * 6, c.amp, 7));
        run(w, v, io, {});
        const auto m = meters(w);
        EXPECT_NEAR(m[1], c.amp, 0.03 * c.amp) << "envelope at amplitude " << c.amp;
        EXPECT_NEAR(m[0], c.expect_hz, 0.03 * c.expect_hz) << "cutoff meter, case " << &c - cases;
        EXPECT_NEAR(spectral_peak_hz(std::span(io.left).subspan(24000)), c.expect_hz, 0.05 * c.expect_hz)
            << "case " << &c - cases;
    }
}

TEST(WahUnit, EnvelopeRisesIn3msAndFallsBackWithTheSpeed) {
    struct Case {
        float speed_ms;
        double tau_ms;  // speeds below 5 ms fall back in 5 ms
    };
    for (const Case c : {Case{120.0f, 120.0}, Case{40.0f, 40.0}, Case{1.0f, 5.0}}) {
        Wah w;
        prepared(w);
        const WahValues v = {350.0f, 2.5f, 0.5f, 0.55f, 0.0f, 0.0f, c.speed_ms, 1.0f};
        // The envelope moves at the first frame of each 64-frame tick of the unit's stream, by the peak of the
        // tick before: one tick is 4/3 ms, so the envelope covers 1 - e^(-4/9) of the way to the peak.
        Stereo step = mono(std::vector<float>(65, 0.5f));
        run(w, v, step, {});
        EXPECT_NEAR(meters(w)[1], 0.5 * (1.0 - std::exp(-4.0 / 9.0)), 1e-5) << c.speed_ms;
        Stereo loud = mono(std::vector<float>(4799, 0.5f));
        run(w, v, loud, {});
        ASSERT_NEAR(meters(w)[1], 0.5f, 1e-4f);
        // 60 ticks of silence: the first still reads the loud tick before it, then 59 fall (78.7 ms).
        Stereo quiet = mono(std::vector<float>(3840, 0.0f));
        run(w, v, quiet, {});
        EXPECT_NEAR(meters(w)[1], 0.5 * std::exp(-59.0 * 4.0 / 3.0 / c.tau_ms), 1e-3) << c.speed_ms;
        Stereo long_quiet = mono(std::vector<float>(48000 * 6, 0.0f));
        run(w, v, long_quiet, {});
        EXPECT_NEAR(meters(w)[0], 350.0f, 0.5f) << "back at rest, " << c.speed_ms;
        for (float x : long_quiet.left) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(WahUnit, MixAndReset) {
    const WahValues dry = {350.0f, 2.5f, 0.5f, 0.55f, 0.0f, 0.0f, 120.0f, 0.0f};
    Wah w;
    prepared(w);
    const std::vector<float> in = noise(4800, 0.3f, 3);
    Stereo io = mono(in);
    run(w, dry, io, {});
    EXPECT_EQ(io.left, in) << "mix 0 leaves the input alone";
    EXPECT_GT(meters(w)[1], 0.25f) << "but the envelope still follows it";
    w.reset();
    EXPECT_EQ(meters(w)[1], 0.0f);
}

}  // namespace
