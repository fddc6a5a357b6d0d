#include "commands/args.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/number_read.h"
#include "core/utf8.h"
#include "fx_presets/text.h"

namespace commands {

using core::json_strict::member;

namespace {

// A character of the unit after a typed number ("dB", " Hz"): a letter of any script, or a space.
bool in_unit(char32_t cp) noexcept { return cp == U' ' || fx_presets::text::is_letter(cp); }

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
    // A document never holds a number that is not finite; a value made in code might.
    if (value.is_number() && std::isfinite(value.get<double>())) return Amount{value.get<double>(), false};
    if (!value.is_string()) return core::error(fmt::format("{}: give a number", key));
    const std::string& sent = value.get_ref<const std::string&>();
    const std::optional<core::TypedNumber> n = core::typed_number(sent, in_unit);
    if (!n) {
        return core::error(
            fmt::format("{}: '{}' is not a number (use 3, \"+2\" or \"-1.5\")", key, core::lossy_utf8(sent)));
    }
    return Amount{n->value, n->signed_text};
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

}  // namespace commands
