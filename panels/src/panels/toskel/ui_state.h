// What the amp panel keeps between frames (its UI state record, lent to it by the editor each frame), the rows of
// its rig browser, the regions a host may paint itself, and the small decisions over them that need no
// drawing: the rig list reply read into rows, chip texts, the effective instrument, the confidence word and the
// facts line. Depends on the view record and nlohmann's JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "panels/toskel/view.h"

namespace panels::toskel {

// One row of the rig browser.
struct RigRow {
    std::optional<double> score;
    std::string name;
    std::string instrument;
    std::string detail;  // the row's second line
    bool user = false;   // a saved user rig, not a starting rig
};

// Progress of a job of the host application; only a part painter fills these.
struct JobStatus {
    std::string stage;
    float progress = 0.0f;
    float score = 0.0f;  // 0 or less: no score yet
};

// A capture candidate of the host application; only a part painter fills and draws these.
struct Cand {
    std::string name;
    float score = 0.0f;
};

// The regions a part painter may draw in place of the panel's own content.
enum class Part : std::uint8_t { Backdrop, Source, LoadCard, Candidates };

struct ToskelUi {
    std::string model_id;   // the plug-in model drawn last frame
    std::string save_name;  // the "Save as" field
    Derived derived;
    std::string nam_instrument;  // instrument word remembered when the NAM file dialog opens
    std::optional<std::vector<RigRow>> rigs;  // absent: not loaded yet
    bool rigs_requested = false;
    bool painter_active = false;         // the part painter drew the backdrop this frame
    std::uint8_t instrument_choice = 0;  // 0 guitar, 1 bass, 2 follow the rig
    std::uint8_t tab_choice = 0;         // right column: 0 candidates, 1 rigs, 2 automatic
    float rigs_scroll = 0.0f;
    std::optional<JobStatus> capture_job, second_job, third_job;
    std::optional<std::vector<Cand>> candidates;
    std::optional<std::string> demo;  // marker for demo_outcome
    // Values only a part painter uses; cleared when the model changes.
    float painter_value = 0.0f;
    std::optional<std::string> painter_text, painter_note;
};

// Draws a part itself and answers true, or answers false to let the panel draw its own content. The plug-in's
// painter always answers false.
template <class H>
using PartPainter = std::function<bool(H& host, Part part, const Rect& rect, ToskelUi& state)>;

// [any thread] The rows of a rig list reply: user rigs, then starting rigs; a missing or non-array list counts
// as empty and an element that is not an object still gives a row.
std::vector<RigRow> rig_rows(const nlohmann::json& reply);

// [any thread] "bass" when the choice is bass, or follows the rig and the rig is a bass rig; else "guitar".
std::string_view effective_instrument(const ToskelUi& state) noexcept;
// [any thread] The rig's own instrument word.
std::string_view rig_instrument(const Derived& d) noexcept;

// [any thread] A starting rig's chip text: its name without every trailing " guitar", then every trailing
// " bass".
std::string chip_text(std::string_view name);

// [any thread] "high" from 0.7, "fair" from 0.45, else "low".
std::string_view confidence_word(double confidence) noexcept;

// [any thread] The report's facts joined by "  ·  ": seconds used, how the instrument was isolated, what it was
// fitted with.
std::string facts_line(const ::toskel::rig::Report& r);

// [any thread] A limit note as shown: every " (di)" removed.
std::string limit_text(std::string_view note);

// [any thread] The maker's web site (the address the editor's footer link opens too).
std::string_view maker_url() noexcept;

// [any thread] The compact layout's name for a job's stage word.
std::string_view stage_text(std::string_view stage) noexcept;

}  // namespace panels::toskel
