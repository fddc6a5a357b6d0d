#include "analysis/sung_notes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace analysis {
namespace {

constexpr double kShortestNote = 0.07;  // seconds
constexpr double kSlowWindow = 0.18;    // seconds of the slow pitch curve's full window
constexpr std::size_t kMeanOf = 12;     // frames a new frame is compared with
constexpr float kJump = 0.8f;           // semitones that start a new note

// How many values are left out at each end of a note of n values to leave its middle part.
std::size_t middle_trim(std::size_t n) { return std::min<std::size_t>(n / 6, 8); }

// The median of a note's middle part, the upper of the two middle values for an even count.
float middle_median(std::span<const float> values) {
    const std::size_t trim = middle_trim(values.size());
    std::vector<float> middle(values.begin() + static_cast<std::ptrdiff_t>(trim),
                              values.end() - static_cast<std::ptrdiff_t>(trim));
    std::sort(middle.begin(), middle.end());
    return middle[middle.size() / 2];
}

std::size_t whole(double v) { return v > 0 ? static_cast<std::size_t>(std::min(std::floor(v), 1e15)) : 0; }

SungNote make_note(std::size_t first, const std::vector<float>& values, std::size_t hop, std::size_t half) {
    const std::size_t n = values.size();
    const std::size_t trim = middle_trim(n);
    const float pitch = middle_median(values);

    const std::vector<float> slow = slow_part(values, half);
    const auto [low, high] = std::minmax_element(slow.begin() + static_cast<std::ptrdiff_t>(trim),
                                                 slow.end() - static_cast<std::ptrdiff_t>(trim));
    float squares = 0;
    for (std::size_t i = 0; i < n; ++i) squares += (values[i] - slow[i]) * (values[i] - slow[i]);

    SungNote note;
    note.start_frame = first;
    note.end_frame = first + n;
    note.start = hop * note.start_frame;
    note.end = hop * note.end_frame;
    note.pitch = pitch;
    note.note = static_cast<std::int32_t>(std::lround(pitch));
    note.cents = (pitch - static_cast<float>(note.note)) * 100.0f;
    note.drift = std::max(0.0f, *high - *low) * 100.0f;
    note.wobble = std::sqrt(squares / static_cast<float>(n)) * 100.0f;
    return note;
}

}  // namespace

std::vector<float> slow_part(const std::vector<float>& values, std::size_t half) {
    const std::size_t n = values.size();
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(n - 1, i + std::min(half, n));
        out[i] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
    }
    return out;
}

std::vector<SungNote> notes_from_pitch(const PitchTrack& track, float rate) {
    std::vector<SungNote> notes;
    const std::size_t hop = track.hop;
    if (hop == 0) return notes;
    const std::size_t shortest = std::max<std::size_t>(3, whole(rate * kShortestNote) / hop);
    const std::size_t half = (whole(rate * kSlowWindow) / hop) / 2;
    const std::size_t frames = track.hz.size();

    // MIDI value of every frame; NaN where unvoiced.
    std::vector<float> midi(frames, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t k = 0; k < frames; ++k) {
        const float hz = track.hz[k];
        if (hz > 0 && std::isfinite(hz)) midi[k] = 69.0f + 12.0f * std::log2(hz / 440.0f);
    }

    // The walk: runs of voiced frames, each frame within kJump of the mean of the run's last kMeanOf frames.
    // Runs of at least `shortest` frames are the notes, as [first, end) frame ranges.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t first = 0;
    auto close = [&](std::size_t end) {
        if (end - first >= shortest) runs.emplace_back(first, end);
        first = end;
    };
    for (std::size_t k = 0; k < frames; ++k) {
        const float m = midi[k];
        if (std::isnan(m)) {
            close(k);
            first = k + 1;
            continue;
        }
        if (k > first) {
            const std::size_t recent = std::min(k - first, kMeanOf);
            float sum = 0;
            for (std::size_t i = k - recent; i < k; ++i) sum += midi[i];
            if (!(std::abs(m - sum / static_cast<float>(recent)) < kJump)) close(k);
        }
    }
    close(frames);

    // A legato change of note glides from one pitch to the next, and the walk splits it where the glide has
    // moved kJump from the running mean: late in a small step (the glide is then the old note's tail), early in
    // a large one (the glide's frames form runs too short to keep), and at an unvoiced frame in the consonant
    // (the glide then opens the new note). A note's frames are those within kJump of its pitch: its ends are
    // trimmed of glide frames further away, then grown over neighbouring voiced frames that no other note holds
    // and that lie within kJump of its pitch. A trim that would leave a note shorter than `shortest` is not made.
    std::size_t taken = 0;  // frames before this belong to an earlier note
    for (std::size_t r = 0; r < runs.size(); ++r) {
        auto [a, b] = runs[r];
        const float pitch = middle_median(std::span(midi).subspan(a, b - a));
        auto near = [&](std::size_t k) { return std::abs(midi[k] - pitch) < kJump; };  // false for NaN
        std::size_t ta = a, tb = b;
        while (ta < tb && !near(ta)) ++ta;
        while (tb > ta && !near(tb - 1)) --tb;
        if (tb - ta >= shortest) {
            a = ta;
            b = tb;
        }
        const std::size_t next = r + 1 < runs.size() ? runs[r + 1].first : frames;
        while (a > taken && near(a - 1)) --a;
        while (b < next && near(b)) ++b;
        std::vector<float> values(midi.begin() + static_cast<std::ptrdiff_t>(a),
                                  midi.begin() + static_cast<std::ptrdiff_t>(b));
        notes.push_back(make_note(a, values, hop, half));
        taken = b;
    }
    return notes;
}

}  // namespace analysis
