/*
 * Converts a Report to and from its JSON object. Reading is driven by a table: each entry of
 * kFields names a key, says whether it must be there and holds the function that fills one member,
 * and report_from_json walks the entries in turn. Writing doesn't use that table but sets the keys
 * one by one, so a new member needs both a table entry and an assignment in report_to_json, under
 * the same key.
 */
#include "toskel/rig/report_json.h"

#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "toskel/rig/json_fields.h"

namespace toskel::rig {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using json_fields::Null;

ordered_json f32_list(const std::vector<float>& values) {
    ordered_json out = ordered_json::array();
    // Pushed as it is, the float would widen to double and show digits it never had: 0.1f would
    // print as 0.10000000149011612.
    for (const float v : values) out.push_back(core::shortest_f32(v));
    return out;
}

// One field of the report: its key, whether a document must give it, and how to read it.
struct Field {
    const char* key;
    bool required;
    // A plain function pointer, which the template instances and the captureless lambdas below
    // both convert to; false refuses the value.
    bool (*read)(const json& v, Report& r);
};

// The member is a template argument, so each field gets a function of its own with the signature
// Field::read needs.
template <double Report::*M>
bool f64(const json& v, Report& r) {
    return json_fields::read_f64(v, r.*M, Null::nan);
}
template <std::string Report::*M>
bool text(const json& v, Report& r) {
    return json_fields::read_text(v, r.*M);
}
template <std::vector<float> Report::*M>
bool env(const json& v, Report& r) {
    // No flag is asked for here, so a wrong type and an out-of-range number look alike to the
    // caller, whose message names both.
    return json_fields::read_f32_list(v, r.*M, Null::nan, nullptr);
}

// The order here decides which fault is reported first: without both score and loss, the reason
// names score.
constexpr Field kFields[] = {
    {"score", true, f64<&Report::score>},
    {"confidence", true, f64<&Report::confidence>},
    {"target_env", false, env<&Report::target_env>},
    {"result_env", false, env<&Report::result_env>},
    {"env_err_db", true, f64<&Report::env_err_db>},
    {"dyn_err_db", true, f64<&Report::dyn_err_db>},
    {"density_err_db", true, f64<&Report::density_err_db>},
    {"eq_only_loss", true, f64<&Report::eq_only_loss>},
    {"loss", true, f64<&Report::loss>},
    {"isolation", true, text<&Report::isolation>},
    {"fitted_with", true, text<&Report::fitted_with>},
    {"limits", false, [](const json& v, Report& r) { return json_fields::read_text_list(v, r.limits); }},
    {"used_seconds", true, f64<&Report::used_seconds>},
    {"source", true, text<&Report::source>},
    {"fit_seconds", true, f64<&Report::fit_seconds>},
    {"engine", false, text<&Report::engine>},
    {"learn", false, text<&Report::learn>},
    {"score_parametric", false, f64<&Report::score_parametric>},
    {"scored", false, [](const json& v, Report& r) { return json_fields::read_bool(v, r.scored); }},
    {"closeness", false, text<&Report::closeness>},
    {"score_learned", false, f64<&Report::score_learned>},
    {"learn_steps", false, [](const json& v, Report& r) { return json_fields::read_u64(v, r.learn_steps); }},
    {"learn_seconds", false, f64<&Report::learn_seconds>},
    {"learn_mode", false, text<&Report::learn_mode>},
    {"heldout_parametric", false, f64<&Report::heldout_parametric>},
    {"heldout_learned", false, f64<&Report::heldout_learned>},
    {"squash_db", false, f64<&Report::squash_db>},
};

}  // namespace

ordered_json report_to_json(const Report& r) {
    // An ordered object keeps insertion order, so the order of these assignments is the document
    // order.
    ordered_json o = ordered_json::object();
    o["score"] = r.score;
    o["confidence"] = r.confidence;
    o["target_env"] = f32_list(r.target_env);
    o["result_env"] = f32_list(r.result_env);
    o["env_err_db"] = r.env_err_db;
    o["dyn_err_db"] = r.dyn_err_db;
    o["density_err_db"] = r.density_err_db;
    o["eq_only_loss"] = r.eq_only_loss;
    o["loss"] = r.loss;
    o["isolation"] = r.isolation;
    o["fitted_with"] = r.fitted_with;
    o["limits"] = r.limits;
    o["used_seconds"] = r.used_seconds;
    o["source"] = r.source;
    o["fit_seconds"] = r.fit_seconds;
    o["engine"] = r.engine;
    o["learn"] = r.learn;
    o["score_parametric"] = r.score_parametric;
    o["scored"] = r.scored;
    o["closeness"] = r.closeness;
    o["score_learned"] = r.score_learned;
    o["learn_steps"] = r.learn_steps;
    o["learn_seconds"] = r.learn_seconds;
    o["learn_mode"] = r.learn_mode;
    o["heldout_parametric"] = r.heldout_parametric;
    o["heldout_learned"] = r.heldout_learned;
    o["squash_db"] = r.squash_db;
    return o;
}

std::optional<Report> report_from_json(const json& v, std::string* why) {
    const auto fail = [why](std::string reason) -> std::optional<Report> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!v.is_object()) return fail("it is not a JSON object");
    Report r;
    for (const Field& f : kFields) {
        const auto it = v.find(f.key);
        // Absent and null differ: without squash_db the member stays 0.0, while a null squash_db
        // goes to its reader and becomes NaN.
        if (it == v.end()) {
            if (f.required) return fail(std::string(f.key) + " is missing");
            continue;
        }
        if (!f.read(*it, r)) {
            // Fields read before this one are already in r, but r is local and dropped, so no
            // half-read report gets out.
            return fail(std::string(f.key) + " is not of its type, or holds a number beyond the 32-bit float range");
        }
    }
    return r;
}

}  // namespace toskel::rig
