// The capture record's JSON form inside the rig JSON: written in a fixed key order, read back from an object
// or from an array of the fields in order. Values are taken as written; the network is built (and can fail)
// only when a rig is prepared.
#include <array>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toskel/nam/capture.h"
#include "toskel/nam/json_depth.h"

namespace toskel::nam {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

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
    // A configuration text that nests too deeply (never one the reader made) is written as null.
    J config = depth_overflow_at(c.config) == std::string_view::npos ? J::parse(c.config, nullptr, false) : J();
    out["config"] = config.is_discarded() ? J() : std::move(config);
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

template <class J>
std::string describe(const J& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.template get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

template <class J>
Error invalid(const J& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

// One field from its JSON value; an error names what was found.
template <class J>
std::optional<Error> read_field(Capture& c, std::size_t field, const J& v) {
    auto text = [&](std::string& to) -> std::optional<Error> {
        if (!v.is_string()) return invalid(v, "a string");
        to = v.template get<std::string>();
        return std::nullopt;
    };
    switch (field) {
    case 0: return text(c.name);
    case 1: return text(c.file);
    case 2: return text(c.architecture);
    case 3:
        if (too_deep(v)) return Error{"invalid value: the capture's config nests too deeply"};
        c.config = v.dump(-1, ' ', false, json::error_handler_t::replace);
        return std::nullopt;
    case 4: return text(c.weights);
    case 5:
        if (!v.is_number()) return invalid(v, "f64");
        c.sample_rate = v.template get<double>();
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
        if (!v.is_number()) return invalid(v, "f64");
        c.loudness = v.template get<double>();
        return std::nullopt;
    default: return std::nullopt;
    }
}

template <class J>
Result<std::optional<Capture>> read_value(const J& v) {
    if (v.is_null()) return std::optional<Capture>();
    Capture c;
    c.sample_rate = 0.0;
    if (v.is_array()) {
        if (v.size() < kRequiredInArray)
            return Error{fmt::format("invalid length {}, expected struct Capture with 12 elements", v.size())};
        if (v.size() > kFields.size())
            return Error{fmt::format("invalid length {}, expected struct Capture with 12 elements", v.size())};
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto err = read_field(c, i, v[i])) return *err;
        return std::optional<Capture>(std::move(c));
    }
    if (!v.is_object()) return invalid(v, "struct Capture");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const auto it = v.find(kFields[i]);
        if (it == v.end()) {
            if (i <= 5 && i != 1) return Error{fmt::format("missing field `{}`", kFields[i])};
            continue;
        }
        if (auto err = read_field(c, i, *it)) return *err;
    }
    return std::optional<Capture>(std::move(c));
}

}  // namespace

std::string Capture::to_json() const { return to_value<ordered_json>(*this).dump(); }

void write_json(json& out, const std::optional<Capture>& capture) {
    out = capture ? to_value<json>(*capture) : json();
}

Result<std::optional<Capture>> read_json(const json& value) { return read_value(value); }

Result<std::optional<Capture>> Capture::from_json(std::string_view text) {
    if (const std::size_t at = depth_overflow_at(text); at != std::string_view::npos)
        return Error{fmt::format("nesting deeper than {} levels", kMaxJsonDepth)};

    // Keys of the record's own object given twice are an error; the document tree would keep the last.
    bool root_object = false;
    std::set<std::string, std::less<>> seen;
    std::optional<std::string> duplicate;
    const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start && depth == 0) root_object = true;
        if (event == json::parse_event_t::key && depth == 1 && root_object && !duplicate) {
            const auto& k = parsed.get_ref<const std::string&>();
            for (const std::string_view f : kFields)
                if (f == k && !seen.insert(k).second) duplicate = k;
        }
        return true;
    };
    json value;
    try {
        value = json::parse(text, check);
    } catch (const json::exception& e) {
        std::string reason = e.what();
        if (const auto close = reason.find("] "); !reason.empty() && reason.front() == '[' && close != std::string::npos)
            reason.erase(0, close + 2);
        return Error{reason};
    }
    if (duplicate) return Error{fmt::format("duplicate field `{}`", *duplicate)};
    return read_value(value);
}

}  // namespace toskel::nam
