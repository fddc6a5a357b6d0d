// The instrument a rig is set up for. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace toskel::rig {

enum class Instrument : std::uint8_t { guitar, bass };

// [any thread] "guitar" or "bass", as rig documents and rig lists write it.
std::string_view instrument_name(Instrument instrument) noexcept;

// [any thread] A user's instrument word, trimmed and lower-cased: "guitar", "gtr" and "electric guitar" give
// guitar; "bass" and "bass guitar" give bass; anything else none.
std::optional<Instrument> parse_instrument(std::string_view text);

}  // namespace toskel::rig