// The names of the flagship synthesizer's 163 wavetables, in index order. Depends on the standard library.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace dsp::nimb::tables {

inline constexpr std::size_t kNumFactoryTables = 160;  // 0-51 builder tables, 52-159 recipe tables
inline constexpr std::size_t kNumTables = 163;         // then the three user slots

// [any thread] Index 0..51 the builder tables, 52..159 the recipe tables, 160..162 "User 1" to "User 3".
// Constant data; the views stay valid until the process ends.
std::span<const std::string_view> names() noexcept;

}  // namespace dsp::nimb::tables
