// Numbers read from text: the one reader behind every text that stands for a number (a command's argument, a
// value typed into a field or a host's parameter box, a tool's option). Depends on core/text and core/utf8.
//
// The form is plain decimal and nothing else, so that no text can bring a NaN or an infinity into a model:
// "nan", "nan()", "inf", "infinity", hex floats ("0x1p3"), digits of other scripts and text after the number
// are refused, as is a number past the double range ("1e400"). A caller's message names the key or option it
// reads for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// [any thread] The value of a plain decimal text: an optional "+" or "-", digits with an optional point (a digit
// on at least one side of it), then an optional exponent ("e" or "E", an optional sign, at least one digit); the
// whole text is the number, ASCII only, no white space. None for every other text, the empty one included, and for
// a number past the double range; a number too small for it reads as a zero of its sign ("1e-400" is 0).
std::optional<double> decimal_number(std::string_view text) noexcept;

// A number as typed where a unit may follow it.
struct TypedNumber {
    double value = 0.0;
    bool signed_text = false;  // the number began with "+" or "-" (a move from the present value, to a command)
};

// [any thread] The number a typed text gives: Unicode white space trimmed at both ends; then, when `in_unit` is
// given, the unit dropped (the longest run at the end of characters it holds for, "dB", " Hz"); then every leading
// "+" skipped; the rest must be decimal_number's form. None for anything else.
std::optional<TypedNumber> typed_number(std::string_view text, bool (*in_unit)(char32_t) = nullptr) noexcept;

// [any thread] The value of a whole decimal number: an optional "+", then ASCII digits only, at most `max`. None
// for every other text (a sign "-", white space, a point, an exponent, digits of other scripts, the empty text).
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max = UINT64_MAX) noexcept;

// [any thread] The value of a whole decimal number with an optional sign ("+" or "-", then ASCII digits only)
// from `min` to `max`; none for every other text.
std::optional<std::int64_t> signed_whole_number(std::string_view text, std::int64_t min = INT64_MIN,
                                                std::int64_t max = INT64_MAX) noexcept;

}  // namespace core
