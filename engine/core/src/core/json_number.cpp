#include "core/json_number.h"

#include <charconv>
#include <cmath>
#include <limits>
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

std::optional<float> f32_of(double d) noexcept {
    // Half a unit in the last place above FLT_MAX: from there on, rounding to nearest gives 2^128, an infinity.
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;
    constexpr float kMax = std::numeric_limits<float>::max();
    if (!(std::abs(d) < kRoundsToInfinity)) return std::nullopt;  // NaN included
    if (d > double(kMax)) return kMax;
    if (d < -double(kMax)) return -kMax;
    return static_cast<float>(d);
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return "null";
    return fmt::format("{}", written(v));
}

std::string outside_range(std::string_view field, double asked, double lo, double hi, double plays,
                          std::string_view unit) {
    return fmt::format("\"{}\": {} lies outside {} to {}{}{}, so it plays as {}", field, number_text(asked),
                       number_text(lo), number_text(hi), unit.empty() ? "" : " ", unit, number_text(plays));
}

}  // namespace core
