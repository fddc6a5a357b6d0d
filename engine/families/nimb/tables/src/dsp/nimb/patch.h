// The user wavetables a flagship synthesizer's state text carries. Depends on core and dsp/nimb/user_table.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/nimb/user_table.h"

namespace dsp::nimb::patch {

inline constexpr std::size_t kUserSlots = 3;  // tables 160, 161 and 162

using UserSlots = std::array<std::optional<recipes::UserTable>, kUserSlots>;

// [any thread] The user slots of a state text: one JSON object whose optional "user" array holds null or a user
// wavetable record per slot (the first three count; missing ones are empty), with an optional "preset" string
// or null; other fields are skipped, a field given twice or trailing text is an error. No text gives three empty
// slots. The error names what could not be read. Each table past the three slots is told in `unused` (when
// given): it is read and kept in the text, but plays nowhere.
core::Result<UserSlots> read_user_slots(std::optional<std::string_view> text,
                                        std::vector<std::string>* unused = nullptr);

// [any thread] The counts of the slots' tables that play held to their ranges (frames 1 to 32, harmonics 1 to
// 1023), one entry each, naming the field, what it asked for and what plays; empty when none is.
std::vector<std::string> held_counts(const UserSlots& slots);

// [any thread] What read slots hold that plays as something else: each table whose data is not base64 (with
// padding) plays empty, told by its field ("\"user[1].data\": ..."), the notes joined by "; ". None when every
// table decodes.
std::optional<std::string> undecodable_tables(const UserSlots& slots);

// [any thread] The slots of read_user_slots, or three empty slots when the text cannot be read.
UserSlots user_tables(std::optional<std::string_view> text);

// [any thread] A 64-bit FNV-1a key of everything in the slots that shapes their tables or names them: per slot,
// whether it holds a record, then the record's name and data (each after its length, so no two different
// splits of the same bytes collide), frames and harm. The about text is left out: it changes no sound.
std::uint64_t content_key(const UserSlots& slots) noexcept;

}  // namespace dsp::nimb::patch
