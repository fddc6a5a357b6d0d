// The vocal tools' real-time pitch detector: decimation, voicing after agreeing analyses, the jump rule, the
// energy gate and its accuracy over the voice range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dsp/tune/detector.h"
#include "support/signal.h"

namespace {

using dsp::tune::Detector;

struct Analysis {
    std::size_t sample;  // the input sample that completed it
    float period;
    float clarity;
    bool voiced;
};

// Feeds samples and records every analysis.
std::vector<Analysis> feed(Detector& d, const std::vector<float>& x, std::size_t from = 0) {
    std::vector<Analysis> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (d.push(x[i])) out.push_back({from + i, d.period(), d.clarity(), d.voiced()});
    }
    return out;
}

// A sine whose frequency steps at the given seconds, phase continuous.
std::vector<float> tone(double rate, std::vector<std::pair<double, double>> pieces, float amp = 0.5f) {
    std::vector<float> x;
    double phase = 0.0;
    for (auto [hz, seconds] : pieces) {
        const auto n = std::size_t(seconds * rate);
        for (std::size_t i = 0; i < n; ++i) {
            x.push_back(amp * float(std::sin(phase)));
            phase += 2.0 * std::numbers::pi * hz / rate;
        }
    }
    return x;
}

Detector prepared(float rate, std::uint64_t lo, std::uint64_t hi) {
    Detector d;
    d.prepare(rate);
    d.set_lags(lo, hi);
    return d;
}

TEST(TuneDetector, DecimatesToAboutTwelveKilohertz) {
    struct Case {
        float rate;
        std::uint64_t decim;
    };
    const Case cases[] = {{44100, 4}, {48000, 4}, {88200, 7}, {96000, 8}, {22050, 2}, {8000, 1}, {192000, 16},
                          {18000, 2}};  // 1.5 rounds away from zero
    for (const Case& c : cases) {
        Detector d;
        d.prepare(c.rate);
        EXPECT_EQ(d.decim(), c.decim) << c.rate;
        EXPECT_FLOAT_EQ(d.rate(), c.rate / float(c.decim)) << c.rate;
        // Decimated samples appear every decim input samples.
        for (std::uint64_t i = 0; i < 10 * c.decim; ++i) d.push(0.0f);
        EXPECT_EQ(d.write_count(), 10u) << c.rate;
    }
}

TEST(TuneDetector, ASineIsVoicedOnTheThirdAgreeingAnalysis) {
    Detector d = prepared(48000.0f, 16, 134);
    const std::vector<Analysis> a = feed(d, tone(48000.0, {{220.0, 0.3}}));
    ASSERT_GT(a.size(), 10u);
    std::size_t first_voiced = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].voiced) {
            first_voiced = i;
            break;
        }
    }
    ASSERT_LT(first_voiced, a.size());
    ASSERT_GE(first_voiced, 2u);
    // The two analyses before it were candidates (a period, no voice yet) within 10 % of each other, and the one
    // before those was not.
    for (std::size_t k = first_voiced - 2; k < first_voiced; ++k) {
        EXPECT_GT(a[k].period, 0.0f) << k;
        EXPECT_FALSE(a[k].voiced) << k;
    }
    if (first_voiced >= 3) {
        EXPECT_EQ(a[first_voiced - 3].period, 0.0f);
    }
    // Analyses come every 4 ms (48 decimated samples) until the voice, every 2 ms after.
    EXPECT_EQ(a[1].sample - a[0].sample, 192u);
    EXPECT_EQ(a[first_voiced + 2].sample - a[first_voiced + 1].sample, 96u);
    for (std::size_t k = first_voiced; k < a.size(); ++k) {
        EXPECT_TRUE(a[k].voiced) << k;
        EXPECT_NEAR(a[k].period, 12000.0f / 220.0f, 0.05f) << k;
        EXPECT_GT(a[k].clarity, 0.95f) << k;
    }
    // Voiced within the first few analyses once the window is full.
    EXPECT_LE(a[first_voiced].sample, std::size_t(0.04 * 48000));
}

TEST(TuneDetector, AJumpIsTakenOnTheThirdConfirmingAnalysisButAnOctaveUpHolds) {
    const std::size_t change = std::size_t(0.2 * 48000);
    const std::size_t pure = change + 4 * (68 + 122);  // the window and its longest lag, in input samples
    // An octave up, the new tone's second peak lies at the old lag: the old period holds.
    {
        Detector d = prepared(48000.0f, 16, 134);
        for (const Analysis& k : feed(d, tone(48000.0, {{220.0, 0.2}, {440.0, 0.2}}))) {
            if (k.sample >= change) {
                EXPECT_TRUE(k.voiced) << k.sample;
            }
            if (k.voiced) {
                EXPECT_NEAR(k.period, 54.545f, k.sample >= change && k.sample < pure ? 5.0f : 0.1f) << k.sample;
            }
        }
    }
    // A fifth up: no peak lies within 20 % of the old period once the window holds only the new tone, so the
    // jump is confirmed by the third such analysis at the latest. While the window still holds both tones the
    // period may only follow the old one (within 20 %).
    Detector d = prepared(48000.0f, 16, 134);
    const std::vector<Analysis> a = feed(d, tone(48000.0, {{220.0, 0.2}, {330.0, 0.2}}));
    std::size_t pure_index = 0, switched = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].sample < change) {
            if (a[k].voiced) {
                EXPECT_NEAR(a[k].period, 54.545f, 0.05f) << k;
            }
            continue;
        }
        EXPECT_TRUE(a[k].voiced) << k;
        if (pure_index == 0 && a[k].sample >= pure) pure_index = k;
        if (switched == 0 && std::abs(a[k].period - 36.36f) < 0.1f) switched = k;
        if (switched == 0) {
            EXPECT_LT(std::abs(a[k].period / 54.545f - 1.0f), 0.2f) << k;
        }
    }
    ASSERT_GT(pure_index, 0u);
    ASSERT_GT(switched, 0u);
    EXPECT_LE(switched, pure_index + 2);
    for (std::size_t k = switched; k < a.size(); ++k) EXPECT_NEAR(a[k].period, 36.364f, 0.1f) << k;
}

TEST(TuneDetector, SilenceIsNeverVoiced) {
    Detector d = prepared(48000.0f, 16, 134);
    const std::vector<Analysis> a = feed(d, std::vector<float>(48000, 0.0f));
    ASSERT_FALSE(a.empty());
    for (const Analysis& k : a) {
        EXPECT_FALSE(k.voiced);
        EXPECT_EQ(k.period, 0.0f);
        EXPECT_EQ(k.clarity, 0.0f);
    }
}

TEST(TuneDetector, NoiseIsNotVoicedAndABreathEndsTheVoice) {
    Detector d = prepared(48000.0f, 16, 134);
    std::vector<float> x = tone(48000.0, {{220.0, 0.1}});
    const std::vector<float> breath = korvane_test::noise(std::size_t(0.2 * 48000), 0.3f, 4);
    x.insert(x.end(), breath.begin(), breath.end());
    const std::vector<Analysis> a = feed(d, x);
    const std::size_t onset = std::size_t(0.1 * 48000);
    std::size_t voiced_in_noise = 0, last_voiced = 0;
    for (const Analysis& k : a) {
        if (k.sample >= onset + 1200 && k.voiced) ++voiced_in_noise;
        if (k.voiced) last_voiced = k.sample;
    }
    EXPECT_EQ(voiced_in_noise, 0u);
    // The voice ends within 25 ms of the noise (the window empties of the tone, then two rejections).
    EXPECT_LT(last_voiced, onset + std::size_t(0.025 * 48000));
}

TEST(TuneDetector, AQuietPassageRightAfterALoudOneFailsTheGateUntilThePeakDecays) {
    Detector d = prepared(48000.0f, 16, 134);
    std::vector<float> x = tone(48000.0, {{220.0, 0.2}}, 0.5f);
    const std::vector<float> quiet = tone(48000.0, {{220.0, 1.0}}, 0.004f);  // 42 dB down
    x.insert(x.end(), quiet.begin(), quiet.end());
    const std::vector<Analysis> a = feed(d, x);
    const std::size_t drop = std::size_t(0.2 * 48000);
    bool lost = false, back = false;
    for (const Analysis& k : a) {
        if (k.sample > drop + 960 && k.sample < drop + 4800) lost = lost || !k.voiced;
        if (k.sample > drop + 4800 && !back && k.voiced) back = true;
    }
    EXPECT_TRUE(lost) << "the quiet tone right after the loud one is not a voice";
    EXPECT_TRUE(back) << "once the remembered peak has decayed it is";
    EXPECT_TRUE(a.back().voiced);
}

TEST(TuneDetector, FindsThePeriodAcrossTheVoiceRangeAtCommonRates) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (double hz : {62.0, 90.0, 147.0, 220.0, 311.0, 523.0, 880.0, 1150.0}) {
            Detector d;
            d.prepare(rate);
            d.set_lags(std::uint64_t(std::floor(d.rate() / 1200.0f)), std::uint64_t(std::ceil(d.rate() / 60.0f)));
            // A glottal-like buzz: a saw with its harmonics falling 12 dB per octave.
            std::vector<float> x(std::size_t(0.4 * rate));
            for (std::size_t i = 0; i < x.size(); ++i) {
                double s = 0.0;
                for (int h = 1; h * hz < 0.45 * rate && h < 40; ++h) s += std::sin(2.0 * std::numbers::pi * h * hz * double(i) / rate) / (h * h);
                x[i] = float(0.4 * s);
            }
            const std::vector<Analysis> a = feed(d, x);
            ASSERT_TRUE(a.back().voiced) << rate << " " << hz;
            const double found = d.rate() / a.back().period;
            EXPECT_NEAR(1200.0 * std::log2(found / hz), 0.0, 5.0) << rate << " " << hz;
        }
    }
}

TEST(TuneDetector, TheWidestBoundsStayInsideTheBuffers) {
    Detector d = prepared(96000.0f, 3, 258);
    EXPECT_EQ(d.min_lag(), 3u);
    EXPECT_EQ(d.max_lag(), 258u);
    d.set_lags(0, 1000);  // clamped to what the buffers hold
    EXPECT_EQ(d.min_lag(), 3u);
    EXPECT_EQ(d.max_lag(), 258u);
    std::vector<float> x = tone(96000.0, {{47.0, 0.3}, {1800.0, 0.2}});
    const std::vector<float> n = korvane_test::noise(20000, 0.5f);
    x.insert(x.end(), n.begin(), n.end());
    const std::vector<Analysis> a = feed(d, x);
    EXPECT_FALSE(a.empty());
    d.reset();
    EXPECT_EQ(d.period(), 0.0f);
    EXPECT_FALSE(d.voiced());
}

}  // namespace
