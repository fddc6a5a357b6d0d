// The editor of one plug-in instance: a GUI toolkit context styled by the theme, the plug-in's panel, the
// OpenGL state that draws into the native view (or an offscreen framebuffer), and the panel host's state.
// The native view attaches it, calls frame() 60 times a second, feeds it input and drops, and detaches it.
// Everything runs on the host's main thread. Depends on the plug-in instance, the panel host and the panel
// kit; the toolkit's and OpenGL's headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gui/damage.h"
#include "gui/gl_surface.h"
#include "gui/gl_textures.h"
#include "gui/host_state.h"
#include "gui/input.h"
#include "gui/panel_watch.h"
#include "gui/plug_host.h"
#include "panels/host/file_dialog.h"
#include "panels/host/link.h"
#include "panels/theme/theme.h"
#include "plugin.h"

struct ImGuiContext;
struct ImDrawData;

namespace gui {

enum class PanelKind { toskel, gravlok, pruv, dravi };

struct PanelColours {
    panels::theme::Rgb fill, line, text, highlight;
};

// [any thread] The panel of a plug-in id's record; a plug-in without one gets the vocoder's.
PanelKind panel_of(std::string_view plugin_id) noexcept;
// [any thread] The four colours of a panel: clear and footer fill, footer rule, footer text, link highlight.
PanelColours colours_of(PanelKind panel) noexcept;

// [any thread] A side in points at a scale, in pixels: rounded half away from zero, at least 1.
std::uint32_t pixels_of(float points, float scale) noexcept;

inline constexpr float kFooterHeight = 22.0f;
// Frames that only follow the sound (meters, lamps, a playhead: no input, no reply, no resize) draw at most this
// often; what the user does draws at the next frame.
inline constexpr double kMovingFramesPerSecond = 30.0;
inline constexpr panels::theme::Rgb kStatusError{224, 106, 94};
// An editor whose last toolkit passes showed nothing new, with no pointer button, key or widget held, skips the
// toolkit pass at ticks where nothing it reads has changed (input, answers, damage, size, parameters, state,
// the status line, what its panel watches) and nothing is due (an auditioned note's end, a status line's or a
// drop's, a time a panel asked for through panels::kit::wake_by). Passes that showed nothing new before it skips:
inline constexpr int kSettlingPasses = 2;
// and the longest it skips for: panels poll slow sources on their own clock (a kit folder on disk, downloads).
inline constexpr double kIdlePassSeconds = 1.0;

// What draws inside the panel's area, given the frame's host and the area.
using PanelBody = std::function<void(PlugHost& host, const panels::host::Rect& area)>;

class Editor {
public:
    // [main thread] A toolkit context with the theme applied, the instance's panel, no OpenGL state yet.
    explicit Editor(plugin::Instance& inst);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // [main thread] Takes the surface (context current or not) and its pixel size; errors start "device: "
    // when the context cannot draw the toolkit. A failed attach keeps an older attachment.
    core::Status attach(std::unique_ptr<GlSurface> surface, std::uint32_t width, std::uint32_t height);
    // [main thread] One frame of a view of width x height points at scale pixels per point. Does nothing
    // without an attachment.
    void frame(float width, float height, float scale) { frame_at(width, height, scale, host_.seconds()); }
    // [main thread] The same frame at `now`, seconds on the editor's clock (a test steps a clock of its own).
    void frame_at(float width, float height, float scale, double now);
    // [main thread] Ends open gestures, pushes a pending state edit, stops auditioned notes, drops the OpenGL
    // state.
    void detach();

    // [main thread] Drops the OpenGL state without ending the editor's business (its view is going, a new one
    // may attach it again).
    void release_surface() { drop_gl(); }

    // [main thread] The native view's deliveries.
    void dialog_answer(const std::string& key, const std::optional<std::string>& path) { host_.dialog_answer(key, path); }
    // [main thread] The file dialog a panel asked for: polls the running one and hands its answer to the panel,
    // else starts the waiting one. When no dialog program can be started, the panel's answer is that error and
    // the status line says what to install (and where a file can be dropped instead). One dialog at a time: a
    // request made while one is open waits for it to close.
    void run_dialog();
    bool dialog_open() const { return dialog_.has_value(); }
    void drop_files(std::vector<std::string> paths) { host_.drop_files(std::move(paths)); }
    std::vector<InputEvent>& events() { return events_; }
    std::vector<std::string>& hovered() { return hovered_; }

    bool attached() const { return surface_ != nullptr; }
    bool wants_keyboard() const { return wants_keyboard_; }
    Cursor cursor() const { return cursor_; }
    PanelKind panel() const { return panel_; }
    HostState& host_state() { return host_; }
    plugin::Instance& instance() { return inst_; }
    ImGuiContext* context() { return ctx_; }
    // Frames run since the editor was made, of those the ones that ran the toolkit pass, and of those the ones
    // drawn: an idle editor skips the pass; a frame whose drawing would repeat what is on the surface already is
    // not drawn again, on any surface; one where only what plays moved (meters, lamps, a playhead) waits for
    // its turn, kMovingFramesPerSecond at most.
    std::uint64_t frames() const { return frames_; }
    std::uint64_t passes() const { return passes_; }
    std::uint64_t drawn() const { return drawn_; }
    // [main thread] The next frame draws even when nothing changed (the view's pixels were lost or damaged).
    void redraw() { redraw_ = true; }
    // The share of the view's area the last drawn frame drew (1 when it drew the whole view).
    float drawn_share() const { return drawn_share_; }
    // The surface's pixel size as last configured.
    std::uint32_t pixel_width() const { return pixel_w_; }
    std::uint32_t pixel_height() const { return pixel_h_; }

    // [main thread] Replaces what draws in the panel's area (a panel still to come draws its fill only), with
    // what it reads off the main thread (none: it reads nothing there).
    void set_panel_body(PanelBody body, PanelWatch watch = {}) {
        body_ = std::move(body);
        watch_ = std::move(watch);
        settled_ = 0;
    }

private:
    void feed_input(float width, float height, float scale, double now);
    void ui_pass(PlugHost& host, float width, float height, double now);
    void drop_gl();
    void draw_parts(ImDrawData& data, const std::vector<panels::host::Rect>& parts, float scale);
    // The hash of everything a toolkit pass reads that can change between ticks without input.
    std::uint64_t watched();
    // Whether this tick may skip the toolkit pass.
    bool idle(float width, float height, float scale, double now);
    // After a pass: whether it left anything in motion, and when the next pass is due at the latest.
    void settle(bool quiet, double now);

    plugin::Instance& inst_;
    ImGuiContext* ctx_ = nullptr;
    PanelKind panel_;
    PanelBody body_;
    PanelWatch watch_;
    std::unique_ptr<GlSurface> surface_;
    GlTextures textures_;  // the pictures' textures in the surface's context
    std::uint32_t pixel_w_ = 1, pixel_h_ = 1;
    std::vector<InputEvent> events_;
    std::vector<std::string> hovered_;
    bool wants_keyboard_ = false;
    Cursor cursor_ = Cursor::arrow;
    double last_time_ = 0.0;
    double next_moving_ = 0.0;  // when a frame in which only what plays moved may draw next
    float font_scale_ = 1.0f;  // the scale the fonts were last rasterised at
    std::uint64_t frames_ = 0;
    std::uint64_t passes_ = 0;
    std::uint64_t drawn_ = 0;
    bool redraw_ = true;
    // The idle state: passes in a row that showed nothing new, the watched hash before the last pass, the
    // view it ran for, and when a pass is due whatever happens.
    int settled_ = 0;
    std::uint64_t watched_ = 0;
    float last_width_ = 0.0f, last_height_ = 0.0f, last_scale_ = 0.0f;
    double wake_at_ = 0.0;
    std::vector<std::string> last_hovered_;
    std::optional<panels::host::FileDialog> dialog_;  // the running dialog, with the key its answer goes to
    std::string dialog_key_;
    float drawn_share_ = 1.0f;
    Damage damage_;  // what a frame changes in the picture last drawn
    HostState host_;  // last: its workers are joined before anything else of the editor goes
};

}  // namespace gui
