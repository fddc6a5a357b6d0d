// The bytes of the amp panel's embedded mark picture. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <span>

namespace panels::toskel::quorrel {

// [any thread] The PNG file's bytes (256 x 256, 8-bit RGBA, transparent background).
std::span<const std::uint8_t> mark_png() noexcept;

}  // namespace panels::toskel::quorrel
