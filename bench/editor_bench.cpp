// The editor's cost per frame: one whole frame of the amp-capture player's editor (input, the frame's steps,
// the toolkit pass, drawing and a finished GL pipeline) at 1280 x 800, offscreen on surfaceless EGL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "clap_abi.h"
#include "gui/editor.h"
#include "lib.h"
#include "plugin.h"
#include "support/offscreen.h"
#include "toskel/rig/rig.h"

namespace {

// A fresh, initialised amp-capture player under a host that offers no extensions and ignores every request.
const clap_plugin_t* make_plugin(const char* id) {
    static const clap_host_t host = [] {
        clap_host_t h{};
        h.clap_version = CLAP_VERSION_INIT;
        h.name = "bench";
        h.vendor = "Korvane";
        h.url = "";
        h.version = "1";
        h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
        h.request_restart = [](const clap_host_t*) {};
        h.request_process = [](const clap_host_t*) {};
        h.request_callback = [](const clap_host_t*) {};
        return h;
    }();
    auto* f = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = f->create_plugin(f, &host, id);
    if (plugin) plugin->init(plugin);
    return plugin;
}

const clap_plugin_t* make_toskel() { return make_plugin("com.korvane.toskel"); }

// Runs `body` on an editor of `inst` attached to an offscreen 1280 x 800 surface; the benchmark is skipped when
// there is no offscreen OpenGL or the editor refuses the surface.
template <class Body>
void with_editor(benchmark::State& state, plugin::Instance& inst, Body&& body) {
    gui::Editor editor(inst);
    std::string error;
    auto surface = korvane_test::Offscreen::make(error);
    if (!surface) {
        state.SkipWithError(("offscreen OpenGL: " + error).c_str());
    } else if (auto attached = editor.attach(std::move(surface), 1280, 800); !attached) {
        state.SkipWithError(attached.error().c_str());
    } else {
        body(editor);
    }
}

// Frames with the pointer sweeping along the line y from x 0 to past `x_end`, one step of 7 points a frame.
void sweep(benchmark::State& state, gui::Editor& editor, float y, float x_end) {
    float x = 0;
    for (auto _ : state) {
        editor.events().push_back(gui::InputEvent::moved(x, y));
        x = x > x_end ? 0 : x + 7;
        editor.frame(1280, 800, 1);
    }
}

// Frames while what a panel shows arrives from worker and loader threads.
void settle(gui::Editor& editor, int frames, int rest_ms) {
    for (int i = 0; i < frames; ++i) {
        editor.frame(1280, 800, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(rest_ms));
    }
}

void BM_EditorFrame1280x800(benchmark::State& state) {
    const clap_plugin_t* plugin = make_toskel();
    with_editor(state, *plugin::Instance::from(plugin), [&](gui::Editor& editor) {
        editor.frame(1280, 800, 1);  // the font atlas and the renderer's objects are made once
        sweep(state, editor, 400, 1200);
    });
    plugin->destroy(plugin);
}
// Reported in milliseconds of wall time per frame (llvmpipe draws on threads of its own).
BENCHMARK(BM_EditorFrame1280x800)->Unit(benchmark::kMillisecond)->UseRealTime();

// The amp-capture panel at its busiest: a captured rig (both spectra with their glow, the match, its notes and
// the A/B switch) with the rig list loaded and the pointer sweeping the panel.
void BM_ToskelPanelCapturedRig1280x800(benchmark::State& state) {
    const clap_plugin_t* plugin = make_toskel();
    {
        plugin::Instance& inst = *plugin::Instance::from(plugin);
        toskel::rig::Rig rig = toskel::rig::factory()[3];
        rig.name = "Intro riff tone";
        rig.target = "Intro riff";
        toskel::rig::Report r;
        r.score = 84;
        r.scored = true;
        r.confidence = 0.62;
        r.source = "Intro riff";
        for (int i = 0; i < 60; ++i) {
            r.target_env.push_back(rig.cab_db[std::size_t(i)] - 6.0f + 2.5f * std::sin(float(i) * 0.7f));
            r.result_env.push_back(rig.cab_db[std::size_t(i)] - 6.0f + 1.5f * std::sin(float(i) * 0.5f));
        }
        r.limits = {"Low match below 80 Hz: the record's low end is masked by the bass",
                    "The section is short: 9 s of the guitar alone", "Reverb on the record colours the upper mids"};
        rig.report = r;
        inst.edit_state(rig.to_state());
        with_editor(state, inst, [&](gui::Editor& editor) {
            settle(editor, 100, 2);  // the rig list arrives from a worker thread within the first frames
            sweep(state, editor, 500, 1200);
        });
    }
    plugin->destroy(plugin);
}
BENCHMARK(BM_ToskelPanelCapturedRig1280x800)->Unit(benchmark::kMillisecond)->UseRealTime();

// The drum sampler's panel with the fixture kit loaded: header, pads grid, kit card and the pad editor with its
// waveform, velocity-layer band and EQ curve, the pointer sweeping across the pads.
void BM_GravlokPanelKit1280x800(benchmark::State& state) {
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    const std::string kit = std::string(root ? root : ".") + "/../shared/fixtures/kits/black-pearl";
    const clap_plugin_t* plugin = make_plugin("com.korvane.gravlok");
    if (!plugin) {
        state.SkipWithError("this bundle does not hold the drum sampler");
        return;
    }
    {
        plugin::Instance& inst = *plugin::Instance::from(plugin);
        std::string text = "{\"kit\":\"";
        text.append(kit).append("\"}");
        inst.edit_state(text);
        with_editor(state, inst, [&](gui::Editor& editor) {
            settle(editor, 100, 5);  // the kit loads on the loader's threads within the first frames
            sweep(state, editor, 300, 500);
        });
    }
    plugin->destroy(plugin);
}
BENCHMARK(BM_GravlokPanelKit1280x800)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The amp-capture player's editor open with nothing moving: no input, no edits, no meters. A frame whose
// drawing repeats the last one is not drawn, so this is the toolkit pass alone ("drawn" says what share of
// the frames drew). Reported in CPU time of the calling thread.
void BM_EditorIdleFrame1280x800(benchmark::State& state) {
    const clap_plugin_t* plugin = make_toskel();
    with_editor(state, *plugin::Instance::from(plugin), [&](gui::Editor& editor) {
        for (int i = 0; i < 30; ++i) editor.frame(1280, 800, 1);  // settles: fonts, textures, layout
        const std::uint64_t drawn = editor.drawn();
        for (auto _ : state) editor.frame(1280, 800, 1);
        state.counters["drawn"] = double(editor.drawn() - drawn) / double(std::max<std::int64_t>(state.iterations(), 1));
    });
    plugin->destroy(plugin);
}
BENCHMARK(BM_EditorIdleFrame1280x800)->Unit(benchmark::kMicrosecond);
