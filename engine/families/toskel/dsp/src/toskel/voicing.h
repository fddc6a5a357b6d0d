// One row of the amp voicing table: the gain-stage constants that shape an amp channel. Depends on the standard
// library only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace toskel {

struct Voicing {
    std::string_view id;
    std::string_view name;   // display name
    std::string_view about;  // one-line description
    std::uint32_t stages = 0;             // gain stages, 0 to 3; 0 is the linear (EQ only) voicing
    std::array<float, 3> share{};         // each stage's share of the drive in dB
    std::array<float, 3> bias{};          // each stage's offset ahead of its curve (asymmetry)
    std::array<float, 3> hardness{};      // 0: tanh only; 1: cubic soft clip only
    float low_hz = 20.0f;                 // coupling high-pass corner between stages
    float high_hz = 20000.0f;             // coupling low-pass corner between stages
    float clip = 0.0f;                    // drive of the final soft clip; 0 = none
};

}  // namespace toskel
