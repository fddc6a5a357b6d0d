// A plug-in instance made through the factory as a host makes one, with a host that counts its callbacks and
// serves timer and fd support, and an offscreen surface attached to an editor, for the editor's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap_abi.h"
#include "gui/editor.h"
#include "lib.h"
#include "plugin.h"
#include "rt/gui_ev.h"
#include "support/clap_host.h"
#include "support/offscreen.h"

namespace editor_test {

struct TestHost {
    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_state_t state{};
    clap_host_timer_support_t timer{};
    clap_host_posix_fd_support_t fds{};
    clap_host_gui_t gui{};
    bool offer_timer = true;
    bool grant_resize = true;  // how the host answers request_resize
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;
    int flushes = 0, processes = 0, dirty = 0;
    std::map<clap_id, std::uint32_t> timers;  // id -> period
    std::map<int, clap_posix_fd_flags_t> fd_list;
    clap_id next_timer = 7;

    TestHost() {
        host = korvane_test::plain_host(this, "editor tests");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &self->params;
            if (!std::strcmp(id, CLAP_EXT_STATE)) return &self->state;
            if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return self->offer_timer ? &self->timer : nullptr;
            if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return &self->fds;
            if (!std::strcmp(id, CLAP_EXT_GUI)) return &self->gui;
            return nullptr;
        };
        host.request_process = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->processes; };
        params.rescan = [](const clap_host_t*, clap_param_rescan_flags) {};
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->flushes; };
        state.mark_dirty = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->dirty; };
        timer.register_timer = [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
            auto* self = static_cast<TestHost*>(h->host_data);
            *id = self->next_timer++;
            self->timers[*id] = period;
            return true;
        };
        timer.unregister_timer = [](const clap_host_t* h, clap_id id) {
            return static_cast<TestHost*>(h->host_data)->timers.erase(id) == 1;
        };
        fds.register_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            static_cast<TestHost*>(h->host_data)->fd_list[fd] = flags;
            return true;
        };
        fds.modify_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            static_cast<TestHost*>(h->host_data)->fd_list[fd] = flags;
            return true;
        };
        fds.unregister_fd = [](const clap_host_t* h, int fd) {
            return static_cast<TestHost*>(h->host_data)->fd_list.erase(fd) == 1;
        };
        gui.resize_hints_changed = [](const clap_host_t*) {};
        gui.request_resize = [](const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
            auto* self = static_cast<TestHost*>(h->host_data);
            self->resize_requests.emplace_back(width, height);
            return self->grant_resize;
        };
        gui.request_show = [](const clap_host_t*) { return false; };
        gui.request_hide = [](const clap_host_t*) { return false; };
        gui.closed = [](const clap_host_t*, bool) {};
    }
};

struct Made {
    TestHost host;
    const clap_plugin_t* plugin = nullptr;
    explicit Made(const char* id, bool offer_timer = true) {
        host.offer_timer = offer_timer;
        auto* f = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        std::string full_id = "com.korvane.";  // appended: GCC 12 warns falsely (-Warray-bounds) on string + char*
        full_id += id;
        plugin = f->create_plugin(f, &host.host, full_id.c_str());
        if (plugin) plugin->init(plugin);
    }
    ~Made() {
        if (plugin) plugin->destroy(plugin);
    }
    Made(const Made&) = delete;
    plugin::Instance& inst() { return *plugin::Instance::from(plugin); }
    template <class T>
    const T* ext(const char* id) {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }

    // Everything queued on the editor-event ring, in order.
    std::vector<rt::GuiEv> drain() {
        std::vector<rt::GuiEv> out;
        rt::GuiEv ev;
        while (inst().gui().pop(ev)) out.push_back(ev);
        return out;
    }
};

// The index of the first row of a kind (params::kContinuous, kStepped, ...) that drives the processor.
inline std::size_t row_of_kind(const plugin::Instance& inst, std::uint8_t kind) {
    const auto& defs = inst.table().defs;
    for (std::size_t i = 0; i < defs.size(); ++i)
        if (defs[i].kind == kind && defs[i].dsp_index) return i;
    return defs.size();
}

// A whole-number row whose range holds 2.6 and 3.
inline std::size_t stepped_row(const plugin::Instance& inst) {
    const auto& defs = inst.table().defs;
    for (std::size_t i = 0; i < defs.size(); ++i)
        if (defs[i].kind != params::kContinuous && defs[i].dsp_index && defs[i].min <= 2.6 && defs[i].max >= 3.0)
            return i;
    return defs.size();
}

// Attaches a new offscreen surface of that pixel size (one that keeps its pixels between frames, or not) to the
// editor and returns it (the editor owns it); throws when the platform has no offscreen OpenGL or the editor
// refuses the surface.
inline korvane_test::Offscreen* attach_offscreen(gui::Editor& editor, std::uint32_t width, std::uint32_t height,
                                                 bool keeps_pixels = true) {
    std::string error;
    auto s = korvane_test::Offscreen::make(error, keeps_pixels);
    if (!s) throw std::runtime_error("offscreen OpenGL: " + error);
    korvane_test::Offscreen* surface = s.get();
    auto attached = editor.attach(std::move(s), width, height);
    if (!attached) throw std::runtime_error(attached.error());
    return surface;
}

// Calls `frame` (one editor frame, with whatever input it sends) until `done` holds or `seconds` have passed,
// resting 5 ms between frames: requests run on worker threads and loaders.
template <class Frame, class Done>
bool frames_until(Frame&& frame, Done&& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Plays `seconds` of the mono voice through the plug-in in blocks of 480 frames (10 ms), with an editor frame
// after every third block and after the last: about 33 frames a second, as a host's timer ticks.
struct VoicePlayer {
    Made& made;
    std::vector<float> voice;
    std::size_t at = 0;
    void play(gui::Editor& editor, float w, float h, double seconds) {
        korvane_test::StereoBuffers io(480);
        const int blocks = int(seconds * 100.0);
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < 480; ++i) {
                io.in_l[i] = io.in_r[i] = at + i < voice.size() ? voice[at + i] : 0.0f;
            }
            at += 480;
            const clap_process_t pr = korvane_test::process_block(io, 480);
            made.plugin->process(made.plugin, &pr);
            made.plugin->on_main_thread(made.plugin);
            if (b % 3 == 2 || b + 1 == blocks) editor.frame(w, h, 1.0f);
        }
    }
};

}  // namespace editor_test
