// The rig's JSON state document: one compact object, keys in document order, read back with keys in any
// order, unknown keys skipped, repeated keys and missing required keys refused.
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/json_write.h"
#include "toskel/neural/learned_json.h"
#include "toskel/rig/json_fields.h"
#include "toskel/rig/report_json.h"
#include "toskel/rig/rig.h"

namespace toskel::rig {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using json_fields::Null;

constexpr std::size_t kCabBands = 60;

// A required number of the rig's own: null is refused, since a rig cannot play without it.
bool number(const json& doc, const char* key, double& out) {
    const auto it = doc.find(key);
    return it != doc.end() && json_fields::read_f64(*it, out, Null::refuse);
}

// An optional number: absent leaves the default.
bool optional_number(const json& doc, const char* key, double& out, Null null) {
    const auto it = doc.find(key);
    return it == doc.end() || json_fields::read_f64(*it, out, null);
}

// The optional records: absent or null give none.
const json* present(const json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return nullptr;
    return &*it;
}

// Reads the rig; a refusal names its reason in `why`.
std::optional<Rig> read_rig(const json& doc, std::string& why) {
    const auto fail = [&why](std::string reason) -> std::optional<Rig> {
        why = std::move(reason);
        return std::nullopt;
    };
    if (!doc.is_object()) return fail("it is not a JSON object");
    Rig rig;
    const auto format = doc.find("format");
    if (format == doc.end() || !json_fields::read_u32(*format, rig.format))
        return fail("format is missing or not a whole number from 0");
    const auto name = doc.find("name");
    if (name == doc.end() || !json_fields::read_text(*name, rig.name)) return fail("name is missing or not text");
    const auto instrument = doc.find("instrument");
    if (instrument == doc.end() || !instrument->is_string()) return fail("instrument is missing or not text");
    const std::string& word = instrument->get_ref<const std::string&>();
    if (word == "guitar") {
        rig.instrument = Instrument::guitar;
    } else if (word == "bass") {
        rig.instrument = Instrument::bass;
    } else {
        return fail("instrument is neither guitar nor bass");
    }
    const auto voicing = doc.find("voicing");
    if (voicing == doc.end() || !json_fields::read_text(*voicing, rig.voicing))
        return fail("voicing is missing or not text");
    for (const auto& [key, out] : {std::pair{"gain_db", &rig.gain_db}, std::pair{"tight_hz", &rig.tight_hz},
                                   std::pair{"push_db", &rig.push_db}, std::pair{"sag", &rig.sag},
                                   std::pair{"level_db", &rig.level_db}}) {
        if (!number(doc, key, *out)) return fail(std::string(key) + " is missing or not a number");
    }
    if (!optional_number(doc, "low_clean", rig.low_clean, Null::refuse)) return fail("low_clean is not a number");
    const auto cab = doc.find("cab_db");
    bool beyond = false;
    if (cab == doc.end() || !json_fields::read_f32_list(*cab, rig.cab_db, Null::refuse, &beyond)) {
        return fail(beyond ? "cab_db holds a number beyond the 32-bit float range"
                           : "cab_db is missing or not a list of numbers");
    }
    if (rig.cab_db.size() != kCabBands)
        return fail("cab_db holds " + std::to_string(rig.cab_db.size()) + " values, not 60");

    if (const json* report = present(doc, "report")) {
        std::string in_report;
        rig.report = report_from_json(*report, &in_report);
        if (!rig.report) return fail("the report does not read (" + in_report + ")");
    }
    if (const json* target = present(doc, "target")) {
        if (!target->is_string()) return fail("target is not text");
        rig.target = target->get<std::string>();
    }
    // Kept with the target for the A/B comparison; like the report's measures, it may be unknown.
    if (!optional_number(doc, "target_rms", rig.target_rms, Null::nan)) return fail("target_rms is not a number");
    if (const json* learned = present(doc, "learned")) {
        auto read = neural::learned_from_json(*learned);
        if (!read) return fail("the learned network does not read: " + read.error());
        rig.learned = std::move(read).value();
    }
    if (const json* capture = present(doc, "nam")) {
        auto read = nam::read_json(*capture, "nam");
        if (!read.ok()) return fail("the NAM capture does not read: " + read.error());
        if (!read.value()) return fail("the NAM capture is empty");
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
    for (const float v : cab_db) cab.push_back(core::shortest_f32(v));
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
    return core::json_text(std::move(doc));
}

std::optional<Rig> Rig::parse(std::optional<std::string_view> text) { return parse(text, nullptr); }

std::optional<Rig> Rig::parse(std::optional<std::string_view> text, std::string* why) {
    std::string reason;
    std::optional<Rig> rig;
    if (!text) {
        reason = "there is no rig text";
    } else {
        try {
            const core::Result<json, core::json_strict::Failure> doc = core::json_strict::read(*text);
            if (doc) {
                rig = read_rig(*doc, reason);
            } else {
                reason = core::json_strict::unreadable(doc.error());
            }
        } catch (const json::exception&) {
            // The readers check every type before converting; this only keeps a reader's slip from escaping.
            reason = "a value has the wrong type";
        }
    }
    if (!rig && why) *why = std::move(reason);
    return rig;
}

}  // namespace toskel::rig