// The part of an editor that its panel host keeps between frames: open gestures, request answers, auditioned
// notes, the waiting file dialog, the status line, dropped files and the cached plug-in model. Plain data,
// without the GUI toolkit, so the panel host can be tested on its own. Depends on the workers and the
// command model.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/model.h"
#include "gui/workers.h"
#include "panels/host/panel_host.h"

namespace gui {

struct PendingDialog {
    std::string key, title, filter;
    std::vector<std::string> extensions;
    std::string drop;  // where a dropped file does the same; empty where nothing takes drops
};

struct StatusLine {
    std::string text;
    bool is_error = false;
    double at = 0.0;  // seconds since the editor was made
};

struct Dropped {
    std::vector<std::string> paths;
    double at = 0.0;
};

struct NoteOff {
    std::uint8_t key = 0;
    double off_at = 0.0;
};

// How long a status line shows, and how long a drop waits for a panel to take it.
inline constexpr double kStatusSeconds = 6.0;
inline constexpr double kDropSeconds = 0.5;

// [any thread] Whether a status line still shows at `now`: from its time for 6 seconds, not at 6.
inline bool status_shows(const std::optional<StatusLine>& s, double now) { return s && now - s->at < kStatusSeconds; }
// [any thread] Whether a drop is gone at `now`: it can still be taken 0.5 seconds after it came.
inline bool drop_expired(const Dropped& d, double now) { return now - d.at > kDropSeconds; }

struct HostState {
    HostState() : started(std::chrono::steady_clock::now()) {}

    std::chrono::steady_clock::time_point started;
    std::vector<std::uint32_t> gestures;  // parameter indexes with an open gesture, in opening order
    std::shared_ptr<Channel> requests;    // made by the first request
    std::vector<NoteOff> note_offs;
    std::optional<PendingDialog> dialog;
    std::optional<StatusLine> status;
    std::optional<Dropped> dropped;
    std::optional<std::pair<std::uint64_t, commands::model::Plugin>> model;  // edit count it was built at
    std::map<std::string, panels::host::Answer, std::less<>> replies;
    // Deliveries from outside the frame (dialog answers, drops), counted so an idle editor notices each one.
    std::uint64_t deliveries = 0;
    Workers workers;  // last: destroyed first, so every worker is joined before the rest goes

    // [main thread] Seconds since the editor was made; 0 if the clock reads earlier.
    double seconds() const;
    // [main thread] A file dialog's answer: the path as a JSON string (invalid UTF-8 replaced), or "cancelled".
    void dialog_answer(const std::string& key, const std::optional<std::string>& path);
    // [main thread] Files dropped on the view; an empty list changes nothing.
    void drop_files(std::vector<std::string> paths);
};

}  // namespace gui
