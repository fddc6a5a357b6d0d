/*
 * Reads the rig list reply into browser rows and chooses the short words and lines the panel
 * shows. rig_rows passes both lists of the reply through append_rows and row_of, which treat
 * missing keys and wrong types as empty instead of failing. The other functions work from their
 * arguments alone and share no state.
 */
#include "panels/toskel/ui_state.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace panels::toskel {
namespace {

// The type is tested before the read, since nlohmann's get throws when the value is not a string.
std::string text_of(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

RigRow row_of(const nlohmann::json& e, bool user) {
    RigRow row;
    row.user = user;
    // The detail set here equals what an empty object would get further down, so both kinds of bad
    // entry look the same.
    if (!e.is_object()) {
        row.detail = user ? " voicing" : "";
        return row;
    }
    row.name = text_of(e, "name");
    row.instrument = text_of(e, "instrument");
    if (const auto s = e.find("score"); s != e.end() && s->is_number()) row.score = s->get<double>();
    const auto nam = e.find("nam");
    // A capture's name wins over the source and the description, for saved and starting rigs
    // alike.
    if (nam != e.end() && nam->is_string()) {
        row.detail = "NAM capture: " + nam->get<std::string>();
    } else if (user) {
        const auto source = e.find("source");
        if (source != e.end() && source->is_string()) {
            row.detail = "captured from " + source->get<std::string>();
        } else {
            std::string voicing = text_of(e, "voicing");
            // Ids are written with underscores, so an id "a_b" reads "a b voicing".
            std::replace(voicing.begin(), voicing.end(), '_', ' ');
            row.detail = voicing + " voicing";
        }
    } else {
        row.detail = text_of(e, "about");
    }
    return row;
}

void append_rows(std::vector<RigRow>& rows, const nlohmann::json& reply, const char* key, bool user) {
    if (!reply.is_object()) return;
    const auto list = reply.find(key);
    if (list == reply.end() || !list->is_array()) return;
    for (const nlohmann::json& e : *list) rows.push_back(row_of(e, user));
}

// The suffix must not be empty: every text ends with the empty one and the loop would not stop.
// The result is a view into the caller's text.
std::string_view cut_suffixes(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

}  // namespace

std::vector<RigRow> rig_rows(const nlohmann::json& reply) {
    std::vector<RigRow> rows;
    append_rows(rows, reply, "user_rigs", true);
    append_rows(rows, reply, "starting_rigs", false);
    return rows;
}

std::string_view effective_instrument(const ToskelUi& s) noexcept {
    const bool bass = s.instrument_choice == 1 || (s.instrument_choice == 2 && s.derived.is_bass);
    return bass ? "bass" : "guitar";
}

std::string_view rig_instrument(const Derived& d) noexcept { return d.is_bass ? "bass" : "guitar"; }

std::string chip_text(std::string_view name) {
    // " guitar" goes first, so "Warm bass guitar" loses both words and becomes "Warm", while "Warm
    // guitar bass" keeps its "guitar".
    return std::string(cut_suffixes(cut_suffixes(name, " guitar"), " bass"));
}

std::string_view confidence_word(double c) noexcept {
    // NaN fails both comparisons and reads as "low".
    if (c >= 0.7) return "high";
    if (c >= 0.45) return "fair";
    return "low";
}

std::string facts_line(const ::toskel::rig::Report& r) {
    std::vector<std::string> parts;
    parts.push_back(fmt::format("{:.1f} s used", r.used_seconds));
    // An isolation word other than these two is shown as it stands, and an empty one leaves the
    // fact out.
    if (r.isolation == "model") parts.emplace_back("isolated by the separation model");
    else if (r.isolation == "exposed") parts.emplace_back("taken as it is");
    else if (!r.isolation.empty()) parts.push_back("isolated by " + r.isolation);
    parts.emplace_back(r.fitted_with == "di" ? "fitted with your DI" : "fitted with built-in string signals");
    return fmt::format("{}", fmt::join(parts, "  \u00B7  "));
}

std::string limit_text(std::string_view note) {
    std::string out(note);
    // The 5 is the length of " (di)". Each search starts again from the beginning, so a match
    // formed by an earlier removal goes too.
    for (std::size_t at; (at = out.find(" (di)")) != std::string::npos;) out.erase(at, 5);
    return out;
}

std::string_view maker_url() noexcept { return KORVANE_MAKER_URL; }

std::string_view stage_text(std::string_view stage) noexcept {
    if (stage == "starting" || stage == "reading the section") return "Reading the section";
    if (stage == "isolating the instrument") return "Isolating the instrument";
    if (stage == "learning the amp") return "Learning the amp";
    if (stage == "done") return "Done";
    // Any stage word not listed above also ends here.
    return "Quick match";
}

}  // namespace panels::toskel
