// The editor's cost per frame: one whole frame of the amp-capture player's editor (input, the frame's steps,
// the toolkit pass, drawing and a finished GL pipeline) at 1280 x 800, offscreen on surfaceless EGL.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "clap_abi.h"
#include "gui/editor.h"
#include "lib.h"
#include "plugin.h"
#include "support/offscreen.h"

namespace {

void BM_EditorFrame1280x800(benchmark::State& state) {
    static clap_host_t host = [] {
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
    const clap_plugin_t* plugin = f->create_plugin(f, &host, "com.korvane.toskel");
    plugin->init(plugin);
    {
        gui::Editor editor(*plugin::Instance::from(plugin));
        std::string error;
        auto surface = korvane_test::Offscreen::make(error);
        if (!surface) {
            state.SkipWithError(("offscreen OpenGL: " + error).c_str());
        } else if (auto attached = editor.attach(std::move(surface), 1280, 800); !attached) {
            state.SkipWithError(attached.error().c_str());
        } else {
            editor.frame(1280, 800, 1);  // the font atlas and the renderer's objects are made once
            float x = 0;
            for (auto _ : state) {
                editor.events().push_back(gui::InputEvent::moved(x, 400));
                x = x > 1200 ? 0 : x + 7;
                editor.frame(1280, 800, 1);
            }
        }
    }
    plugin->destroy(plugin);
}
// Reported in milliseconds of wall time per frame (llvmpipe draws on threads of its own).
BENCHMARK(BM_EditorFrame1280x800)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
