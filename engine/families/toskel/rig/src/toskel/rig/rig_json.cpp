// The rig's JSON state document: one compact object, keys in document order, read back with keys in any
// order, unknown keys skipped, repeated keys and missing required keys refused.
#include <nlohmann/json.hpp>

#include "toskel/neural/learned_json.h"
#include "toskel/rig/json_fields.h"
#include "toskel/rig/report_json.h"
#include "toskel/rig/rig.h"

namespace toskel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using rig_json::Null;

constexpr std::size_t kCabBands = 60;

// A required number of the rig's own: null is refused, since a rig cannot play without it.
bool number(const json& doc, const char* key, double& out) {
    const auto it = doc.find(key);
    return it != doc.end() && rig_json::read_f64(*it, out, Null::refuse);
}

// An optional number: absent leaves the default.
bool optional_number(const json& doc, const char* key, double& out, Null null) {
    const auto it = doc.find(key);
    return it == doc.end() || rig_json::read_f64(*it, out, null);
}

// The optional records: absent or null give none.
const json* present(const json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<Rig> read_rig(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    Rig rig;
    const auto format = doc.find("format");
    if (format == doc.end() || !rig_json::read_u32(*format, rig.format)) return std::nullopt;
    const auto name = doc.find("name");
    if (name == doc.end() || !rig_json::read_text(*name, rig.name)) return std::nullopt;
    const auto instrument = doc.find("instrument");
    if (instrument == doc.end() || !instrument->is_string()) return std::nullopt;
    const std::string& word = instrument->get_ref<const std::string&>();
    if (word == "guitar") {
        rig.instrument = Instrument::guitar;
    } else if (word == "bass") {
        rig.instrument = Instrument::bass;
    } else {
        return std::nullopt;
    }
    const auto voicing = doc.find("voicing");
    if (voicing == doc.end() || !rig_json::read_text(*voicing, rig.voicing)) return std::nullopt;
    if (!number(doc, "gain_db", rig.gain_db) || !number(doc, "tight_hz", rig.tight_hz) ||
        !number(doc, "push_db", rig.push_db) || !number(doc, "sag", rig.sag) ||
        !optional_number(doc, "low_clean", rig.low_clean, Null::refuse) || !number(doc, "level_db", rig.level_db))
        return std::nullopt;
    const auto cab = doc.find("cab_db");
    if (cab == doc.end() || !rig_json::read_f32_list(*cab, rig.cab_db, Null::refuse)) return std::nullopt;
    if (rig.cab_db.size() != kCabBands) return std::nullopt;

    if (const json* report = present(doc, "report")) {
        rig.report = report_from_json(*report);
        if (!rig.report) return std::nullopt;
    }
    if (const json* target = present(doc, "target")) {
        if (!target->is_string()) return std::nullopt;
        rig.target = target->get<std::string>();
    }
    // Kept with the target for the A/B comparison; like the report's measures, it may be unknown.
    if (!optional_number(doc, "target_rms", rig.target_rms, Null::nan)) return std::nullopt;
    if (const json* learned = present(doc, "learned")) {
        auto read = neural::learned_from_json(*learned);
        if (!read.value) return std::nullopt;
        rig.learned = std::move(*read.value);
    }
    if (const json* capture = present(doc, "nam")) {
        auto read = nam::read_json(*capture);
        if (!read.ok() || !read.value()) return std::nullopt;
        rig.nam = std::move(*read.value());
    }
    return rig;
}

}  // namespace

std::string Rig::to_state() const {
    ordered_json doc = ordered_json::object();
    doc["format"] = format;
    doc["name"] = name;
    doc["instrument"] = instrument_name(instrument);
    doc["voicing"] = voicing;
    doc["gain_db"] = gain_db;
    doc["tight_hz"] = tight_hz;
    doc["push_db"] = push_db;
    doc["sag"] = sag;
    doc["low_clean"] = low_clean;
    ordered_json cab = ordered_json::array();
    for (const float v : cab_db) cab.push_back(rig_json::shortest_f32(v));
    doc["cab_db"] = std::move(cab);
    doc["level_db"] = level_db;
    if (report) doc["report"] = report_to_json(*report);
    if (target) doc["target"] = *target;
    doc["target_rms"] = target_rms;
    if (learned) doc["learned"] = neural::learned_to_json(*learned);
    if (nam) {
        ordered_json capture = ordered_json::parse(nam->to_json(), nullptr, false);
        doc["nam"] = capture.is_discarded() ? ordered_json() : std::move(capture);
    }
    // Texts that are not UTF-8 cannot come from a parsed document; a name made elsewhere is mended, not thrown.
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Rig> Rig::parse(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    try {
        const std::optional<json> doc = rig_json::parse_unique(*text);
        if (!doc) return std::nullopt;
        return read_rig(*doc);
    } catch (const json::exception&) {
        // The readers check every type before converting; this only keeps a reader's slip from escaping.
        return std::nullopt;
    }
}

}  // namespace toskel
