// The flagship voice's noise source: white, pink, brown and digital (stepped at a rate that follows the note)
// noise, uncorrelated between the channels, through a one-pole tone control and a stereo width. Depends on
// the voice's random numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dsp::nimb::voice {

struct NoiseSettings {
    unsigned type = 0;  // 0 white, 1 pink, 2 brown, 3 and above digital
    float color = 0;    // -1 darker (low-pass) .. 1 thinner (high-pass)
    float width = 1;    // 0 both channels carry the left noise
    float pitch = 60;   // the glided note, for the digital noise's step rate
    float sample_rate = 48000;
};

struct Noise {
    std::array<std::uint32_t, 2> generator{1, 1};
    std::array<std::array<float, 3>, 2> pink{};
    std::array<float, 2> brown{};
    std::array<float, 2> held{};
    std::array<float, 2> tone{};
    float step_phase = 0;

    // [audio thread] Clears the filters and seeds both channels from one voice random state.
    void start(std::uint32_t g) noexcept;
    // [audio thread] Writes n frames of noise into the two slices.
    void render(const NoiseSettings& s, float* left, float* right, std::size_t n) noexcept;
};

}  // namespace dsp::nimb::voice
