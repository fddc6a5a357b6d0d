#include "core/json_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace core {

double shortest_f32(float f) noexcept {
    if (!std::isfinite(f)) return f;
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0.0;
    const auto back = std::from_chars(buf, res.ptr, d);
    // Reading the short text as a double and narrowing can round twice: keep the exact widening then.
    if (res.ec != std::errc() || back.ec != std::errc() || static_cast<float>(d) != f) return f;
    return d;
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return "null";
    return fmt::format("{}", written(v));
}

}  // namespace core
