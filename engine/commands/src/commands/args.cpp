#include "commands/args.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/utf8.h"
#include "fx_presets/text.h"

namespace commands {

using core::json_strict::member;

core::Result<std::string> s(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_string()) return v->get<std::string>();
    return core::error(fmt::format("missing '{}'", key));
}

std::optional<bool> ob(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<double> of(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<std::string> os(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

namespace {

// A letter of any script, as opposed to a digit.
bool is_letter(char32_t cp) noexcept {
    return cp != core::kInvalidUtf8 && !(cp >= U'0' && cp <= U'9') && fx_presets::text::is_alphanumeric(cp);
}

}  // namespace

std::optional<double> number_text(std::string_view t) {
    // Cut the unit: the run of letters and spaces at the end.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < t.size();) {
        const core::Utf8Char c = core::decode_utf8(t, at);
        at += c.len;
        if (!(c.cp == U' ' || is_letter(c.cp))) kept = at;
    }
    t = t.substr(0, kept);
    while (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace commands
