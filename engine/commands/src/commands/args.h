// The argument readers every command handler uses, so that all commands share one set of rules and one error
// wording. args is the command's JSON arguments (an object in every use); anything else holds no keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace commands {

// [any thread] The text at key, or "missing '{key}'" when args is not an object, has no such key or holds
// something other than a text there.
core::Result<std::string> s(const nlohmann::json& args, std::string_view key);

// [any thread] The boolean at key; none for a missing key or any other kind of value.
std::optional<bool> ob(const nlohmann::json& args, std::string_view key);

// [any thread] The number at key (unsigned, signed or floating, as a 64-bit float); none otherwise.
std::optional<double> of(const nlohmann::json& args, std::string_view key);

// [any thread] The text at key; none otherwise.
std::optional<std::string> os(const nlohmann::json& args, std::string_view key);

// [any thread] The number a typed value gives: "3 dB", "120Hz", "+2", "-1.5", "1e3". A unit at the end (the run
// of letters of any script and spaces) goes and every leading "+" is skipped; the rest must be a whole decimal
// number. The caller trims the text and decides what a leading sign means. None when nothing numeric is left.
std::optional<double> number_text(std::string_view text);

}  // namespace commands
