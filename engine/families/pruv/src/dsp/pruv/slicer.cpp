#include "dsp/pruv/slicer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "analysis/onsets.h"
#include "analysis/sung_notes.h"

namespace dsp::pruv {
namespace {

using Cut = std::pair<std::size_t, std::size_t>;  // frames [first, second)

constexpr float kPeakFloor = 1e-6f;
constexpr std::size_t kFewestNotes = 3;
constexpr std::size_t kHangFrames = 512;
constexpr float kOpenLevel = 0.0056f;  // of the peak: the level that counts as sound rather than silence

// A duration as frames: the product in 32-bit floating point, truncated toward zero.
std::size_t frames(float rate, float seconds) { return std::size_t(rate * seconds); }

float peak_of(std::span<const float> samples) {
    float peak = kPeakFloor;
    for (float x : samples) {
        const float a = std::abs(x);
        if (a > peak && std::isfinite(a)) peak = a;
    }
    return peak;
}

std::vector<Cut> by_transient(std::span<const float> samples, const std::vector<float>& mono, float rate, float peak) {
    const std::size_t len = samples.size();
    std::vector<std::size_t> starts = analysis::onsets(mono, rate, 1.0f);
    if (starts.empty() || starts.front() > frames(rate, 0.05f)) {
        // The opening sound gets a slice even when the detector missed it, but only ahead of the first onset so
        // that the list stays ascending.
        const float audible = 0.03f * peak;
        for (std::size_t i = 0; i < len; ++i) {
            if (std::abs(samples[i]) > audible) {
                if (starts.empty() || i < starts.front()) starts.insert(starts.begin(), i);
                break;
            }
        }
    }
    std::vector<Cut> cuts;
    const float open = kOpenLevel * peak;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t t = starts[k];
        const std::size_t next = k + 1 < starts.size() ? std::min(starts[k + 1], len) : len;
        if (t >= next) continue;
        std::size_t last = t;
        for (std::size_t i = next; i-- > t;) {
            if (std::abs(samples[i]) > open) {
                last = i;
                break;
            }
        }
        cuts.emplace_back(t, std::min(last + kHangFrames, next));
    }
    return cuts;
}

std::vector<Cut> by_note(std::span<const float> samples, const std::vector<float>& mono,
                         const analysis::PitchTrack& track, float rate, float peak) {
    const std::vector<analysis::SungNote> notes = analysis::notes_from_pitch(track, rate);
    if (notes.size() < kFewestNotes) return by_transient(samples, mono, rate, peak);
    const std::vector<std::size_t> starts = analysis::onsets(mono, rate, 1.0f);
    const std::size_t len = samples.size();
    const std::size_t after = frames(rate, 0.02f), before = frames(rate, 0.12f);
    const std::size_t preroll = frames(rate, 0.03f), tail = frames(rate, 0.05f);
    const float audible = kOpenLevel * peak;
    // Each note's start: the latest onset from 0.12 s before to 0.02 s after its sung start, else the sung start
    // less a pre-roll that reaches back over sound only (from its first sample above the level that keeps a
    // transient slice open), so that a note after a rest does not start with silence; never before the start
    // of the note before. A cut's tail then runs to at most the next note's start: in a legato line one note's
    // end is the next one's sung start, and the tail must not push the next cut into its syllable.
    std::vector<std::size_t> cut_starts;
    cut_starts.reserve(notes.size());
    for (const analysis::SungNote& note : notes) {
        const std::size_t ns = std::min(note.start, len);
        std::size_t candidate = ns >= preroll ? ns - preroll : 0;
        while (candidate < ns && !(std::abs(samples[candidate]) > audible)) ++candidate;
        for (std::size_t k = starts.size(); k-- > 0;) {
            const std::size_t o = starts[k];
            if (o <= ns + after && o + before >= ns) {
                candidate = o;
                break;
            }
        }
        cut_starts.push_back(std::max(candidate, cut_starts.empty() ? 0 : cut_starts.back()));
    }
    std::vector<Cut> cuts;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const std::size_t next = k + 1 < notes.size() ? cut_starts[k + 1] : len;
        const std::size_t end = std::min({notes[k].end + tail, len, next});
        if (end > cut_starts[k]) cuts.emplace_back(cut_starts[k], end);
    }
    return cuts;
}

// The grid's step in whole frames (infinite for an infinite step).
double grid_step(const SliceMode& mode, float rate) {
    const double step = std::isnan(mode.step) ? kGridStepMin : std::max(mode.step, kGridStepMin);
    const double tempo = std::isnan(mode.tempo) ? kGridTempoMin : std::max(mode.tempo, kGridTempoMin);
    return std::floor(step * 60.0 / tempo * double(rate));
}

std::vector<Cut> by_grid(std::size_t len, const SliceMode& mode, float rate) {
    const double exact = grid_step(mode, rate);
    // A step past the end (an infinite one included) leaves one cut over the whole recording.
    std::size_t s = exact < double(len) ? std::size_t(exact) : len;
    s = std::max({s, frames(rate, 0.03f), std::size_t(1)});
    std::vector<Cut> cuts;
    for (std::size_t at = 0; at < len; at += s) {
        cuts.emplace_back(at, std::min(at + s, len));
        if (len - at <= s) break;
    }
    return cuts;
}

}  // namespace

bool grid_keeps_cuts(const SliceMode& mode, float rate) {
    return grid_step(mode, rate) > double(frames(rate, kShortestCut));
}

std::vector<Slice> slice_audio(std::span<const float> samples, const SliceMode& mode, std::size_t wanted, float rate) {
    if (!(rate > 0.0f) || !std::isfinite(rate)) return {};
    const std::size_t limit = std::clamp<std::size_t>(wanted, 1, kMaxSlices);
    const std::vector<float> mono(samples.begin(), samples.end());
    const analysis::PitchTrack track = analysis::pitch_track(mono, rate);
    const float peak = peak_of(samples);

    std::vector<Cut> cuts;
    switch (mode.kind) {
        case SliceMode::Notes: cuts = by_note(samples, mono, track, rate, peak); break;
        case SliceMode::Transients: cuts = by_transient(samples, mono, rate, peak); break;
        case SliceMode::Grid: cuts = by_grid(samples.size(), mode, rate); break;
    }

    struct Kept {
        Cut cut;
        float weight;
    };
    std::vector<Kept> kept;
    const std::size_t shortest = frames(rate, kShortestCut);
    const float quietest = 0.01f * peak;
    for (const Cut& c : cuts) {
        const std::size_t n = c.second - c.first;
        if (c.second <= c.first || n <= shortest) continue;
        const float level = rms(samples.subspan(c.first, n));
        // A run holding non-finite samples has no meaningful level: it is dropped like a quiet one.
        if (!(level > quietest) || !std::isfinite(level)) continue;
        kept.push_back({c, std::sqrt(float(n)) * level});
    }
    if (kept.size() > limit) {
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.weight > b.weight; });
        kept.resize(limit);
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.cut.first < b.cut.first; });
    }

    std::vector<Slice> out;
    out.reserve(kept.size());
    const std::size_t radius = frames(rate, 0.002f);
    for (const Kept& k : kept) {
        const std::size_t start = zero_cross(samples, k.cut.first, radius);
        Slice slice;
        slice.s = double(start) / double(rate);
        slice.e = double(k.cut.second) / double(rate);
        slice.pitch = pitch_of(track, start, k.cut.second);
        out.push_back(std::move(slice));
    }
    return out;
}

std::size_t zero_cross(std::span<const float> samples, std::size_t position, std::size_t radius) {
    const std::size_t lo = std::max<std::size_t>(position >= radius ? position - radius : 0, 1);
    const std::size_t hi = std::min(position > std::numeric_limits<std::size_t>::max() - radius
                                        ? std::numeric_limits<std::size_t>::max()
                                        : position + radius,
                                    samples.size());
    std::size_t best = position;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = lo; i < hi; ++i) {
        if (samples[i - 1] <= 0.0f && samples[i] > 0.0f) {
            const std::size_t distance = i > position ? i - position : position - i;
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
    }
    return best;
}

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (float x : samples) sum += double(x) * double(x);
    return float(std::sqrt(sum / double(samples.size())));
}

std::optional<float> pitch_of(const analysis::PitchTrack& track, std::size_t start, std::size_t end) {
    if (track.hop == 0) return std::nullopt;
    const std::size_t a = start / track.hop;
    const std::size_t b = std::min(end / track.hop, track.hz.size());
    if (b <= a) return std::nullopt;
    std::vector<float> notes;
    for (std::size_t k = a; k < b; ++k) {
        const float f = track.hz[k];
        if (f > 0.0f && std::isfinite(f)) notes.push_back(69.0f + 12.0f * std::log2(f / 440.0f));
    }
    if (notes.size() < 3 || 10 * notes.size() < 3 * (b - a)) return std::nullopt;
    std::sort(notes.begin(), notes.end());
    return notes[notes.size() / 2];
}

std::string note_name(float pitch) {
    static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (!std::isfinite(pitch) || std::abs(pitch) > 1e9f) return {};
    const auto n = std::int64_t(std::round(pitch));
    const std::int64_t pc = ((n % 12) + 12) % 12;
    const std::int64_t octave = (n - pc) / 12 - 1;
    std::string name = kNames[pc];
    name += std::to_string(octave);
    return name;
}

}  // namespace dsp::pruv
