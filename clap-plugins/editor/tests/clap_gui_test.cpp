// The "clap.gui" extension on a private Xvfb, driven through the extension records as a host drives them: the
// window in the host's window, frames from the host's timer, sizes, hide and show, a second parent, input sent
// as X events to a probe panel, XDND drops, and the file dialog's answer reaching the panel.
#include <gtest/gtest.h>

#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor_support.h"
#include "gui/gui_ext.h"
#include "gui/install.h"
#include "support/fixtures.h"
#include "support/pinned_libraries.h"
#include "support/png.h"
#include "support/xvfb.h"

// Xlib last: its macros (Status, None, Bool) would clash with the project's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/x11_events.h"

namespace {

using editor_test::Made;
using testing_support::send_button;
using testing_support::send_key;
using testing_support::send_motion;

// The host's side: its own connection and a top-level window at the root's origin.
struct HostWindow {
    Display* dpy = nullptr;
    Window window = 0;
    HostWindow() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1400, 900, 0, 0, 0);
        XMapWindow(dpy, window);
        XSync(dpy, False);
    }
    ~HostWindow() {
        if (!dpy) return;
        XDestroyWindow(dpy, window);
        XCloseDisplay(dpy);
    }
    Window child() { return testing_support::first_child(dpy, window); }
    // The window's top-left w x h pixels.
    korvane_test::Image image(std::uint32_t w, std::uint32_t h) {
        korvane_test::Image out;
        XImage* img = XGetImage(dpy, window, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!img) return out;
        out.width = w;
        out.height = h;
        out.rgba.resize(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(img, int(x), int(y));
                std::uint8_t* o = &out.rgba[(std::size_t(y) * w + x) * 4];
                o[0] = std::uint8_t(p >> 16), o[1] = std::uint8_t(p >> 8), o[2] = std::uint8_t(p), o[3] = 255;
            }
        XDestroyImage(img);
        return out;
    }
    // The window's pixel as 0xRRGGBB.
    std::uint32_t pixel(int x, int y) {
        XImage* img = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0xFFFFFFFF;
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return std::uint32_t(p & 0xFFFFFF);
    }
};

struct Session {
    korvane_test::Xvfb server;
    HostWindow host;
    Made made;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    const clap_plugin_posix_fd_support_t* fd = nullptr;

    explicit Session(const char* id, bool offer_timer = true) : made(id, offer_timer) {
        gui::install();
        gui = made.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        timer = made.ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
        fd = made.ext<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    }
    bool open() {
        if (!gui->create(made.plugin, CLAP_WINDOW_API_X11, false)) return false;
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = host.window;
        const bool parented = gui->set_parent(made.plugin, &w);
        if (parented) {
            tick();
            testing_support::keep_mapped_libraries_loaded();  // as a host does, once the editor has drawn
        }
        return parented;
    }
    gui::Gui* object() { return gui::gui_of(made.plugin); }
    std::uint64_t frames() { return object()->editor->frames(); }
    // The host's timer firing n times, and its fd callback whenever the connection is readable.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            for (auto [fd_number, flags] : made.host.fd_list) fd->on_fd(made.plugin, fd_number, CLAP_POSIX_FD_READ);
            for (auto [id, period] : std::map(made.host.timers)) timer->on_timer(made.plugin, id);
        }
    }
};

TEST(ClapGui, AnswersTheX11ApiOnlyAndNotFloating) {
    Made made("toskel");
    gui::install();
    const auto* g = made.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_NE(g, nullptr);
    struct Case {
        const char* api;
        bool floating, answer;
    };
    for (const Case& k : std::vector<Case>{{"x11", false, true}, {"x11", true, false}, {"cocoa", false, false},
                                           {"cocoa", true, false}, {"wayland", false, false}}) {
        EXPECT_EQ(g->is_api_supported(made.plugin, k.api, k.floating), k.answer) << k.api << k.floating;
        EXPECT_EQ(g->create(made.plugin, k.api, k.floating), k.answer) << k.api << k.floating;
        EXPECT_EQ(gui::gui_of(made.plugin) != nullptr, k.answer);
        g->destroy(made.plugin);
    }
    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE(g->get_preferred_api(made.plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(g->get_preferred_api(made.plugin, nullptr, &floating));

    // Plug-ins without a panel offer no editor.
    Made eq("eq");
    EXPECT_EQ(eq.ext<clap_plugin_gui_t>(CLAP_EXT_GUI), nullptr);
}

TEST(ClapGui, SizesFollowTheTableInPointsTimesTheScale) {
    gui::install();
    struct Adjust {
        const char* id;
        std::uint32_t w, h, want_w, want_h;
    };
    for (const Adjust& k : std::vector<Adjust>{{"toskel", 1000, 700, 1160, 740},
                                               {"pruv", 1000, 700, 1000, 700},
                                               {"gravlok", 9000, 100, 2400, 760},
                                               {"vocoder", 500, 400, 820, 500}}) {
        Made made(k.id);
        const auto* g = made.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        std::uint32_t w = k.w, h = k.h;
        EXPECT_TRUE(g->adjust_size(made.plugin, &w, &h));  // needs no editor
        EXPECT_EQ(w, k.want_w) << k.id;
        EXPECT_EQ(h, k.want_h) << k.id;
        EXPECT_FALSE(g->adjust_size(made.plugin, nullptr, &h));
    }

    Made first("vocoder");
    const auto* g = first.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(g->get_size(first.plugin, &w, &h));  // no editor yet
    EXPECT_FALSE(g->set_size(first.plugin, 900, 600));
    ASSERT_TRUE(g->create(first.plugin, "x11", false));
    ASSERT_TRUE(g->get_size(first.plugin, &w, &h));
    EXPECT_EQ(w, 1040u);
    EXPECT_EQ(h, 640u);
    EXPECT_TRUE(g->can_resize(first.plugin));
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(g->get_resize_hints(first.plugin, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically && !hints.preserve_aspect_ratio);
    EXPECT_TRUE(g->set_size(first.plugin, 3000, 100));
    ASSERT_TRUE(g->get_size(first.plugin, &w, &h));
    EXPECT_EQ(w, 2400u);
    EXPECT_EQ(h, 500u);
    // Physical pixels at scale 2: the same points, twice the pixels.
    EXPECT_TRUE(g->set_scale(first.plugin, 2.0));
    ASSERT_TRUE(g->get_size(first.plugin, &w, &h));
    EXPECT_EQ(w, 4800u);
    EXPECT_EQ(h, 1000u);
    w = 1000, h = 700;
    EXPECT_TRUE(g->adjust_size(first.plugin, &w, &h));
    EXPECT_EQ(w, 1640u);  // 500 x 350 points clamp to 820 x 500
    EXPECT_EQ(h, 1000u);
    EXPECT_FALSE(g->set_scale(first.plugin, 0.0));

    // A later editor of any vocoder instance opens at the last size set.
    Made second("vocoder");
    ASSERT_TRUE(g->create(second.plugin, "x11", false));
    ASSERT_TRUE(g->get_size(second.plugin, &w, &h));
    EXPECT_EQ(w, 2400u);
    EXPECT_EQ(h, 500u);
}

TEST(ClapGui, OpensInTheHostWindowTicksFromTheTimerAndDrawsFillAndFooter) {
    Session s("toskel");
    ASSERT_TRUE(s.server.ok()) << "Xvfb did not start";
    ASSERT_TRUE(s.open());
    ASSERT_EQ(s.made.host.timers.size(), 1u);
    EXPECT_EQ(s.made.host.timers.begin()->second, gui::kTimerPeriodMs);  // about 60 a second
    EXPECT_EQ(s.made.host.fd_list.size(), 1u);
    const Window child = s.host.child();
    ASSERT_NE(child, 0u);
    XWindowAttributes attr{};
    XGetWindowAttributes(s.host.dpy, child, &attr);
    EXPECT_EQ(attr.width, 1280);
    EXPECT_EQ(attr.height, 800);

    s.tick(3);
    EXPECT_EQ(s.frames(), 4u);
    XSync(s.host.dpy, False);
    const gui::PanelColours c = gui::colours_of(gui::PanelKind::toskel);
    auto hex = [](panels::theme::Rgb x) { return std::uint32_t(x.r) << 16 | std::uint32_t(x.g) << 8 | x.b; };
    EXPECT_EQ(s.host.pixel(8, 400), hex(c.fill));  // the panel's left margin
    EXPECT_EQ(s.host.pixel(640, 778), hex(c.line));
    int lit = 0;  // the link's text, right-aligned in the footer
    for (int x = 1080; x < 1264; ++x)
        for (int y = 782; y < 796; ++y) lit += s.host.pixel(x, y) != hex(c.fill);
    EXPECT_GT(lit, 50);

    // hide stops frames; show resumes them.
    EXPECT_TRUE(s.gui->hide(s.made.plugin));
    s.tick(3);
    EXPECT_EQ(s.frames(), 4u);
    EXPECT_TRUE(s.gui->show(s.made.plugin));
    s.tick(2);
    EXPECT_EQ(s.frames(), 6u);

    // A host that hides its own window hides the editor with it.
    XUnmapWindow(s.host.dpy, s.host.window);
    XSync(s.host.dpy, False);
    s.tick(2);
    EXPECT_EQ(s.frames(), 6u);
    XMapWindow(s.host.dpy, s.host.window);
    XSync(s.host.dpy, False);
    s.tick(1);
    EXPECT_EQ(s.frames(), 7u);

    // A second parent: the same editor in a new child window.
    HostWindow other;
    clap_window_t w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = other.window;
    ASSERT_TRUE(s.gui->set_parent(s.made.plugin, &w));
    EXPECT_EQ(s.host.child(), 0u);
    EXPECT_NE(other.child(), 0u);
    EXPECT_EQ(s.made.host.timers.size(), 1u);
    s.tick(2);
    EXPECT_EQ(s.frames(), 9u);

    s.gui->destroy(s.made.plugin);
    EXPECT_EQ(gui::gui_of(s.made.plugin), nullptr);
    EXPECT_TRUE(s.made.host.timers.empty());
    EXPECT_TRUE(s.made.host.fd_list.empty());
    XSync(other.dpy, False);
    EXPECT_EQ(other.child(), 0u);
    EXPECT_FALSE(s.gui->show(s.made.plugin));
}

TEST(ClapGui, SetParentFailsClearlyWithoutTimerSupportOrAWindow) {
    Session s("toskel", /*offer_timer=*/false);
    ASSERT_TRUE(s.server.ok());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.open());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("korvane: plugin window: "), std::string::npos) << said;
    EXPECT_NE(said.find("timer-support"), std::string::npos) << said;
    EXPECT_EQ(s.host.child(), 0u);

    Session t("toskel");
    ASSERT_TRUE(t.gui->create(t.made.plugin, "x11", false));
    clap_window_t w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = 0x7ffffff;  // no such window
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.gui->set_parent(t.made.plugin, &w));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("korvane: plugin window: surface: "), std::string::npos);
    EXPECT_TRUE(t.made.host.timers.empty());
    EXPECT_FALSE(t.gui->set_parent(t.made.plugin, nullptr));
    EXPECT_TRUE(t.open());  // the editor stays: a later parent works
}

TEST(ClapGui, ScriptedClickWheelAndKeysReachTheToolkit) {
    Session s("toskel");
    ASSERT_TRUE(s.server.ok());
    ASSERT_TRUE(s.open());
    int clicks = 0;
    float wheel = 0;
    bool enter = false;
    static char text[64];
    text[0] = '\0';
    s.object()->editor->set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        if (ImGui::Button("probe", ImVec2(80, 30))) ++clicks;
        wheel += ImGui::GetIO().MouseWheel;
        ImGui::SetCursorScreenPos(ImVec2(100, 200));
        ImGui::SetNextItemWidth(200);
        // The text box asks for the keyboard once the click is in, as a panel's search field does.
        if (clicks > 0 && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        if (ImGui::InputText("##probe-text", text, sizeof text, ImGuiInputTextFlags_EnterReturnsTrue)) enter = true;
    });
    s.tick(2);
    EXPECT_FALSE(s.object()->editor->wants_keyboard());
    const Window child = s.host.child();
    send_motion(s.host.dpy, child, 120, 110);
    send_button(s.host.dpy, child, true, Button1, 120, 110);
    send_button(s.host.dpy, child, false, Button1, 120, 110);
    send_button(s.host.dpy, child, true, 5, 120, 110);  // wheel down one line
    send_button(s.host.dpy, child, false, 5, 120, 110);
    XSync(s.host.dpy, False);
    s.tick(4);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(wheel, -1.0f);

    // Keys: the text box wants the keyboard now, and the view takes the focus for it.
    s.tick(3);
    EXPECT_TRUE(s.object()->editor->wants_keyboard());
    for (KeySym k : {XK_o, XK_k}) send_key(s.host.dpy, child, k);
    XSync(s.host.dpy, False);
    s.tick(4);
    send_key(s.host.dpy, child, XK_Return);
    XSync(s.host.dpy, False);
    s.tick(4);
    EXPECT_STREQ(text, "ok");
    EXPECT_TRUE(enter);
}

// The other side of a drag: a window owning the drag selection that speaks XDND to the editor's window.
struct DragSource {
    Display* dpy;
    Window window;
    Atom enter, position, status, leave, drop, finished, selection, copy, uri_list, text_plain;
    std::string data;
    std::optional<bool> accepted;  // the last XdndStatus
    std::optional<bool> finished_ok;
    explicit DragSource(Display* d) : dpy(d) {
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        auto atom = [&](const char* n) { return XInternAtom(dpy, n, False); };
        enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus");
        leave = atom("XdndLeave"), drop = atom("XdndDrop"), finished = atom("XdndFinished");
        selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list");
        text_plain = atom("text/plain");
        XSetSelectionOwner(dpy, selection, window, CurrentTime);
    }
    void send(Window to, Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(window);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy, to, False, NoEventMask, &e);
        XSync(dpy, False);
    }
    // Answers selection requests and reads the editor's replies.
    void pump() {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uri_list) {
                    XChangeProperty(dpy, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
            } else if (e.type == ClientMessage && e.xclient.message_type == status) {
                accepted = (e.xclient.data.l[1] & 1) != 0;
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                finished_ok = (e.xclient.data.l[1] & 1) != 0;
            }
        }
        XSync(dpy, False);
    }
};

// Lets the editor and the drag source talk until `done` holds (a few seconds at most).
template <class Done>
bool converse(Session& s, DragSource& src, Done done) {
    for (int i = 0; i < 3000; ++i) {
        s.tick();
        src.pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(ClapGui, DroppedFileListsReachTheEditorAndOtherDragsAreRefused) {
    Session s("toskel");
    ASSERT_TRUE(s.server.ok());
    ASSERT_TRUE(s.open());
    const Window child = s.host.child();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    {
        DragSource src(dpy);
        src.data = "file:///tmp/a%20b.wav\r\nfile:///tmp/c.flac\r\n";
        src.send(child, src.enter, 5L << 24, long(src.uri_list), 0, 0);
        ASSERT_TRUE(converse(s, src, [&] { return s.object()->editor->hovered().size() == 2; }));
        src.send(child, src.position, 0, (300L << 16) | 200L, CurrentTime, long(src.copy));
        ASSERT_TRUE(converse(s, src, [&] { return src.accepted.has_value(); }));
        EXPECT_TRUE(*src.accepted);
        src.send(child, src.drop, 0, CurrentTime, 0, 0);
        ASSERT_TRUE(converse(s, src, [&] { return src.finished_ok.has_value(); }));
        EXPECT_TRUE(*src.finished_ok);
        auto& dropped = s.object()->editor->host_state().dropped;
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->paths, (std::vector<std::string>{"/tmp/a b.wav", "/tmp/c.flac"}));
        EXPECT_TRUE(s.object()->editor->hovered().empty());
    }
    s.object()->editor->host_state().dropped.reset();
    {
        DragSource src(dpy);
        src.data = "some text";
        src.send(child, src.enter, 5L << 24, long(src.text_plain), 0, 0);
        src.send(child, src.position, 0, (300L << 16) | 200L, CurrentTime, long(src.copy));
        ASSERT_TRUE(converse(s, src, [&] { return src.accepted.has_value(); }));
        EXPECT_FALSE(*src.accepted);
        EXPECT_TRUE(s.object()->editor->hovered().empty());
        src.send(child, src.drop, 0, CurrentTime, 0, 0);
        ASSERT_TRUE(converse(s, src, [&] { return src.finished_ok.has_value(); }));
        EXPECT_FALSE(*src.finished_ok);
        EXPECT_FALSE(s.object()->editor->host_state().dropped);
    }
    XCloseDisplay(dpy);
}

TEST(ClapGui, TheFileDialogsAnswerReachesThePanelUnderItsKey) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvane-gui-dialog-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "zenity") << "#!/bin/sh\necho /tmp/chosen.nam\n";
    chmod((dir / "zenity").c_str(), 0755);
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

    Session s("toskel");
    ASSERT_TRUE(s.server.ok());
    ASSERT_TRUE(s.open());
    std::optional<panels::host::Answer> answer;
    int asked = 0;
    s.object()->editor->set_panel_body([&](gui::PlugHost& host, const panels::host::Rect&) {
        if (asked++ == 0) {
            const std::vector<std::string> ext = {"nam"};
            host.pick_file("old", "Open", "Captures", ext);
            host.pick_file("capture", "Open", "Captures", ext);
        }
        if (auto r = host.reply("capture")) answer = std::move(r);
    });
    for (int i = 0; i < 3000 && !answer; ++i) {
        s.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok());
    EXPECT_EQ(answer->value(), "/tmp/chosen.nam");
    EXPECT_FALSE(s.object()->editor->host_state().replies.contains("old"));
}

// A plain desktop without zenity or kdialog: the panel's answer is an error, and the footer says what to install
// and, where the panel takes drops, where to drop the file instead.
TEST(ClapGui, WithoutADialogProgramThePanelSaysWhatToInstall) {
    Session s("toskel");
    ASSERT_TRUE(s.server.ok());
    ASSERT_TRUE(s.open());
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", "", 1);  // after the display server has started
    struct Case {
        const char* key;
        const char* drop;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"capture", "", "No file dialog: install zenity or kdialog"},
        {"sample", "onto the panel", "No file dialog: install zenity or kdialog, or drop a file onto the panel"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        std::optional<panels::host::Answer> answer;
        bool asked = false;
        s.object()->editor->set_panel_body([&](gui::PlugHost& host, const panels::host::Rect&) {
            if (!std::exchange(asked, true)) host.pick_file(k.key, "Open", "Files", std::vector<std::string>{"wav"}, k.drop);
            if (auto r = host.reply(k.key)) answer = std::move(r);
        });
        s.tick(3);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error(), k.said);
        const auto& status = s.object()->editor->host_state().status;
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text, k.said);
        EXPECT_TRUE(status->is_error);
        EXPECT_FALSE(s.object()->editor->dialog_open());
    }
    setenv("PATH", old_path.c_str(), 1);
}

// A scale change on an open editor: the host is asked for the new pixel size; granted, the child window follows;
// refused, the child window keeps the host's size and the panel is drawn inside it.
TEST(ClapGui, ALiveScaleChangeAsksTheHostToResizeAndStaysInsideTheGrantedSize) {
    Session s("toskel");
    ASSERT_TRUE(s.server.ok());
    ASSERT_TRUE(s.open());
    auto child_size = [&] {
        XWindowAttributes attr{};
        XGetWindowAttributes(s.host.dpy, s.host.child(), &attr);
        return std::pair(attr.width, attr.height);
    };
    using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    std::uint32_t w = 0, h = 0;

    // Granted: the window grows to 2560 x 1600 and the editor draws that many pixels.
    ASSERT_TRUE(s.gui->set_scale(s.made.plugin, 2.0));
    EXPECT_EQ(s.made.host.resize_requests, (Sizes{{2560, 1600}}));
    s.tick(2);
    XSync(s.host.dpy, False);
    EXPECT_EQ(child_size(), std::pair(2560, 1600));
    ASSERT_TRUE(s.gui->get_size(s.made.plugin, &w, &h));
    EXPECT_EQ(std::pair(w, h), std::pair(2560u, 1600u));
    EXPECT_EQ(s.object()->editor->pixel_width(), 2560u);
    // The same scale again asks nothing.
    ASSERT_TRUE(s.gui->set_scale(s.made.plugin, 2.0));
    EXPECT_EQ(s.made.host.resize_requests.size(), 1u);

    // Back to 1 granted, then a refused 2: the window stays 1280 x 800 and the panel's smallest layout is drawn
    // inside it, a little less dense than asked.
    ASSERT_TRUE(s.gui->set_scale(s.made.plugin, 1.0));
    s.made.host.grant_resize = false;
    ASSERT_TRUE(s.gui->set_scale(s.made.plugin, 2.0));
    EXPECT_EQ(s.made.host.resize_requests, (Sizes{{2560, 1600}, {1280, 800}, {2560, 1600}}));
    s.tick(2);
    XSync(s.host.dpy, False);
    EXPECT_EQ(child_size(), std::pair(1280, 800));
    ASSERT_TRUE(s.gui->get_size(s.made.plugin, &w, &h));
    EXPECT_LE(w, 1280u);
    EXPECT_LE(h, 800u);
    EXPECT_LE(s.object()->editor->pixel_width(), 1280u);
    EXPECT_LE(s.object()->editor->pixel_height(), 800u);
    EXPECT_EQ(s.object()->size.width, 1160u);  // the amp panel's minimum
    EXPECT_EQ(s.object()->size.height, 740u);
    const korvane_test::Image shot = s.host.image(1280, 800);
    EXPECT_TRUE(korvane_test::write_png("clap-gui-refused-scale-2.png", shot));
    // The footer's link, right-aligned at the bottom of the panel, is drawn inside the window.
    const gui::PanelColours c = gui::colours_of(gui::PanelKind::toskel);
    const std::uint32_t fill = std::uint32_t(c.fill.r) << 16 | std::uint32_t(c.fill.g) << 8 | c.fill.b;
    const std::uint32_t pw = s.object()->editor->pixel_width(), ph = s.object()->editor->pixel_height();
    int lit = 0;
    for (std::uint32_t y = ph - 20; y < ph - 2; ++y)
        for (std::uint32_t x = pw - 200; x < pw - 10; ++x) lit += shot.rgb(x, y) != fill;
    EXPECT_GT(lit, 50);

    // A host that then sets a size it chose draws at the full scale again.
    ASSERT_TRUE(s.gui->set_size(s.made.plugin, 2560, 1600));
    EXPECT_EQ(s.object()->draw_scale, 2.0);
    XSync(s.host.dpy, False);
    EXPECT_EQ(child_size(), std::pair(2560, 1600));
}

}  // namespace

namespace {

// A file dragged from another window and dropped on a drum pad's tile: the sampler's panel takes the drop and its
// command handler replaces the pad's sample in the instance's state.
TEST(ClapGui, AFileDroppedOnADrumPadReplacesItsSample) {
    const std::filesystem::path kit = testing_support::fixtures_dir() / "kits" / "black-pearl";
    if (!std::filesystem::exists(kit / "kit.json")) GTEST_SKIP() << "the fixture kit is missing";
    Session s("gravlok");
    ASSERT_TRUE(s.server.ok());
    s.made.inst().edit_state("{\"kit\":\"" + kit.string() + "\"}");
    ASSERT_TRUE(s.open());
    const Window child = s.host.child();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    s.tick(3);
    // The kick is the pads grid's bottom-left tile: (16, 401) to (134, 506) at 1280 x 800.
    send_motion(s.host.dpy, child, 75, 453);
    XSync(s.host.dpy, False);
    s.tick(3);
    const std::filesystem::path sample = kit / "samples" / "38-snare-v5-a-main.flac";
    {
        DragSource src(dpy);
        src.data = "file://" + sample.string() + "\r\n";
        src.send(child, src.enter, 5L << 24, long(src.uri_list), 0, 0);
        src.send(child, src.position, 0, (75L << 16) | 453L, CurrentTime, long(src.copy));
        ASSERT_TRUE(converse(s, src, [&] { return src.accepted.has_value(); }));
        src.send(child, src.drop, 0, CurrentTime, 0, 0);
        ASSERT_TRUE(converse(s, src, [&] { return src.finished_ok.has_value(); }));
        EXPECT_TRUE(*src.finished_ok);
        ASSERT_TRUE(converse(s, src, [&] {
            const std::string state = s.made.inst().state().value_or("");
            return state.find("38-snare-v5-a-main.flac") != std::string::npos;
        })) << s.made.inst().state().value_or("(no state)");
    }
    const std::string state = s.made.inst().state().value_or("");
    EXPECT_NE(state.find("\"note\":36"), std::string::npos) << state;
    EXPECT_FALSE(s.object()->editor->host_state().dropped.has_value());
    XCloseDisplay(dpy);

}

}  // namespace
