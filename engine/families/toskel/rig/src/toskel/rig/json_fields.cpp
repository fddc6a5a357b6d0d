#include "toskel/rig/json_fields.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "toskel/nam/json_depth.h"

namespace toskel::rig_json {

using nlohmann::json;

std::optional<json> parse_unique(std::string_view text) {
    if (nam::depth_overflow_at(text) != std::string_view::npos) return std::nullopt;
    // The document tree keeps only the last of a repeated key, so repeats are caught while parsing: one key
    // set per open object.
    std::vector<std::set<std::string, std::less<>>> open;
    bool repeated = false;
    const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default: break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), check, false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

double shortest_f32(float f) noexcept {
    if (!std::isfinite(f)) return f;
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0.0;
    const auto back = std::from_chars(buf, res.ptr, d);
    // Guard against a text whose double would narrow to another float: keep the exact widening then.
    if (res.ec != std::errc() || back.ec != std::errc() || static_cast<float>(d) != f) return f;
    return d;
}

bool read_f64(const json& v, double& out, Null null) {
    if (v.is_number()) {
        out = v.get<double>();
        return true;
    }
    if (v.is_null() && null == Null::nan) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

bool read_f32_list(const json& v, std::vector<float>& out, Null null) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        double d = 0.0;
        if (!read_f64(e, d, null)) return false;
        out.push_back(static_cast<float>(d));
    }
    return true;
}

bool read_text(const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_text_list(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool read_u64(const json& v, std::uint64_t& out) {
    // The parser keeps every non-negative integer as unsigned; a negative one or a float is refused.
    if (!v.is_number_unsigned()) return false;
    out = v.get<std::uint64_t>();
    return true;
}

bool read_u32(const json& v, std::uint32_t& out) {
    std::uint64_t u = 0;
    if (!read_u64(v, u) || u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(u);
    return true;
}

bool read_bool(const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

}  // namespace toskel::rig_json
