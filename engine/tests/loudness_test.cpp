// The loudness and true-peak meter measured with tones against the BS.1770 reference filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <complex>
#include <numbers>

#include "dsp/tap/loudness.h"

namespace {

using std::numbers::pi;

// Feeds seconds of a stereo sine (amplitude per channel, the same on both unless right_amp is given).
void feed_sine(dsp::tap::Loudness& meter, double rate, double freq, double amp, double seconds, double right_amp = -1) {
    const double r = right_amp < 0 ? amp : right_amp;
    const std::size_t n = std::size_t(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = std::sin(2 * pi * freq * double(i) / rate);
        meter.process(float(amp * s), float(r * s));
    }
}

void feed_silence(dsp::tap::Loudness& meter, double rate, double seconds) {
    for (std::size_t i = 0; i < std::size_t(seconds * rate); ++i) meter.process(0.0f, 0.0f);
}

double dbfs(double db) { return std::pow(10.0, db / 20.0); }

// The K-weighting of ITU-R BS.1770 as the standard publishes it for 48 kHz (pre-filter, then RLB high-pass).
double reference_k_gain_db(double f) {
    const std::complex<double> z1 = std::polar(1.0, -2 * pi * f / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    const auto stage = [&](double b0, double b1, double b2, double a1, double a2) {
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    };
    const auto h = stage(1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                         0.73248077421585) *
                   stage(1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    return 20 * std::log10(std::abs(h));
}

TEST(Loudness, StereoSineAtMinus23DbfsReadsMinus23Lufs) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        dsp::tap::Loudness meter;
        meter.prepare(rate);
        feed_sine(meter, rate, 1000, dbfs(-23), 4.0);
        EXPECT_NEAR(meter.momentary(), -23.0, 0.1) << rate;
        EXPECT_NEAR(meter.short_term(), -23.0, 0.1) << rate;
    }
}

// The two channels add as powers: one channel alone reads 3 dB lower, and a sine's level moves the reading
// one for one.
TEST(Loudness, ChannelsAddAsPowers) {
    struct Case {
        double left_db, right_db, want;
    };
    const Case cases[] = {
        {-23, -200, -26.01}, {-200, -23, -26.01}, {-10, -10, -10}, {-40, -40, -40}, {-20, -26, -22.04},
    };
    for (const Case& c : cases) {
        dsp::tap::Loudness meter;
        meter.prepare(48000);
        feed_sine(meter, 48000, 1000, dbfs(c.left_db), 3.5, dbfs(c.right_db));
        EXPECT_NEAR(meter.short_term(), c.want, 0.1) << c.left_db << " / " << c.right_db;
    }
}

// The cookbook K-weighting against the standard's own 48 kHz filter, tone by tone.
TEST(Loudness, FrequencyWeightingFollowsTheStandard) {
    for (const double f : {25.0, 40.0, 60.0, 100.0, 500.0, 1000.0, 1500.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
        dsp::tap::Loudness meter;
        meter.prepare(48000);
        feed_sine(meter, 48000, f, dbfs(-20), 3.5);
        // A stereo sine of amplitude A: two channels of power A^2 / 2 each.
        EXPECT_NEAR(meter.short_term(), -20 + reference_k_gain_db(f) - 0.691, 0.05) << f << " Hz";
    }
}

// Readouts change when a 100 ms block completes; momentary averages the newest 4 blocks (fewer at the start),
// short-term the newest 30.
TEST(Loudness, BlocksAndWindows) {
    dsp::tap::Loudness meter;
    EXPECT_EQ(meter.block_len(), 4800u);
    meter.prepare(44100);
    EXPECT_EQ(meter.block_len(), 4410u);
    meter.prepare(48000);
    EXPECT_EQ(meter.block_len(), 4800u);

    for (int i = 0; i < 4799; ++i) meter.process(0.5f, 0.5f);
    EXPECT_EQ(meter.momentary(), -120.0);
    EXPECT_EQ(meter.short_term(), -120.0);
    meter.reset();
    feed_sine(meter, 48000, 1000, dbfs(-23), 0.2);  // two blocks: both windows average just those
    EXPECT_NEAR(meter.momentary(), -23.0, 0.1);
    EXPECT_NEAR(meter.short_term(), -23.0, 0.1);

    meter.reset();
    feed_sine(meter, 48000, 1000, dbfs(-23), 1.0);
    feed_silence(meter, 48000, 2.0);
    EXPECT_EQ(meter.momentary(), -120.0);  // the last 400 ms are silent
    EXPECT_NEAR(meter.short_term(), -23.0 + 10 * std::log10(10.0 / 30.0), 0.1);  // 10 of 30 blocks
    feed_silence(meter, 48000, 1.1);  // the block right after the tone holds the filters' ringing
    EXPECT_EQ(meter.short_term(), -120.0);
}

TEST(Loudness, SilenceStaysAtMinus120) {
    dsp::tap::Loudness meter;
    EXPECT_EQ(meter.momentary(), -120.0);
    EXPECT_EQ(meter.short_term(), -120.0);
    meter.prepare(48000);
    feed_silence(meter, 48000, 3.5);
    EXPECT_EQ(meter.momentary(), -120.0);
    EXPECT_EQ(meter.short_term(), -120.0);
    EXPECT_EQ(meter.true_peak(), 0.0f);
}

// A sine at a quarter of the rate whose crests fall between samples: samples reach 0.707 of the crest, the
// true peak nearly all of it.
TEST(Loudness, TruePeakSeesBetweenSamples) {
    dsp::tap::Loudness meter;
    meter.prepare(48000);
    float sample_peak = 0.0f;
    for (int i = 0; i < 4800; ++i) {
        const float x = float(std::sin(pi / 2 * i + pi / 4));
        sample_peak = std::max(sample_peak, std::fabs(x));
        meter.process(x, -x);
    }
    EXPECT_NEAR(sample_peak, 0.7071f, 1e-4);
    EXPECT_GT(meter.true_peak(), 0.95f);
    EXPECT_LT(meter.true_peak(), 1.01f);
    EXPECT_GT(meter.true_peak(), sample_peak * 1.3f);
    EXPECT_EQ(meter.held_peak(), meter.true_peak());
}

// Each phase interpolates the signal at its fractional delay: phase p at 5.875 - p / 4 samples behind the
// newest sample.
TEST(Loudness, PhasesInterpolateAtQuarterSamples) {
    const dsp::tap::Loudness meter;
    const double freq = 3000, rate = 48000;
    for (std::size_t p = 0; p < dsp::tap::Loudness::kPhases; ++p) {
        for (int n = 20; n < 40; ++n) {
            double y = 0;
            for (std::size_t j = 0; j < dsp::tap::Loudness::kTaps; ++j) {
                y += meter.coefficient(p, j) * std::sin(2 * pi * freq * double(n - int(j)) / rate);
            }
            const double t = double(n) - 5.875 + double(p) / 4.0;
            EXPECT_NEAR(y, std::sin(2 * pi * freq * t / rate), 0.01) << "phase " << p << ", sample " << n;
        }
    }
}

// Whole cycles of a 100 Hz sine (480 samples at 48 kHz), slow enough that the true peak is the amplitude.
void feed_cycles(dsp::tap::Loudness& meter, float amp, int cycles) {
    for (int i = 0; i < 480 * cycles; ++i) {
        const float x = amp * float(std::sin(2 * pi * i / 480.0));
        meter.process(x, 0.5f * x);
    }
}

TEST(Loudness, DecayingAndHeldPeaks) {
    dsp::tap::Loudness meter;
    meter.prepare(48000);
    feed_cycles(meter, 0.5f, 2);
    EXPECT_NEAR(meter.true_peak(), 0.5f, 0.002);
    feed_cycles(meter, 1.0f, 2);
    EXPECT_NEAR(meter.true_peak(), 1.0f, 0.002);
    EXPECT_NEAR(meter.held_peak(), 1.0f, 0.002);
    meter.decay_true_peak(0.1f);
    EXPECT_NEAR(meter.true_peak(), 0.1f, 0.0002);
    EXPECT_NEAR(meter.held_peak(), 1.0f, 0.002);
    // Below 0.6 of the held peak but above 0.6 of the decayed one: the decaying peak must still rise.
    feed_cycles(meter, 0.3f, 2);
    EXPECT_NEAR(meter.true_peak(), 0.3f, 0.002);
    EXPECT_NEAR(meter.held_peak(), 1.0f, 0.002);

    meter.reset();
    EXPECT_EQ(meter.true_peak(), 0.0f);
    EXPECT_EQ(meter.held_peak(), 0.0f);
    EXPECT_EQ(meter.momentary(), -120.0);
    EXPECT_EQ(meter.interpolated_peak(0), 0.0f);
    EXPECT_EQ(meter.block_len(), 4800u);  // reset keeps the design
    feed_sine(meter, 48000, 1000, dbfs(-23), 0.5);
    EXPECT_NEAR(meter.momentary(), -23.0, 0.1);
}

// A step from silence overshoots between samples, as the reconstructed signal does.
TEST(Loudness, StepOvershoots) {
    dsp::tap::Loudness meter;
    meter.prepare(48000);
    for (int i = 0; i < 48; ++i) meter.process(0.5f, 0.0f);
    EXPECT_GT(meter.true_peak(), 0.5f);
    EXPECT_LT(meter.true_peak(), 0.6f);
    EXPECT_NEAR(meter.interpolated_peak(0), 0.5f, 1e-6);  // once settled every phase gives the value itself
}

TEST(Loudness, ChannelsKeepTheirOwnHistory) {
    dsp::tap::Loudness meter;
    meter.prepare(48000);
    for (int i = 0; i < 24; ++i) meter.process(0.8f, 0.0f);
    EXPECT_NEAR(meter.interpolated_peak(0), 0.8f, 1e-5);
    EXPECT_EQ(meter.interpolated_peak(1), 0.0f);
    EXPECT_EQ(meter.interpolated_peak(2), 0.0f);
}

// The held true peak is the largest magnitude of the four interpolation phases over every window of twelve
// samples, computed here directly in doubles from the meter's own taps; the meter, which takes the phases in
// pairs, must agree within float rounding, for loud noise, a lone step and quiet stretches between.
TEST(Loudness, HeldPeakIsTheLargestPhaseOverEveryWindow) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> len(1, 200);
    for (const float level : {1.0f, 0.25f, 0.001f}) {
        dsp::tap::Loudness meter;
        meter.prepare(48000.0f);
        std::vector<float> l(4000), r(4000);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = (i / 500) % 2 == 0 ? level * u(rng) : 0.01f * level * u(rng);
            r[i] = i >= 2000 ? level : 0.0f;
        }
        for (std::size_t at = 0; at < l.size();) {
            const std::size_t n = std::min(len(rng), l.size() - at);
            meter.process_run(&l[at], &r[at], n);
            at += n;
        }
        double expected = 0.0;
        for (const auto* x : {&l, &r}) {
            for (std::size_t newest = 0; newest < x->size(); ++newest) {
                for (std::size_t p = 0; p < dsp::tap::Loudness::kPhases; ++p) {
                    double y = 0.0;
                    for (std::size_t j = 0; j < dsp::tap::Loudness::kTaps && j <= newest; ++j) {
                        y += double(meter.coefficient(p, j)) * double((*x)[newest - j]);
                    }
                    expected = std::max(expected, std::abs(y));
                }
            }
        }
        EXPECT_NEAR(meter.held_peak(), expected, 1e-6 * expected) << "level " << level;
    }
}

// A run of samples measured at once reads and peaks exactly as sample by sample, loud and quiet stretches alike
// (sample by sample skips the interpolation of windows well below the peaks).
TEST(Loudness, RunsMeasureAsSampleBySample) {
    dsp::tap::Loudness by_sample, by_run;
    by_sample.prepare(44100.0f);
    by_run.prepare(44100.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> len(1, 300);
    for (int block = 0; block < 400; ++block) {
        const std::size_t n = len(rng);
        const float level = block % 7 == 0 ? 1.0f : (block % 3 == 0 ? 0.001f : 0.3f);
        std::vector<float> l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = level * u(rng);
            r[i] = i % 50 == 0 ? level : 0.5f * level * u(rng);
        }
        for (std::size_t i = 0; i < n; ++i) by_sample.process(l[i], r[i]);
        by_run.process_run(l.data(), r.data(), n);
        ASSERT_EQ(by_run.true_peak(), by_sample.true_peak()) << "block " << block;
        ASSERT_EQ(by_run.held_peak(), by_sample.held_peak());
        ASSERT_EQ(by_run.momentary(), by_sample.momentary());
        ASSERT_EQ(by_run.short_term(), by_sample.short_term());
        ASSERT_EQ(by_run.interpolated_peak(0), by_sample.interpolated_peak(0));
        ASSERT_EQ(by_run.interpolated_peak(1), by_sample.interpolated_peak(1));
        if (block % 5 == 4) {
            by_sample.decay_true_peak(0.5f);
            by_run.decay_true_peak(0.5f);
        }
    }
}

}  // namespace
