// Numbers read from text: the one reader behind every text that stands for a number (a command's argument, a
// value typed into a field or a host's parameter box, a tool's option). Depends on core/text and core/utf8.
//
// The form is plain decimal and nothing else, so that no text can bring a NaN or an infinity into a model:
// "nan", "nan()", "inf", "infinity", hex floats ("0x1p3"), digits of other scripts and text after the number
// are refused, as is a number past the double range ("1e400"). A number typed with a unit ("2 kHz", "-6 dB") is
// read against its key's unit kind, whose one table of spellings every reader shares. A caller's message names the
// key or option it reads for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

// [any thread] The value of a plain decimal text: an optional "+" or "-", digits with an optional point (a digit
// on at least one side of it), then an optional exponent ("e" or "E", an optional sign, at least one digit); the
// whole text is the number, ASCII only, no white space. None for every other text, the empty one included, and for
// a number whose exact value is past the double range however it is written ("1e400", "0.0001e311"); a number too
// small for it reads as a zero of its sign ("1e-400" is 0).
std::optional<double> decimal_number(std::string_view text) noexcept;

// The kinds of unit a number is typed in. Each has one table of spellings (unit_spellings); a number typed with
// a spelling of its key's kind is read in the kind's base unit, every other unit is refused.
enum class UnitKind : std::uint8_t {
    none,       // a plain number: no unit at all
    db,         // dB
    hz,         // Hz; k and kHz are 1000 Hz
    ms,         // ms; s and sec are 1000 ms
    seconds,    // s and sec; ms is 1/1000 s
    percent,    // %
    semitones,  // st, semi, semitone(s)
    cents,      // cents, cent, ct, c
    beats,      // beats, beat
    bpm,        // BPM
    ratio,      // :1 (a ratio typed as "4:1")
    octaves,    // oct, oct., octave(s)
    degrees,    // deg, the degree sign
    word,       // any other unit word: that word, and only it
};

// The unit a key or a parameter row reads its numbers in: a kind, and for `word` the word itself.
struct Unit {
    UnitKind kind = UnitKind::none;
    std::string_view word = {};
};

// One spelling of a unit kind: a number typed with it is number x 10^power in the kind's base unit.
struct UnitSpelling {
    std::string_view text;  // compared without ASCII case ("khz", "KHZ")
    int power = 0;
};

// [any thread] The unit a row's unit word names: "dB", "Hz", "ms", "s", "%", "st", "semi", "cents", "ct",
// "beats", "bpm", ":1", "oct", "oct.", "deg" and the degree sign name their kinds; the empty word is `none`; any other
// word is a `word` unit of its own.
Unit unit_named(std::string_view word) noexcept;

// [any thread] The spellings a kind takes, its base unit first; empty for `none` and `word`.
std::span<const UnitSpelling> unit_spellings(UnitKind kind) noexcept;

// [any thread] What a unit takes, for a message: "dB", "Hz, k or kHz", "a plain number".
std::string unit_list(Unit unit);

// A number as typed, read in its key's unit.
struct TypedNumber {
    double value = 0.0;        // in the unit's base unit ("2 kHz" is 2000 on a Hz key)
    bool signed_text = false;  // the number began with "+" or "-" (a move from the present value, to a command)
};

// What typed_number made of a text: the number, or why it is none.
struct TypedRead {
    std::optional<TypedNumber> number;
    std::string_view unit_refused;  // when a number was followed by a unit the key does not take: that unit
};

// [any thread] The number a typed text gives in `unit`: Unicode white space trimmed at both ends; at most one
// "+" or "-"; decimal_number's digits, point and exponent; then, after any Unicode white space, nothing (the base
// unit) or one of the unit's spellings. A number past the double range, once scaled, is none; a refused unit
// with an ASCII digit in it ("0x1p3", "1/8") is no unit but a text that is no number.
TypedRead typed_number(std::string_view text, Unit unit) noexcept;

// [any thread] The error for a text typed_number refused, naming `key`: "{key}: 'MHz' is not a unit it takes
// (Hz, k or kHz)" for a unit, else "{key}: '{text}' is not a number (use 3, \"+2\" or \"-1.5\")".
std::string typed_number_error(std::string_view key, std::string_view text, const TypedRead& read, Unit unit);

// [any thread] The value of a whole decimal number: an optional "+", then ASCII digits only, at most `max`. None
// for every other text (a sign "-", white space, a point, an exponent, digits of other scripts, the empty text).
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max = UINT64_MAX) noexcept;

// [any thread] The value of a whole decimal number with an optional sign ("+" or "-", then ASCII digits only)
// from `min` to `max`; none for every other text.
std::optional<std::int64_t> signed_whole_number(std::string_view text, std::int64_t min = INT64_MIN,
                                                std::int64_t max = INT64_MAX) noexcept;

}  // namespace core
