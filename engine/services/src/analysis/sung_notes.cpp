#include "analysis/sung_notes.h"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

constexpr double kShortestNote = 0.07;  // seconds
constexpr double kSlowWindow = 0.18;    // seconds of the slow pitch curve's full window
constexpr std::size_t kMeanOf = 12;     // frames a new frame is compared with
constexpr float kJump = 0.8f;           // semitones that start a new note

std::size_t whole(double v) { return v > 0 ? static_cast<std::size_t>(std::min(std::floor(v), 1e15)) : 0; }

SungNote make_note(std::size_t first, const std::vector<float>& values, std::size_t hop, std::size_t half) {
    const std::size_t n = values.size();
    const std::size_t trim = std::min<std::size_t>(n / 6, 8);

    std::vector<float> middle(values.begin() + static_cast<std::ptrdiff_t>(trim),
                              values.end() - static_cast<std::ptrdiff_t>(trim));
    std::sort(middle.begin(), middle.end());
    const float pitch = middle[middle.size() / 2];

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

    std::size_t first = 0;
    std::vector<float> values;
    auto close = [&]() {
        if (values.size() >= shortest) notes.push_back(make_note(first, values, hop, half));
        values.clear();
    };

    for (std::size_t k = 0; k < track.hz.size(); ++k) {
        const float hz = track.hz[k];
        if (!(hz > 0) || !std::isfinite(hz)) {
            close();
            continue;
        }
        const float m = 69.0f + 12.0f * std::log2(hz / 440.0f);
        if (!values.empty()) {
            const std::size_t recent = std::min(values.size(), kMeanOf);
            float sum = 0;
            for (std::size_t i = values.size() - recent; i < values.size(); ++i) sum += values[i];
            if (!(std::abs(m - sum / static_cast<float>(recent)) < kJump)) close();
        }
        if (values.empty()) first = k;
        values.push_back(m);
    }
    close();
    return notes;
}

}  // namespace analysis
