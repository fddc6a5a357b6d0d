// The Freeverb comb and all-pass network: per channel eight low-pass-feedback combs in parallel and four
// all-passes in series, both channels fed the same mono input, the right channel's lengths spread by 23
// samples. Shared by the Freeverb reverb, the classic algorithm of the algorithmic reverb and the synthesizer
// rack's hall. Depends on the standard library and dsp/flush.h.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "dsp/flush.h"

namespace dsp::freeverb {

inline constexpr std::array<int, 8> kCombTunings = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr std::array<int, 4> kAllpassTunings = {556, 441, 341, 225};
inline constexpr int kStereoSpread = 23;
inline constexpr float kInputGain = 0.015f;

// [any thread] Seconds for the comb network to fall 60 dB at `frequency` Hz: the loop gain of a comb with its
// damping low-pass at that frequency, over the mean comb length (1378 samples at 44.1 kHz). size and damping
// are clamped to [0, 1].
float reverb_rt60(float size, float damping, float rate, float frequency) noexcept;

// [any thread] Seconds the network's output takes to fall below -90 dB once its input stops, for `size` at
// `rate`, with `input` the gain in front of the combs: the longest comb's repeats at the comb feedback (the
// damping low-pass passes 0 Hz at 1) from the eight combs' summed peak, lifted by the four all-passes (up to
// 5 / 3 each), then their ring (each keeps 0.5 over its delay).
double tail_seconds(float size, float rate, double input) noexcept;

class Network {
public:
    // [main thread] Builds every comb and all-pass, zeroed, at max(trunc((tuning + spread) x rate / 44100), 1)
    // samples (computed in 32-bit float).
    void prepare(float rate);
    // [audio thread] Zeroes the buffers and damping states; lengths and positions stay.
    void clear() noexcept;
    bool prepared() const noexcept { return !combs_[0][0].buffer.empty(); }

    // [audio thread] One frame of mono input x through both channels: feedback = size x 0.28 + 0.7 and
    // damping d = damping x 0.4 as the caller computes them. Returns the left and right all-pass outputs.
    std::pair<float, float> process(float x, float feedback, float d) noexcept {
        float sums[2];
        for (int c = 0; c < 2; ++c) {
            float s = 0.0f;
            for (Comb& comb : combs_[c]) {
                const float y = comb.buffer[comb.index];
                comb.state = flushed(y * (1.0f - d) + comb.state * d);
                comb.buffer[comb.index] = flushed(x + comb.state * feedback);
                if (++comb.index == comb.buffer.size()) comb.index = 0;
                s += y;
            }
            sums[c] = s;
        }
        for (int c = 0; c < 2; ++c) {
            float s = sums[c];
            for (Allpass& ap : allpasses_[c]) {
                const float b = ap.buffer[ap.index];
                ap.buffer[ap.index] = flushed(s + 0.5f * b);
                s = b - s;
                if (++ap.index == ap.buffer.size()) ap.index = 0;
            }
            sums[c] = s;
        }
        return {sums[0], sums[1]};
    }

    // [any thread] Lengths in samples, channel 0 left, 1 right.
    std::size_t comb_length(int channel, std::size_t i) const noexcept { return combs_[channel][i].buffer.size(); }
    std::size_t allpass_length(int channel, std::size_t i) const noexcept {
        return allpasses_[channel][i].buffer.size();
    }

private:
    struct Comb {
        std::vector<float> buffer;
        std::size_t index = 0;
        float state = 0.0f;
    };
    struct Allpass {
        std::vector<float> buffer;
        std::size_t index = 0;
    };

    std::array<std::array<Comb, 8>, 2> combs_;
    std::array<std::array<Allpass, 4>, 2> allpasses_;
};

}  // namespace dsp::freeverb
