/*
 * Turns a plug-in's saved state into the Derived record the panel draws from, and provides texts
 * and small drawing helpers. derive parses the state again only when the plug-in or the state's
 * hash has changed, then refills the record. playing reads the record to choose a heading and an
 * explanation, and demo_outcome rewrites its report in place. The scrolling and drawing helpers
 * need a current ImGui frame.
 */
#include "panels/toskel/view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "core/siphash.h"
#include "panels/toskel/qtext.h"
#include "toskel/rig/rig.h"
#include "toskel/rig/voicings.h"

namespace panels::toskel {
namespace {

using ::toskel::rig::Instrument;
using ::toskel::rig::Rig;

constexpr float kWheelPoints = 20.0f;  // one wheel line, as the editor counts a pixel-precise wheel

// The display name of a voicing id among the instrument's own rows ("linear" is "EQ only" for both); an id in
// neither gives the table's third row.
std::string voicing_name(Instrument instrument, std::string_view id) {
    return std::string(::toskel::rig::find_voicing(instrument, id).name);
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

}  // namespace

std::uint64_t state_hash(const std::optional<std::string>& state) {
    core::SipHash13 h;
    if (state) h.write(*state);
    h.write_u8(0xFF);
    return h.finish();
}

bool derive(Derived& d, const commands::model::Plugin& model, std::uint64_t edit_count) {
    // The cheap test: with the same plug-in and edit count, the state is not even hashed.
    if (d.valid && d.key == model.id && d.edit_count == edit_count) return false;
    d.edit_count = edit_count;
    const std::uint64_t hash = state_hash(model.state);
    // An edit elsewhere raises the count but leaves this state alone. It costs one hash, and since
    // the new count is already stored, the next call stops at the first test.
    if (d.valid && d.key == model.id && d.state_hash == hash) return false;

    std::optional<Rig> parsed = Rig::parse(model.state ? std::optional<std::string_view>(*model.state) : std::nullopt);
    // A state that cannot be parsed shows the crunch guitar starter. Its hash is stored below like
    // any other, so the failed parse is not repeated on every frame.
    const Rig rig = parsed ? std::move(*parsed) : Rig::starter(Instrument::guitar, "crunch");
    // A cabinet whose bands all lie within 0.01 dB of zero counts as none.
    const bool cab_shaped = std::any_of(rig.cab_db.begin(), rig.cab_db.end(), [](float v) { return std::fabs(v) > 0.01f; });

    d.key = model.id;
    d.name = rig.name;
    d.voicing_name = voicing_name(rig.instrument, rig.voicing);
    d.cab_db = rig.cab_db;
    d.nam_name = rig.nam ? rig.nam->name : std::string();
    d.nam_file = rig.nam ? rig.nam->file : std::string();
    d.report = rig.report;
    // The record is reused from one rig to the next, so the text of an earlier capture has to be
    // cleared when this rig has none.
    d.nam_about.reset();
    if (rig.nam)
        d.nam_about = rig.nam->about() + ", " + (cab_shaped ? "with Toskel's cabinet after it" : "with no cabinet added");
    d.has_target = rig.target.has_value();
    d.cab_used = rig.nam && cab_shaped;
    d.is_bass = rig.instrument == Instrument::bass;
    d.learned_mode = !rig.learned ? kNoLearned : rig.learned->solo ? kLearnedSolo : kLearnedWithVoicing;
    d.state_hash = hash;
    d.valid = true;
    return true;
}

void demo_outcome(Derived& d, std::string_view marker) {
    // Setting learned_mode below makes a second call return here, so the scores and notes are not
    // changed twice.
    if (!d.report || d.learned_mode != kNoLearned) return;
    ::toskel::rig::Report& r = *d.report;
    const bool true_pair = marker == "truepair";
    d.learned_mode = true_pair ? kLearnedWithVoicing : kLearnedSolo;
    r.engine = "learned";
    r.learn_mode = true_pair ? "true pair" : "prior";
    // The quick match's score is saved before r.score is overwritten. The negated test also
    // catches NaN.
    if (!(r.score_parametric > 0.0)) r.score_parametric = r.score;
    // Nine points above the quick score, but no more than 96: 80 becomes 89, and 90 becomes 96.
    r.score_learned = std::min(r.score_parametric + 9.0, 96.0);
    r.score = r.score_learned;
    if (!true_pair) {
        // Without a true pair the learned amp has no score, so the values just set are taken back
        // to zero. score_parametric stays, yet playing shows no score sentence, as it needs both
        // above zero.
        r.scored = false;
        r.score = 0.0;
        r.score_learned = 0.0;
        r.closeness = fmt::format(
            "Not scored: without the DI of the take nothing measures how close a learned amp came. On real amps "
            "with a known answer, captures like this one sit about {:.1f} dB from the true rig on average (the "
            "quick match about {:.1f} dB; lower is closer). Judge this one with the A/B switch.",
            5.0, 6.9);
        r.limits.push_back(r.closeness);
    }
    // Drops the notes that would contradict a learned outcome, found by how they begin. The note
    // added above starts with "Not scored" and stays.
    std::erase_if(r.limits, [](const std::string& note) {
        return starts_with_any(note, {"The amp was not learned", "Learning the amp did not", "Low match",
                                      "Close to a clean tone"});
    });
}

std::pair<std::string, std::string> playing(const Derived& d, std::string_view instrument) {
    // The cases run from the most decisive down and the first that fits is returned. The missing
    // report must be ruled out before the report is read.
    if (d.nam_about)
        return {"NAM capture",
                *d.nam_about + ". Gain drives it harder or softer; the tone knobs and cabinet work around it."};
    if (!d.report)
        return {"A starting rig",
                d.voicing_name + " voicing with a generic cabinet. Nothing has been captured into it yet."};
    const ::toskel::rig::Report& r = *d.report;
    std::string quick;
    // Stays empty unless both scores are above zero, so the sentences that end with it simply lose
    // that part.
    if (r.score_parametric > 0.0 && r.score_learned > 0.0)
        quick = fmt::format("Quick match {}, learned amp {}.", std::llround(r.score_parametric),
                            std::llround(r.score_learned));
    if (d.learned_mode == kLearnedWithVoicing)
        return {"Learned amp, from the DI of the same take",
                "Learned by comparing your DI with the record directly: the closest a match gets. " + quick};
    if (d.learned_mode == kLearnedSolo)
        return {"Learned amp, read from the section by the trained model",
                "On real amps with a known answer it comes out closer than the quick match far more often than "
                "not, from clean to high gain, so it is what plays. It is not scored: A/B it against the record."};
    // Both learned cases have returned by now. What remains is the quick match, and the report's
    // notes, compared by their beginnings, tell why it plays.
    const auto any_note = [&](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(r.limits.begin(), r.limits.end(),
                           [&](const std::string& note) { return starts_with_any(note, prefixes); });
    };
    if (any_note({"A saturated tone"}))
        return {"Quick match",
                "A saturated tone (crunch or more): here the fitted gain stages measure as close as the learned amp "
                "or closer, so the quick match plays, with its gain set from the learned reading. " + quick};
    if (any_note({"Learning the amp did not", "The learned amp did not"}))
        return {"Quick match", "The learned amp did not come out closer on this section, so the quick match plays. " + quick};
    if (any_note({"Too little of the"}))
        return {"Quick match", fmt::format("Too little of the {} in the section to learn the amp from.", instrument)};
    if (r.learn == "off")
        return {"Quick match", "A fitted amp and cabinet. Learning the amp was switched off for this capture."};
    return {"Quick match", "A fitted amp and cabinet. The amp was not learned from this section."};
}

float advice_height(std::string_view text, float width) {
    // NaN needs its own test: std::max returns its first argument when the comparison is false, so
    // NaN would pass through the lower bound.
    if (std::isnan(width)) width = 10.0f;
    return qtext::wrapped_height(text, 10.5f, std::max(width, 10.0f), 14.91f);
}

Rect card(ImDrawList* painter, Rect rect, std::string_view title) { return quorrel::section(painter, rect, title); }

void bar(ImDrawList* painter, Rect rect, quorrel::Rgb colour, float fraction) {
    quorrel::progress(painter, rect, colour, fraction);
}

float wheel_points() { return ImGui::GetIO().MouseWheel * kWheelPoints; }

void scroll(Rect area, float& offset, float content_height) {
    // The wheel counts only while the window is hovered and the pointer is in the part of the area
    // inside the current clip. Turning it up gives a positive value and lowers the offset, 20
    // points a line.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseHoveringRect(ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), true))
        offset -= wheel_points();
    // Has to come before the clamp, which would pass NaN on and leave the list without a position.
    if (std::isnan(offset)) offset = 0.0f;
    // Runs on every call, wheel or not, so the offset comes back into range when the content
    // shrinks or the area grows. Content of 250 in an area 200 high allows 0 to 50; content that
    // fits allows only 0.
    offset = std::clamp(offset, 0.0f, std::max(content_height - (area.y1 - area.y0), 0.0f));
}

}  // namespace panels::toskel
