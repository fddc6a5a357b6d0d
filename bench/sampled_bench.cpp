// The sampled-instrument player: per output frame with 1, 16 and 64 sounding voices, a burst of note-ons, and
// the hand-over to another instrument. The instruments are looped stereo sines written to a temporary folder,
// removed at exit.
// Also a new player's create and init (on the host's main thread) beside an instruments folder holding one
// package of 0, 20,000 and 100,000 articulations.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "assets/write_wav.h"
#include "clap_abi.h"
#include "dsp/records.h"
#include "dsp/sampled/player.h"
#include "lib.h"
#include "plugin.h"
#include "support/clap_host.h"
#include "support/env_scope.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using dsp::MidiEvent;
using dsp::sampled::player::Sampler;

constexpr std::size_t kBlock = 512;

// Twelve zones of looped stereo sines with two velocity layers, once per process, in a folder removed at exit.
const fs::path& package(int which) {
    static const korvane_test::TempFolder folder;
    if (folder.path().empty()) std::abort();
    const fs::path& root = folder.path();
    static fs::path dirs[2];
    if (!dirs[which].empty()) return dirs[which];
    const fs::path dir = root / ("p" + std::to_string(which));
    fs::create_directories(dir);
    std::string zones;
    for (int z = 0; z < 12; ++z) {
        const int note = 36 + 6 * z;
        for (int layer = 0; layer < 2; ++layer) {
            const double hz = 440.0 * std::exp2((note - 69) / 12.0);
            std::vector<std::vector<float>> ch(2, std::vector<float>(96000));
            for (std::size_t i = 0; i < ch[0].size(); ++i) {
                const float v = float((0.2 + 0.1 * layer) * std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
                ch[0][i] = v;
                ch[1][i] = 0.8f * v;
            }
            (void)assets::write_wav((dir / (std::to_string(z) + "_" + std::to_string(layer) + ".wav")).string(), ch, 16,
                                    48000);
        }
        zones += (z ? "," : "") + std::string("{\"root\":") + std::to_string(note) + ",\"keys\":[" +
                 std::to_string(note - 3) + "," + std::to_string(note + 2) + "],\"layers\":[" +
                 "{\"vel\":[1,80],\"rr\":[{\"files\":{\"main\":\"" + std::to_string(z) +
                 "_0.wav\"},\"loop_frames\":[4800,90000]}]}," + "{\"vel\":[81,127],\"rr\":[{\"files\":{\"main\":\"" +
                 std::to_string(z) + "_1.wav\"},\"loop_frames\":[4800,90000]}]}]}";
    }
    std::ofstream(dir / "instrument.json")
        << "{\"articulations\":[{\"id\":\"sus\",\"kind\":\"sustain\",\"zones\":[" + zones + "]}]}";
    dirs[which] = dir;
    return dirs[which];
}

std::unique_ptr<Sampler> player(int which) {
    auto p = std::make_unique<Sampler>();
    p->prepare(kBlock, 48000);
    p->set_state("{\"instrument\":\"" + package(which).string() + "\"}");
    p->set_params(dsp::default_params(dsp::records::sampled()));
    p->set_offline(true);
    return p;
}

void per_frame(benchmark::State& state, std::int64_t frames) {
    state.counters["per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// N held notes (velocities across the cross-fade zone, so most voices read two layers), rendered block by block.
void BM_sampled_voices(benchmark::State& state) {
    auto p = player(0);
    std::vector<MidiEvent> notes;
    for (int i = 0; i < state.range(0); ++i) {
        notes.push_back(MidiEvent::make(0, 0x90, std::uint8_t(34 + i), std::uint8_t(70 + (i % 20))));
    }
    std::vector<float> l(kBlock), r(kBlock);
    dsp::ProcessCtx ctx;
    ctx.events = notes;
    p->process(l, r, ctx);
    const dsp::ProcessCtx quiet;
    std::int64_t frames = 0;
    for (auto _ : state) {
        p->process(l, r, quiet);
        benchmark::DoNotOptimize(l.data());
        frames += kBlock;
    }
    per_frame(state, frames);
}
BENCHMARK(BM_sampled_voices)->Arg(1)->Arg(16)->Arg(64);

// 64 note-ons in one block (stealing and the kept-free fades included), then the block rendered.
void BM_sampled_note_burst(benchmark::State& state) {
    auto p = player(0);
    std::vector<MidiEvent> notes;
    for (int i = 0; i < 64; ++i) notes.push_back(MidiEvent::make(std::uint32_t(i * 8), 0x90, std::uint8_t(30 + i), 100));
    std::vector<float> l(kBlock), r(kBlock);
    dsp::ProcessCtx ctx;
    ctx.events = notes;
    for (auto _ : state) {
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
    }
    per_frame(state, std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_sampled_note_burst);

// The block in which a newly delivered instrument takes over from one sounding 32 voices (the switch itself,
// on the main thread, is outside the timing).
void BM_sampled_hand_over(benchmark::State& state) {
    auto p = player(0);
    package(1);
    std::vector<MidiEvent> notes;
    for (int i = 0; i < 32; ++i) notes.push_back(MidiEvent::make(0, 0x90, std::uint8_t(40 + i), 100));
    std::vector<float> l(kBlock), r(kBlock);
    const dsp::ProcessCtx quiet;
    int which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dsp::ProcessCtx ctx;
        ctx.events = notes;
        p->process(l, r, ctx);
        which = 1 - which;
        p->set_state("{\"instrument\":\"" + package(which).string() + "\"}");
        p->wait_loaded(std::chrono::seconds(60));
        state.ResumeTiming();
        p->process(l, r, quiet);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_sampled_hand_over);

// Fills an instruments folder with one package of `articulations` one-zone articulations, each but the first
// serving the one before it ("for"), all naming one sample file: about 150 bytes of manifest each.
void library_of(const fs::path& root, std::int64_t articulations) {
    if (articulations == 0) return;
    const fs::path dir = root / "big";
    fs::create_directories(dir);
    (void)assets::write_wav((dir / "s.wav").string(), {std::vector<float>(4800, 0.25f)}, 16, 48000);
    std::string text = "{\"name\":\"Big\",\"articulations\":[";
    for (std::int64_t i = 0; i < articulations; ++i) {
        const std::string id = "art" + std::to_string(i);
        text += (i ? ",{" : "{") + std::string("\"id\":\"") + id + "\",\"kind\":\"" + (i ? "legato" : "sustain") +
                "\"" + (i ? ",\"for\":\"art" + std::to_string(i - 1) + "\"" : std::string()) +
                ",\"zones\":[{\"root\":60,\"layers\":[{\"vel\":[1,127],\"rr\":[{\"files\":{\"main\":\"s.wav\"}}]}]}]}";
    }
    text += "]}";
    std::ofstream(dir / "instrument.json") << text;
}

// Creating and initialising one sampled player through the bundle's factory, then destroying it (outside the
// timing), with the instruments folder holding a package of N articulations; with `ask_state`, the instance's
// state is asked for too (a host saving a new instance, or activating it), which finds the default instrument by
// reading the folder's manifests. Wall time: the host's main thread waits for all of it.
void create_init(benchmark::State& state, bool ask_state) {
    const korvane_test::TempFolder library;
    if (library.path().empty()) std::abort();
    library_of(library.path(), state.range(0));
    testing_support::EnvScope folder("KORVANE_INSTRUMENTS_DIR", library.path().string());
    static const clap_host_t host = korvane_test::plain_host(nullptr, "bench");
    auto* f = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
    for (auto _ : state) {
        const clap_plugin_t* plugin = f->create_plugin(f, &host, "com.korvane.sampled");
        if (!plugin) {
            state.SkipWithError("no sampled player in this bundle");
            break;
        }
        plugin->init(plugin);
        if (ask_state) benchmark::DoNotOptimize(plugin::Instance::from(plugin)->state());
        state.PauseTiming();
        plugin->destroy(plugin);
        state.ResumeTiming();
    }
}

void BM_sampled_create_init(benchmark::State& state) { create_init(state, false); }
BENCHMARK(BM_sampled_create_init)->Arg(0)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sampled_create_init_state(benchmark::State& state) { create_init(state, true); }
BENCHMARK(BM_sampled_create_init_state)->Arg(0)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
