// Key and note names as the panels and the vocal tools write them: 'C', 'F#', 'Bb'; 'C4', 'Db-1' or a number.
// Depends on the standard library only.
#pragma once

#include <optional>
#include <string_view>

namespace analysis {

// [any thread] The pitch class 0-11 of a key name: a letter A-G alone or with # or b, in any case, with white
// space around it ignored. E#, B#, Cb, Fb, the signs ♯ and ♭ and anything longer give none.
std::optional<int> key_index(std::string_view text);

// [any thread] A MIDI note number (60 = C4): a plain decimal number (core::decimal_number) as it stands when a
// float holds it, else a key name followed by a whole-number octave, 12 * (octave + 1) + pitch class. Else none
// (never an infinity or a NaN).
std::optional<float> parse_note(std::string_view text);

}  // namespace analysis
