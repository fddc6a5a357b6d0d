#include "dsp/sampled/state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace dsp::sampled::state {
namespace {

using nlohmann::json;

// A text, null (none) or a fault.
bool take(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

void append_string(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", unsigned(c));
                else out += ch;
        }
    }
    out += '"';
}

}  // namespace

State State::parse(const std::optional<std::string>& text) {
    if (!text) return {};
    auto doc = core::json_strict::read(*text);
    if (!doc) return {};
    const json& v = *doc;
    State s;
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            bool ok = true;
            if (key == "instrument") ok = take(value, s.instrument);
            else if (key == "id") ok = take(value, s.id);
            else if (key == "articulation") ok = take(value, s.articulation);
            if (!ok) return {};
        }
        return s;
    }
    if (v.is_array()) {
        if (v.size() > 3) return {};
        std::optional<std::string>* fields[] = {&s.instrument, &s.id, &s.articulation};
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!take(v[i], *fields[i])) return {};
        }
        return s;
    }
    return {};
}

std::optional<std::string> State::encode(const State& s) {
    if (s.empty()) return std::nullopt;
    std::string out = "{";
    bool first = true;
    auto field = [&](const char* key, const std::optional<std::string>& value) {
        if (!value) return;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        append_string(out, *value);
    };
    field("instrument", s.instrument);
    field("id", s.id);
    field("articulation", s.articulation);
    out += '}';
    return out;
}

}  // namespace dsp::sampled::state
