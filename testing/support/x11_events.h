// Pointer and key events sent to a window as the X server would deliver them, and a window's first child, for
// the test host's scripted input and the editor's display tests. Include after the project's own headers
// (Xlib's macros).
#pragma once

#include <X11/Xlib.h>

namespace testing_support {

inline void send_button(Display* dpy, Window to, bool press, unsigned int button, int x, int y) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = dpy;
    e.xbutton.window = to;
    e.xbutton.root = DefaultRootWindow(dpy);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    if (!press) e.xbutton.state = button == Button1 ? Button1Mask : 0;
    XSendEvent(dpy, to, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
}

inline void send_motion(Display* dpy, Window to, int x, int y, unsigned int state = 0) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.display = dpy;
    e.xmotion.window = to;
    e.xmotion.root = DefaultRootWindow(dpy);
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.state = state;
    e.xmotion.same_screen = True;
    XSendEvent(dpy, to, True, PointerMotionMask, &e);
}

// A press and a release of the key.
inline void send_key(Display* dpy, Window to, KeySym sym) {
    for (int type : {KeyPress, KeyRelease}) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = dpy;
        e.xkey.window = to;
        e.xkey.root = DefaultRootWindow(dpy);
        e.xkey.keycode = XKeysymToKeycode(dpy, sym);
        e.xkey.same_screen = True;
        XSendEvent(dpy, to, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
}

// The window's first child (the embedded editor's window), or 0 when it has none.
inline Window first_child(Display* dpy, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(dpy, window, &root, &parent, &children, &n);
    const Window c = n ? children[0] : 0;
    if (children) XFree(children);
    return c;
}

}  // namespace testing_support
