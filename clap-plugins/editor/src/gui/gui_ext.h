// The "clap.gui" extension on X11 with the host's timer and file-descriptor support: the editor-window object
// each instance holds between create and destroy, and the extension records. Depends on the editor, its view,
// the file dialog and the size table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "clap_abi.h"
#include "panels/host/file_dialog.h"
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
    const clap_host_timer_support_t* timer = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    std::optional<clap_id> timer_id;
    std::optional<int> fd;
    std::optional<panels::host::FileDialog> dialog;  // the running dialog, with the key its answer goes to
    std::string dialog_key;

    // [main thread] Drops the view: the timer and fd are handed back to the host, the window destroyed.
    void drop_view();
};

// [main thread] The instance's Gui, or null.
Gui* gui_of(const clap_plugin_t* plugin);

// The extension records.
const clap_plugin_gui_t& gui_extension();
const clap_plugin_timer_support_t& timer_extension();
const clap_plugin_posix_fd_support_t& fd_extension();

}  // namespace gui
