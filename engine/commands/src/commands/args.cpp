#include "commands/args.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fx_presets/text.h"

namespace commands {

using core::json_strict::member;

namespace {

// The value at key, none when absent or null.
const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = member(args, key);
    return v && !v->is_null() ? v : nullptr;
}

}  // namespace

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
    return std::nullopt;
}

core::Result<std::string> s(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return core::error(fmt::format("missing '{}'", key));
    if (std::optional<std::string> wrong = takes_text(key, *v)) return core::error(std::move(*wrong));
    return v->get<std::string>();
}

std::optional<std::string> takes_text(std::string_view key, const nlohmann::json& value) {
    if (value.is_string()) return std::nullopt;
    return fmt::format("{}: give a text", key);
}

std::optional<std::string> takes_flag(std::string_view key, const nlohmann::json& value) {
    if (value.is_boolean()) return std::nullopt;
    return fmt::format("{}: true or false", key);
}

std::optional<std::string> takes_number(std::string_view key, const nlohmann::json& value) {
    if (core::Result<Amount> a = amount_of(value, key); !a) return a.error();
    return std::nullopt;
}

std::optional<std::string> takes_whole(std::string_view key, const nlohmann::json& value) {
    if (whole_number(value)) return std::nullopt;
    return fmt::format("{}: give a whole number from 0", key);
}

std::optional<bool> ob(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::string> wrong = takes_flag(key, *v)) throw WrongArgument(*wrong);
    return v->get<bool>();
}

core::Result<Amount> amount_of(const nlohmann::json& value, std::string_view key) {
    if (value.is_number()) return Amount{value.get<double>(), false};
    if (!value.is_string()) return core::error(fmt::format("{}: give a number", key));
    const std::string& sent = value.get_ref<const std::string&>();
    const std::string_view trimmed = core::trim(sent);
    const std::optional<double> n = number_text(trimmed);
    if (!n) {
        return core::error(
            fmt::format("{}: '{}' is not a number (use 3, \"+2\" or \"-1.5\")", key, core::lossy_utf8(sent)));
    }
    return Amount{*n, trimmed.front() == '+' || trimmed.front() == '-'};
}

std::optional<Amount> oa(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    core::Result<Amount> a = amount_of(*v, key);
    if (!a) throw WrongArgument(a.error());
    return *a;
}

std::optional<double> of(const nlohmann::json& args, std::string_view key) {
    if (const std::optional<Amount> a = oa(args, key)) return a->value;
    return std::nullopt;
}

std::optional<std::uint64_t> ou(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::uint64_t> n = whole_number(*v)) return n;
    throw WrongArgument(*takes_whole(key, *v));
}

std::optional<std::string> os(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::string> wrong = takes_text(key, *v)) throw WrongArgument(*wrong);
    return v->get<std::string>();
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
