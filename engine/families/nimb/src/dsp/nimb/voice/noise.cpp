// Noise colours of the flagship voice.
#include "dsp/nimb/voice/noise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::voice {

// Fills a stereo block in three passes: each channel runs its own generator through the chosen
// colour, a one-pole filter then darkens or thins the result, and the right channel is last pulled
// toward the left. Filter memories, held values and the step phase carry over between blocks, so
// start belongs at the beginning of a note and render must then see the frames in order.
void Noise::start(std::uint32_t g) noexcept {
    generator[0] = g | 1u;
    // Bit 0 is cleared and then set by the odd constant, so this state, like the first, is odd and
    // never zero, which xorshift32 could not leave.
    generator[1] = (std::rotr(g * 0x9E3779B9u, 19) & 0xFFFFFFFEu) ^ 0x5BD1E995u;
    pink = {};
    brown = {};
    held = {};
    tone = {};
    step_phase = 0;
}

void Noise::render(const NoiseSettings& s, float* left, float* right, std::size_t n) noexcept {
    float* out[2] = {left, right};
    // Sixteen steps per cycle of the note: pitch 69 at 48000 gives 7040 / 48000 = 0.147, a new
    // value about every seven frames. The cap at 1 lets a single subtraction wrap the phase.
    const float step_rate =
        std::min(16.0f * 440.0f * std::exp2((s.pitch - 69.0f) / 12.0f) / s.sample_rate, 1.0f);
    const float phase_at_start = step_phase;
    for (std::size_t c = 0; c < 2; ++c) {
        std::uint32_t& g = generator[c];
        float phase = phase_at_start;
        for (std::size_t i = 0; i < n; ++i) {
            const float r = bipolar(step(g));
            float v = 0;
            switch (s.type) {
                case 0: v = 0.7f * r; break;
                case 1: {
                    auto& b = pink[c];
                    b[0] = 0.99765f * b[0] + 0.0990460f * r;
                    b[1] = 0.96300f * b[1] + 0.2965164f * r;
                    b[2] = 0.57f * b[2] + 1.0526913f * r;
                    v = (b[0] + b[1] + b[2] + 0.1848f * r) * 0.22f;
                    break;
                }
                case 2:
                    // The 0.997 leak keeps the running sum from drifting without bound.
                    brown[c] = 0.997f * (brown[c] + 0.045f * r);
                    v = 2.6f * brown[c];
                    break;
                default:
                    // Both channels step at the same frames, each with its own values.
                    phase += step_rate;
                    if (phase >= 1.0f) {
                        phase -= 1.0f;
                        held[c] = 0.7f * r;
                    }
                    v = held[c];
                    break;
            }
            out[c][i] = v;
        }
        step_phase = phase;
    }

    if (std::fabs(s.color) > 0.01f) {
        const float limit = 0.45f * s.sample_rate;
        const bool low = s.color < 0.0f;
        // Colour -1 gives 200 Hz and values near 0 approach 18000 Hz; on the high-pass side the
        // range is 40 to 9000 Hz.
        const float hz = low ? 18000.0f * std::pow(90.0f, s.color) : 40.0f * std::pow(225.0f, s.color);
        const float p = std::exp(-2.0f * std::numbers::pi_v<float> * std::min(hz, limit) / s.sample_rate);
        for (std::size_t c = 0; c < 2; ++c) {
            float z = tone[c];
            for (std::size_t i = 0; i < n; ++i) {
                const float in = out[c][i];
                z += (1.0f - p) * (in - z);
                out[c][i] = low ? z : in - z;
            }
            tone[c] = z;
        }
    }

    if (s.width < 0.999f) {
        for (std::size_t i = 0; i < n; ++i) right[i] = left[i] + s.width * (right[i] - left[i]);
    }
}

}  // namespace dsp::nimb::voice
