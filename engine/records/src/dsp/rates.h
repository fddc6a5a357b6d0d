// The sample rates every processor serves. Depends on nothing.
#pragma once

namespace dsp {

// The rates a host may choose: every filter, delay line and tail rule is designed and checked over this range
// (oversampled stages run above it, inside the processor). A plug-in refuses to activate at any other rate,
// before it builds anything: a rate far above it would size delay lines and buffers for it.
inline constexpr double kLowestRate = 1000.0;
inline constexpr double kHighestRate = 768000.0;

// False for NaN.
constexpr bool serves_rate(double rate) { return rate >= kLowestRate && rate <= kHighestRate; }

}  // namespace dsp
