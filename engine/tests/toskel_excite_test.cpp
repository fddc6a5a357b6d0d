// The built-in riff and the active-level measure: lengths, levels, spans, pitch and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "toskel/excite/built_in.h"
#include "toskel/excite/level.h"
#include "toskel/excite/phrase.h"
#include "toskel/excite/pickup.h"

namespace {

using namespace toskel::excite;

std::vector<float> sine(float hz, float amp, std::size_t n, float rate) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2.0f * std::numbers::pi_v<float> * hz * float(i) / rate);
    return x;
}

double mean_square_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return 10.0 * std::log10(s / double(to - from));
}

TEST(ActiveLevel, KnownSignals) {
    std::vector<float> square(1000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 0.5f : -0.5f;
    EXPECT_NEAR(active_rms_db(square), 10.0 * std::log10(0.25), 1e-4);
    EXPECT_EQ(active_rms_db({}), -120.0f);
    EXPECT_NEAR(active_rms_db(std::vector<float>(5000, 0.0f)), -200.0f, 1e-3);
}

TEST(ActiveLevel, IgnoresPassagesMoreThanThirtyDbDown) {
    // One loud second then nine near-silent ones (60 dB down): only the loud second counts.
    const float rate = 48000;
    std::vector<float> x = sine(440, 0.5f, 48000, rate);
    const std::vector<float> quiet = sine(440, 0.0005f, 9 * 48000, rate);
    x.insert(x.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(active_rms_db(x), mean_square_db(x, 0, 48000), 0.05);

    // Quiet parts within 30 dB are averaged in (10 dB down here).
    std::vector<float> y = sine(440, 0.5f, 48000, rate);
    const std::vector<float> softer = sine(440, 0.5f / std::sqrt(10.0f), 48000, rate);
    y.insert(y.end(), softer.begin(), softer.end());
    EXPECT_NEAR(active_rms_db(y), mean_square_db(y, 0, y.size()), 0.05);
}

TEST(ActiveLevel, NormalizeScalesToTheTarget) {
    std::vector<float> x = sine(200, 0.01f, 20000, 48000);
    const float before = active_rms_db(x);
    const float g = normalize(x, -12.0f);
    EXPECT_NEAR(20.0f * std::log10(g), -12.0f - before, 1e-3);
    EXPECT_NEAR(active_rms_db(x), -12.0f, 1e-3);
}

TEST(Pickup, LowPassAndRumbleFilter) {
    struct Case {
        bool bass;
        float hz;
        float lo_db, hi_db;
    };
    const float rate = 48000;
    for (const Case& c : {Case{false, 1000, -1, 1.5f}, Case{false, 12000, -40, -14}, Case{false, 5, -60, -24},
                          Case{true, 500, -1, 1}, Case{true, 12000, -60, -25}, Case{true, 5, -60, -24}}) {
        std::vector<float> x = sine(c.hz, 1.0f, 96000, rate);
        pickup(x, c.bass, rate);
        const double db = mean_square_db(x, 48000, 96000) - 10.0 * std::log10(0.5);
        EXPECT_GT(db, c.lo_db) << c.bass << " " << c.hz;
        EXPECT_LT(db, c.hi_db) << c.bass << " " << c.hz;
    }
}

TEST(BuiltIn, LengthsSpansAndLevel) {
    struct Case {
        bool bass;
        float rate;
        std::size_t samples, events, first_len;
    };
    for (const Case& c : {Case{false, 48000, 708544, 20, 13440}, Case{true, 48000, 457984, 16, 33600},
                          Case{false, 44100, 650980, 20, 12348}}) {
        const Excitation e = built_in(c.bass, std::nullopt, c.rate);
        ASSERT_EQ(e.samples.size(), c.samples) << c.bass << " " << c.rate;
        ASSERT_EQ(e.notes.size(), c.events);
        EXPECT_EQ(e.source, "built-in");
        EXPECT_EQ(e.notes[0].start, 0u);
        EXPECT_EQ(e.notes[0].len, c.first_len);
        const std::size_t gap = std::size_t(c.rate * 0.04f);
        const auto events = phrase(c.bass);
        for (std::size_t k = 1; k < e.notes.size(); ++k) {
            EXPECT_EQ(e.notes[k].start, e.notes[k - 1].start + e.notes[k - 1].len + gap);
            EXPECT_FLOAT_EQ(e.notes[k].hz, note_hz(events[k].notes[0]));
        }
        EXPECT_NEAR(active_rms_db(e.samples), -24.0f, 1e-3);
        for (const float v : e.samples) ASSERT_TRUE(std::isfinite(v));
        // Each event fades out over its last 20 ms, and the gap after it stays quiet.
        const std::size_t ms = std::size_t(c.rate * 0.001f);
        for (const NoteSpan& s : e.notes) {
            const std::size_t end = s.start + s.len;
            const double before_fade = mean_square_db(e.samples, end - 40 * ms, end - 20 * ms);
            EXPECT_LT(mean_square_db(e.samples, end - ms, end), before_fade - 20) << s.start;
            EXPECT_LT(mean_square_db(e.samples, end + 2 * ms, end + gap), -24.0 - 40.0) << s.start;
        }
    }
}

TEST(BuiltIn, Deterministic) {
    const Excitation a = built_in(false, std::nullopt, 48000);
    const Excitation b = built_in(false, std::nullopt, 48000);
    EXPECT_EQ(a.samples, b.samples);
}

TEST(BuiltIn, RangeNarrowsThePhrase) {
    const Excitation all = built_in(false, std::nullopt, 48000);
    // Only the last two guitar events (about 659 and 880 Hz) lie in range: too few, so all of them play.
    EXPECT_EQ(built_in(false, std::pair{1000.0f, 1000.0f}, 48000).samples, all.samples);

    // A bass range up to 100 Hz keeps everything up to 1.7 x 100 Hz: all but the last event (196 Hz).
    const Excitation low = built_in(true, std::pair{40.0f, 100.0f}, 48000);
    ASSERT_EQ(low.notes.size(), 15u);
    EXPECT_EQ(low.samples.size(), 427264u);  // 48000 x (8.3 s + 15 x 0.04 s) + 64
    for (const NoteSpan& s : low.notes) EXPECT_LT(s.hz, 170.0f);
    EXPECT_NEAR(active_rms_db(low.samples), -24.0f, 1e-3);
}

// The period of the strongest autocorrelation peak between 1/1200 and 1/30 of a second.
double pitch_hz(const std::vector<float>& x, std::size_t from, std::size_t n, float rate) {
    std::size_t best = 0;
    double best_r = -1e30;
    const std::size_t lo = std::size_t(rate / 1200), hi = std::size_t(rate / 30);
    std::vector<double> r(hi + 2, 0.0);
    for (std::size_t lag = lo; lag <= hi + 1; ++lag) {
        for (std::size_t i = 0; i + lag < n; ++i) r[lag] += double(x[from + i]) * x[from + i + lag];
        r[lag] /= double(n - lag);
    }
    // The first lag whose correlation reaches 90 % of the largest: the fundamental rather than a multiple.
    for (std::size_t lag = lo; lag <= hi; ++lag) best_r = std::max(best_r, r[lag]);
    for (std::size_t lag = lo + 1; lag <= hi; ++lag) {
        if (r[lag] >= 0.9 * best_r && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            best = lag;
            break;
        }
    }
    // Parabolic interpolation around the peak.
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return rate / (double(best) + shift);
}

TEST(BuiltIn, OpenSingleNotesSoundAtTheirPitch) {
    const float rate = 48000;
    for (const bool bass : {false, true}) {
        const Excitation e = built_in(bass, std::nullopt, rate);
        const auto events = phrase(bass);
        for (std::size_t k = 0; k < events.size(); ++k) {
            if (events[k].count != 1 || events[k].mute > 0) continue;
            const NoteSpan& s = e.notes[k];
            const double hz = pitch_hz(e.samples, s.start + s.len / 4, s.len / 2, rate);
            EXPECT_NEAR(hz / s.hz, 1.0, 0.01) << (bass ? "bass" : "guitar") << " event " << k + 1;
        }
    }
}

TEST(BuiltIn, MutedNotesDieFaster) {
    // Guitar event 1 (palm-muted) against event 13 (open): how far the second half falls below the first.
    const Excitation e = built_in(false, std::nullopt, 48000);
    const auto drop = [&](const NoteSpan& s) {
        return mean_square_db(e.samples, s.start, s.start + s.len / 2) -
               mean_square_db(e.samples, s.start + s.len / 2, s.start + s.len - 960);
    };
    EXPECT_GT(drop(e.notes[0]), drop(e.notes[12]) + 10.0);
}

}  // namespace
