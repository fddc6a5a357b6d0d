// The per-algorithm constants of the shared delay-network engine (plate, hall, room, chamber, space).
// Depends on nothing.
#pragma once

#include <array>

namespace dsp::space {

struct AlgoRow {
    std::array<float, 8> early_ms;
    std::array<float, 8> early_gain;
    std::array<float, 8> line_ms;
    std::array<float, 4> diffuser_ms;
    float diffusion;
    float early_level;
    float mod_depth_ms;
    float extra_ms;  // the loop all-pass delay of the space algorithm
    float output_gain;
};

// Index 0 is the plate, which the classic algorithm also uses wherever the network's set-up runs.
inline constexpr std::array<AlgoRow, 5> kRows = {{
    {{0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {11.3f, 13.7f, 17.1f, 19.9f, 23.3f, 27.1f, 29.9f, 33.7f},
     {4.7f, 3.6f, 12.7f, 9.3f},
     0.72f, 0.0f, 0.35f, 0.0f, 0.814f},
    {{13, 19, 26, 34, 43, 52, 63, 77},
     {0.8f, 0.7f, 0.65f, 0.55f, 0.5f, 0.42f, 0.35f, 0.28f},
     {29.7f, 37.1f, 41.1f, 47.9f, 53.3f, 59.9f, 67.1f, 73.7f},
     {4.1f, 6.7f, 9.9f, 13.3f},
     0.68f, 0.6f, 0.6f, 0.0f, 1.266f},
    {{3.1f, 5.3f, 7.9f, 10.7f, 13.9f, 17.3f, 21.7f, 27.1f},
     {1.0f, 0.85f, 0.8f, 0.66f, 0.55f, 0.45f, 0.36f, 0.28f},
     {7.9f, 9.7f, 11.3f, 13.1f, 14.9f, 16.7f, 18.3f, 21.1f},
     {1.3f, 2.1f, 3.3f, 4.7f},
     0.6f, 0.9f, 0.15f, 0.0f, 0.663f},
    {{5, 8.3f, 11.9f, 16.1f, 21.1f, 26.9f, 33.1f, 41.3f},
     {0.9f, 0.8f, 0.72f, 0.62f, 0.52f, 0.43f, 0.35f, 0.27f},
     {13.1f, 15.7f, 18.9f, 21.7f, 24.9f, 27.3f, 31.1f, 34.9f},
     {2.3f, 3.7f, 5.3f, 7.1f},
     0.66f, 0.75f, 0.25f, 0.0f, 0.837f},
    {{31, 57, 89, 127, 163, 199, 241, 293},
     {0.5f, 0.45f, 0.42f, 0.38f, 0.33f, 0.3f, 0.25f, 0.2f},
     {61.3f, 73.9f, 87.1f, 101.3f, 113.9f, 129.1f, 141.7f, 157.3f},
     {7.3f, 11.9f, 17.1f, 23.7f},
     0.75f, 0.35f, 2.6f, 19.0f, 2.318f},
}};

}  // namespace dsp::space
