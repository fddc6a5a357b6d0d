// Reading and writing the test host's audio files (libsndfile). Depends on nothing of the project.
#pragma once

#include <string>
#include <vector>

namespace host {

struct Audio {
    std::vector<float> left, right;  // a mono file fills both
    double sample_rate = 48000.0;
};

// Null-free reads: false and a message in `error` on failure.
bool read_audio(const std::string& path, Audio& out, std::string& error);
// 32-bit float WAV, written under a temporary name and moved into place.
bool write_wav(const std::string& path, const Audio& audio, std::string& error);

}  // namespace host
