/*
 * Checks a JSON value's type before converting it, so a mismatch comes back as false rather than
 * as an exception from the library. The scalar readers write their output only on success. The
 * list readers clear theirs once the value proves to be an array, so a bad element leaves the ones
 * before it in place.
 */
#include "toskel/rig/json_fields.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json_number.h"

namespace toskel::rig::json_fields {

using nlohmann::json;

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

bool read_f32_list(const json& v, std::vector<float>& out, Null null, bool* beyond) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        double d = 0.0;
        if (!read_f64(e, d, null)) return false;
        // Under Null::refuse a null has already failed the list in read_f64.
        if (std::isnan(d)) {  // null standing for an unknown value
            out.push_back(std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        const std::optional<float> f = core::f32_of(d);
        if (!f) {
            // Lets the caller tell a range failure from a wrong type. It is never reset to false
            // here, so the caller must initialise it.
            if (beyond) *beyond = true;
            return false;
        }
        out.push_back(*f);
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
    // Read at full width first, so 4294967296 is refused instead of wrapping to 0, and out stays
    // untouched on failure.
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

}  // namespace toskel::rig::json_fields
