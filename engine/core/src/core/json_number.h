// Numbers as the JSON writers print them. Depends on the standard library only.
#pragma once

namespace core {

// [any thread] The double that a JSON writer prints as the shortest text reading back to f as a 32-bit float.
// Values that are not finite stay as they are (written as null).
double shortest_f32(float f) noexcept;

}  // namespace core