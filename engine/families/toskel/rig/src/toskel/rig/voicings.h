// The voicing table: the linear row, five guitar rows and three bass rows, and how a rig finds its row.
// Depends on toskel/voicing and rig/instrument.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toskel/rig/instrument.h"
#include "toskel/voicing.h"

namespace toskel::rig {

// [any thread] All nine rows in table order: linear, then the guitar rows, then the bass rows.
std::span<const Voicing> voicing_table() noexcept;

// [any thread] The linear row ("EQ only": no gain stages).
const Voicing& linear_voicing() noexcept;

// [any thread] The five guitar rows or the three bass rows, in table order.
std::span<const Voicing> voicing_rows(Instrument instrument) noexcept;

// [any thread] The row a rig of this instrument and voicing id plays: the linear row for "linear", else the
// instrument's first row of exactly that id, else the instrument's third row ("crunch" or "driven").
const Voicing& find_voicing(Instrument instrument, std::string_view id) noexcept;

// [any thread] Why a rig of this instrument cannot play the voicing id as it names it, and which row plays
// instead (find_voicing's): "\"voicing\": the guitar has no voicing \"x\", so Crunch plays". None for an id
// that find_voicing finds.
std::optional<std::string> unknown_voicing(Instrument instrument, std::string_view id);

}  // namespace toskel::rig