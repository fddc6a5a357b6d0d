// The oversampler measured with sines: passband flatness, image rejection on the way up and alias rejection
// on the way down, each against the 12th-order Butterworth magnitude that its bilinear design must have.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/sound_kit.h"
#include "dsp/color/oversampler.h"

namespace {

using std::numbers::pi;

// up takes a sample and a bool, never a sub-step index or a swapped (step, sample) pair.
template <class A, class B>
concept UpAccepts = requires(dsp::color::Oversampler o, A a, B b) { o.up(a, b); };
static_assert(UpAccepts<float, bool>);
static_assert(!UpAccepts<float, std::size_t>);
static_assert(!UpAccepts<float, int>);
static_assert(!UpAccepts<std::size_t, float>);

// Amplitude of the component at freq in y from sample `from` on (a least-squares sinusoid fit, so no whole
// number of periods is needed).
double amplitude_at(const std::vector<float>& y, std::size_t from, double freq, double rate) {
    return korvane_test::fit_sine(y, freq, rate, from, y.size()).amplitude;
}

using korvane_test::db;

// One pass of a 12th-order Butterworth low-pass at cutoff fc, bilinear-transformed at the given rate with
// the corner prewarped: |H|^2 = 1 / (1 + W^24), W = tan(pi f / rate) / tan(pi fc / rate).
double butterworth_db(double f, double fc, double rate) {
    const double w = std::tan(pi * f / rate) / std::tan(pi * fc / rate);
    return -10.0 * std::log10(1.0 + std::pow(w, 24.0));
}

// The oversampled signal of one second of a base-rate sine (the N outputs of each base sample in order).
std::vector<float> upsampled(dsp::color::Oversampler& os, double freq, double base_rate) {
    const std::size_t n = std::size_t(base_rate);
    std::vector<float> out;
    out.reserve(n * os.factor());
    for (std::size_t i = 0; i < n; ++i) {
        const float x = float(std::sin(2 * pi * freq * double(i) / base_rate));
        out.push_back(os.up(x, false));
        for (std::size_t k = 1; k < os.factor(); ++k) out.push_back(os.up(x, true));
    }
    return out;
}

constexpr double kBase = 48000;
constexpr double kCutoff = 21600;  // 0.45 of 48 kHz

TEST(Oversampler, UpPassbandIsFlatAndFollowsButterworth) {
    for (const std::size_t factor : {2u, 4u}) {
        const double rate = kBase * double(factor);
        for (const double f : {50.0, 1000.0, 5000.0, 10000.0, 16000.0, 18000.0, 20000.0}) {
            dsp::color::Oversampler os;
            os.set(factor, float(kBase));
            const std::vector<float> y = upsampled(os, f, kBase);
            const double got = db(amplitude_at(y, y.size() / 2, f, rate));
            EXPECT_NEAR(got, butterworth_db(f, kCutoff, rate), 0.01) << factor << "x, " << f << " Hz";
            if (f <= 16000) {
                EXPECT_NEAR(got, 0.0, 0.01) << "passband ripple at " << factor << "x, " << f << " Hz";
            }
        }
    }
}

TEST(Oversampler, UpRejectsTheImagesOfZeroStuffing) {
    for (const std::size_t factor : {2u, 4u}) {
        const double rate = kBase * double(factor);
        for (const double f : {1000.0, 10000.0, 20000.0}) {
            dsp::color::Oversampler os;
            os.set(factor, float(kBase));
            const std::vector<float> y = upsampled(os, f, kBase);
            // Zero stuffing mirrors the tone to k * base - f and k * base + f up to the new Nyquist frequency.
            for (std::size_t k = 1; k < factor; ++k) {
                for (const double image : {double(k) * kBase - f, double(k) * kBase + f}) {
                    if (image >= rate / 2) continue;
                    const double got = db(amplitude_at(y, y.size() / 2, image, rate));
                    const double want = butterworth_db(image, kCutoff, rate);
                    // Below about -110 dB the measurement meets the 32-bit rounding noise of the chain.
                    if (want > -100) {
                        EXPECT_NEAR(got, want, 0.5) << factor << "x, tone " << f << ", image " << image;
                    } else {
                        EXPECT_LT(got, -100) << factor << "x, tone " << f << ", image " << image;
                    }
                }
            }
            // The nearest image of a tone at 10 kHz or below is at 38 kHz or above.
            if (f <= 10000) {
                const double nearest = db(amplitude_at(y, y.size() / 2, kBase - f, rate));
                EXPECT_LT(nearest, factor == 2 ? -100 : -60) << factor << "x, tone " << f;
            }
        }
    }
}

// Up, nothing in between, down, keeping the last of the N outputs: the tone comes back through both filters.
TEST(Oversampler, RoundTripPassesTheBandTwiceFiltered) {
    for (const std::size_t factor : {2u, 3u, 4u}) {
        const double rate = kBase * double(factor);
        for (const double f : {100.0, 3000.0, 15000.0, 19000.0}) {
            dsp::color::Oversampler os;
            os.set(factor, float(kBase));
            std::vector<float> y;
            for (std::size_t i = 0; i < std::size_t(kBase); ++i) {
                const float x = float(std::sin(2 * pi * f * double(i) / kBase));
                float last = 0;
                for (std::size_t k = 0; k < factor; ++k) last = os.down(os.up(x, k != 0));
                y.push_back(last);
            }
            EXPECT_NEAR(db(amplitude_at(y, y.size() / 2, f, kBase)), 2 * butterworth_db(f, kCutoff, rate), 0.02)
                << factor << "x, " << f << " Hz";
        }
    }
}

// A tone made at the oversampled rate above the base Nyquist frequency folds to base - f when decimated; the
// down filter must have removed it first.
TEST(Oversampler, DownRejectsWhatWouldAlias) {
    for (const std::size_t factor : {2u, 4u}) {
        const double rate = kBase * double(factor);
        for (const double f : {30000.0, 40000.0, 47000.0}) {
            dsp::color::Oversampler os;
            os.set(factor, float(kBase));
            std::vector<float> y;
            for (std::size_t i = 0; i < std::size_t(kBase); ++i) {
                float last = 0;
                for (std::size_t k = 0; k < factor; ++k) {
                    const double n = double(i * factor + k);
                    last = os.down(float(std::sin(2 * pi * f * n / rate)));
                }
                y.push_back(last);
            }
            const double alias = kBase - f;
            const double got = db(amplitude_at(y, y.size() / 2, alias, kBase));
            const double want = butterworth_db(f, kCutoff, rate);
            if (want > -100) {
                EXPECT_NEAR(got, want, 0.5) << factor << "x, " << f << " Hz";
            } else {
                EXPECT_LT(got, -100) << factor << "x, " << f << " Hz";
            }
            EXPECT_LT(got, -38) << factor << "x, " << f << " Hz";
        }
    }
}

// The cutoff and the design rate, seen as the -3.01 dB point of one pass.
TEST(Oversampler, CutoffAndRate) {
    struct Case {
        std::size_t factor;
        float base;
        double cutoff;
    };
    const Case cases[] = {{3, 48000, 21600}, {4, 96000, 22000}, {2, 44100, 19845}, {4, 32000, 14400}};
    for (const Case& c : cases) {
        dsp::color::Oversampler os;
        os.set(c.factor, c.base);
        EXPECT_EQ(os.factor(), c.factor);
        EXPECT_EQ(os.base_rate(), c.base);
        const std::vector<float> y = upsampled(os, c.cutoff, c.base);
        EXPECT_NEAR(db(amplitude_at(y, y.size() / 2, c.cutoff, c.base * double(c.factor))), -3.0103, 0.01)
            << c.factor << "x at " << c.base;
        for (std::size_t i = 0; i < dsp::color::Oversampler::kSections; ++i) {
            EXPECT_EQ(os.down_chain()[i].b0, os.up_chain()[i].b0);
            EXPECT_EQ(os.down_chain()[i].a1, os.up_chain()[i].a1);
        }
    }
}

TEST(Oversampler, FactorsOutsideTwoToFour) {
    struct Case {
        std::size_t asked, used;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{5, 4}, Case{100, 4}}) {
        dsp::color::Oversampler os;
        os.set(c.asked, 48000);
        EXPECT_EQ(os.factor(), c.used) << c.asked;
        if (c.used == 1) {
            for (const float x : {0.5f, -0.25f, 1e-30f}) {
                EXPECT_EQ(os.up(x, false), x);
                EXPECT_EQ(os.up(x, true), x);
                EXPECT_EQ(os.down(x), x);
            }
        }
    }
    dsp::color::Oversampler unset;  // factor 0 before the first set: passes through as well
    EXPECT_EQ(unset.factor(), 0u);
    EXPECT_EQ(unset.up(0.75f, false), 0.75f);
    EXPECT_EQ(unset.down(0.75f), 0.75f);
}

// Setting the same factor and rate again keeps the running state; any change restarts from silence.
TEST(Oversampler, SetRedesignsOnlyOnChange) {
    dsp::color::Oversampler a, b;
    a.set(2, 48000);
    b.set(2, 48000);
    for (int i = 0; i < 64; ++i) {
        a.down(a.up(0.5f, false));
        b.down(b.up(0.5f, false));
    }
    a.set(2, 48000);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a.down(a.up(0.3f, i % 2 != 0)), b.down(b.up(0.3f, i % 2 != 0)));

    const auto silent = [](const dsp::color::Oversampler& os) {
        for (std::size_t i = 0; i < dsp::color::Oversampler::kSections; ++i) {
            for (const dsp::Biquad* s : {&os.up_chain()[i], &os.down_chain()[i]}) {
                if (s->s1 != 0.0f || s->s2 != 0.0f) return false;
            }
        }
        return true;
    };
    ASSERT_FALSE(silent(a));
    a.set(4, 48000);
    EXPECT_TRUE(silent(a));
    a.down(a.up(1.0f, false));
    a.set(4, 44100);
    EXPECT_TRUE(silent(a));
    a.down(a.up(1.0f, false));
    a.clear();
    EXPECT_TRUE(silent(a));
    EXPECT_EQ(a.factor(), 4u);  // clear keeps the design
}

// After a loud tone stops, the chains settle on the tiny input offset instead of decaying into denormals.
TEST(Oversampler, SilenceDoesNotDecayIntoDenormals) {
    dsp::color::Oversampler os;
    os.set(4, 48000);
    for (int i = 0; i < 4800; ++i) {
        const float x = float(std::sin(2 * pi * 1000 * i / 48000.0));
        for (std::size_t k = 0; k < 4; ++k) os.down(os.up(x, k != 0));
    }
    for (int i = 0; i < 10 * 48000; ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float y = os.down(os.up(0.0f, k != 0));
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << "sample " << i;
        }
    }
    for (std::size_t i = 0; i < dsp::color::Oversampler::kSections; ++i) {
        for (const dsp::Biquad* s : {&os.up_chain()[i], &os.down_chain()[i]}) {
            EXPECT_NE(std::fpclassify(s->s1), FP_SUBNORMAL);
            EXPECT_NE(std::fpclassify(s->s2), FP_SUBNORMAL);
        }
    }
}

}  // namespace
