// Instrument packages written by the tests: a manifest text and tone samples in a temporary folder.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "assets/write_wav.h"

namespace sampled_test {

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A sine of hz at amplitude, n frames, mono or with a right channel at half the level.
inline void write_tone(const std::filesystem::path& file, double hz, std::size_t n, double rate = 48000,
                       float amplitude = 0.5f, bool stereo = false) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<std::vector<float>> ch(stereo ? 2 : 1, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const float v = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        ch[0][i] = v;
        if (stereo) ch[1][i] = 0.5f * v;
    }
    (void)assets::write_wav(file.string(), ch, 16, rate);
}

// A constant level (a "DC" sample), handy for reading gains back exactly.
inline void write_level(const std::filesystem::path& file, float level, std::size_t n, double rate = 48000) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<std::vector<float>> ch(1, std::vector<float>(n, level));
    (void)assets::write_wav(file.string(), ch, 16, rate);
}

inline double note_hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

}  // namespace sampled_test
