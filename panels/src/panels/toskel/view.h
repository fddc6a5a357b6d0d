// What the amp panel shows of the present rig: the view record kept between frames (re-read from the plug-in
// state only when that state really changed), the demonstration rewrite of its report, the sentences that say
// what plays, and small layout helpers. Depends on the rig record, the plug-in model, the look and the GUI
// toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/model.h"
#include "panels/toskel/quorrel.h"
#include "toskel/rig/report.h"

namespace panels::toskel {

using Rect = quorrel::Rect;

// Which learned amp the rig plays.
inline constexpr std::uint8_t kLearnedWithVoicing = 0;  // learned from the DI of the same take
inline constexpr std::uint8_t kLearnedSolo = 1;         // read from the section alone by the trained model
inline constexpr std::uint8_t kNoLearned = 2;

// The display facts of one rig, cached by the plug-in model's id, the state-edit count and a hash of the state.
struct Derived {
    std::string key;           // id of the plug-in model it was made from
    std::string name;          // rig name
    std::string voicing_name;  // display name of the rig's voicing
    std::vector<float> cab_db;  // the rig's cabinet curve, 60 bands
    std::string nam_name;       // name of the rig's NAM capture; empty without one
    std::string nam_file;       // file the capture was read from; empty without one
    std::optional<::toskel::rig::Report> report;
    std::optional<std::string> nam_about;  // with a NAM capture: its description and whether a cabinet follows
    std::uint64_t edit_count = 0;
    std::uint64_t state_hash = 0;
    bool valid = false;
    bool has_target = false;  // the rig names a target section (A/B can play it)
    bool cab_used = false;    // with a NAM capture: some cabinet band is away from 0 dB by more than 0.01
    bool is_bass = false;
    std::uint8_t learned_mode = kNoLearned;
};

// [any thread] SipHash-1-3 (keys 0) over the text's bytes and a closing 0xFF byte; no text hashes as empty.
std::uint64_t state_hash(const std::optional<std::string>& state);

// [main thread] Brings the record up to the model: nothing when the id and edit count are those it holds;
// one hash when only the count moved; a parse (falling back to the guitar Crunch starter rig) when the id or
// the state text changed. Answers whether it parsed. Never fails.
bool derive(Derived& d, const commands::model::Plugin& model, std::uint64_t edit_count);

// [main thread] Rewrites a report-carrying rig without a learned amp as a demonstration outcome: "truepair" a
// learned amp fitted from the DI, anything else one read by the trained model (then not scored). A second call
// changes nothing until derive rebuilds the record.
void demo_outcome(Derived& d, std::string_view marker);

// [any thread] The title and body that say what plays: a NAM capture, a starting rig, a learned amp or the quick
// match, chosen by the record's facts and its report's notes. The instrument word is "guitar" or "bass".
std::pair<std::string, std::string> playing(const Derived& d, std::string_view instrument);

// [main thread] Height of an advice text in the 10.5-point face with 14.91-point lines, wrapped at
// max(width, 10).
float advice_height(std::string_view text, float width);

// [main thread, inside a frame] The look's section caption and progress line under the panel's names.
Rect card(ImDrawList* painter, Rect rect, std::string_view title);
void bar(ImDrawList* painter, Rect rect, quorrel::Rgb colour, float fraction);

// [main thread] This frame's vertical wheel movement in points (positive: the content moves down).
float wheel_points();
// [main thread, inside a frame] While the pointer is over the area (clipped to the current clip rectangle),
// subtracts the frame's wheel movement from the offset; then clamps it to [0, max(content - area height, 0)].
void scroll(Rect area, float& offset, float content_height);

}  // namespace panels::toskel
