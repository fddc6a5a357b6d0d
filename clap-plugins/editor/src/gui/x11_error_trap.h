// Catching the X errors of one connection (the view's) around a few calls: Xlib's default handler ends the
// process, and errors on the view's own connection are expected (a host window that went away, focus on an
// unmapped window). Depends on Xlib in the .cpp only.
#pragma once

struct _XDisplay;  // Xlib's Display

namespace gui {

// Xlib's error handler is one for the whole process. The trap's handler is installed while at least one trap is
// open, on any thread, and passes every error of another connection or thread to the handler that was there
// before (the host's, or Xlib's default); that handler is put back when the last trap closes, unless the host set
// another meanwhile, which stays. Between traps nothing of ours is installed, so unloading the bundle leaves Xlib
// no pointer into it.
class X11ErrorTrap {
public:
    // [any thread] Counts the errors of `dpy` on this thread from now on, also those a trap nested inside this
    // one counts (a trap opened on the same thread while this one is open).
    explicit X11ErrorTrap(_XDisplay* dpy);
    // Waits for the answers of requests still outstanding (none when the last one was answered), then closes the
    // trap.
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server's answers, so every error of the trapped calls has been counted; the count so far.
    int sync();

private:
    struct Handler;

    _XDisplay* dpy_;
    X11ErrorTrap* outer_;  // the trap this one is nested in on this thread, if any
    int errors_ = 0;
};

}  // namespace gui
