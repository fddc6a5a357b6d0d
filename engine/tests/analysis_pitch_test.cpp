// Offline pitch tracking and sung-note extraction: tones found at their pitch, the track's framing, how the
// note walk segments a pitch track, and a synthetic sung phrase with vibrato (and a spoken one from espeak-ng).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/pitch_track.h"
#include "analysis/sung_notes.h"
#include "assets/decode.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"
#include "sung_notes_fixture.h"

namespace {

using analysis::notes_from_pitch;
using analysis::pitch_track;
using analysis::PitchTrack;

double midi_of(double hz) { return 69 + 12 * std::log2(hz / 440); }
double hz_of(double midi) { return 440 * std::pow(2.0, (midi - 69) / 12); }

TEST(PitchTrack, FramesEvery256SamplesWhileAWholeFrameFits) {
    struct Case {
        std::size_t samples, frames;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {1000, 1}, {2047, 1}, {2048, 1}, {2303, 1}, {2304, 2}, {44100, 165}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const PitchTrack t = pitch_track(korvane_test::sine(220, 0.5, 44100, c.samples), 44100);
        EXPECT_EQ(t.hop, 256u);
        EXPECT_EQ(t.hz.size(), c.frames);
    }
}

TEST(PitchTrack, FindsNoPitchInSilenceOrNoise) {
    const PitchTrack silent = pitch_track(std::vector<float>(20000, 0.0f), 44100);
    ASSERT_FALSE(silent.hz.empty());
    for (float v : silent.hz) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(notes_from_pitch(silent, 44100).empty());

    // Below the silence threshold (mean square 1e-6) a tone counts as silence too.
    const PitchTrack quiet = pitch_track(korvane_test::sine(220, 0.001, 44100, 20000), 44100);
    for (float v : quiet.hz) EXPECT_EQ(v, 0.0f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(20000);
    for (float& v : noise) v = u(rng);
    const PitchTrack noisy = pitch_track(noise, 44100);
    EXPECT_EQ(std::count(noisy.hz.begin(), noisy.hz.end(), 0.0f), std::ptrdiff_t(noisy.hz.size()));
}

// A recording shorter than 2048 samples is one frame over all of it; its longest lag is half of it.
TEST(PitchTrack, AnalysesAShortRecordingAsOneFrame) {
    const PitchTrack t = pitch_track(korvane_test::sine(440, 0.5, 44100, 1500), 44100);
    ASSERT_EQ(t.hz.size(), 1u);
    EXPECT_NEAR(t.hz[0], 440.0f, 1.0f);
}

TEST(PitchTrack, FindsSteadyTonesInEveryFrame) {
    struct Case {
        double hz, rate;
    };
    const Case cases[] = {{220, 44100}, {70, 48000},   {110, 44100}, {440, 48000},
                          {880, 44100}, {1050, 44100}, {300, 22050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
        // A tone with a few harmonics, as a voice or an instrument has.
        const auto n = static_cast<std::size_t>(c.rate);
        std::vector<float> x = korvane_test::sine(c.hz, 0.4, c.rate, n);
        const auto h2 = korvane_test::sine(2 * c.hz, 0.2, c.rate, n, 0.3);
        const auto h3 = korvane_test::sine(3 * c.hz, 0.1, c.rate, n, 1.1);
        for (std::size_t i = 0; i < n; ++i) x[i] += h2[i] + (3 * c.hz < c.rate / 2 ? h3[i] : 0.0f);
        const PitchTrack t = pitch_track(x, static_cast<float>(c.rate));
        ASSERT_FALSE(t.hz.empty());
        for (std::size_t k = 0; k < t.hz.size(); ++k)
            ASSERT_NEAR(1200 * std::log2(t.hz[k] / c.hz), 0.0, 3.0) << "frame " << k << ": " << t.hz[k];
    }
}

TEST(SungNotes, ASteady220HzToneIsOneNote57) {
    const float rate = 44100;
    const PitchTrack t = pitch_track(korvane_test::sine(220, 0.5, rate, 44100), rate);
    const auto notes = notes_from_pitch(t, rate);
    ASSERT_EQ(notes.size(), 1u);
    const analysis::SungNote& n = notes[0];
    EXPECT_EQ(n.note, 57);
    EXPECT_NEAR(n.cents, 0.0f, 1.0f);
    EXPECT_NEAR(n.drift, 0.0f, 1.0f);
    EXPECT_NEAR(n.wobble, 0.0f, 1.0f);
    EXPECT_EQ(n.start_frame, 0u);
    EXPECT_EQ(n.end_frame, t.hz.size());
    EXPECT_EQ(n.start, 0u);
    EXPECT_EQ(n.end, 256 * t.hz.size());
}

PitchTrack track_of(const std::vector<float>& midi) {
    PitchTrack t;
    for (float m : midi) t.hz.push_back(m > 0 ? static_cast<float>(hz_of(m)) : 0.0f);
    return t;
}

std::vector<float> repeat(float v, std::size_t n) { return std::vector<float>(n, v); }

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The note walk on pitch tracks given directly. At 44.1 kHz a note needs 12 frames (70 ms).
TEST(SungNotes, SegmentsAPitchTrack) {
    struct Case {
        const char* what;
        std::vector<float> midi;  // per frame, 0 unvoiced
        std::vector<int> notes;
        std::vector<std::size_t> starts;
    };
    std::vector<float> slow_glide, vibrato;
    for (int k = 0; k < 60; ++k) slow_glide.push_back(60.0f + 0.6f * float(k) / 59.0f);
    for (int k = 0; k < 80; ++k)
        vibrato.push_back(64.0f + 0.4f * std::sin(2 * std::numbers::pi_v<float> * float(k) / 31));
    const Case cases[] = {
        {"eleven frames are too short", join({repeat(0, 5), repeat(57, 11), repeat(0, 5)}), {}, {}},
        {"twelve frames make a note", join({repeat(0, 5), repeat(57, 12), repeat(0, 5)}), {57}, {5}},
        {"a gap splits", join({repeat(57, 20), repeat(0, 1), repeat(57, 20)}), {57, 57}, {0, 21}},
        {"a jump of a semitone splits", join({repeat(57, 20), repeat(58, 20)}), {57, 58}, {0, 20}},
        {"a jump of 0.7 semitone does not", join({repeat(57, 20), repeat(57.7f, 30)}), {58}, {0}},
        {"a slow glide stays one note", slow_glide, {60}, {0}},
        {"vibrato stays one note", vibrato, {64}, {0}},
        {"a short note between two long ones is dropped",
         join({repeat(60, 20), repeat(64, 5), repeat(67, 20)}),
         {60, 67},
         {0, 25}},
        {"a NaN frame is unvoiced", join({repeat(57, 15), {std::nanf("")}, repeat(57, 15)}), {57, 57}, {0, 16}},
        // Legato: the pitch glides from one note to the next. A note starts at the glide's first frame within 0.8
        // semitone of its pitch, wherever the walk split the glide.
        {"a leap's glide, split into runs too short to keep, opens the new note where it nears it",
         join({repeat(60, 20), {60.5f, 61, 61.5f, 62, 62.5f, 63, 63.5f}, repeat(64, 20)}),
         {60, 64},
         {0, 26}},
        {"a glide after an unvoiced frame, split off the note, still opens it where it nears it",
         join({repeat(62, 20), {0}, {61.6f, 61.4f, 61.2f, 61.0f, 60.8f, 60.6f, 60.4f}, repeat(60, 20)}),
         {62, 60},
         {0, 25}},
        {"a slow glide after an unvoiced frame, kept in the note by the walk, is trimmed to where it nears it",
         join({repeat(62, 20),
               {0},
               {61.15f, 61.05f, 60.95f, 60.85f, 60.75f, 60.65f, 60.55f, 60.45f, 60.35f, 60.25f, 60.15f},
               repeat(60, 20)}),
         {62, 60},
         {0, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto notes = notes_from_pitch(track_of(c.midi), 44100);
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].note, c.notes[i]);
            EXPECT_EQ(notes[i].start_frame, c.starts[i]);
            EXPECT_EQ(notes[i].start, 256 * c.starts[i]);
            EXPECT_EQ(notes[i].end, 256 * notes[i].end_frame);
        }
    }
    EXPECT_TRUE(notes_from_pitch(PitchTrack{{440.0f, 440.0f, 440.0f, 440.0f}, 0}, 44100).empty());
}

// Pitch is the median of the middle part; drift follows the slow curve; wobble the distance from it.
TEST(SungNotes, MeasuresPitchDriftAndWobble) {
    // 60 frames rising evenly by 40 cents: the middle part (frames 8 to 52) spans 40 * 44 / 59 cents, the slow
    // curve (31 frames wide) a little less where it is averaged over whole windows.
    std::vector<float> rising;
    for (int k = 0; k < 60; ++k) rising.push_back(62.0f + 0.4f * float(k) / 59.0f);
    const auto r = notes_from_pitch(track_of(rising), 44100);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].pitch, 62.0f + 0.4f * 30.0f / 59.0f, 1e-3f);  // the upper middle element
    EXPECT_EQ(r[0].note, 62);
    EXPECT_NEAR(r[0].cents, 20.3f, 0.1f);
    EXPECT_GT(r[0].drift, 20.0f);
    EXPECT_LT(r[0].drift, 30.0f);
    EXPECT_LT(r[0].wobble, 5.0f);

    // Vibrato of +-50 cents at one cycle per 31 frames (the slow curve's width): the slow curve stays at the
    // centre but for the windows cut by the note's ends, and the wobble is the vibrato's RMS, 50 / sqrt(2).
    std::vector<float> vib;
    for (int k = 0; k < 124; ++k) vib.push_back(65.0f + 0.5f * std::sin(2 * std::numbers::pi_v<float> * float(k) / 31));
    const auto v = notes_from_pitch(track_of(vib), 44100);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].note, 65);
    EXPECT_NEAR(v[0].wobble, 50.0f / std::sqrt(2.0f), 4.0f);
    EXPECT_LT(v[0].drift, 20.0f);
}

TEST(SungNotes, SlowPartIsACentredMovingAverage) {
    const std::vector<float> v = {1, 2, 3, 4, 5};
    struct Case {
        std::size_t half;
        std::vector<float> expected;
    };
    const Case cases[] = {{0, {1, 2, 3, 4, 5}},
                          {1, {1.5f, 2, 3, 4, 4.5f}},
                          {2, {2, 2.5f, 3, 3.5f, 4}},
                          {10, {3, 3, 3, 3, 3}},
                          {SIZE_MAX, {3, 3, 3, 3, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half);
        EXPECT_EQ(analysis::slow_part(v, c.half), c.expected);
    }
    EXPECT_TRUE(analysis::slow_part({}, 3).empty());
}

// A sung vowel made here: a harmonic source with vocal-tract formants, 5.5 Hz vibrato of +-30 cents, a little
// pitch jitter and breath noise, five notes with short rests between them.
std::vector<float> sung_phrase(const std::vector<int>& notes, double rate, double note_s, double rest_s) {
    std::mt19937 rng(11);
    std::normal_distribution<double> jitter(0.0, 3.0);  // cents, per 10 ms
    std::uniform_real_distribution<double> breath(-1.0, 1.0);
    const double formants[3][2] = {{700, 90}, {1220, 110}, {2600, 160}};  // an open "ah"
    auto envelope = [&](double f) {
        double g = 0;
        for (const auto& fm : formants) g += 1 / (1 + std::pow((f - fm[0]) / fm[1], 2));
        return 0.2 + g;
    };
    std::vector<float> out;
    double phase = 0;
    for (int note : notes) {
        const auto n = static_cast<std::size_t>(note_s * rate);
        double drift_cents = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % static_cast<std::size_t>(rate / 100) == 0) drift_cents = jitter(rng);
            const double t = double(i) / rate;
            const double cents = 30 * std::sin(2 * std::numbers::pi * 5.5 * t) + drift_cents;
            const double f0 = hz_of(note + cents / 100);
            phase += 2 * std::numbers::pi * f0 / rate;
            double v = 0;
            for (int k = 1; k * f0 < std::min(5000.0, rate / 2); ++k) v += envelope(k * f0) / k * std::sin(k * phase);
            const double attack = std::min(1.0, t / 0.02) * std::min(1.0, (note_s - t) / 0.02);
            out.push_back(static_cast<float>(0.15 * attack * v + 0.002 * breath(rng)));
        }
        out.insert(out.end(), static_cast<std::size_t>(rest_s * rate), 0.0f);
    }
    return out;
}

TEST(SungNotes, FindsTheNotesOfASungPhrase) {
    const double rate = 44100, note_s = 0.4, rest_s = 0.12;
    const std::vector<int> melody = {57, 60, 64, 62, 55};
    const auto x = sung_phrase(melody, rate, note_s, rest_s);
    const auto notes = notes_from_pitch(pitch_track(x, float(rate)), float(rate));
    ASSERT_EQ(notes.size(), melody.size());
    for (std::size_t i = 0; i < melody.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].note, melody[i]);
        EXPECT_NEAR(notes[i].pitch, float(melody[i]), 0.5f);
        EXPECT_NEAR(notes[i].cents, 0.0f, 50.0f);
        // The vibrato (RMS 21 cents) shows as wobble, not as drift.
        EXPECT_GT(notes[i].wobble, 8.0f);
        EXPECT_LT(notes[i].wobble, 40.0f);
        // Placed within a frame window (2048 samples) of where it was sung.
        const double sung_start = double(i) * (note_s + rest_s) * rate;
        EXPECT_NEAR(double(notes[i].start), sung_start, 2048.0);
        EXPECT_NEAR(double(notes[i].end), sung_start + note_s * rate, 2048.0);
    }
}

// The sung fixture, a legato line: each "la" glides into its note from 20 ms before the syllable to 60 ms after
// it. Each note starts where its pitch has come within 0.8 semitone, which a frame (its pitch measured about
// 12 ms past its start) shows from 15 to 40 ms after the syllable; the walk alone split some glides early (the
// last note opened 9 ms before its syllable, straight after the consonant's unvoiced frames) and others late
// (the fifth note 51 ms after). The opening "ah" has no glide in: it starts with the voice, at 0.2 s.
TEST(SungNotes, NotesOfTheSungLineStartWhereTheirPitchArrives) {
    const auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded) << decoded.error();
    const auto rate = float(decoded->rate);
    const auto notes = notes_from_pitch(pitch_track(decoded->channels[0], rate), rate);
    const auto sung = sung_fixture::sung_notes();
    ASSERT_FALSE(sung.empty()) << "voice/sung_notes.json does not read";
    ASSERT_EQ(notes.size(), sung.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const double late = double(notes[i].start) / rate - sung[i].syllable;
        if (i == 0) {
            EXPECT_NEAR(late, 0.0, 0.006);
        } else {
            EXPECT_GE(late, 0.015);
            EXPECT_LE(late, 0.040);
        }
        EXPECT_EQ(notes[i].note, sung[i].note);
        EXPECT_NEAR(notes[i].cents, sung[i].cents, 2.0);
        if (i > 0) {
            EXPECT_GE(notes[i].start, notes[i - 1].end);
        }
    }
}

// An independent pitch for a stretch of a recording: the strongest normalised autocorrelation peak between
// 70 and 500 Hz, refined by a parabola.
double autocorrelation_pitch(const std::vector<float>& x, std::size_t begin, std::size_t end, double rate) {
    const auto lo = static_cast<std::size_t>(rate / 500), hi = static_cast<std::size_t>(rate / 70);
    if (end < begin + 2 * hi) return 0;
    std::vector<double> r(hi + 2, 0.0);
    const std::size_t n = end - begin - hi - 1;
    double e0 = 0;
    for (std::size_t j = 0; j < n; ++j) e0 += double(x[begin + j]) * x[begin + j];
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double s = 0, e1 = 0;
        for (std::size_t j = 0; j < n; ++j) {
            s += double(x[begin + j]) * x[begin + j + lag];
            e1 += double(x[begin + j + lag]) * x[begin + j + lag];
        }
        r[lag] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    std::size_t best = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag)
        if (r[lag] > r[best]) best = lag;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double shift = std::abs(a - 2 * b + c) > 1e-12 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return rate / (double(best) + shift);
}

// Speech from espeak-ng, slowed and held on open vowels: each note found has the pitch that an independent
// autocorrelation measures frame by frame over the note's middle part (the median of those frames).
TEST(SungNotes, NotesOfSpeechAgreeWithAnIndependentPitch) {
    if (!korvane_test::have_tool("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    korvane_test::TempFolder dir;
    const std::string wav = dir.file("speech.wav");
    ASSERT_TRUE(korvane_test::run("espeak-ng -v en -s 90 -p 40 -w " + korvane_test::quoted(wav) +
                                  " 'aah, ooh, maaa, laaa' 2>/dev/null"));
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(info.channels, 1);
    std::vector<float> x(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    const double rate = info.samplerate;

    const PitchTrack track = pitch_track(x, float(rate));
    const auto notes = notes_from_pitch(track, float(rate));
    ASSERT_GE(notes.size(), 2u) << "espeak-ng's vowels should give notes";
    for (const auto& n : notes) {
        SCOPED_TRACE(testing::Message() << "note at " << n.start << ": " << n.pitch);
        const std::size_t frames = n.end_frame - n.start_frame;
        const std::size_t trim = std::min<std::size_t>(frames / 6, 8);
        std::vector<double> reference;
        for (std::size_t k = n.start_frame + trim; k < n.end_frame - trim; ++k) {
            const double hz = autocorrelation_pitch(x, 256 * k, std::min(x.size(), 256 * k + 2048), rate);
            if (hz > 0) reference.push_back(midi_of(hz));
        }
        ASSERT_FALSE(reference.empty());
        std::sort(reference.begin(), reference.end());
        EXPECT_NEAR(100 * (n.pitch - reference[reference.size() / 2]), 0.0, 50.0);
    }
}

}  // namespace
