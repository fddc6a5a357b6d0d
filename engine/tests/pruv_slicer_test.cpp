// Cutting a recording into slices: the grid, the length and loudness floors, the ranking that keeps 48, the
// zero-crossing snap, the sung pitch of a slice, note names, the note mode's fallback, legato notes and the
// sung fixture cut by note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <vector>

#include "analysis/onsets.h"
#include "assets/decode.h"
#include "dsp/pruv/slicer.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"
#include "sung_notes_fixture.h"

namespace {

using dsp::pruv::Slice;
using dsp::pruv::slice_audio;
using dsp::pruv::SliceMode;

// A duration as the slicer counts it: the product in 32-bit floating point, truncated.
std::size_t frames(float rate, float seconds) { return std::size_t(rate * seconds); }

// A constant positive level has no rising zero crossing, so every start stays where it was cut.
std::vector<float> level(std::size_t n, float v = 0.5f) { return std::vector<float>(n, v); }

SliceMode grid(double step, double tempo) { return SliceMode{SliceMode::Grid, step, tempo}; }

std::vector<std::pair<double, double>> bounds(const std::vector<Slice>& slices, double rate) {
    std::vector<std::pair<double, double>> out;
    for (const Slice& s : slices) out.emplace_back(std::round(s.s * rate), std::round(s.e * rate));
    return out;
}

TEST(PruvSlicer, GridStepsAndTheirFloors) {
    struct Case {
        const char* what;
        double step, tempo;
        float rate;
        std::size_t len;
        std::vector<std::pair<double, double>> cuts;  // in frames
    };
    const std::vector<Case> cases = {
        {"1/2 beat at 120 bpm is 12000 frames", 0.5, 120, 48000, 30000, {{0, 12000}, {12000, 24000}, {24000, 30000}}},
        {"a step of 0 is 1/16 beat and a tempo of 0 is 20 bpm", 0.0, 0.0, 48000, 30000,
         {{0, 9000}, {9000, 18000}, {18000, 27000}, {27000, 30000}}},
        {"NaN step and tempo count as 1/16 and 20", std::nan(""), std::nan(""), 48000, 20000, {{0, 9000}, {9000, 18000}}},
        {"a step past the end is one cut", 1e300, 120, 48000, 5000, {{0, 5000}}},
        {"steps never go below 0.03 s (dropped at 0.06 s)", 1.0 / 16, 1e9, 48000, 30000, {}},
        {"a rate that rounds 0.03 s to 0 frames still ends", 0.5, 1e9, 20, 1000, {}},
        {"a rate of 0 cuts nothing", 0.5, 120, 0, 30000, {}},
        {"a NaN rate cuts nothing", 0.5, 120, std::nanf(""), 30000, {}},
        {"an empty recording", 0.5, 120, 48000, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<Slice> slices = slice_audio(level(k.len), grid(k.step, k.tempo), 48, k.rate);
        EXPECT_EQ(bounds(slices, k.rate), k.cuts);
        for (const Slice& s : slices) {
            EXPECT_FALSE(s.pitch);
            EXPECT_EQ(s.gain_db, 0.0f);
            EXPECT_EQ(s.tune, 0.0f);
            EXPECT_FALSE(s.rev);
            EXPECT_TRUE(s.name.empty());
        }
    }
}

TEST(PruvSlicer, EmptyRecordingsCutNothingInEveryMode) {
    for (SliceMode::Kind kind : {SliceMode::Notes, SliceMode::Transients, SliceMode::Grid}) {
        EXPECT_TRUE(slice_audio({}, SliceMode{kind}, 16, 48000).empty()) << kind;
        EXPECT_TRUE(slice_audio(std::vector<float>(48000, 0.0f), SliceMode{kind}, 16, 48000).empty()) << kind;
    }
}

TEST(PruvSlicer, SlicesOfAtMostSixtyMillisecondsOrTooQuietAreDropped) {
    const float rate = 48000;
    const std::size_t shortest = frames(rate, 0.06f);
    struct Case {
        std::size_t tail;  // length of the last grid cut
        float tail_level;
        bool kept;
    };
    const Case cases[] = {
        {shortest, 0.5f, false}, {shortest + 1, 0.5f, true},
        // Its RMS must be above 1% of the recording's peak (0.5).
        {shortest + 1000, 0.005f, false}, {shortest + 1000, 0.0051f, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tail);
        std::vector<float> x = level(12000 + k.tail);
        std::fill(x.begin() + 12000, x.end(), k.tail_level);
        const std::vector<Slice> slices = slice_audio(x, grid(0.5, 120), 48, rate);
        ASSERT_EQ(slices.size(), k.kept ? 2u : 1u);
        if (k.kept) {
            EXPECT_EQ(slices[1].e, double(12000 + k.tail) / double(rate));
        }
    }
}

TEST(PruvSlicer, MoreCutsThanWantedKeepTheLoudestInTimeOrder) {
    // 60 grid cuts of 12000 frames at levels 0.1 to 0.69 in a shuffled order: the 12 quietest go.
    std::vector<int> order(60);
    for (int i = 0; i < 60; ++i) order[std::size_t(i)] = (i * 37) % 60;
    std::vector<float> x;
    for (int k : order) x.insert(x.end(), 12000, 0.1f + 0.01f * float(k));
    struct Case {
        std::size_t wanted, count;
    };
    for (const Case& c : {Case{100, 48}, Case{48, 48}, Case{20, 20}, Case{0, 1}}) {
        SCOPED_TRACE(c.wanted);
        const std::vector<Slice> slices = slice_audio(x, grid(0.5, 120), c.wanted, 48000);
        ASSERT_EQ(slices.size(), c.count);
        std::vector<int> expected;
        for (int i = 0; i < 60; ++i)
            if (order[std::size_t(i)] >= 60 - int(c.count)) expected.push_back(i);
        std::vector<int> got;
        for (const Slice& s : slices) got.push_back(int(std::lround(s.s * 48000 / 12000)));
        EXPECT_EQ(got, expected);
    }
}

TEST(PruvSlicer, EqualWeightsKeepTheEarlierCuts) {
    const std::vector<Slice> slices = slice_audio(level(12000 * 5), grid(0.5, 120), 3, 48000);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(bounds(slices, 48000), (std::vector<std::pair<double, double>>{{0, 12000}, {12000, 24000}, {24000, 36000}}));
}

TEST(PruvSlicer, ZeroCrossingsTheNearestRisingOneWithinTheRadius) {
    struct Case {
        const char* what;
        std::vector<float> x;
        std::size_t position, radius, expected;
    };
    const std::vector<Case> cases = {
        {"already on a rising crossing", {-1, -1, 1, 1, 1}, 2, 2, 2},
        {"no crossing within the radius", {1, 1, 1, -1, 1}, 0, 2, 0},
        {"the nearest of two", {-1, 1, 1, 1, 1, -1, 1, 1}, 5, 4, 6},
        {"equal distances: the earlier", {-1, 1, -1, 1, 1}, 2, 2, 1},
        {"zero then positive rises", {1, 0, 1, 1}, 3, 2, 2},
        {"falling crossings do not count", {1, 1, -1, -1, -1}, 2, 2, 2},
        {"frame 0 has no sample before it", {1, 1, 1}, 0, 3, 0},
        {"the upper edge of the range is open", {1, 1, -1, 1}, 1, 2, 1},
        {"positions past the end stay", {-1, 1}, 10, 2, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(dsp::pruv::zero_cross(k.x, k.position, k.radius), k.expected);
    }
}

TEST(PruvSlicer, StartsSnapToRisingCrossingsAndEndsStay) {
    // A 100 Hz sine with a phase that puts its rising crossings 24 frames after each grid line: within 2 ms
    // (96 frames), so every start moves there.
    std::vector<float> x(36000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::sin(2 * std::numbers::pi * (double(i) - 24.5) / 480.0));
    const std::vector<Slice> slices = slice_audio(x, grid(0.5, 120), 48, 48000);
    ASSERT_EQ(slices.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(slices[k].s, double(k * 12000 + 25) / 48000.0);
        EXPECT_EQ(slices[k].e, double((k + 1) * 12000) / 48000.0);
    }
}

TEST(PruvSlicer, PitchOfTheVoicedFrames) {
    struct Case {
        const char* what;
        std::vector<float> hz;
        std::size_t start, end;
        std::optional<float> pitch;
    };
    const float a220 = 57.0f;
    const std::vector<Case> cases = {
        {"the median of 219.9, 220, 221 Hz", {219.9f, 220, 221}, 0, 3 * 256, a220},
        {"an even count takes the upper middle", {220, 440, 440, 220}, 0, 4 * 256, 69.0f},
        {"two voiced frames are too few", {220, 220, 0, 0}, 0, 4 * 256, std::nullopt},
        {"3 of 10 frames voiced is 30%", {220, 220, 220, 0, 0, 0, 0, 0, 0, 0}, 0, 10 * 256, a220},
        {"3 of 11 frames is less", {220, 220, 220, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 11 * 256, std::nullopt},
        {"frames from start / 256 to end / 256", {0, 0, 220, 220, 220}, 2 * 256 + 255, 5 * 256 + 255, a220},
        {"an end past the track is cut to it", {220, 220, 220}, 0, 100 * 256, a220},
        {"an empty range", {220, 220, 220}, 512, 600, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        analysis::PitchTrack track;
        track.hz = k.hz;
        const std::optional<float> p = dsp::pruv::pitch_of(track, k.start, k.end);
        ASSERT_EQ(p.has_value(), k.pitch.has_value());
        if (p) {
            EXPECT_NEAR(*p, *k.pitch, 1e-4f);
        }
    }
}

TEST(PruvSlicer, NoteNames) {
    struct Case {
        float pitch;
        const char* name;
    };
    const Case cases[] = {{60, "C4"},   {69, "A4"},     {70.6f, "B4"}, {61.5f, "D4"}, {61.49f, "C#4"},
                          {36, "C2"},   {0, "C-1"},     {127, "G9"},   {-1, "B-2"},   {-0.5f, "B-2"},
                          {11, "B-1"},  {23, "B0"},     {std::nanf(""), ""}};
    for (const Case& k : cases) EXPECT_EQ(dsp::pruv::note_name(k.pitch), k.name) << k.pitch;
}

TEST(PruvSlicer, RmsOfARun) {
    EXPECT_EQ(dsp::pruv::rms({}), 0.0f);
    const std::vector<float> x = {3, -4, 3, -4};
    EXPECT_NEAR(dsp::pruv::rms(x), std::sqrt(12.5f), 1e-6f);
}

// Two sung tones: too few notes for the note mode, which then cuts exactly as the transient mode does.
TEST(PruvSlicer, FewerThanThreeSungNotesCutByTransient) {
    const double rate = 48000;
    std::vector<float> x(std::size_t(rate * 0.3), 0.0f);
    for (double hz : {220.0, 330.0}) {
        const std::vector<float> tone = korvane_test::sine(hz, 0.5, rate, std::size_t(rate * 0.6));
        x.insert(x.end(), tone.begin(), tone.end());
        x.insert(x.end(), std::size_t(rate * 0.3), 0.0f);
    }
    const std::vector<Slice> notes = slice_audio(x, SliceMode{SliceMode::Notes}, 16, float(rate));
    const std::vector<Slice> transients = slice_audio(x, SliceMode{SliceMode::Transients}, 16, float(rate));
    ASSERT_FALSE(transients.empty());
    EXPECT_EQ(notes, transients);
}

// A soft tone that rises slowly from 0.1 s, then a loud burst at 0.5 s: the detector finds the burst, and the
// opening sound gets a slice of its own from its first sample above 3% of the peak.
TEST(PruvSlicer, TheOpeningSoundGetsASliceWhenTheDetectorMissesIt) {
    const float rate = 48000;
    std::vector<float> x(std::size_t(rate * 1.2f), 0.0f);
    for (std::size_t i = 4800; i < 24000; ++i) {
        const double ramp = std::min(1.0, double(i - 4800) / 9600.0);
        x[i] = float(0.3 * ramp * std::sin(2 * std::numbers::pi * 200.0 * double(i) / rate));
    }
    const std::vector<float> burst = korvane_test::sine(1500, 0.9, rate, 12000);
    for (std::size_t i = 0; i < burst.size(); ++i) x[24000 + i] = burst[i];
    const std::vector<std::size_t> found = analysis::onsets(x, rate, 1.0f);
    ASSERT_FALSE(found.empty());
    ASSERT_GT(found.front(), frames(rate, 0.05f));
    std::size_t audible = 0;
    while (!(std::abs(x[audible]) > 0.03f * 0.9f)) ++audible;
    ASSERT_LT(audible, found.front());

    const std::vector<Slice> slices = slice_audio(x, SliceMode{SliceMode::Transients}, 16, rate);
    ASSERT_GE(slices.size(), 2u);
    EXPECT_NEAR(slices[0].s * rate, double(audible), double(frames(rate, 0.002f)));
    EXPECT_LE(slices[0].e * rate, double(found.front()));
    for (std::size_t k = 1; k < slices.size(); ++k) EXPECT_GE(slices[k].s, slices[k - 1].e);
}

// A voiced tone with three harmonics whose pitch steps with no break in phase or level, after a rest of `rest`
// seconds and an 80 ms fade-in: a legato line without consonants.
std::vector<float> legato(const std::vector<double>& hz, double each, double rest, double rate) {
    std::vector<float> x(std::size_t(rest * rate), 0.0f);
    double phase = 0;
    const auto n = std::size_t(each * rate);
    for (std::size_t k = 0; k < hz.size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            phase += 2 * std::numbers::pi * hz[k] / rate;
            const double g = std::min(1.0, double(k * n + i) / (0.08 * rate));
            x.push_back(float(g * 0.3 * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase))));
        }
    }
    return x;
}

// In a legato line one note ends where the next one starts, so the 50 ms tail added to a cut reaches into the
// next note: the tail is cut back to the next start, rather than the next start being pushed 50 ms into its
// note. Cuts then meet, each starting at its pitch step.
TEST(PruvSlicer, LegatoNotesMeetAtTheirSteps) {
    const double rate = 48000;
    const std::vector<float> x = legato({220.0, 277.18, 329.63, 261.63}, 0.5, 0.3, rate);
    const std::vector<Slice> slices = slice_audio(x, SliceMode{SliceMode::Notes}, 16, float(rate));
    ASSERT_EQ(slices.size(), 4u);
    for (std::size_t k = 0; k < slices.size(); ++k) {
        SCOPED_TRACE(k);
        const double step = 0.3 + 0.5 * double(k);
        EXPECT_GE(slices[k].s, step - 0.015);
        EXPECT_LE(slices[k].s, step + 0.015);
        if (k > 0) {
            // The end is exact; the start may move to a zero crossing up to 2 ms away.
            EXPECT_NEAR(slices[k - 1].e, slices[k].s, 0.002);
        }
    }
    EXPECT_NEAR(slices.back().e, double(x.size()) / rate, 1e-9);
}

// The sung fixture against the syllable starts its README lists: one slice per sung note, starting within
// 20 ms of its syllable, running past the note's steady part, at the pitch that was synthesised. The line is
// legato and the detector finds only three of its syllables, so most starts come from the sung notes. Before,
// they lay from 33 ms before to 62 ms after their syllables: the first pre-rolled 30 ms into the silence before
// the voice, two took onsets placed a hop early, and the tails pushed the rest into their syllables.
TEST(PruvSlicer, TheSungLineCutsIntoItsEightNotes) {
    const auto sung = sung_fixture::sung_notes();
    ASSERT_FALSE(sung.empty()) << "voice/sung_notes.json does not read";
    auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded) << decoded.error();
    const std::vector<Slice> slices =
        slice_audio(decoded->channels[0], SliceMode{SliceMode::Notes}, 16, float(decoded->rate));
    ASSERT_EQ(slices.size(), sung.size());
    for (std::size_t k = 0; k < slices.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(slices[k].s, sung[k].syllable, 0.020);
        EXPECT_GT(slices[k].e, sung[k].steady_end);
        ASSERT_TRUE(slices[k].pitch);
        EXPECT_NEAR(*slices[k].pitch, 69 + 12 * std::log2(sung[k].hz / 440.0), 0.15);
        if (k > 0) {
            EXPECT_GE(slices[k].s, slices[k - 1].e - 0.002);  // the zero-crossing snap may reach back 2 ms
        }
    }
}

}  // namespace
