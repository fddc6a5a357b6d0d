#include "toskel/neural/learned_json.h"

#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace toskel::neural {
namespace {

using nlohmann::json;

// How an unexpected value shows in an error text.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string missing(std::string_view field) { return fmt::format("missing field `{}`", field); }

// Empty on success.
std::string read_u64(const json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return {};
    }
    if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i < 0) return fmt::format("invalid value: integer `{}`, expected u64", i);
        out = std::uint64_t(i);
        return {};
    }
    return invalid_type(v, "u64");
}

std::string read_kind(const json& v, net::Kind& out) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1) {
        const auto it = v.begin();
        if (!it.value().is_null()) return invalid_type(it.value(), "unit variant");
        name = &it.key();
    } else {
        return invalid_type(v, "enum Kind");
    }
    if (*name == "tcn") {
        out = net::Kind::tcn;
    } else if (*name == "gru") {
        out = net::Kind::gru;
    } else {
        return fmt::format("unknown variant `{}`, expected `tcn` or `gru`", *name);
    }
    return {};
}

std::string read_dilations(const json& v, std::vector<std::uint64_t>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        std::uint64_t d = 0;
        if (auto err = read_u64(e, d); !err.empty()) return err;
        out.push_back(d);
    }
    return {};
}

std::string read_gains(const json& v, std::vector<float>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        if (!e.is_number()) return invalid_type(e, "f32");
        out.push_back(static_cast<float>(e.get<double>()));
    }
    return {};
}

// The field readers of Arch, by position.
std::string read_arch_field(std::size_t index, const json& v, net::Arch& arch) {
    switch (index) {
        case 0: return read_kind(v, arch.kind);
        case 1: return read_u64(v, arch.inputs);
        case 2: return read_u64(v, arch.width);
        case 3: return read_u64(v, arch.kernel);
        default: return read_dilations(v, arch.dilations);
    }
}

constexpr std::string_view kArchFields[] = {"kind", "inputs", "width", "kernel", "dilations"};
constexpr std::string_view kLearnedFields[] = {"arch", "in_gain", "cab_taps", "weights", "solo"};

JsonRead<Learned> fail(std::string error) { return {std::nullopt, std::move(error)}; }

std::string read_learned_field(std::size_t index, const json& v, Learned& out) {
    switch (index) {
        case 0: {
            auto arch = arch_from_json(v);
            if (!arch.value) return arch.error;
            out.arch = std::move(*arch.value);
            return {};
        }
        case 1: return read_gains(v, out.in_gain);
        case 2: return read_u64(v, out.cab_taps);
        case 3:
            if (!v.is_string()) return invalid_type(v, "a string");
            out.weights = v.get<std::string>();
            return {};
        default:
            if (!v.is_boolean()) return invalid_type(v, "a boolean");
            out.solo = v.get<bool>();
            return {};
    }
}

// The shortest text of f that reads back to f, as the double the JSON writer prints.
double shortest(float f) {
    if (!std::isfinite(f)) return f;  // written as null: JSON has no such number
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0.0;
    const auto back = std::from_chars(buf, res.ptr, d);
    // Reading the short text as a double and narrowing can round twice; keep the exact widening then.
    if (back.ec != std::errc() || static_cast<float>(d) != f) return f;
    return d;
}

}  // namespace

JsonRead<net::Arch> arch_from_json(const json& j) {
    net::Arch arch;
    if (j.is_array()) {
        if (j.size() < 3 || j.size() > 5) {
            return {std::nullopt, fmt::format("invalid length {}, expected struct Arch with 5 elements", j.size())};
        }
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (auto err = read_arch_field(i, j[i], arch); !err.empty()) return {std::nullopt, err};
        }
        return {std::move(arch), {}};
    }
    if (!j.is_object()) return {std::nullopt, invalid_type(j, "struct Arch")};
    bool seen[5] = {};
    for (auto it = j.begin(); it != j.end(); ++it) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (it.key() != kArchFields[i]) continue;
            if (auto err = read_arch_field(i, it.value(), arch); !err.empty()) return {std::nullopt, err};
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!seen[i]) return {std::nullopt, missing(kArchFields[i])};
    }
    return {std::move(arch), {}};
}

JsonRead<Learned> learned_from_json(const json& j) {
    Learned out;
    if (j.is_array()) {
        if (j.size() < 4 || j.size() > 5) {
            return fail(fmt::format("invalid length {}, expected struct Learned with 5 elements", j.size()));
        }
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (auto err = read_learned_field(i, j[i], out); !err.empty()) return fail(err);
        }
        return {std::move(out), {}};
    }
    if (!j.is_object()) return fail(invalid_type(j, "struct Learned"));
    bool seen[5] = {};
    for (auto it = j.begin(); it != j.end(); ++it) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (it.key() != kLearnedFields[i]) continue;
            if (auto err = read_learned_field(i, it.value(), out); !err.empty()) return fail(err);
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!seen[i]) return fail(missing(kLearnedFields[i]));
    }
    return {std::move(out), {}};
}

JsonRead<Learned> parse_learned(std::string_view text) {
    std::vector<std::set<std::string, std::less<>>> open;
    std::string duplicate;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        return true;
    };
    json doc = json::parse(text, watch, false);
    if (doc.is_discarded()) return fail("not a JSON document");
    if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
    return learned_from_json(doc);
}

nlohmann::ordered_json learned_to_json(const Learned& learned) {
    nlohmann::ordered_json arch = nlohmann::ordered_json::object();
    arch["kind"] = std::string(net::kind_name(learned.arch.kind));
    arch["inputs"] = learned.arch.inputs;
    arch["width"] = learned.arch.width;
    arch["kernel"] = learned.arch.kernel;
    arch["dilations"] = learned.arch.dilations;

    nlohmann::ordered_json gains = nlohmann::ordered_json::array();
    for (float g : learned.in_gain) gains.push_back(shortest(g));

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["arch"] = std::move(arch);
    out["in_gain"] = std::move(gains);
    out["cab_taps"] = learned.cab_taps;
    out["weights"] = learned.weights;
    if (learned.solo) out["solo"] = true;
    return out;
}

}  // namespace toskel::neural
