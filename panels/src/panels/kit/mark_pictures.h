// The PNG bytes of the four marks' pictures, drawn by the mark art tool at build time and embedded.
#pragma once

#include <cstdint>
#include <span>

namespace panels::marks::pictures {

std::span<const std::uint8_t> sorva();
std::span<const std::uint8_t> lumo();
std::span<const std::uint8_t> quorrel();
std::span<const std::uint8_t> gravlok();

}  // namespace panels::marks::pictures
