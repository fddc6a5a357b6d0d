// The editor's native view on X11: a child window of the host's window with its own X connection and an
// OpenGL 3.3 core context (GLX), turning X events into editor input, XDND drags into hovered and dropped
// files, and showing the toolkit's cursor and keyboard focus. The owner drives it from the host's timer.
// Depends on the editor; Xlib and GLX stay in the .cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "core/result.h"
#include "gui/editor.h"

namespace gui {

class View {
public:
    // [main thread] A mapped child window of `parent` of width x height pixels, attached to the editor.
    // Errors start "surface: " (the window) or "device: " (the OpenGL context); nothing is left behind.
    static core::Result<std::unique_ptr<View>> make(unsigned long parent, Editor& editor, std::uint32_t width,
                                                    std::uint32_t height);
    ~View();  // destroys the window and the connection; the editor stays attached to nothing and is not detached
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // [main thread] Reads every X event waiting on the view's connection.
    void pump();
    // [main thread] Maps or unmaps the window.
    void show(bool visible);
    bool visible() const { return visible_; }
    // [main thread] Mapped, and every ancestor mapped too (a host that hides its window hides the view).
    bool viewable();
    // [main thread] The window's size in pixels.
    void set_size(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // [main thread] Takes or gives back the keyboard focus, and shows the cursor, as the editor last asked.
    void follow_editor();
    // The X connection's file descriptor, for the host's fd support.
    int fd() const;
    unsigned long window() const { return window_; }

private:
    struct X;
    explicit View(Editor& editor);
    void handle(void* event);
    void client_message(void* event);
    void selection_notify(void* event);
    void send_status(bool accept);
    void send_finished(bool accepted);
    // Listens to the map state of the window's ancestors (again after one of them was reparented).
    void watch_ancestors();

    Editor& editor_;
    std::unique_ptr<X> x_;
    unsigned long parent_ = 0, window_ = 0;
    std::uint32_t width_ = 1, height_ = 1;  // as last set
    bool visible_ = true;
    // Whether the window is viewable, as last asked; unknown after a map, unmap, reparent or destroy of the
    // window or an ancestor.
    std::optional<bool> viewable_;
    std::vector<unsigned long> ancestors_;
    bool rewatch_ = false;
    bool focused_ = false;
    int cursor_shown_ = -2;  // no cursor yet
    // The drag in progress (XDND).
    unsigned long drag_source_ = 0;
    bool drag_offers_files_ = false;
    bool drop_pending_ = false;
};

}  // namespace gui
