// Numbers as the JSON writers print them. Depends on the standard library only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// [any thread] The double that a JSON writer prints as the shortest text reading back to f as a 32-bit float.
// Values that are not finite stay as they are (written as null).
double shortest_f32(float f) noexcept;

// [any thread] The 32-bit float that a document's number `d` stands for, when that is finite: `d` rounded to
// nearest, a value past FLT_MAX but nearer to it than to 2^128 giving FLT_MAX (its shortest text, 3.4028235e+38,
// is such a value). None for larger magnitudes and for values that are not finite: narrowing those is undefined
// (in practice an infinity, which the writers write as null), so a reader that took them would write a document
// that no longer reads. Every reader of 32-bit fields takes its numbers through this.
std::optional<float> f32_of(double d) noexcept;

// [any thread] The value every writer of states, presets and documents prints for v: 0 for -0, v itself
// otherwise. "-0" reads back as the whole number 0, so a document that wrote -0 would not come back byte for byte
// when saved again after a load; readers still take "-0" and "-0.0".
template <class T>
constexpr T written(T v) noexcept {
    return v == T(0) ? T(0) : v;
}

// [any thread] v as JSON text: the shortest text that reads back to it, -0 as 0, null when it is not finite.
std::string number_text(double v);

// [any thread] How a reader tells a value it plays held to its range, naming the field, what was asked and what
// plays: "\"gain_db\": 40 lies outside -24 to 12 dB, so it plays as 12" (`unit` after the range when given).
std::string outside_range(std::string_view field, double asked, double lo, double hi, double plays,
                          std::string_view unit = {});

}  // namespace core
