#include "gui/x11_error_trap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace gui {

// The process-wide handler and the traps open on each thread, innermost first.
struct X11ErrorTrap::Handler {
    static inline thread_local X11ErrorTrap* innermost = nullptr;
    static inline std::mutex mutex;
    static inline int open_traps = 0;  // guarded by mutex
    static inline std::atomic<XErrorHandler> previous{nullptr};

    // An error of a connection trapped on this thread counts in every open trap of that connection (a nested
    // trap's errors happened inside the outer one too); any other goes to the handler that was there before.
    static int on_error(Display* dpy, XErrorEvent* e) {
        bool trapped = false;
        for (X11ErrorTrap* t = innermost; t; t = t->outer_) {
            if (t->dpy_ != dpy) continue;
            ++t->errors_;
            trapped = true;
        }
        if (trapped) return 0;
        const XErrorHandler before = previous.load();
        return before ? before(dpy, e) : 0;
    }
};

X11ErrorTrap::X11ErrorTrap(Display* dpy) : dpy_(dpy), outer_(Handler::innermost) {
    Handler::innermost = this;
    const std::lock_guard lock(Handler::mutex);
    if (Handler::open_traps++ == 0) {
        const XErrorHandler before = XSetErrorHandler(Handler::on_error);
        if (before != Handler::on_error) Handler::previous = before;
    }
}

// Waits for the server only when a request of the scope may still answer with an error: a scope that made no
// request, or whose last request was answered (a round trip answers every request before it), costs nothing.
X11ErrorTrap::~X11ErrorTrap() {
    if (LastKnownRequestProcessed(dpy_) + 1 < NextRequest(dpy_)) XSync(dpy_, False);
    Handler::innermost = outer_;
    const std::lock_guard lock(Handler::mutex);
    if (--Handler::open_traps == 0) {
        const XErrorHandler current = XSetErrorHandler(Handler::previous.load());
        if (current != Handler::on_error) XSetErrorHandler(current);
    }
}

int X11ErrorTrap::sync() {
    XSync(dpy_, False);
    return errors_;
}

}  // namespace gui
