/*
 * Turns a config text back into a document and takes sizes and switches from it, answering wrong
 * types with an empty result instead of an exception. A caller asks size_member first and, when
 * that is empty, passes the same value and key to missing_size for the message.
 */
#include "toskel/nam/config_read.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace toskel::nam {

nlohmann::json config_value(std::string_view text) {
    // Made by dumping a document, the text holds no repeated key; the last one counts as when it was first read.
    auto read = core::json_strict::read(text, {.refuse_repeat = core::json_strict::keep_last_repeat});
    return read ? std::move(read).value() : nlohmann::json();
}

std::optional<std::uint64_t> size_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* v = member(value, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // Parsed non-negative integers are stored as unsigned; this arm takes signed ones, so 16 set
    // from a C++ int counts and -1 does not.
    if (v->is_number_integer()) {
        const auto i = v->get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

bool true_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* v = member(value, key);
    // The type is checked first because get<bool> throws on other types; 1 and "true" count as
    // false.
    return v && v->is_boolean() && v->get<bool>();
}

Error missing_size(const nlohmann::json& value, std::string_view key) {
    if (const nlohmann::json* v = member(value, key)) {
        // Numbers that land here are those like -1 or 16.0.
        if (v->is_number()) {
            return Error{fmt::format("this capture's layout has \"{}\" out of range ({}, where it takes a whole "
                                     "number from 0 written without a point)",
                                     key, core::json_strict::describe(*v))};
        }
        return Error{"this capture's layout has " +
                     core::json_strict::field_invalid_type(key, *v, "a whole number from 0")};
    }
    return Error{fmt::format("this capture's layout is missing \"{}\" (a newer or unknown NAM format)", key)};
}

}  // namespace toskel::nam
