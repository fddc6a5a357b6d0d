// JSON documents as every writer of states, presets and kit documents prints them: nlohmann's text, with every
// number put through core::written first (-0 as 0). Depends on core/json_number.h and nlohmann's forward
// declarations (nlohmann/json.hpp only in the .cpp).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core {

// What a writer does with a string that is not valid UTF-8.
enum class BadUtf8 {
    replace,  // each bad sequence becomes U+FFFD
    refuse,   // throws nlohmann's type_error, as its dump does
};

// [any thread] The text of `doc`: compact when `indent` is negative, else indented by that many spaces.
std::string json_text(nlohmann::json doc, int indent = -1, BadUtf8 bad = BadUtf8::replace);
std::string json_text(nlohmann::ordered_json doc, int indent = -1, BadUtf8 bad = BadUtf8::replace);

}  // namespace core
