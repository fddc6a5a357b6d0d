// Field readers shared by the rig document's reader and its report reader. Depends on nlohmann's forward
// declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace toskel::rig::json_fields {

// Whether a number that is not finite may stand as null (read back as NaN).
enum class Null : bool { refuse, nan };

// [any thread] Readers of one value; false when the value is not of the type. Integers read as floats too.
bool read_f64(const nlohmann::json& v, double& out, Null null);
// A list of 32-bit floats: also false for a number beyond the 32-bit range (core::f32_of), with `beyond` set
// when given, since such a value would be written back as null.
bool read_f32_list(const nlohmann::json& v, std::vector<float>& out, Null null, bool* beyond = nullptr);
bool read_text(const nlohmann::json& v, std::string& out);
bool read_text_list(const nlohmann::json& v, std::vector<std::string>& out);
bool read_u32(const nlohmann::json& v, std::uint32_t& out);
bool read_u64(const nlohmann::json& v, std::uint64_t& out);
bool read_bool(const nlohmann::json& v, bool& out);

}  // namespace toskel::rig::json_fields