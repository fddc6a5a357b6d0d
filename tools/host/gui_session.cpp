#include "host/gui_session.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "core/number_read.h"
#include "core/write_file.h"
#include "host/files.h"
#include "host/rates.h"
#include "host/session.h"
#include "support/pinned_libraries.h"
#include "support/png.h"

// Xlib last: its macros (Status, None, Bool) clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/clap_host.h"
#include "support/x11_events.h"

namespace host {
namespace {

using testing_support::send_button;
using testing_support::send_motion;

using Clock = std::chrono::steady_clock;

struct Timer {
    std::uint32_t period_ms;
    Clock::time_point next;
};

struct GuiHost {
    clap_host_t host{};
    clap_host_timer_support_t timer{};
    clap_host_posix_fd_support_t fds{};
    clap_host_log_t log{};
    std::mutex log_mutex;  // the log may be written from any thread
    std::vector<std::string> log_lines;
    std::map<clap_id, Timer> timers;
    std::map<int, clap_posix_fd_flags_t> fd_list;
    clap_id next_id = 1;
    std::atomic<bool> callback_wanted{false};  // the plug-in asked for on_main_thread (from any thread)

    // The log's lines so far.
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(log_mutex);
        return log_lines;
    }

    GuiHost() {
        host = korvane_test::plain_host(this, "korvane-host");
        // Served from the main loop, as a host's main thread does (a line logged off the main thread arrives so).
        host.request_callback = [](const clap_host_t* h) { static_cast<GuiHost*>(h->host_data)->callback_wanted = true; };
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<GuiHost*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &self->timer;
            if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return &self->fds;
            if (!std::strcmp(id, CLAP_EXT_LOG)) return &self->log;
            return nullptr;
        };
        log.log = [](const clap_host_t* h, clap_log_severity severity, const char* msg) {
            auto* self = static_cast<GuiHost*>(h->host_data);
            const std::lock_guard<std::mutex> lock(self->log_mutex);
            static constexpr const char* kWords[] = {"debug", "info", "warning", "error", "fatal", "host misbehaving",
                                                     "plugin misbehaving"};
            const char* word = severity >= 0 && severity < 7 ? kWords[severity] : "log";
            self->log_lines.push_back(std::string(word) + ": " + (msg ? msg : ""));
        };
        timer.register_timer = [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
            auto* self = static_cast<GuiHost*>(h->host_data);
            if (!id) return false;
            *id = self->next_id++;
            const std::uint32_t p = std::max<std::uint32_t>(period, 1);
            self->timers[*id] = Timer{p, Clock::now() + std::chrono::milliseconds(p)};
            return true;
        };
        timer.unregister_timer = [](const clap_host_t* h, clap_id id) {
            return static_cast<GuiHost*>(h->host_data)->timers.erase(id) == 1;
        };
        fds.register_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            static_cast<GuiHost*>(h->host_data)->fd_list[fd] = flags;
            return true;
        };
        fds.modify_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto* self = static_cast<GuiHost*>(h->host_data);
            if (!self->fd_list.contains(fd)) return false;
            self->fd_list[fd] = flags;
            return true;
        };
        fds.unregister_fd = [](const clap_host_t* h, int fd) {
            return static_cast<GuiHost*>(h->host_data)->fd_list.erase(fd) == 1;
        };
    }
};

void send_key(Display* dpy, Window to, const std::string& name) {
    testing_support::send_key(dpy, to, XStringToKeysym(name.c_str()));
}

// The steps of an action, spread over frames so the editor sees each one as a user would make it.
void perform(Display* dpy, Window to, const GuiAction& a, const std::function<void()>& between) {
    switch (a.kind) {
        case GuiAction::Kind::click:
            send_motion(dpy, to, a.x, a.y, 0);
            between();
            send_button(dpy, to, true, Button1, a.x, a.y);
            between();
            send_button(dpy, to, false, Button1, a.x, a.y);
            break;
        case GuiAction::Kind::drag: {
            send_motion(dpy, to, a.x, a.y, 0);
            between();
            send_button(dpy, to, true, Button1, a.x, a.y);
            between();
            constexpr int kSteps = 8;
            for (int i = 1; i <= kSteps; ++i) {
                send_motion(dpy, to, a.x + (a.x2 - a.x) * i / kSteps, a.y + (a.y2 - a.y) * i / kSteps, Button1Mask);
                between();
            }
            send_button(dpy, to, false, Button1, a.x2, a.y2);
            break;
        }
        case GuiAction::Kind::wheel:
            send_motion(dpy, to, a.x, a.y, 0);
            for (int i = 0; i < std::abs(a.lines); ++i) {
                send_button(dpy, to, true, a.lines > 0 ? 4 : 5, a.x, a.y);
                send_button(dpy, to, false, a.lines > 0 ? 4 : 5, a.x, a.y);
                between();
            }
            break;
        case GuiAction::Kind::key: send_key(dpy, to, a.key); break;
        case GuiAction::Kind::drop: break;  // dropped by drop_file
    }
    XFlush(dpy);
}

// The text/uri-list line of a local path: file:// and the path with every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A drag of one file from `source` (which owns the drag's selection and answers its requests in the main loop)
// onto the view at (x, y): enter, a position, the drop, each followed by frames.
void drop_file(Display* dpy, Window source, Window to, int x, int y, const std::function<void()>& between) {
    const auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    XSetSelectionOwner(dpy, atom("XdndSelection"), source, CurrentTime);
    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = dpy;
        e.xclient.window = to;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy, to, False, NoEventMask, &e);
        XFlush(dpy);
    };
    send("XdndEnter", 5L << 24, long(atom("text/uri-list")), 0, 0);
    between();
    between();
    int rx = 0, ry = 0;
    Window child = None;
    XTranslateCoordinates(dpy, to, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    send("XdndPosition", 0, long(rx) << 16 | long(ry), CurrentTime, long(atom("XdndActionCopy")));
    between();
    between();
    send("XdndDrop", 0, CurrentTime, 0, 0);
    between();
    between();
}

// Answers a request for the drag's selection with the offered uri-list (an empty list for another target).
void answer_selection(Display* dpy, const XSelectionRequestEvent& r, const std::string& offer) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.target == XInternAtom(dpy, "text/uri-list", False) && r.property != None) {
        XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offer.data()), int(offer.size()));
        reply.xselection.property = r.property;
    }
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The host's audio thread: silence through the plug-in's first input (when it has one) and output, in blocks of
// 512 frames at the pace of the rate, until told to stop.
class AudioThread {
public:
    AudioThread(const clap_plugin_t* plugin, double rate) {
        thread_ = std::thread([this, plugin, rate] { run(plugin, rate); });
    }
    ~AudioThread() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(const clap_plugin_t* plugin, double rate) {
        constexpr std::uint32_t kBlock = 512;
        const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
        const bool takes_audio = ports && ports->count(plugin, true) > 0;
        korvane_test::StereoBuffers io(kBlock);
        if (!plugin->start_processing(plugin)) return;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / rate));
        auto next = Clock::now();
        std::int64_t steady = 0;
        while (!stop_) {
            std::fill(io.in_l.begin(), io.in_l.end(), 0.0f);
            std::fill(io.in_r.begin(), io.in_r.end(), 0.0f);
            clap_process_t pr{};
            pr.steady_time = steady;
            pr.frames_count = kBlock;
            pr.audio_inputs = &io.in;
            pr.audio_inputs_count = takes_audio ? 1 : 0;
            pr.audio_outputs = &io.out;
            pr.audio_outputs_count = 1;
            pr.in_events = korvane_test::no_events();
            pr.out_events = korvane_test::event_sink();
            plugin->process(plugin, &pr);
            steady += kBlock;
            next += period;
            std::this_thread::sleep_until(next);
        }
        plugin->stop_processing(plugin);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The window's pixels as a PNG file at `path`: false, and why in `error` when the file could not be written.
bool shoot(Display* dpy, Window window, std::uint32_t w, std::uint32_t h, core::PendingFile& file,
           const std::string& path, std::string& error) {
    XImage* img = XGetImage(dpy, window, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return error = "cannot take a screenshot: the X server gave no image of the window", false;
    korvane_test::Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, int(x), int(y));
            std::uint8_t* o = &out.rgba[(std::size_t(y) * w + x) * 4];
            o[0] = std::uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            o[1] = std::uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            o[2] = std::uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
            o[3] = 255;
        }
    XDestroyImage(img);
    std::string why;
    if (korvane_test::write_png(file, out, &why)) return true;
    if (!why.empty()) error = "cannot write " + path + ": " + why;
    return false;
}

}  // namespace

std::optional<GuiAction> parse_gui_action(GuiAction::Kind kind, const std::string& text) {
    const auto at = text.rfind('@');
    if (at == std::string::npos) return std::nullopt;
    GuiAction a;
    a.kind = kind;
    // T in seconds, its unit optional ("1.5", "1.5 s", "300 ms"), as every time option takes it.
    const core::TypedRead seconds =
        core::typed_number(std::string_view(text).substr(at + 1), core::Unit{core::UnitKind::seconds});
    if (!seconds.number || !(seconds.number->value >= 0.0)) return std::nullopt;
    a.at = seconds.number->value;
    const std::string body = text.substr(0, at);
    if (kind == GuiAction::Kind::key) {
        if (body.empty()) return std::nullopt;
        a.key = body;
        return a;
    }
    if (kind == GuiAction::Kind::drop) {
        const auto c1 = body.find(','), c2 = c1 == std::string::npos ? c1 : body.find(',', c1 + 1);
        if (c2 == std::string::npos || c2 + 1 == body.size()) return std::nullopt;
        const auto x = core::signed_whole_number(body.substr(0, c1), INT_MIN, INT_MAX);
        const auto y = core::signed_whole_number(body.substr(c1 + 1, c2 - c1 - 1), INT_MIN, INT_MAX);
        if (!x || !y) return std::nullopt;
        a.x = int(*x);
        a.y = int(*y);
        a.key = body.substr(c2 + 1);
        return a;
    }
    std::vector<int> n;
    std::stringstream in(body);
    std::string part;
    while (std::getline(in, part, ',')) {
        const auto v = core::signed_whole_number(part, INT_MIN, INT_MAX);
        if (!v) return std::nullopt;
        n.push_back(int(*v));
    }
    const std::size_t want = kind == GuiAction::Kind::drag ? 4 : kind == GuiAction::Kind::wheel ? 3 : 2;
    if (n.size() != want) return std::nullopt;
    a.x = n[0];
    a.y = n[1];
    if (kind == GuiAction::Kind::drag) a.x2 = n[2], a.y2 = n[3];
    if (kind == GuiAction::Kind::wheel) a.lines = n[2];
    return a;
}

bool known_key_name(const std::string& name) { return XStringToKeysym(name.c_str()) != NoSymbol; }

const char* const kKeyNames =
    "an X keysym name: a letter or digit (a, Z, 5), space, Return, Escape, Tab, BackSpace, Delete, Insert, Left, "
    "Right, Up, Down, Home, End, Page_Up, Page_Down, F1 to F12, Shift_L, Control_L, Alt_L, or another name of "
    "X11/keysymdef.h without its XK_";

// [main thread] The plug-in's saved state, or nothing when it has no state or refuses to save.
std::optional<std::string> saved_state(const clap_plugin_t* plugin) {
    std::string bytes;
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* p, std::uint64_t n) -> std::int64_t {
                           static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(p), n);
                           return std::int64_t(n);
                       }};
    const auto* st = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    if (!st || !st->save(plugin, &out)) return std::nullopt;
    return bytes;
}

bool run_gui(const Bundle& bundle, const std::string& plugin_id, const GuiOptions& options, GuiReport& report,
             std::string& error) {
    const clap_plugin_factory_t* factory = bundle.plugin_factory();
    if (!factory) return error = "the bundle has no plug-in factory", false;
    if ((options.shot && !options.shot_file) || (options.save_state && !options.state_file)) {
        return error = "--shot and --save-state need the files they are written through", false;
    }
    const std::string id = plugin_id.rfind("com.korvane.", 0) == 0 ? plugin_id : "com.korvane." + plugin_id;
    // A plug-in the bundle does not list is said before anything needs a display.
    const std::vector<std::string> listed = plugin_ids(bundle);
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) return error = missing_plugin(bundle, id), false;
    // So is a state file that cannot be read.
    std::string state_bytes;
    if (options.load_state && !read_file(*options.load_state, state_bytes, error)) return false;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return error = "cannot open the X display (is DISPLAY set?)", false;
    // A key the display's keyboard has no key for would be sent as nothing.
    for (const GuiAction& a : options.actions) {
        if (a.kind == GuiAction::Kind::key && XKeysymToKeycode(dpy, XStringToKeysym(a.key.c_str())) == 0) {
            XCloseDisplay(dpy);
            return error = "--key: the display's keyboard has no key '" + a.key + "'", false;
        }
    }

    GuiHost gh;
    const clap_plugin_t* plugin = factory->create_plugin(factory, &gh.host, id.c_str());
    if (!plugin || !plugin->init(plugin)) {
        if (plugin) plugin->destroy(plugin);
        XCloseDisplay(dpy);
        return error = "cannot create " + id, false;
    }
    auto fail = [&](const std::string& why) {
        plugin->destroy(plugin);
        XCloseDisplay(dpy);
        error = why;
        return false;
    };
    const auto serve_callback = [&] {
        if (gh.callback_wanted.exchange(false)) plugin->on_main_thread(plugin);
    };
    // A message with what the plug-in wrote to the host's log (its reason, where it gave one).
    const auto with_log = [&](std::string why) {
        serve_callback();
        for (const std::string& line : gh.lines()) why += kMessageBreak + line;
        return why;
    };
    auto refused = [&](const std::string& why) { return fail(with_log(why)); };
    if (options.load_state) {
        const std::string& bytes = state_bytes;
        const auto* st = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        std::size_t at = 0;
        struct In {
            const std::string* data;
            std::size_t* at;
        } in{&bytes, &at};
        clap_istream_t stream{&in, [](const clap_istream_t* s, void* p, std::uint64_t n) -> std::int64_t {
                                  auto* self = static_cast<In*>(s->ctx);
                                  n = std::min<std::uint64_t>(n, self->data->size() - *self->at);
                                  std::memcpy(p, self->data->data() + *self->at, n);
                                  *self->at += n;
                                  return std::int64_t(n);
                              }};
        if (!st || !st->load(plugin, &stream)) return refused("the plug-in refused the state in " + *options.load_state);
    }
    // A host activates a plug-in whether or not its editor is open; the processor it builds then loads what its
    // state asks for (a drum kit, an instrument), which the editor shows.
    if (options.rate && !plugin->activate(plugin, *options.rate, 1, 1024))
        return refused("cannot activate " + id + " at " + hz(*options.rate));
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    const auto* on_timer =
        static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto* on_fd =
        static_cast<const clap_plugin_posix_fd_support_t*>(plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    if (!gui || !on_timer) return fail(id + " has no editor");
    if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false) || !gui->create(plugin, CLAP_WINDOW_API_X11, false))
        return fail("the editor refused the x11 window API");
    if (options.scale && !gui->set_scale(plugin, *options.scale)) return fail("the editor refused the scale");
    std::uint32_t w = 0, h = 0;
    if (options.size) {
        w = options.size->first, h = options.size->second;
        if (!gui->adjust_size(plugin, &w, &h) || !gui->set_size(plugin, w, h)) return fail("the editor refused the size");
    }
    if (!gui->get_size(plugin, &w, &h)) return fail("the editor has no size");

    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 0, 0);
    XStoreName(dpy, window, ("korvane-host: " + id).c_str());
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, window, &wm_delete, 1);
    XSelectInput(dpy, window, StructureNotifyMask);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    clap_window_t cw{};
    cw.api = CLAP_WINDOW_API_X11;
    cw.x11 = window;
    if (!gui->set_parent(plugin, &cw)) {
        gui->destroy(plugin);
        XDestroyWindow(dpy, window);
        return fail("the editor could not open in the window");
    }
    gui->show(plugin);
    std::optional<AudioThread> audio;
    if (options.play && options.rate) audio.emplace(plugin, *options.rate);
    const double cpu_at_open = cpu_seconds();

    std::vector<GuiAction> actions = options.actions;
    std::sort(actions.begin(), actions.end(), [](const GuiAction& a, const GuiAction& b) { return a.at < b.at; });
    std::size_t next_action = 0;
    const auto opened = Clock::now();
    bool closed = false, pinned = false;
    std::string offer;  // the uri-list of the file being dropped

    // One pass of the host's main loop: fds that are readable, timers that are due, the host window's events.
    auto run_once = [&](Clock::time_point until) {
        std::vector<pollfd> polls{{ConnectionNumber(dpy), POLLIN, 0}};
        for (auto [fd, flags] : gh.fd_list) polls.push_back({fd, short(flags & CLAP_POSIX_FD_READ ? POLLIN : 0), 0});
        auto wake = until;
        for (auto& [tid, t] : gh.timers) wake = std::min(wake, t.next);
        // Rounded up: a wait cut to whole milliseconds would spin for the last one before every tick.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        if (XPending(dpy) == 0) poll(polls.data(), polls.size(), int(std::clamp<long long>(wait, 0, 100)));
        for (std::size_t i = 1; i < polls.size(); ++i)
            if (polls[i].revents & POLLIN && on_fd) on_fd->on_fd(plugin, polls[i].fd, CLAP_POSIX_FD_READ);
        serve_callback();
        const auto now = Clock::now();
        for (auto [tid, t] : std::map(gh.timers)) {
            if (t.next > now) continue;
            if (auto it = gh.timers.find(tid); it != gh.timers.end())
                it->second.next = std::max(t.next + std::chrono::milliseconds(t.period_ms), now);
            const auto t0 = Clock::now();
            on_timer->on_timer(plugin, tid);
            report.tick_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ++report.ticks;
        }
        if (!pinned && report.ticks > 0) {
            testing_support::keep_mapped_libraries_loaded();
            pinned = true;
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == wm_delete) closed = true;
            if (ev.type == SelectionRequest) answer_selection(dpy, ev.xselectionrequest, offer);
            if (ev.type == ConfigureNotify) {
                std::uint32_t nw = std::uint32_t(ev.xconfigure.width), nh = std::uint32_t(ev.xconfigure.height);
                if ((nw != w || nh != h) && gui->adjust_size(plugin, &nw, &nh) && gui->set_size(plugin, nw, nh)) {
                    w = nw;
                    h = nh;
                }
            }
        }
    };
    auto frame_wait = [&] { run_once(Clock::now() + std::chrono::milliseconds(20)); };

    // Scripted input is timed from the first tick, when the editor has drawn its first frame: how long opening
    // takes on a loaded machine then moves nothing.
    std::optional<Clock::time_point> first_tick;
    std::optional<std::pair<Clock::time_point, double>> later;  // the clock and CPU time two seconds after it
    // With a text to wait for, the saved state is looked at (every 100 ms at most) once the rest is done, for at
    // most options.wait_max seconds from then.
    auto last_look = Clock::time_point{};
    bool state_seen = !options.wait_state;
    auto look = [&] {
        last_look = Clock::now();
        const auto bytes = saved_state(plugin);
        state_seen = bytes && bytes->find(*options.wait_state) != std::string::npos;
        return state_seen;
    };
    auto state_holds = [&] {
        if (state_seen || Clock::now() - last_look < std::chrono::milliseconds(100)) return state_seen;
        return look();
    };
    // The editor closes by itself after --seconds, or once the state holds the text asked for.
    const bool closes = options.seconds || options.wait_state;
    const double seconds = options.seconds.value_or(0.0);
    std::optional<double> rest_done;  // when the time, the ticks and the input were done, after opening
    // The ticks can no longer come before the host gives up: each timer ticks at most once a period.
    const auto ticks_out_of_reach = [&](double elapsed) {
        if (report.ticks >= options.min_ticks || !first_tick) return false;
        const double left = std::max(0.0, seconds + kRestWaitSeconds - elapsed);
        double reachable = double(report.ticks);
        for (const auto& [tid, t] : gh.timers) reachable += std::floor(left * 1000.0 / t.period_ms) + 1.0;
        return reachable < double(options.min_ticks);
    };
    bool gave_up = false, ticks_unreachable = false;
    std::vector<std::string> unsent;  // scripted input that could not be sent (the editor had no window)
    while (!closed) {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - opened).count();
        if (closes && elapsed >= seconds) {
            const bool rest = report.ticks >= options.min_ticks && next_action == actions.size();
            if (rest && !rest_done) rest_done = elapsed;
            // Once the rest is done, the state's text waits --wait-max. The ticks and the input wait
            // kRestWaitSeconds at most, less when the ticks could not come by then.
            if (rest) {
                if (state_holds() || elapsed >= *rest_done + options.wait_max) break;
            } else if (elapsed >= seconds + kRestWaitSeconds || (ticks_unreachable = ticks_out_of_reach(elapsed))) {
                gave_up = true;
                break;
            }
        }
        if (!first_tick && report.ticks > 0) first_tick = now;
        if (first_tick && !later && now - *first_tick >= std::chrono::seconds(2)) later = std::pair(now, cpu_seconds());
        const double live = first_tick ? std::chrono::duration<double>(now - *first_tick).count() : -1.0;
        while (next_action < actions.size() && actions[next_action].at <= live) {
            const GuiAction& a = actions[next_action];
            if (Window child = testing_support::first_child(dpy, window)) {
                if (a.kind == GuiAction::Kind::drop) {
                    offer = file_uri(a.key) + "\r\n";
                    drop_file(dpy, window, child, a.x, a.y, frame_wait);
                } else {
                    perform(dpy, child, a, frame_wait);
                }
            } else {
                unsent.push_back(a.given + " (not sent: the editor had put no window in the host's)");
            }
            ++next_action;
        }
        auto until = now + std::chrono::milliseconds(100);
        if (closes && report.ticks >= options.min_ticks && next_action == actions.size() && state_seen)
            until = std::min(until, opened + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds)));
        run_once(until);
    }
    // What was given and did not come fails the run, unless the window was closed first: nothing is written then.
    const double open_for = std::chrono::duration<double>(Clock::now() - opened).count();
    std::vector<std::string> missing = unsent;
    if (gave_up) {
        if (report.ticks < options.min_ticks) {
            missing.push_back(
                ticks_unreachable
                    ? fmt::format("--min-ticks {} (the editor's timer ticked {} times in {:.1f} s and could not tick "
                                  "{} times before the host gives up, {:.0f} s after --seconds)",
                                  options.min_ticks, report.ticks, open_for, options.min_ticks, kRestWaitSeconds)
                    : fmt::format("--min-ticks {} (the editor's timer ticked {} times in {:.0f} s)", options.min_ticks,
                                  report.ticks, open_for));
        }
        for (std::size_t i = next_action; i < actions.size(); ++i) {
            missing.push_back(actions[i].given + fmt::format(" (not sent: the host gives up {:.0f} s after --seconds)",
                                                             kRestWaitSeconds));
        }
        // The text is waited for once the rest has come; it may be there already.
        if (options.wait_state && !look()) {
            missing.push_back("--wait-state '" + *options.wait_state + "' (the saved state did not hold it; the host " +
                              "waits for it once the rest has come)");
        }
    }
    std::string failure;
    const char* const unwritten = options.shot && options.save_state ? "; --shot and --save-state wrote nothing"
                                  : options.shot                     ? "; --shot wrote nothing"
                                  : options.save_state               ? "; --save-state wrote nothing"
                                                                     : "";
    if (!missing.empty()) {
        std::string named;
        for (const std::string& m : missing) named += (named.empty() ? "" : "; ") + m;
        failure = "the editor closed without all it was given: " + named + unwritten;
    } else if (!closed && !state_seen && !look()) {
        const double waited = open_for - rest_done.value_or(seconds);
        failure = fmt::format("the plug-in's saved state did not hold '{}' after waiting {:.0f} s for it (--wait-max S "
                              "waits longer){}",
                              *options.wait_state, std::max(0.0, waited), unwritten);
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - opened).count();
    report.cpu_seconds = cpu_seconds() - cpu_at_open;
    if (later) {
        report.later_cpu_seconds = cpu_seconds() - later->second;
        report.later_seconds = std::chrono::duration<double>(Clock::now() - later->first).count();
    }
    audio.reset();
    report.width = w;
    report.height = h;

    bool shot_ok = true;
    std::string shot_error;
    if (options.shot && failure.empty()) {
        XSync(dpy, False);
        // The X server reads a window's pixels only where they lie on the screen.
        const int screen = DefaultScreen(dpy);
        const auto sw = std::uint32_t(DisplayWidth(dpy, screen)), sh = std::uint32_t(DisplayHeight(dpy, screen));
        if (w > sw || h > sh) {
            shot_ok = false;
            shot_error = "cannot take a screenshot: the window (" + std::to_string(w) + "x" + std::to_string(h) +
                         ") is larger than the screen (" + std::to_string(sw) + "x" + std::to_string(sh) + ")";
        } else {
            shot_ok = shoot(dpy, window, w, h, *options.shot_file, *options.shot, shot_error);
        }
    }
    gui->hide(plugin);
    gui->destroy(plugin);  // a state edit the editor still holds is handed over as it closes
    bool state_ok = true;
    std::string state_error;
    if (options.save_state && failure.empty()) {
        const std::optional<std::string> bytes = saved_state(plugin);
        if (!bytes) {
            state_ok = false;
        } else if (const auto written = core::write_file(*options.state_file, *bytes); !written) {
            state_ok = false;
            state_error = written.error();
        }
    }
    if (options.rate) plugin->deactivate(plugin);
    serve_callback();
    report.log_lines = gh.lines();
    plugin->destroy(plugin);
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
    if (!failure.empty()) {
        for (const std::string& line : report.log_lines) failure += kMessageBreak + line;
        return error = failure, false;
    }
    if (!state_ok) {
        return error = state_error.empty() ? "cannot save the state to " + *options.save_state : state_error, false;
    }
    if (!shot_ok) return error = shot_error.empty() ? "cannot write " + *options.shot : shot_error, false;
    return true;
}

}  // namespace host
