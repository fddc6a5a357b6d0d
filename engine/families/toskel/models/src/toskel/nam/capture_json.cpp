// The capture record's JSON form inside the rig JSON: written in a fixed key order, read back from an object
// or from an array of the fields in order. Values are taken as written; the network is built (and can fail)
// only when a rig is prepared.
#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/config_read.h"

namespace toskel::nam {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace strict = core::json_strict;

constexpr std::array<std::string_view, 12> kFields = {"name",     "file",      "architecture", "config",
                                                      "weights",  "sample_rate", "version",    "gear_type",
                                                      "gear",     "tone_type", "modeled_by",   "loudness"};
constexpr std::size_t kRequiredInArray = 6;  // up to and including sample_rate

template <class J>
J to_value(const Capture& c) {
    J out = J::object();
    out["name"] = c.name;
    out["file"] = c.file;
    out["architecture"] = c.architecture;
    // A configuration text that does not read (never one the reader made) is written as null.
    out["config"] = J(config_value(c.config));
    out["weights"] = c.weights;
    out["sample_rate"] = c.sample_rate;
    if (!c.version.empty()) out["version"] = c.version;
    if (!c.gear_type.empty()) out["gear_type"] = c.gear_type;
    if (!c.gear.empty()) out["gear"] = c.gear;
    if (!c.tone_type.empty()) out["tone_type"] = c.tone_type;
    if (!c.modeled_by.empty()) out["modeled_by"] = c.modeled_by;
    if (c.loudness) out["loudness"] = *c.loudness;
    return out;
}

Error invalid(const json& v, std::string_view expected) { return Error{strict::invalid_type(v, expected)}; }

// One field from its JSON value; an error names what was found.
std::optional<Error> read_field(Capture& c, std::size_t field, const json& v) {
    auto text = [&](std::string& to) -> std::optional<Error> {
        if (!v.is_string()) return invalid(v, "a string");
        to = v.get<std::string>();
        return std::nullopt;
    };
    switch (field) {
    case 0: return text(c.name);
    case 1: return text(c.file);
    case 2: return text(c.architecture);
    case 3:
        // The config sits one level below the capture's own.
        if (strict::nests_deeper(v, kMaxCaptureDepth - 1)) {
            return Error{"invalid value: the capture's config nests too deeply"};
        }
        c.config = v.dump(-1, ' ', false, json::error_handler_t::replace);
        return std::nullopt;
    case 4: return text(c.weights);
    case 5:
        if (!v.is_number()) return invalid(v, "a number");
        c.sample_rate = v.get<double>();
        return std::nullopt;
    case 6: return text(c.version);
    case 7: return text(c.gear_type);
    case 8: return text(c.gear);
    case 9: return text(c.tone_type);
    case 10: return text(c.modeled_by);
    case 11:
        if (v.is_null()) {
            c.loudness.reset();
            return std::nullopt;
        }
        if (!v.is_number()) return invalid(v, "a number");
        c.loudness = v.get<double>();
        return std::nullopt;
    default: return std::nullopt;
    }
}

// A field's error named by its path: "\"name\": ...", or "\"nam.name\": ..." below a rig's "nam".
Error in_field(std::string_view path, std::size_t field, const Error& err) {
    const std::string name = path.empty() ? std::string(kFields[field]) : fmt::format("{}.{}", path, kFields[field]);
    return Error{fmt::format("\"{}\": {}", name, err.message)};
}

Result<std::optional<Capture>> read_value(const json& v, std::string_view path) {
    if (v.is_null()) return std::optional<Capture>();
    Capture c;
    c.sample_rate = 0.0;
    if (v.is_array()) {
        if (v.size() < kRequiredInArray || v.size() > kFields.size()) {
            return Error{fmt::format("invalid length {}, expected a sequence of {} to {} fields", v.size(),
                                     kRequiredInArray, kFields.size())};
        }
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto err = read_field(c, i, v[i])) return in_field(path, i, *err);
        return std::optional<Capture>(std::move(c));
    }
    if (!v.is_object()) return invalid(v, "a capture (a map, or a sequence of its fields)");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const auto it = v.find(kFields[i]);
        if (it == v.end()) {
            if (i <= 5 && i != 1) return Error{fmt::format("missing field `{}`", kFields[i])};
            continue;
        }
        if (auto err = read_field(c, i, *it)) return in_field(path, i, *err);
    }
    return std::optional<Capture>(std::move(c));
}

}  // namespace

std::string Capture::to_json() const { return to_value<ordered_json>(*this).dump(); }

void write_json(json& out, const std::optional<Capture>& capture) {
    out = capture ? to_value<json>(*capture) : json();
}

Result<std::optional<Capture>> read_json(const json& value, std::string_view path) { return read_value(value, path); }

Result<std::optional<Capture>> Capture::from_json(std::string_view text) {
    // Only the record's own fields given twice are refused; other keys are skipped, repeated or not.
    const strict::RepeatRule own_field = [](std::size_t depth, std::string_view key) {
        return depth == 1 && std::find(kFields.begin(), kFields.end(), key) != kFields.end();
    };
    auto value = strict::read(text, {.max_depth = kMaxCaptureDepth, .refuse_repeat = own_field});
    if (!value) return Error{value.error().detail};
    return read_value(*value, {});
}

}  // namespace toskel::nam
