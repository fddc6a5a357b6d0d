// Stepped values of the four classic dynamics plug-ins: every value written for them (parameter table,
// audio-thread bridge, saved state, panels, parameter merge) goes through snap. Depends on the standard library.
#pragma once

#include <string_view>

namespace dsp::classic {

// [any thread] The value that the (plug-in id, parameter key) pair may take: the nearest allowed step by
// logarithmic distance for the stepped lists, 0 or 1 for the switches, and the value unchanged for every other
// pair. Never allocates.
double snap(std::string_view plugin, std::string_view key, double value) noexcept;

}  // namespace dsp::classic