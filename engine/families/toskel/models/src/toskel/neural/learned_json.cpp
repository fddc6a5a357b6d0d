/*
 * Converts learned network records between JSON and their structs, giving a readable error for the
 * first problem met. Both records go through read_record, which handles the array and object forms
 * and hands each value to a reader chosen by field position. parse_learned adds a strict text
 * parse in front, and learned_to_json writes an object that the same readers accept. Only shapes
 * and number ranges are checked here, so a record that reads well may still be refused by
 * Model::unpack.
 */
#include "toskel/neural/learned_json.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"

namespace toskel::neural {
namespace {

using core::Status;
using core::json_strict::invalid_type;
using nlohmann::json;

core::Error wrong_type(const json& v, std::string_view expected) {
    return core::error(invalid_type(v, expected));
}

core::Error missing(std::string_view field) { return core::error(fmt::format("missing field `{}`", field)); }

Status read_u64(const json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return core::Ok{};
    }
    // Values parsed from text hold non-negative integers as unsigned, but a json built in code
    // from a signed integer lands here even when it is positive. A number such as 3.0 is a float
    // and is refused by the final return.
    if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i < 0) return core::error(fmt::format("invalid value: integer `{}`, expected a whole number from 0", i));
        out = std::uint64_t(i);
        return core::Ok{};
    }
    return wrong_type(v, "a whole number from 0");
}

// Accepts both "gru" and {"gru": null}; name points into v in either case, so no text is copied.
Status read_kind(const json& v, net::Kind& out) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1) {
        const auto it = v.begin();
        // The size check above guarantees that begin() is a real entry. Its value must be null, so
        // {"gru": 1} is refused before the name is looked at.
        if (!it.value().is_null()) return wrong_type(it.value(), "unit variant");
        name = &it.key();
    } else {
        return wrong_type(v, "enum Kind");
    }
    if (*name == "tcn") {
        out = net::Kind::tcn;
    } else if (*name == "gru") {
        out = net::Kind::gru;
    } else {
        return core::error(fmt::format("unknown variant `{}`, expected `tcn` or `gru`", *name));
    }
    return core::Ok{};
}

Status read_dilations(const json& v, std::vector<std::uint64_t>& out) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        std::uint64_t d = 0;
        // An error leaves the elements read so far in out; read_record then drops the whole
        // record, so no caller sees the partial list.
        if (Status s = read_u64(e, d); !s) return s;
        out.push_back(d);
    }
    return core::Ok{};
}

Status read_gains(const json& v, std::vector<float>& out) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        // Booleans and null aren't numbers to the JSON library, so they are refused here before
        // the conversion to double.
        if (!e.is_number()) return wrong_type(e, "f32");
        const std::optional<float> f = core::f32_of(e.get<double>());
        if (!f) {  // it would be written back as null
            return core::error(
                fmt::format("invalid value: {}, expected f32 for `in_gain`", core::json_strict::describe(e)));
        }
        out.push_back(*f);
    }
    return core::Ok{};
}

// The field readers of Arch, by position.
Status read_arch_field(std::size_t index, const json& v, net::Arch& arch) {
    // The case numbers are positions in kArchFields, so reordering or inserting a field there
    // means changing this switch as well.
    switch (index) {
        case 0: return read_kind(v, arch.kind);
        case 1: return read_u64(v, arch.inputs);
        case 2: return read_u64(v, arch.width);
        case 3: return read_u64(v, arch.kernel);
        default: return read_dilations(v, arch.dilations);
    }
}

// The order of these names is part of the format: it gives the positions in the array form, and
// the required fields must come first because read_record takes only a count of them.
constexpr std::string_view kArchFields[] = {"kind", "inputs", "width", "kernel", "dilations"};
constexpr std::string_view kLearnedFields[] = {"arch", "in_gain", "cab_taps", "weights", "solo"};

Status read_learned_field(std::size_t index, const json& v, Learned& out) {
    switch (index) {
        case 0: {
            // The nested layout may use the array form even when the outer record is an object,
            // and the other way round, since each level chooses for itself.
            core::Result<net::Arch> arch = arch_from_json(v);
            if (!arch) return core::error(arch.error());
            out.arch = std::move(arch).value();
            return core::Ok{};
        }
        case 1: return read_gains(v, out.in_gain);
        case 2: return read_u64(v, out.cab_taps);
        case 3:
            if (!v.is_string()) return wrong_type(v, "a string");
            out.weights = v.get<std::string>();
            return core::Ok{};
        // The default case is "solo", the only position left after the four required ones.
        default:
            if (!v.is_boolean()) return wrong_type(v, "a boolean");
            out.solo = v.get<bool>();
            return core::Ok{};
    }
}

// Reads a record of N fields from an array of at least `required` values in field order, or from an object by
// key (the first `required` keys must be there).
template <class T, std::size_t N>
core::Result<T> read_record(const json& j, const std::string_view (&fields)[N], std::size_t required,
                               std::string_view name, Status (*read)(std::size_t, const json&, T&)) {
    // Fields that the input doesn't mention keep the defaults of T, which is how optional fields
    // get their values.
    T out;
    if (j.is_array()) {
        // A layout has 3 required fields out of 5, so ["tcn", 1, 8] is accepted while two or six
        // values are refused.
        if (j.size() < required || j.size() > N) {
            return core::error(
                fmt::format("invalid length {}, expected {} as a sequence of {} to {} values", j.size(), name,
                            required, N));
        }
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (Status s = read(i, j[i], out); !s) return core::error(s.error());
        }
        return out;
    }
    if (!j.is_object()) return wrong_type(j, fmt::format("{} (a map, or a sequence of its values)", name));
    bool seen[N] = {};
    // The library's default object type iterates in sorted key order, so with several bad values
    // the error names the one whose key sorts first, not the first in the text.
    for (auto it = j.begin(); it != j.end(); ++it) {
        for (std::size_t i = 0; i < N; ++i) {
            // A key that matches no field falls through the inner loop and is ignored.
            if (it.key() != fields[i]) continue;
            if (Status s = read(i, it.value(), out); !s) return core::error(s.error());
            seen[i] = true;
        }
    }
    // Runs after all values are read, so a malformed value is reported ahead of a missing key.
    // Missing keys are reported in field order.
    for (std::size_t i = 0; i < required; ++i) {
        if (!seen[i]) return missing(fields[i]);
    }
    return out;
}

}  // namespace

core::Result<net::Arch> arch_from_json(const json& j) {
    return read_record<net::Arch>(j, kArchFields, 3, "a network layout", read_arch_field);
}

core::Result<Learned> learned_from_json(const json& j) {
    return read_record<Learned>(j, kLearnedFields, 4, "a learned network", read_learned_field);
}

core::Result<Learned> parse_learned(std::string_view text) {
    auto doc = core::json_strict::read(text);
    if (!doc) {
        // Repeated keys and excessive nesting keep the parser's own detail; other failures share
        // one general message.
        const core::json_strict::Failure& f = doc.error();
        switch (f.fault) {
            case core::json_strict::Fault::repeated_key:
            case core::json_strict::Fault::too_deep: return core::error(f.detail);
            default: return core::error("not a JSON document");
        }
    }
    return learned_from_json(*doc);
}

nlohmann::ordered_json learned_to_json(const Learned& learned) {
    // The ordered type keeps keys in insertion order, so the order of these assignments is the
    // order in the written document.
    nlohmann::ordered_json arch = nlohmann::ordered_json::object();
    arch["kind"] = std::string(net::kind_name(learned.arch.kind));
    arch["inputs"] = learned.arch.inputs;
    arch["width"] = learned.arch.width;
    arch["kernel"] = learned.arch.kernel;
    arch["dilations"] = learned.arch.dilations;

    nlohmann::ordered_json gains = nlohmann::ordered_json::array();
    for (float g : learned.in_gain) gains.push_back(core::shortest_f32(g));

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["arch"] = std::move(arch);
    out["in_gain"] = std::move(gains);
    out["cab_taps"] = learned.cab_taps;
    out["weights"] = learned.weights;
    // Leaving out a false flag loses nothing, because reading a record without the key gives false
    // again.
    if (learned.solo) out["solo"] = true;
    return out;
}

}  // namespace toskel::neural
