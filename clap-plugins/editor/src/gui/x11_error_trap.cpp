#include "gui/x11_error_trap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace gui {
namespace {

thread_local Display* t_trapped = nullptr;
thread_local int t_errors = 0;
std::mutex g_mutex;
int g_open_traps = 0;  // guarded by g_mutex
std::atomic<XErrorHandler> g_previous{nullptr};

int on_x_error(Display* dpy, XErrorEvent* e) {
    if (dpy == t_trapped) {
        ++t_errors;
        return 0;
    }
    const XErrorHandler previous = g_previous.load();
    return previous ? previous(dpy, e) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* dpy) : dpy_(dpy), outer_(t_trapped) {
    t_trapped = dpy;
    t_errors = 0;
    const std::lock_guard lock(g_mutex);
    if (g_open_traps++ == 0) {
        const XErrorHandler previous = XSetErrorHandler(on_x_error);
        if (previous != on_x_error) g_previous = previous;
    }
}

// Waits for the server only when a request of the scope may still answer with an error: a scope that made no
// request, or whose last request was answered (a round trip answers every request before it), costs nothing.
X11ErrorTrap::~X11ErrorTrap() {
    if (LastKnownRequestProcessed(dpy_) + 1 < NextRequest(dpy_)) XSync(dpy_, False);
    t_trapped = outer_;
    const std::lock_guard lock(g_mutex);
    if (--g_open_traps == 0) {
        const XErrorHandler current = XSetErrorHandler(g_previous.load());
        if (current != on_x_error) XSetErrorHandler(current);
    }
}

int X11ErrorTrap::sync() {
    XSync(dpy_, False);
    return t_errors;
}

}  // namespace gui
