// Reading sizes and switches from a capture's "config" value. Depends on nlohmann's forward declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_strict.h"
#include "toskel/nam/result.h"

namespace toskel::nam {

using core::json_strict::member;

// A record's "config" text as a document: null when it does not read as JSON or nests too deeply (never for a
// text the capture reader made).
nlohmann::json config_value(std::string_view text);

// The member as a size: a JSON number written as a non-negative integer (16.0 does not count).
std::optional<std::uint64_t> size_member(const nlohmann::json& value, std::string_view key);

// Whether the member is the JSON true.
bool true_member(const nlohmann::json& value, std::string_view key);

// Why size_member found no size: "this capture's layout is missing \"{key}\" (a newer or unknown NAM format)";
// for a member that is there, that it is out of range (a number) or of another type.
Error missing_size(const nlohmann::json& value, std::string_view key);

}  // namespace toskel::nam
