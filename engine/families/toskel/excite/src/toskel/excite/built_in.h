// The built-in riff: a plucked-string guitar or bass phrase synthesised offline, coloured by a pickup and
// levelled to -24 dB active level. Rigs made from captures are levelled by playing it through them.
// Depends on excite/phrase, excite/pluck, excite/pickup and excite/level.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace toskel::excite {

// Where one event of the phrase sits in the signal.
struct NoteSpan {
    std::size_t start = 0;  // first sample
    std::size_t len = 0;    // samples until the event's end (its gap not counted)
    float hz = 0.0f;        // the event's first note
};

struct Excitation {
    std::vector<float> samples;  // mono
    std::vector<NoteSpan> notes;
    std::string_view source = "built-in";
};

// Active level the riff is scaled to, dB.
inline constexpr float kRiffLevelDb = -24.0f;

// [any thread] The guitar or bass phrase at `rate`. With a range (lowest and highest fundamental, Hz, of the
// instrument being captured) only the events whose first note lies within [0.6 x low, 1.7 x high] play, unless
// fewer than 8 do, when all of them play. Length: floor(rate x sum of (dur + 0.04 s)) + 64 samples.
// Deterministic: the noise restarts from the same seed on every call. Allocates.
Excitation built_in(bool bass, std::optional<std::pair<float, float>> range, float rate);

}  // namespace toskel::excite
