// The view's X error trap on a private Xvfb, beside a host that has its own error handler: the trap counts the
// errors of its own connection on its own thread and nothing else; every other error reaches the host's handler,
// also while a trap is open and from another thread; nested traps keep the outer one's count; and the host's
// handler is in place when the last trap closes, or the one the host set meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gui/x11_error_trap.h"
#include "support/xvfb.h"

// Xlib last: its macros (Status, None, Bool) would clash with the project's names.
#include <X11/Xlib.h>

namespace {

std::atomic<int> g_host_errors{0};
int host_handler(Display*, XErrorEvent*) {
    ++g_host_errors;
    return 0;
}
int later_host_handler(Display*, XErrorEvent*) { return 0; }

// One BadWindow error on `dpy`, answered before this returns.
void provoke(Display* dpy) {
    XUnmapWindow(dpy, 1);
    XSync(dpy, False);
}

struct Connection {
    Display* dpy = XOpenDisplay(nullptr);
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

TEST(X11ErrorTrap, CountsOnlyItsOwnConnectionsErrorsAndLeavesTheRestToTheHost) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    Connection view, host, other_view;
    ASSERT_TRUE(view.dpy && host.dpy && other_view.dpy);
    const XErrorHandler before = XSetErrorHandler(host_handler);

    {
        gui::X11ErrorTrap trap(view.dpy);
        provoke(view.dpy);
        EXPECT_EQ(trap.sync(), 1);
        provoke(host.dpy);
        EXPECT_EQ(g_host_errors.load(), 1);
        // The host's errors on another thread while the trap is open.
        std::thread([&] { provoke(host.dpy); }).join();
        EXPECT_EQ(g_host_errors.load(), 2);
        // The view's connection used on another thread is not trapped there.
        std::thread([&] { provoke(view.dpy); }).join();
        EXPECT_EQ(g_host_errors.load(), 3);
        EXPECT_EQ(trap.sync(), 1);
    }
    EXPECT_EQ(XSetErrorHandler(host_handler), host_handler) << "the host's handler was not put back";

    // Traps on two threads: the first to close leaves the other one's trap working.
    {
        auto first = std::make_unique<gui::X11ErrorTrap>(view.dpy);
        int counted = -1;
        std::atomic<int> step{0};
        std::thread second([&] {
            gui::X11ErrorTrap trap(other_view.dpy);
            step = 1;
            while (step.load() != 2) std::this_thread::yield();
            provoke(other_view.dpy);
            counted = trap.sync();
        });
        while (step.load() != 1) std::this_thread::yield();
        first.reset();
        step = 2;
        second.join();
        EXPECT_EQ(counted, 1);
        EXPECT_EQ(g_host_errors.load(), 3);
    }
    EXPECT_EQ(XSetErrorHandler(host_handler), host_handler);

    // A handler the host sets while a trap is open stays.
    {
        gui::X11ErrorTrap trap(view.dpy);
        XSetErrorHandler(later_host_handler);
    }
    EXPECT_EQ(XSetErrorHandler(before), later_host_handler) << "the host's new handler was replaced";
}

// A trap opened inside another on the same thread (the view's set-up opens one around the calls that open
// their own): the inner one counts from its start; the outer one keeps what it had counted and counts the inner
// one's errors too, also while the inner one traps another connection.
TEST(X11ErrorTrap, ANestedTrapKeepsTheOuterCount) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    Connection view, other_view;
    ASSERT_TRUE(view.dpy && other_view.dpy);
    const XErrorHandler before = XSetErrorHandler(host_handler);
    const int host_errors = g_host_errors.load();
    {
        gui::X11ErrorTrap outer(view.dpy);
        provoke(view.dpy);
        {
            gui::X11ErrorTrap inner(view.dpy);
            EXPECT_EQ(inner.sync(), 0);
            provoke(view.dpy);
            EXPECT_EQ(inner.sync(), 1);
        }
        EXPECT_EQ(outer.sync(), 2);
        {
            gui::X11ErrorTrap inner(other_view.dpy);
            provoke(view.dpy);
            provoke(other_view.dpy);
            EXPECT_EQ(inner.sync(), 1);
        }
        EXPECT_EQ(outer.sync(), 3);
    }
    EXPECT_EQ(g_host_errors.load(), host_errors) << "a trapped error reached the host";
    EXPECT_EQ(XSetErrorHandler(before), host_handler);
}

}  // namespace
