// Sample-rate conversion: exact output lengths, what is given back unchanged, and the sound: a sine keeps its
// frequency, level and timing, and what the conversion folds or images stays below a stated floor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "assets/resample.h"
#include "support/sound_kit.h"

namespace {

using korvane_test::db;
using korvane_test::fit_sine;
using korvane_test::sine;

TEST(Resample, GivesTheRoundedTargetLength) {
    struct Case {
        double from, to;
        std::size_t in, out;
    };
    const Case cases[] = {
        {44100, 48000, 44100, 48000},   {48000, 44100, 48000, 44100},  {48000, 44100, 1, 1},  // 0.91875 rounds up
        {44100, 48000, 1, 1},           {44100, 48000, 0, 0},          {44100, 48000, 1000, 1088},
        {44100, 96000, 12345, 26873},   {96000, 22050, 100000, 22969},  // 22968.75
        {8000, 44100, 3 * 4096, 67738},                                 // 67737.6
        {44100, 48000, 4096, 4458},     {192000, 44100, 7, 2},          // 1.6078
        // The extreme ratios the converter takes, 1/256 and 256.
        {51200, 200, 51200, 200},       {200, 51200, 100, 25600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.in << " samples");
        assets::Channels in = {sine(100, 0.5, c.from, c.in), sine(200, 0.5, c.from, c.in)};
        const assets::Channels out = assets::resample(std::move(in), c.from, c.to);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.out);
        EXPECT_EQ(out[1].size(), c.out);
    }
}

TEST(Resample, GivesTheInputBackWhenThereIsNothingToDo) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double from, to;
    };
    // Less than 0.5 Hz apart, and ratios the converter refuses.
    const Case cases[] = {{44100, 44100}, {44100, 44100.3}, {44100, 44099.6}, {44100, 0}, {44100, -48000},
                          {nan, 48000},   {44100, nan},     {44100, inf},     {0, 48000}, {100, 48000}};
    const assets::Channels in = {sine(440, 0.5, 44100, 1000), sine(880, 0.25, 44100, 1000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(assets::resample(in, c.from, c.to), in);
    }
    EXPECT_TRUE(assets::resample({}, 44100, 48000).empty());
}

// The output is the input at time k / ratio: a sine comes out as the same sine sampled at the new rate, with
// its phase, so that the converter's delay is exactly taken off.
TEST(Resample, KeepsASineItsFrequencyLevelAndTiming) {
    struct Case {
        double from, to, hz;
    };
    const Case cases[] = {{44100, 48000, 1000}, {48000, 44100, 1000}, {44100, 96000, 5000},
                          {96000, 44100, 3000}, {22050, 48000, 440},  {48000, 44100, 15000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.hz << " Hz");
        const auto n = static_cast<std::size_t>(c.from);  // one second
        const assets::Channels out = assets::resample({sine(c.hz, 0.5, c.from, n)}, c.from, c.to);
        const std::vector<float> ideal = sine(c.hz, 0.5, c.to, out[0].size());
        // Away from the ends, where the input's silence before and after is part of the convolution.
        const std::size_t begin = out[0].size() / 8, end = out[0].size() * 7 / 8;
        double worst = 0;
        for (std::size_t i = begin; i < end; ++i) worst = std::max(worst, double(std::abs(out[0][i] - ideal[i])));
        EXPECT_LT(db(worst / 0.5), -90.0);
        const auto fit = fit_sine(out[0], c.hz, c.to, begin, end);
        EXPECT_NEAR(db(fit.amplitude / 0.5), 0.0, 0.001);
        EXPECT_NEAR(fit.phase, 0.0, 1e-4);
    }
}

// At ratios far below 1 one output step spans more than the kernel's 128 input samples; the output must still
// keep time with the input over many chunks. The short kernel limits the accuracy there, hence -50 dB.
TEST(Resample, KeepsTimeAtExtremeRatios) {
    for (double to : {251.0, 333.0}) {
        SCOPED_TRACE(to);
        const double from = 51200;
        const assets::Channels out = assets::resample({sine(30, 0.5, from, 4 * 51200)}, from, to);
        const std::vector<float> ideal = sine(30, 0.5, to, out[0].size());
        double worst = 0;
        for (std::size_t i = out[0].size() / 8; i < out[0].size() * 7 / 8; ++i)
            worst = std::max(worst, double(std::abs(out[0][i] - ideal[i])));
        EXPECT_LT(db(worst / 0.5), -50.0);
    }
}

// Down-sampling folds what lies between the new and the old Nyquist frequency back below the new one. Past
// the filter's transition band it stays under -100 dB: the band starts at the cutoff (0.95 of the new Nyquist
// frequency) and is about 6.5 / 128 of the old rate wide, as the kernel spans 128 samples of the old rate.
TEST(Resample, KeepsAliasesBelowTheFloor) {
    constexpr double kFloorDb = -100;
    struct Case {
        double from, to, hz;
    };
    const Case cases[] = {{48000, 44100, 23500},
                          {96000, 44100, 26000},
                          {96000, 44100, 40000},
                          {96000, 48000, 30000},
                          {192000, 44100, 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.hz << " Hz");
        const auto n = static_cast<std::size_t>(c.from);
        const assets::Channels out = assets::resample({sine(c.hz, 0.5, c.from, n)}, c.from, c.to);
        const std::size_t begin = out[0].size() / 8, end = out[0].size() * 7 / 8;
        double power = 0;
        for (std::size_t i = begin; i < end; ++i) power += double(out[0][i]) * out[0][i];
        const double rms = std::sqrt(power / double(end - begin));
        EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), kFloorDb);
    }
}

// Whatever else the conversion adds to a tone up to 18 kHz (images of up-sampling, the error of the
// interpolated sinc table) stays under -90 dB.
TEST(Resample, AddsNothingAboveTheFloorToAudioBandTones) {
    constexpr double kFloorDb = -90;
    struct Case {
        double from, to, hz;
    };
    const Case cases[] = {
        {44100, 48000, 1000}, {44100, 48000, 18000}, {44100, 96000, 5000}, {22050, 96000, 2000}, {48000, 44100, 15000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.hz << " Hz");
        const auto n = static_cast<std::size_t>(c.from);
        const assets::Channels out = assets::resample({sine(c.hz, 0.5, c.from, n)}, c.from, c.to);
        const std::size_t begin = out[0].size() / 8, end = out[0].size() * 7 / 8;
        const auto fit = fit_sine(out[0], c.hz, c.to, begin, end);
        EXPECT_LT(db(fit.residual / (0.5 / std::sqrt(2.0))), kFloorDb);
    }
}

TEST(Resample, PassesTheAudioBandFlat) {
    for (double hz : {50.0, 1000.0, 8000.0, 16000.0, 18000.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const assets::Channels out = assets::resample({sine(hz, 0.5, 48000, 48000)}, 48000, 44100);
        const auto fit = fit_sine(out[0], hz, 44100, 5000, 39000);
        EXPECT_NEAR(db(fit.amplitude / 0.5), 0.0, 0.01);
    }
}

TEST(Resample, KeepsChannelsApart) {
    const assets::Channels out =
        assets::resample({sine(1000, 0.5, 44100, 44100), sine(3000, 0.25, 44100, 44100)}, 44100, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(fit_sine(out[0], 1000, 48000, 6000, 42000).amplitude, 0.5, 1e-4);
    EXPECT_NEAR(fit_sine(out[1], 3000, 48000, 6000, 42000).amplitude, 0.25, 1e-4);
    EXPECT_LT(fit_sine(out[0], 3000, 48000, 6000, 42000).amplitude, 1e-5);
    EXPECT_LT(fit_sine(out[1], 1000, 48000, 6000, 42000).amplitude, 1e-5);
}

// A second channel shorter than the first is read as silence past its end; nothing reads beyond it.
TEST(Resample, TreatsTheMissingEndOfAShorterChannelAsSilence) {
    assets::Channels in = {sine(1000, 0.5, 44100, 20000), std::vector<float>(5000, 0.25f)};
    const assets::Channels out = assets::resample(std::move(in), 44100, 48000);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[1].size(), out[0].size());
    EXPECT_NEAR(out[1][2000], 0.25f, 1e-4f);
    for (std::size_t i = 6000; i < out[1].size(); ++i) ASSERT_NEAR(out[1][i], 0.0f, 1e-6f) << i;
}

// A recording too long to hold is converted as it is read: fed in pieces of any length (a few frames, a chunk and
// one, a whole second), the converter gives what the whole-recording conversion gives, sample for sample and no
// more, and nothing before the input that completes it has arrived.
TEST(Resample, FedInPiecesGivesTheWholeConversion) {
    struct Case {
        double from, to;
        std::size_t in;
    };
    const Case cases[] = {{44100, 48000, 20000}, {48000, 44100, 20000}, {96000, 22050, 30000},
                          {51200, 200, 30000},   {200, 51200, 60},      {44100, 48000, 3}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.in << " samples");
        const assets::Channels in = {sine(100, 0.5, c.from, c.in), sine(230, 0.25, c.from, c.in)};
        const assets::Channels whole = assets::resample(in, c.from, c.to);
        for (const std::size_t longest : {std::size_t(64), std::size_t(4097), std::size_t(48000)}) {
            auto converter = assets::Resampler::make(c.from, c.to, 2);
            ASSERT_TRUE(converter);
            assets::Channels out(2);
            for (std::size_t at = 0; at < c.in;) {
                const std::size_t n = std::min(c.in - at, 1 + rng() % longest);
                const float* piece[2] = {in[0].data() + at, in[1].data() + at};
                converter->push(piece, n, out);
                at += n;
                // An output is made once the input past its time has arrived.
                if (!out[0].empty()) {
                    ASSERT_LT(double(out[0].size() - 1) * c.from / c.to, double(at)) << at;
                }
                ASSERT_EQ(out[1].size(), out[0].size());
            }
            converter->finish(out);
            EXPECT_EQ(out, whole) << "pieces of up to " << longest;
        }
    }
    EXPECT_FALSE(assets::Resampler::make(44100, 44100.3, 2));
    EXPECT_FALSE(assets::Resampler::make(100, 48000, 1));
}

}  // namespace
