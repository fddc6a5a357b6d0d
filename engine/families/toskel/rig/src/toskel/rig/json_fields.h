// Field readers and number forms shared by the rig document's reader and writer. Depends on nlohmann's
// forward declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace toskel::rig_json {

// [any thread] Parses one JSON value followed by nothing but white space, refusing any object anywhere in it
// that gives a key twice, and nesting deeper than the capture reader allows. None on any failure.
std::optional<nlohmann::json> parse_unique(std::string_view text);

// [any thread] The double that the JSON writer prints as the shortest text reading back to f as a 32-bit
// float. Non-finite values stay as they are (written as null).
double shortest_f32(float f) noexcept;

// Whether a number that is not finite may stand as null (read back as NaN).
enum class Null : bool { refuse, nan };

// [any thread] Readers of one value; false when the value is not of the type. Integers read as floats too.
bool read_f64(const nlohmann::json& v, double& out, Null null);
bool read_f32_list(const nlohmann::json& v, std::vector<float>& out, Null null);
bool read_text(const nlohmann::json& v, std::string& out);
bool read_text_list(const nlohmann::json& v, std::vector<std::string>& out);
bool read_u32(const nlohmann::json& v, std::uint32_t& out);
bool read_u64(const nlohmann::json& v, std::uint64_t& out);
bool read_bool(const nlohmann::json& v, bool& out);

}  // namespace toskel::rig_json
