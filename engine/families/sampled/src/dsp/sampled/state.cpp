/*
 * Reads and writes the small JSON text that remembers an instrument choice. Parsing goes through
 * the strict reader, accepts an object or a positional array, and fills a fresh State that is
 * handed out only when its values pass; a fault drops it and returns an empty one with the reason.
 * Encoding builds the text by hand from the fields that are set.
 */
#include "dsp/sampled/state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace dsp::sampled::state {
namespace {

using nlohmann::json;

// A text, null (none) or a fault.
bool take(const json& v, std::optional<std::string>& out) {
    // Null leaves out as it is, which for a fresh State means none.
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

State State::parse(const std::optional<std::string>& text) { return parse(text, nullptr); }

State State::parse(const std::optional<std::string>& text, std::string* why) {
    namespace js = core::json_strict;
    const auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return State{};
    };
    // A missing text is no fault, so why stays untouched.
    if (!text) return {};
    auto doc = js::read(*text);
    if (!doc) return refuse(js::unreadable(doc.error()));
    const json& v = *doc;
    static constexpr std::string_view kExpected = "a string or null";
    State s;
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            std::optional<std::string>* field = key == "instrument" ? &s.instrument
                                                : key == "id"       ? &s.id
                                                : key == "articulation" ? &s.articulation
                                                                        : nullptr;
            // An unknown key leaves field null, and its value is skipped whatever its type.
            if (field && !take(value, *field)) return refuse(js::field_invalid_type(key, value, kExpected));
        }
        return s;
    }
    if (v.is_array()) {
        static constexpr std::string_view kKeys[] = {"instrument", "id", "articulation"};
        // Values map by position and may stop early: ["a", null, "s"] sets instrument and
        // articulation, and [] gives the empty state.
        if (v.size() > 3) return refuse(fmt::format("it is a sequence of {} values, more than the 3 it holds", v.size()));
        std::optional<std::string>* fields[] = {&s.instrument, &s.id, &s.articulation};
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!take(v[i], *fields[i])) return refuse(js::field_invalid_type(kKeys[i], v[i], kExpected));
        }
        return s;
    }
    return refuse(js::invalid_type(v, "a map"));
}

std::optional<std::string> State::encode(const State& s) {
    if (s.empty()) return std::nullopt;
    std::string out = "{";
    bool first = true;
    // The comma goes before a field and only once one has been written, so an absent id leaves
    // {"instrument":"a","articulation":"s"} without a stray comma.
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
