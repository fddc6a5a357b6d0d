/*
 * Turns the JSON text of a preset into a UserPreset and back. Parsing first reads the whole
 * document strictly, then passes each value to one field reader, chosen by key in an object or by
 * position in an array, and last checks that the required fields were seen. Both directions take
 * their key names from one table, and the first error ends the work with a message instead of a
 * partial preset.
 */
#include "fx_presets/user_preset.h"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/json_write.h"

namespace fx_presets {
namespace {

using nlohmann::json;

// The fields in file order; the array form uses the same order.
enum Field : std::size_t { kName, kType, kCategory, kAbout, kTags, kParams, kState, kFieldCount };
// Indexed by Field, so both change together. A field inserted before the end would shift the
// meaning of later places in array files.
constexpr std::array<std::string_view, kFieldCount> kKeys = {"name",   "type",   "category", "about",
                                                             "tags",   "params", "state"};

// Expects a p that has not had this field read: tags are appended, not replaced. After an error p
// may be half filled, and parse drops it.
core::Status read_field(UserPreset& p, Field field, const json& v) {
    const auto wrong = [&](std::string_view what) {
        return core::error(fmt::format("\"{}\" must be {}", kKeys[field], what));
    };
    switch (field) {
    case kName:
    case kType:
    case kCategory:
    case kAbout: {
        if (!v.is_string()) return wrong("a text");
        std::string& target = field == kName       ? p.name
                              : field == kType     ? p.type
                              : field == kCategory ? p.category
                                                   : p.about;
        target = v.get<std::string>();
        break;
    }
    case kTags:
        if (!v.is_array()) return wrong("a list of texts");
        for (const json& tag : v) {
            if (!tag.is_string()) return wrong("a list of texts");
            p.tags.push_back(tag.get<std::string>());
        }
        break;
    case kParams:
        if (!v.is_object()) return wrong("an object of numbers");
        for (const auto& [key, value] : v.items()) {
            // Integers pass too and are stored as double; true and false are not numbers and are
            // refused.
            if (!value.is_number()) return wrong("an object of numbers");
            p.params.insert_or_assign(key, value.get<double>());
        }
        break;
    case kState:
        // Null leaves state unset, which to_json writes as null again; an empty text stays a state
        // of its own.
        if (v.is_null()) break;
        if (!v.is_string()) return wrong("a text or null");
        p.state = v.get<std::string>();
        break;
    case kFieldCount:
        break;
    }
    return core::Ok{};
}

}  // namespace

core::Result<UserPreset> UserPreset::parse(std::string_view text) {
    const core::Result<json, core::json_strict::Failure> doc = core::json_strict::read(text);
    if (!doc) return core::error("not a JSON document with unique keys");
    UserPreset p;
    std::array<bool, kFieldCount> seen{};
    if (doc->is_object()) {
        for (const auto& [key, value] : doc->items()) {
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                if (key != kKeys[f]) continue;
                if (core::Status s = read_field(p, Field(f), value); !s) return core::error(s.error());
                seen[f] = true;
            }
        }
    } else if (doc->is_array()) {
        // A shorter array passes here, but params is the sixth value, so five values end in
        // missing "params" below.
        if (doc->size() > kFieldCount) return core::error("a preset array holds at most seven values");
        for (std::size_t f = 0; f < doc->size(); ++f) {
            if (core::Status s = read_field(p, Field(f), (*doc)[f]); !s) return core::error(s.error());
            seen[f] = true;
        }
    } else {
        return core::error("a preset is a JSON object");
    }
    // Only presence counts here: an empty name or an empty params object passes.
    for (Field required : {kName, kType, kParams}) {
        if (!seen[required]) return core::error(fmt::format("missing \"{}\"", kKeys[required]));
    }
    return p;
}

core::Result<std::string> UserPreset::to_json() const {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc[kKeys[kName]] = name;
    doc[kKeys[kType]] = type;
    doc[kKeys[kCategory]] = category;
    doc[kKeys[kAbout]] = about;
    doc[kKeys[kTags]] = tags;
    // The reference points into doc, whose ordered object keeps its members in a vector, so it
    // must not be used once another key is added.
    auto& out_params = doc[kKeys[kParams]] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : params) out_params[key] = value;  // the map iterates in byte order
    doc[kKeys[kState]] = state ? nlohmann::ordered_json(*state) : nlohmann::ordered_json(nullptr);
    try {
        return core::json_text(std::move(doc), 2, core::BadUtf8::refuse);
    } catch (const nlohmann::ordered_json::type_error& e) {
        return core::error(core::json_strict::without_tag(e.what()));
    }
}

}  // namespace fx_presets
