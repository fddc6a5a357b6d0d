// The pitch corrector on the sung line of the fixtures: eight legato notes, five of them sung 20-35 cents
// off and three with vibrato, corrected in their key (C major) in both modes. Over each note's steady part (0.15 s
// after its start to 0.05 s before its end, past the glide into it) the median pitch of the output lies within 5
// cents of its scale note, and the project's own note analysis finds the same eight notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/pitch_track.h"
#include "analysis/sung_notes.h"
#include "assets/decode.h"
#include "dsp/records.h"
#include "dsp/tune/tune.h"
#include "support/alloc_count.h"
#include "support/fixtures.h"

namespace {

struct Note {
    int key;
    double start, end;  // seconds
};
// From the fixture's README.
constexpr Note kNotes[] = {{60, 0.20, 1.10}, {64, 1.10, 2.00}, {67, 2.00, 2.90}, {64, 2.90, 3.80},
                           {69, 3.80, 4.70}, {65, 4.70, 5.60}, {62, 5.60, 6.50}, {60, 6.50, 7.75}};

// The median pitch in cents from the note over the steady part, from the offline pitch track.
double steady_cents(const analysis::PitchTrack& track, float rate, const Note& n) {
    std::vector<double> c;
    for (std::size_t k = 0; k < track.hz.size(); ++k) {
        const double t = double(k * track.hop) / rate;
        if (t < n.start + 0.15 || t + 2048.0 / rate > n.end - 0.05 || track.hz[k] <= 0.0f) continue;
        c.push_back(100.0 * (12.0 * std::log2(track.hz[k] / 440.0) + 69.0 - n.key));
    }
    if (c.empty()) return 1e9;
    std::nth_element(c.begin(), c.begin() + std::ptrdiff_t(c.size() / 2), c.end());
    return c[c.size() / 2];
}

TEST(TuneFixture, TheSungLineIsCorrectedToItsKey) {
    const auto path = testing_support::fixtures_dir() / "voice" / "sung.wav";
    auto decoded = assets::decode(path.string());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const std::vector<float>& in = decoded->channels[0];
    const auto rate = float(decoded->rate);
    ASSERT_EQ(rate, 48000.0f);

    const auto before = analysis::notes_from_pitch(analysis::pitch_track(in, rate), rate);
    ASSERT_EQ(before.size(), 8u);
    EXPECT_GT(std::abs(before[3].cents), 30.0f);  // the E sung 34 cents flat

    for (double mode : {0.0, 1.0}) {
        dsp::tune::Tune t;
        t.prepare(1024, rate);
        dsp::ParamMap params = dsp::default_params(dsp::records::tune());
        params["follow_project"] = 0.0;
        params["key"] = 0.0;
        params["scale"] = 0.0;
        t.set_params(params);
        std::vector<float> l = in, r = in;
        {
            korvane_test::AllocScope scope;
            for (std::size_t at = 0; at < l.size(); at += 512) {
                const std::size_t n = std::min<std::size_t>(512, l.size() - at);
                t.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), {});
            }
            EXPECT_EQ(scope.count(), 0u);
            EXPECT_EQ(scope.frees(), 0u);
        }
        // Line the output up with the input before measuring.
        l.erase(l.begin(), l.begin() + std::ptrdiff_t(t.latency()));
        const analysis::PitchTrack track = analysis::pitch_track(l, rate);
        const analysis::PitchTrack sung = analysis::pitch_track(in, rate);
        for (const Note& n : kNotes) {
            EXPECT_LT(std::abs(steady_cents(track, rate, n)), 5.0)
                << "mode " << mode << ", note at " << n.start << " s, sung " << steady_cents(sung, rate, n);
        }
        const auto notes = analysis::notes_from_pitch(track, rate);
        ASSERT_EQ(notes.size(), 8u) << "mode " << mode;
        for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].note, kNotes[i].key) << i + 1;
    }
}

}  // namespace
