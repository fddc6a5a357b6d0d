// The sample rates and lengths the test host plays, and how it writes a rate. Depends on the standard library.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The rates the bundle's plug-ins serve: the host activates them at no other.
// False for NaN.
bool plays_rate(double rate);
// "from 1000 to 768000 Hz".
std::string rate_range();
// A rate as a user reads it: "44100 Hz", "44100.5 Hz", "2000000000 Hz", "1e-300 Hz", "inf Hz".
std::string hz(double rate);

// The longest output the host writes, in frames: what a stereo 32-bit float WAV holds.
inline constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 4096) / 8;

}  // namespace host
