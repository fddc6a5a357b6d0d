// One plucked note of the built-in riff: a filtered noise burst shaped by the pluck position, fed into a
// damped string loop heard through the pickup position. Depends on excite/phrase.
#pragma once

#include <cstdint>
#include <vector>

#include "toskel/excite/phrase.h"

namespace toskel::excite {

// The riff's noise source: a 32-bit xorshift (13, 17, 5) giving values in [-1, 1). One generator runs through
// a whole riff, so its state carries from note to note.
class Noise {
public:
    explicit Noise(std::uint32_t seed = kNoiseSeed) noexcept : s_(seed) {}

    float next() noexcept {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return float(2.0 * double(s_) / 4294967296.0 - 1.0);
    }

private:
    std::uint32_t s_;
};

// The note to synthesise.
struct Pluck {
    float fund = 110.0f;  // fundamental, Hz
    float mute = 0.0f;    // 0 open, 1 fully palm-muted
    float rate = 48000.0f;
    bool bass = false;    // selects the voice constants
};

// [any thread] The note's excitation: 2 x floor(P) samples (P = rate / fund), noise over the first floor(P)
// smoothed by two one-pole low-passes (the voice's brightness, lowered by muting, and 1.6 x fund), scaled by
// sqrt(P / 40), then combed at the pluck position. Draws floor(P) values from `noise`.
std::vector<float> pluck(const Pluck& note, Noise& noise);

// [any thread] `count` samples of the string excited by `burst`, heard at the voice's pickup position, not yet
// levelled.
std::vector<float> string_note(const Pluck& note, const std::vector<float>& burst, std::size_t count);

}  // namespace toskel::excite
