/*
 * Answers the host's window calls and turns them into an X11 view, a timer and drawn frames. The
 * host calls create, which puts a Gui in the instance's editor slot, then set_parent, which opens
 * the view and registers the timer; each tick then pumps X events, draws and runs the file dialog.
 * Sizes are kept in points and become pixels at the host's and the view's edge: scale is what the
 * host asked for, draw_scale what the view is drawn at.
 */
#include "gui/gui_ext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/install.h"

namespace gui {
namespace {

plugin::Instance& inst_of(const clap_plugin_t* p) { return *plugin::Instance::from(p); }
std::string_view id_of(const clap_plugin_t* p) { return inst_of(p).row().id_word; }

// Rounds half away from zero: 101 points at 1.5 is 151.5, so 152 pixels. The floor of 1 matters
// because X11 refuses a window side of 0.
std::uint32_t to_pixels(std::uint32_t points, double scale) {
    return std::uint32_t(std::max(1.0, std::round(double(points) * scale)));
}
// Can give 0 (1 pixel at scale 3), so the callers here pass the result through clamp_size.
std::uint32_t to_points(std::uint32_t pixels, double scale) {
    return std::uint32_t(std::max(0.0, std::round(double(pixels) / scale)));
}

bool is_api_supported(const clap_plugin_t*, const char* api, bool is_floating) {
    return api && !is_floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

bool get_preferred_api(const clap_plugin_t*, const char** api, bool* is_floating) {
    if (!api || !is_floating) return false;
    *api = CLAP_WINDOW_API_X11;
    *is_floating = false;
    return true;
}

bool create(const clap_plugin_t* p, const char* api, bool is_floating) {
    if (!is_api_supported(p, api, is_floating)) return false;
    plugin::Instance& inst = inst_of(p);
    // A repeated create keeps the editor that is already there.
    if (!inst.editor()) inst.editor() = std::make_unique<Gui>(inst, opening_size(inst.row().id_word));
    return true;
}

void destroy(const clap_plugin_t* p) { inst_of(p).editor().reset(); }

bool set_scale(const clap_plugin_t* p, double scale) {
    Gui* g = gui_of(p);
    if (!g || !std::isfinite(scale) || scale <= 0.0) return false;
    g->scale = scale;
    // Both scales start out equal; follow_scale lowers draw_scale if the host will not resize.
    // Without a view there is nothing to resize, and set_parent opens at the new scale.
    g->draw_scale = scale;
    if (g->view) g->follow_scale();
    return true;
}

bool get_size(const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height) {
    Gui* g = gui_of(p);
    if (!g || !width || !height) return false;
    *width = to_pixels(g->size.width, g->draw_scale);
    *height = to_pixels(g->size.height, g->draw_scale);
    return true;
}

bool can_resize(const clap_plugin_t*) { return true; }

bool get_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
    if (!hints) return false;
    *hints = {true, true, false, 0, 0};
    return true;
}

bool adjust_size(const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height) {
    if (!width || !height) return false;
    const Gui* g = gui_of(p);
    const double scale = g ? g->scale : 1.0;
    // Only answers, changing nothing. Going through whole points can shift a side by a pixel: at
    // 1.5, 1000 pixels become 667 points and come back as 1001. Within the size limits, set_size
    // then turns 1001 into the same 667 points.
    const Size s = clamp_size(id_of(p), {to_points(*width, scale), to_points(*height, scale)});
    *width = to_pixels(s.width, scale);
    *height = to_pixels(s.height, scale);
    return true;
}

bool set_size(const clap_plugin_t* p, std::uint32_t width, std::uint32_t height) {
    Gui* g = gui_of(p);
    if (!g) return false;
    g->size = clamp_size(id_of(p), {to_points(width, g->scale), to_points(height, g->scale)});
    // The host has now chosen a size, so a draw_scale lowered after an earlier refusal no longer
    // applies.
    g->draw_scale = g->scale;
    remember_size(id_of(p), g->size);
    if (g->view) g->view->set_size(to_pixels(g->size.width, g->scale), to_pixels(g->size.height, g->scale));
    return true;
}

void fail(const std::string& text) { std::fprintf(stderr, "korvane: plugin window: %s\n", text.c_str()); }

bool set_parent(const clap_plugin_t* p, const clap_window_t* window) {
    Gui* g = gui_of(p);
    if (!g || !window || !window->x11 || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0)
        return false;
    // A repeated set_parent starts afresh: the old view is gone even if a later step fails.
    g->drop_view();
    if (!g->timer || !g->timer->register_timer || !g->timer->unregister_timer) {
        fail("the host offers no clap.timer-support, which the editor needs for its frames");
        return false;
    }
    auto made = View::make(window->x11, *g->editor, to_pixels(g->size.width, g->draw_scale),
                           to_pixels(g->size.height, g->draw_scale));
    if (!made) {
        fail(made.error());
        return false;
    }
    clap_id id = CLAP_INVALID_ID;
    if (!g->timer->register_timer(g->inst.host(), kTimerPeriodMs, &id)) {
        // The new view is still a local and dies on this return, so the editor first lets go of
        // its OpenGL state.
        g->editor->release_surface();
        fail("the host refused a timer for the editor's frames");
        return false;
    }
    g->view = std::move(*made);
    g->timer_id = id;
    // Optional: without it, X events wait for the next tick. fd is set only on success, so
    // drop_view hands back just what was registered.
    if (g->fds && g->fds->register_fd && g->fds->register_fd(g->inst.host(), g->view->fd(), CLAP_POSIX_FD_READ))
        g->fd = g->view->fd();
    return true;
}

bool set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }
void suggest_title(const clap_plugin_t*, const char*) {}

bool show(const clap_plugin_t* p) {
    Gui* g = gui_of(p);
    if (!g || !g->view) return false;
    g->view->show(true);
    return true;
}

bool hide(const clap_plugin_t* p) {
    Gui* g = gui_of(p);
    if (!g || !g->view) return false;
    g->view->show(false);
    return true;
}

void on_timer(const clap_plugin_t* p, clap_id id) {
    Gui* g = gui_of(p);
    if (g && g->timer_id && *g->timer_id == id) g->tick();
}

void on_fd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
    Gui* g = gui_of(p);
    if (g && g->view && g->fd && *g->fd == fd) g->view->pump();
}

// Filled by position, so the order must match the fields of clap_plugin_gui_t.
const clap_plugin_gui_t kGui = {is_api_supported, get_preferred_api, create, destroy, set_scale, get_size,
                                can_resize, get_resize_hints, adjust_size, set_size, set_parent, set_transient,
                                suggest_title, show, hide};
const clap_plugin_timer_support_t kTimer = {on_timer};
const clap_plugin_posix_fd_support_t kFd = {on_fd};

const void* extension(const plugin::Instance&, std::string_view id) {
    if (id == CLAP_EXT_GUI) return &kGui;
    if (id == CLAP_EXT_TIMER_SUPPORT) return &kTimer;
    if (id == CLAP_EXT_POSIX_FD_SUPPORT) return &kFd;
    return nullptr;
}

const plugin::EditorHooks kHooks = {extension, wait_for_all_workers};

}  // namespace

Gui::Gui(plugin::Instance& instance, Size opening) : inst(instance), editor(std::make_unique<Editor>(instance)), size(opening) {
    // The host's timer and fd support are asked for here, when the editor is made.
    const clap_host_t* host = inst.host();
    if (host && host->get_extension) {
        timer = static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
        fds = static_cast<const clap_host_posix_fd_support_t*>(host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
        host_gui = static_cast<const clap_host_gui_t*>(host->get_extension(host, CLAP_EXT_GUI));
    }
}

Gui::~Gui() {
    drop_view();
    editor->detach();
    editor.reset();
}

void Gui::drop_view() {
    if (timer_id && timer && timer->unregister_timer) timer->unregister_timer(inst.host(), *timer_id);
    timer_id.reset();
    // The descriptor comes from the view, so the host must stop watching it before the view is
    // destroyed.
    if (fd && fds && fds->unregister_fd) fds->unregister_fd(inst.host(), *fd);
    fd.reset();
    view.reset();
}

void Gui::follow_scale() {
    if (!view) return;
    const std::uint32_t w = to_pixels(size.width, scale), h = to_pixels(size.height, scale);
    if (w == view->width() && h == view->height()) return;
    if (host_gui && host_gui->request_resize && host_gui->request_resize(inst.host(), w, h)) {
        // A host may call set_size from inside request_resize: the size as it is now is the one to show.
        view->set_size(to_pixels(size.width, draw_scale), to_pixels(size.height, draw_scale));
        return;
    }
    // The host refused, so the panel is fitted to the pixels there are. For a view of 800 x 600
    // pixels at scale 2, that is 400 x 300 points; if clamp_size raised this to 640 x 400,
    // draw_scale would be the least of 2, 1.25 and 1.5, and 1.25 fits both sides.
    const std::uint32_t gw = view->width(), gh = view->height();
    size = clamp_size(inst.row().id_word, {to_points(gw, scale), to_points(gh, scale)});
    draw_scale = std::min({scale, double(gw) / double(size.width), double(gh) / double(size.height)});
}

void Gui::tick() {
    if (!view) return;
    view->pump();
    if (size.width >= 1 && size.height >= 1 && view->viewable()) {
        editor->frame(float(size.width), float(size.height), float(draw_scale));
        view->follow_editor();
    }
    // Outside the check above, so a dialog's answer is collected even while the view cannot be
    // seen.
    editor->run_dialog();
}

// The cast relies on the slot holding a Gui, which is what create puts there; an empty slot gives
// null.
Gui* gui_of(const clap_plugin_t* p) { return static_cast<Gui*>(inst_of(p).editor().get()); }

const clap_plugin_gui_t& gui_extension() { return kGui; }
const clap_plugin_timer_support_t& timer_extension() { return kTimer; }
const clap_plugin_posix_fd_support_t& fd_extension() { return kFd; }

void install() { plugin::install_editor(&kHooks); }

}  // namespace gui
