// Numbers as the JSON writers print them. Depends on the standard library only.
#pragma once

#include <string>

namespace core {

// [any thread] The double that a JSON writer prints as the shortest text reading back to f as a 32-bit float.
// Values that are not finite stay as they are (written as null).
double shortest_f32(float f) noexcept;

// [any thread] The value every writer of states, presets and documents prints for v: 0 for -0, v itself
// otherwise. "-0" reads back as the whole number 0, so a document that wrote -0 would not come back byte for byte
// when saved again after a load; readers still take "-0" and "-0.0".
template <class T>
constexpr T written(T v) noexcept {
    return v == T(0) ? T(0) : v;
}

// [any thread] v as JSON text: the shortest text that reads back to it, -0 as 0, null when it is not finite.
std::string number_text(double v);

}  // namespace core
