// The editor's cost per frame: one whole frame of the amp-capture player's editor (input, the frame's steps,
// the toolkit pass, drawing and a finished GL pipeline) at 1280 x 800, offscreen on surfaceless EGL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "assets/decode.h"
#include "clap_abi.h"
#include "dsp/pruv/state.h"
#include "gui/editor.h"
#include "lib.h"
#include "plugin.h"
#include "support/clap_host.h"
#include "support/env_scope.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "toskel/rig/rig.h"

namespace {

// A fresh, initialised amp-capture player under a host that offers no extensions and ignores every request.
const clap_plugin_t* make_plugin(const char* id) {
    static const clap_host_t host = korvane_test::plain_host(nullptr, "bench");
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
    const std::string kit = (testing_support::fixtures_dir() / "kits" / "black-pearl").string();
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
// drawing repeats the last one is not drawn, and once the picture stands the frame skips the toolkit pass
// too, but for one pass a second ("drawn" and "passes" say what share of the frames drew and ran the
// pass). Reported in CPU time of the calling thread.
void BM_EditorIdleFrame1280x800(benchmark::State& state) {
    const clap_plugin_t* plugin = make_toskel();
    with_editor(state, *plugin::Instance::from(plugin), [&](gui::Editor& editor) {
        for (int i = 0; i < 30; ++i) editor.frame(1280, 800, 1);  // settles: fonts, textures, layout
        const std::uint64_t drawn = editor.drawn(), passes = editor.passes();
        for (auto _ : state) editor.frame(1280, 800, 1);
        const double n = double(std::max<std::int64_t>(state.iterations(), 1));
        state.counters["drawn"] = double(editor.drawn() - drawn) / n;
        state.counters["passes"] = double(editor.passes() - passes) / n;
    });
    plugin->destroy(plugin);
}
BENCHMARK(BM_EditorIdleFrame1280x800)->Unit(benchmark::kMicrosecond);

namespace {

// An active plug-in played as a host plays it: each tick of a 60 Hz timer, 800 frames (two blocks of 400 at
// 48 kHz) of the sung voice at its input when it takes one, a note every eighth tick (held four), the
// instance's main-thread callback; then one editor frame at the tick's time on a simulated clock.
struct PlayingHost {
    const clap_plugin_t* plugin = nullptr;
    bool takes_audio = false;
    std::vector<int> keys;
    std::vector<float> voice;
    std::size_t at = 0;
    int tick = 0;
    int sounding = -1;

    void play_tick() {
        korvane_test::StereoBuffers io(400);
        struct Notes {
            clap_event_note_t ev[2]{};
            std::uint32_t n = 0;
        } notes;
        const auto add = [&](std::uint16_t type, int key) {
            clap_event_note_t& e = notes.ev[notes.n++];
            e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            e.note_id = -1;
            e.key = std::int16_t(key);
            e.velocity = 0.8;
        };
        if (!keys.empty() && tick % 8 == 4 && sounding >= 0) {
            add(CLAP_EVENT_NOTE_OFF, sounding);
            sounding = -1;
        }
        if (!keys.empty() && tick % 8 == 0) {
            sounding = keys[std::size_t(tick / 8) % keys.size()];
            add(CLAP_EVENT_NOTE_ON, sounding);
        }
        const clap_input_events_t events{&notes, [](const clap_input_events_t* l) { return static_cast<const Notes*>(l->ctx)->n; },
                                          [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                              return &static_cast<const Notes*>(l->ctx)->ev[i].header;
                                          }};
        for (int b = 0; b < 2; ++b) {
            for (std::size_t i = 0; i < 400; ++i) {
                io.in_l[i] = io.in_r[i] = voice.empty() ? 0.0f : voice[(at + i) % voice.size()];
            }
            at += 400;
            clap_process_t pr{};
            pr.frames_count = 400;
            pr.audio_inputs = &io.in;
            pr.audio_inputs_count = takes_audio ? 1 : 0;
            pr.audio_outputs = &io.out;
            pr.audio_outputs_count = 1;
            pr.in_events = b == 0 ? &events : korvane_test::no_events();
            pr.out_events = korvane_test::event_sink();
            plugin->process(plugin, &pr);
        }
        plugin->on_main_thread(plugin);
        ++tick;
    }
};

std::vector<float> sung_voice() {
    const std::string path = (testing_support::fixtures_dir() / "voice" / "sung.wav").string();
    auto decoded = assets::decode(path);
    return decoded.ok() ? decoded.value().channels[0] : std::vector<float>{};
}

// The timer callbacks while the plug-in plays: each iteration is one tick, timed over the editor's frame alone
// (the audio runs outside the timing, as it runs on the host's audio thread). Counters: "drawn_per_s" frames
// drawn per simulated second, "ms_drawn" the mean time of a frame that drew, "ms_max" the longest frame,
// "share" the mean share of the view a drawn frame drew.
void timer_ticks(benchmark::State& state, gui::Editor& editor, PlayingHost& player, float w, float h) {
    double now = editor.host_state().seconds();
    const std::uint64_t drawn0 = editor.drawn(), passes0 = editor.passes();
    double drawn_time = 0.0, longest = 0.0, share = 0.0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        player.play_tick();
        now += 1.0 / 60.0;
        const std::uint64_t before = editor.drawn();
        const auto t0 = std::chrono::steady_clock::now();
        editor.frame_at(w, h, 1.0f, now);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(took);
        if (editor.drawn() != before) {
            drawn_time += took;
            share += editor.drawn_share();
        }
        longest = std::max(longest, took);
        ++ticks;
    }
    const double drawn = double(editor.drawn() - drawn0);
    state.counters["drawn_per_s"] = ticks ? drawn / (double(ticks) / 60.0) : 0.0;
    state.counters["ms_drawn"] = drawn > 0 ? 1000.0 * drawn_time / drawn : 0.0;
    state.counters["ms_max"] = 1000.0 * longest;
    state.counters["share"] = drawn > 0 ? share / drawn : 0.0;
    state.counters["passes_per_s"] = ticks ? double(editor.passes() - passes0) / (double(ticks) / 60.0) : 0.0;
}

// Runs `setup` (false: skip with its reason) then the ticks, on an active, processing instance of `id` with an
// editor at its default size.
template <class Setup>
void playing_editor(benchmark::State& state, const char* id, float w, float h, PlayingHost player, Setup&& setup,
                    bool keeps_pixels = true) {
    const clap_plugin_t* plugin = make_plugin(id);
    if (!plugin) {
        state.SkipWithError("this bundle does not hold the plug-in");
        return;
    }
    if (!plugin->activate(plugin, 48000.0, 1, 1024) || !plugin->start_processing(plugin)) {
        state.SkipWithError("the plug-in did not start");
    } else {
        plugin::Instance& inst = *plugin::Instance::from(plugin);
        gui::Editor editor(inst);
        std::string error;
        auto surface = korvane_test::Offscreen::make(error, keeps_pixels);
        if (!surface) {
            state.SkipWithError(("offscreen OpenGL: " + error).c_str());
        } else if (auto attached = editor.attach(std::move(surface), std::uint32_t(w), std::uint32_t(h)); !attached) {
            state.SkipWithError(attached.error().c_str());
        } else if (std::string why = setup(inst, editor); !why.empty()) {
            state.SkipWithError(why.c_str());
        } else {
            player.plugin = plugin;
            for (int i = 0; i < 120; ++i) player.play_tick();  // the meters are moving before the timing starts
            timer_ticks(state, editor, player, w, h);
        }
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }
    plugin->destroy(plugin);
}

}  // namespace

// The drum sampler's editor at 1280 x 800 with the fixture kit, a pad struck every eighth tick: pad lights and
// meters move.
void BM_GravlokEditorPlaying(benchmark::State& state) {
    PlayingHost player;
    player.keys = {36, 38, 42, 46, 45, 49};
    playing_editor(state, "com.korvane.gravlok", 1280, 800, player, [](plugin::Instance& inst, gui::Editor& editor) {
        inst.edit_state("{\"kit\":\"" + (testing_support::fixtures_dir() / "kits" / "black-pearl").string() + "\"}");
        settle(editor, 100, 5);  // the kit loads on the loader's threads
        return std::string();
    });
}
BENCHMARK(BM_GravlokEditorPlaying)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(600);

// The vocal slice editor at 1280 x 800 with the sung fixture cut into pieces, one played every eighth tick: the
// pads flash and the playhead runs.
void BM_PruvEditorPlaying(benchmark::State& state) {
    // The instrument copies a dropped recording into its recordings folder: a temporary one, removed after.
    const std::filesystem::path pruvs =
        std::filesystem::temp_directory_path() / ("korvane-pruv-bench-" + std::to_string(::getpid()));
    const testing_support::EnvScope folder("KORVANE_PRUVS_DIR", pruvs.string());
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove{pruvs};
    PlayingHost player;
    player.keys = {36, 37, 38, 39, 40, 41};
    playing_editor(state, "com.korvane.pruv", 1280, 800, player, [](plugin::Instance& inst, gui::Editor& editor) {
        editor.drop_files({(testing_support::fixtures_dir() / "voice" / "sung.wav").string()});
        const auto cut = [&] { return !dsp::pruv::State::parse(inst.state()).slices.empty(); };
        for (int i = 0; i < 2000 && !cut(); ++i) settle(editor, 1, 10);
        return cut() ? std::string() : std::string("the vocal was not cut in 20 s");
    });
}
BENCHMARK(BM_PruvEditorPlaying)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(600);

// The vocoder's editor at its default 1040 x 640 with the sung voice at its input and its own synth as the
// carrier: band meters, lamps and the sung note move every tick.
void BM_DraviEditorPlaying(benchmark::State& state) {
    PlayingHost player;
    player.takes_audio = true;
    player.voice = sung_voice();
    playing_editor(state, "com.korvane.vocoder", 1040, 640, player, [&](plugin::Instance&, gui::Editor&) {
        return player.voice.empty() ? std::string("no sung voice fixture") : std::string();
    });
}
BENCHMARK(BM_DraviEditorPlaying)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(600);

// An open editor with nothing moving while the plug-in plays silence, on a surface that does not keep its pixels
// (a window shown by swapping buffers, as on X servers without GLX_MESA_copy_sub_buffer): the timer callbacks of
// an idle editor, which skip the toolkit pass ("passes_per_s": one pass a second still runs;
// "drawn_per_s": frames drawn, none).
void idle_editor(benchmark::State& state, const char* id, float w, float h, const char* kit) {
    playing_editor(
        state, id, w, h, PlayingHost{},
        [&](plugin::Instance& inst, gui::Editor& editor) {
            if (kit) {
                inst.edit_state("{\"kit\":\"" + (testing_support::fixtures_dir() / "kits" / kit).string() + "\"}");
            }
            settle(editor, 100, 5);  // the kit loads, the lists arrive from worker threads
            return std::string();
        },
        /*keeps_pixels=*/false);
}

void BM_ToskelEditorIdleTick(benchmark::State& state) { idle_editor(state, "com.korvane.toskel", 1280, 800, nullptr); }
BENCHMARK(BM_ToskelEditorIdleTick)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(600);

void BM_GravlokEditorIdleTick(benchmark::State& state) {
    idle_editor(state, "com.korvane.gravlok", 1280, 800, "black-pearl");
}
BENCHMARK(BM_GravlokEditorIdleTick)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(600);

void BM_PruvEditorIdleTick(benchmark::State& state) { idle_editor(state, "com.korvane.pruv", 1280, 800, nullptr); }
BENCHMARK(BM_PruvEditorIdleTick)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(600);
