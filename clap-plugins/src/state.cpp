/*
 * Writes a saved state as JSON text and reads it back with checks. make stamps the present format,
 * version and engine on the caller's values, and encode writes the fields by hand in a fixed
 * order, borrowing the JSON library for string escaping. decode parses strictly, checks the shape
 * of the fields, fills a Saved and only then judges format and version. A failure at any step
 * returns an error and no partly filled record.
 */
#include "state.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/utf8.h"

namespace state {
namespace {

using nlohmann::json;
namespace strict = core::json_strict;

// How the reader's own refusals fill the placeholder of "not a Korvane plugin state: {}".
std::string reader_message(const strict::Failure& f) {
    if (f.fault == strict::Fault::repeated_key) return fmt::format("duplicate key '{}'", core::shown_text(f.key, false));
    return core::shown_text(f.detail, false);
}

core::Error not_a_state(std::string_view why) {
    return core::error(fmt::format("not a Korvane plugin state: {}", why));
}

// Appends a quoted, escaped JSON string. The replace handler swaps invalid UTF-8 for the
// replacement character, where the default handler would throw, so such bytes do not survive a
// round trip.
void write_string(std::string& out, std::string_view s) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Saved Saved::make(std::string plugin, dsp::ParamMap params, std::optional<std::string> state) {
    Saved s;
    s.format = std::string(kFormat);
    s.version = kVersion;
    s.plugin = std::move(plugin);
    s.engine = std::string(kEngine);
    s.params = std::move(params);
    s.state = std::move(state);
    return s;
}

std::string Saved::encode() const {
    std::string out;
    // Only an estimate to save reallocations: 24 bytes a parameter, and an eighth extra on the
    // state text for escapes. A longer document still grows the string.
    out.reserve(128 + params.size() * 24 + (state ? state->size() + state->size() / 8 : 0));
    out += "{\"format\":";
    write_string(out, format);
    out += ",\"version\":";
    out += fmt::format("{}", version);
    out += ",\"plugin\":";
    write_string(out, plugin);
    out += ",\"engine\":";
    write_string(out, engine);
    out += ",\"params\":{";
    bool first = true;
    for (const auto& [key, value] : params) {  // std::map orders keys by their bytes
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        out += core::number_text(value);
    }
    out += "},\"state\":";
    // An absent state is written as null and an empty one as \"\", so decode can tell them apart.
    if (state) {
        write_string(out, *state);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

core::Result<Saved> Saved::decode(std::string_view bytes) {
    core::Result<json, strict::Failure> read = strict::read(bytes);
    if (!read) return not_a_state(reader_message(read.error()));
    const json& doc = *read;
    if (!doc.is_object()) return not_a_state("the document is not an object");

    auto field = [&](const char* key) -> const json* {
        auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    };
    // engine and state are not in this list: without them decode leaves the engine empty and the
    // state unset.
    for (const char* key : {"format", "version", "plugin", "params"}) {
        if (!field(key)) return not_a_state(fmt::format("missing field `{}`", key));
    }
    const json& format = *field("format");
    const json& version = *field("version");
    const json& plugin = *field("plugin");
    const json& params = *field("params");
    if (!format.is_string()) return not_a_state("`format` is not a string");
    // The width is checked before the narrowing get below: 4294967296 is refused here, where it
    // would otherwise wrap to 0. Negative numbers and fractions such as 1.0 fail the first test.
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xffffffffull) {
        return not_a_state("`version` is not an unsigned 32-bit integer");
    }
    if (!plugin.is_string()) return not_a_state("`plugin` is not a string");
    if (!params.is_object()) return not_a_state("`params` is not an object");

    Saved s;
    s.format = format.get<std::string>();
    s.version = version.get<std::uint32_t>();
    s.plugin = plugin.get<std::string>();
    if (const json* engine = field("engine")) {
        if (!engine->is_string()) return not_a_state("`engine` is not a string");
        s.engine = engine->get<std::string>();
    }
    for (const auto& [key, value] : params.items()) {
        if (value.is_number()) {
            s.params.emplace(key, value.get<double>());
        } else if (value.is_null()) {
            // The writer turns a value that is not finite into null; reading it back as such lets the
            // load replace it by the parameter's default instead of refusing the whole document.
            s.params.emplace(key, std::nan(""));
        } else {
            return not_a_state(fmt::format("`params.{}` is not a number", core::shown_text(key, false)));
        }
    }
    if (const json* st = field("state")) {
        if (st->is_string()) {
            s.state = st->get<std::string>();
        } else if (!st->is_null()) {
            return not_a_state("`state` is not a string or null");
        }
    }
    // Checked after the shape, so a foreign document that lacks a required field is reported as
    // missing it, not as an unknown format.
    if (s.format != kFormat) return core::error(fmt::format("unknown state format '{}'", core::shown_text(s.format, false)));
    // The bound is one past kVersion and has to move along with it.
    if (s.version >= 2) {
        return core::error(fmt::format("state version {} is newer than this plugin ({})", s.version, kVersion));
    }
    return s;
}

}  // namespace state
