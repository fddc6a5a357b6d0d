// The sample rates and lengths the tools play, how they read a rate from an option and how they write one.
// Depends on core/number_read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The rates the bundle's plug-ins serve: the host activates them at no other.
// False for NaN.
bool plays_rate(double rate);
// "from 1000 to 768000 Hz".
std::string rate_range();
// A rate as a user reads it: "44100 Hz", "44100.5 Hz", "2000000000 Hz", "1e-300 Hz", "inf Hz".
std::string hz(double rate);

// [any thread] The rate an option's text gives, read as every number text is (core::typed_number) in hertz:
// "48000", "48000 Hz", "48k", "48 kHz", "44.1k". A whole number of hertz from `lowest` to `highest`; for any other
// text none, with `error` naming the option: the unit it does not take, a fraction ("44100.5": a WAV file holds
// whole hertz, so it would play at one rate and be written as another) or the range.
std::optional<double> option_rate(std::string_view option, std::string_view text, double lowest, double highest,
                                  std::string& error);
// [any thread] The same for the rates the plug-ins play (rate_range).
std::optional<double> option_rate(std::string_view option, std::string_view text, std::string& error);

// The longest output the host writes, in frames: what a stereo 32-bit float WAV holds.
inline constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 4096) / 8;

}  // namespace host
