// Magnitude spectra and onset detection: frame counts and a sine's bin, drum hits found where they were
// placed, and the cases that give no onset or one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/onsets.h"
#include "analysis/spectrogram.h"
#include "assets/decode.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

TEST(Stft, FramesWhileAWholeFrameFits) {
    struct Case {
        std::size_t samples, size, hop, frames;
    };
    const Case cases[] = {{1023, 1024, 256, 0},   {1024, 1024, 256, 1}, {1279, 1024, 256, 1}, {1280, 1024, 256, 2},
                          {10000, 1024, 256, 36}, {100, 7, 3, 32},      {100, 0, 3, 0},       {100, 8, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, size " << c.size << ", hop " << c.hop);
        const auto s = analysis::stft(std::vector<float>(c.samples, 0.5f), c.size, c.hop);
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(s.hop, c.hop);
        ASSERT_EQ(s.frames.size(), c.frames);
        for (const auto& f : s.frames) EXPECT_EQ(f.size(), c.size / 2 + 1);
    }
}

// Unscaled transform of a Hann-windowed frame: a constant c gives c * size / 2 at bin 0 and c * size / 4 at
// bin 1; a sine of amplitude a on bin k gives a * size / 4 at k and nothing far from it.
TEST(Stft, GivesUnscaledMagnitudes) {
    const std::size_t size = 1024;
    const auto dc = analysis::stft(std::vector<float>(size, 0.5f), size, size);
    ASSERT_EQ(dc.frames.size(), 1u);
    EXPECT_NEAR(dc.frames[0][0], 0.5 * 512, 1e-2);
    EXPECT_NEAR(dc.frames[0][1], 0.5 * 256, 1e-2);
    EXPECT_NEAR(dc.frames[0][2], 0.0, 1e-2);

    const auto tone = analysis::stft(korvane_test::sine(64 * 44100.0 / size, 0.8, 44100, 3000), size, 512);
    ASSERT_EQ(tone.frames.size(), 4u);
    for (const auto& f : tone.frames) {
        EXPECT_NEAR(f[64], 0.8 * 256, 0.05);
        EXPECT_NEAR(f[100], 0.0, 1e-2);
    }
    // An odd size is served as well.
    const auto odd = analysis::stft(std::vector<float>(999, 1.0f), 999, 999);
    EXPECT_NEAR(odd.frames[0][0], 999 / 2.0, 1e-2);
}

// A drum-like hit: a noise burst and a low thump, both decaying fast.
void add_hit(std::vector<float>& x, std::size_t at, double level, double rate, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t i = 0; at + i < x.size() && i < static_cast<std::size_t>(0.3 * rate); ++i) {
        const double t = double(i) / rate;
        const double noise = u(rng) * std::exp(-t / 0.03);
        const double thump = std::sin(2 * std::numbers::pi * 70 * t) * std::exp(-t / 0.08);
        x[at + i] += static_cast<float>(level * (0.6 * noise + 0.4 * thump));
    }
}

std::vector<float> quiet_noise(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1e-3f, 1e-3f);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    return x;
}

TEST(Onsets, FindsDrumHitsWithin5Ms) {
    struct Case {
        double rate;
        std::vector<double> hits;    // seconds
        std::vector<double> levels;  // of each hit
    };
    const Case cases[] = {
        {44100, {0.20, 0.55, 0.90, 1.30, 1.71}, {0.8, 0.5, 0.8, 0.3, 0.6}},
        {48000, {0.1013, 0.4077, 0.6521, 1.0009}, {0.5, 0.5, 0.9, 0.4}},
        {44100, {0.5, 0.625, 0.75, 0.875}, {0.7, 0.3, 0.7, 0.3}},  // sixteenths at 120 bpm
    };
    for (const Case& c : cases) {
        std::mt19937 rng(5);
        std::vector<float> x = quiet_noise(static_cast<std::size_t>(2.2 * c.rate), rng);
        std::vector<std::size_t> placed;
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            placed.push_back(static_cast<std::size_t>(c.hits[i] * c.rate));
            add_hit(x, placed.back(), c.levels[i], c.rate, rng);
        }
        const auto found = analysis::onsets(x, static_cast<float>(c.rate), 1.0f);
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hits.size() << " hits");
        ASSERT_EQ(found.size(), placed.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(double(found[i]), double(placed[i]), 0.005 * c.rate) << "hit " << i;
    }
}

TEST(Onsets, FindsNoneOrOneWhereThereIsNothingToSeparate) {
    std::mt19937 rng(9);
    // Fewer than four spectrogram frames.
    std::vector<float> shortest(1791, 0.0f);
    add_hit(shortest, 900, 0.8, 44100, rng);
    EXPECT_TRUE(analysis::onsets(shortest, 44100, 1).empty());
    EXPECT_TRUE(analysis::onsets({}, 44100, 1).empty());
    // Silence and steady noise.
    EXPECT_TRUE(analysis::onsets(std::vector<float>(44100, 0.0f), 44100, 1).empty());
    // Two hits 30 ms apart: their flux peaks lie closer than the 60 ms gap, so one onset at the first.
    std::vector<float> flam = quiet_noise(44100, rng);
    add_hit(flam, 20000, 0.8, 44100, rng);
    add_hit(flam, 20000 + 1323, 0.8, 44100, rng);
    const auto found = analysis::onsets(flam, 44100, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(double(found[0]), 20000.0, 0.005 * 44100);
}

// Sensitivity lowers the threshold: a soft hit after loud ones is found only when asked for.
TEST(Onsets, SensitivityDecidesOnSoftHits) {
    std::mt19937 rng(13);
    std::vector<float> x = quiet_noise(88200, rng);
    add_hit(x, 10000, 0.9, 44100, rng);
    add_hit(x, 30000, 0.9, 44100, rng);
    add_hit(x, 60000, 0.004, 44100, rng);
    const auto normal = analysis::onsets(x, 44100, 1);
    const auto keen = analysis::onsets(x, 44100, 20);
    EXPECT_LT(normal.size(), keen.size());
    ASSERT_FALSE(keen.empty());
    EXPECT_NEAR(double(keen.back()), 60000.0, 0.005 * 44100);
}

// The sung fixture is a legato line: its syllables change pitch and colour while the level dips, with no jump
// in level. The few syllables the detector finds there lie at their starts; the refinement used to put them at
// the start of its search, a hop before the frame that found them (29 ms early in this line).
TEST(Onsets, SyllablesOfALegatoLineLieAtTheirStarts) {
    const auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded) << decoded.error();
    const auto found = analysis::onsets(decoded->channels[0], float(decoded->rate), 1.0f);
    ASSERT_FALSE(found.empty());
    const double syllables[] = {0.20, 1.10, 2.00, 2.90, 3.80, 4.70, 5.60, 6.50};
    for (std::size_t at : found) {
        const double t = double(at) / decoded->rate;
        double nearest = 1e9;
        for (double s : syllables)
            if (std::abs(t - s) < std::abs(nearest)) nearest = t - s;
        // The opening "ah" fades in over 60 ms; its steepest rise comes 22 ms in.
        EXPECT_LT(std::abs(nearest), 0.025) << "onset at " << t << " s";
    }
}

}  // namespace
