// The "clap.gui" extension on X11 with the host's timer and file-descriptor support: the editor-window object
// each instance holds between create and destroy, and the extension records. Depends on the editor, its view,
// the file dialog and the size table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "clap_abi.h"
#include "gui/editor.h"
#include "gui/sizes.h"
#include "gui/x11_view.h"
#include "plugin.h"

namespace gui {

inline constexpr std::uint32_t kTimerPeriodMs = 16;  // about 60 frames a second

class Gui final : public plugin::EditorObject {
public:
    Gui(plugin::Instance& inst, Size size);
    ~Gui() override;

    // [main thread] One timer tick: X events, a frame, focus and cursor, the file dialog.
    void tick();

    plugin::Instance& inst;
    std::unique_ptr<Editor> editor;  // its address never changes while the view points at it
    std::unique_ptr<View> view;
    Size size;           // points
    double scale = 1.0;  // pixels per point, from the host's set_scale
    // Pixels per point the editor draws at: the host's scale, or less while a host that refused to grow its
    // window after a scale change keeps the view smaller than the panel's minimum at that scale.
    double draw_scale = 1.0;
    const clap_host_gui_t* host_gui = nullptr;
    const clap_host_timer_support_t* timer = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    std::optional<clap_id> timer_id;
    std::optional<int> fd;

    // [main thread] Drops the view: the timer and fd are handed back to the host, the window destroyed.
    void drop_view();
    // [main thread] After a scale change on an open editor: when the view's pixel size changes, asks the host to
    // resize its window (clap.gui's request_resize) and follows; when the host refuses, the view keeps its size
    // and the panel is laid out in the points that fit it (at least the panel's minimum, drawn smaller).
    void follow_scale();
};

// [main thread] The instance's Gui, or null.
Gui* gui_of(const clap_plugin_t* plugin);

// The extension records.
const clap_plugin_gui_t& gui_extension();
const clap_plugin_timer_support_t& timer_extension();
const clap_plugin_posix_fd_support_t& fd_extension();

}  // namespace gui
