// The drum-kit sampler: kit loads (files, mics, rates, FLAC, decode workers, a warm sample cache) and the processor
// per output sample (voices x mics, every stage on, a burst of note-ons) and its rebuild with a cached kit. The kits
// are written at start into a temporary folder: one-second tones, one file per round robin and mic.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "assets/write_wav.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/sampler/gravlok.h"
#include "dsp/records.h"

namespace {

namespace fs = std::filesystem;
using namespace dsp::gravlok;

constexpr float kRate = 48000.0f;

// The benchmarks' kits, removed when the program ends.
struct Root {
    fs::path path = fs::temp_directory_path() / ("korvane-gravlok-bench-" + std::to_string(::getpid()));
    Root() { fs::create_directories(path); }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path bench_root() {
    static const Root root;
    return root.path;
}

// A kit of `files` one-second files spread over pads of `rrs` round robins, `mics` mics, at a rate, WAV or FLAC.
fs::path make_kit(std::size_t files, std::size_t mics, double rate, bool flac, std::size_t rrs = 4) {
    const std::string name = "k" + std::to_string(files) + "-" + std::to_string(mics) + "-" +
                             std::to_string(int(rate)) + (flac ? "-flac" : "") + "-" + std::to_string(rrs);
    const fs::path dir = bench_root() / name;
    if (fs::exists(dir / "kit.json")) return dir;
    fs::create_directories(dir);
    const std::size_t hits = std::max<std::size_t>(files / mics, 1);
    std::string mic_list, pads;
    for (std::size_t m = 0; m < mics; ++m) mic_list += (m ? "," : "") + std::string("\"m") + std::to_string(m) + "\"";
    for (std::size_t h = 0; h < hits; ++h) {
        if (h % rrs == 0) pads += std::string(h ? "]}]}," : "") + "{\"note\":" + std::to_string(h / rrs % 128) +
                                 ",\"layers\":[{\"vel\":[1,127],\"rr\":[";
        std::string files_json;
        for (std::size_t m = 0; m < mics; ++m) {
            const std::string file = "s" + std::to_string(h) + "-" + std::to_string(m) + (flac ? ".flac" : ".wav");
            std::vector<float> tone(static_cast<std::size_t>(rate));
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * float(std::sin(double(i) * (0.01 + 0.001 * double(h + m))));
            if (flac) {
                // 24-bit FLAC written in process: a converter process per file made this the slowest start of
                // all the benchmarks.
                SF_INFO info{};
                info.samplerate = int(rate);
                info.channels = 1;
                info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
                if (SNDFILE* out = sf_open((dir / file).c_str(), SFM_WRITE, &info)) {
                    sf_write_float(out, tone.data(), sf_count_t(tone.size()));
                    sf_close(out);
                }
            } else {
                (void)assets::write_wav((dir / file).string(), {tone}, 24, rate);
            }
            files_json += (m ? "," : "") + std::string("\"m") + std::to_string(m) + "\":\"" + file + "\"";
        }
        pads += std::string(h % rrs ? "," : "") + "{\"files\":{" + files_json + "}}";
    }
    pads += "]}]}";
    std::ofstream(dir / "kit.json") << "{\"mics\":[" << mic_list << "],\"pads\":[" << pads << "]}";
    return dir;
}

// One load of a kit on `workers` decode workers; the sample cache is cold unless `warm` (a held kit keeps it).
void BM_gravlok_kit_load(benchmark::State& state) {
    const auto files = std::size_t(state.range(0));
    const auto mics = std::size_t(state.range(1));
    const double rate = double(state.range(2));
    const bool flac = state.range(3) == 1;
    const auto workers = std::size_t(state.range(4));
    const bool warm = state.range(5) == 1;
    const fs::path dir = make_kit(files, mics, rate, flac);
    const auto doc = kit::Manifest::read(dir);
    if (!doc) {
        state.SkipWithError(doc.error().c_str());
        return;
    }
    std::atomic<std::uint32_t> progress{0};
    std::optional<kit::Kit> held;
    if (warm) held = kit::load(1, dir, *doc, {}, progress, kRate, {}, workers);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        kit::Kit k = kit::load(1, dir, *doc, {}, progress, kRate, {}, workers);
        bytes = k.bytes;
        benchmark::DoNotOptimize(k.pads.data());
    }
    state.counters["kit_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_gravlok_kit_load)
    ->ArgNames({"files", "mics", "rate", "flac", "workers", "warm"})
    ->Args({50, 1, 48000, 0, 1, 0})
    ->Args({50, 1, 48000, 0, 4, 0})
    ->Args({50, 1, 48000, 0, 6, 0})
    ->Args({200, 4, 48000, 0, 6, 0})
    ->Args({200, 8, 48000, 0, 6, 0})
    ->Args({200, 4, 96000, 0, 6, 0})
    ->Args({200, 4, 48000, 1, 6, 0})
    ->Args({200, 4, 48000, 0, 6, 1})
    ->Unit(benchmark::kMillisecond);

// A processor playing `voices` hits spread over the pads of a kit with `mics` mics; `all` turns every stage on.
struct Player {
    sampler::Gravlok g;
    explicit Player(std::size_t mics, bool all) {
        const fs::path dir = make_kit(80 * mics, mics, kRate, false, 1);
        g.prepare(1024, kRate);
        g.set_offline(true);
        std::string pads;
        if (all) {
            for (int n = 0; n < 80; ++n)
                pads += std::string(n ? "," : "") + "\"" + std::to_string(n) +
                        "\":{\"eq_low_db\":3,\"comp_ratio\":4,\"trans_attack_db\":3,\"drive\":0.5,\"lowpass_hz\":"
                        "8000,\"highpass_hz\":60}";
        }
        g.set_state("{\"kit\":\"" + dir.string() + "\",\"pads\":{" + pads + "}}");
        dsp::ParamMap p = dsp::default_params(dsp::records::gravlok());
        p["polyphony"] = 64;
        if (all) {
            p["glue"] = 0.5;
            p["room"] = 0.5;
            p["parallel"] = 0.5;
            p["bus_drive"] = 0.5;
            p["bus_low_db"] = 3;
        }
        g.set_params(p);
    }
};

void BM_gravlok_voices(benchmark::State& state) {
    const auto voices = std::size_t(state.range(0));
    const auto mics = std::size_t(state.range(1));
    const bool all = state.range(2) == 1;
    const auto block = std::size_t(state.range(3));
    Player player(mics, all);
    std::vector<dsp::MidiEvent> hits;
    for (std::size_t v = 0; v < voices; ++v) hits.push_back(dsp::MidiEvent::make(0, 0x90, std::uint8_t(v % 80), 100));
    std::vector<float> l(block), r(block);
    std::int64_t samples = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        dsp::ProcessCtx ctx;
        if (n++ % std::max<std::size_t>(8192 / block, 1) == 0) ctx.events = hits;  // hits again every 8192 frames
        player.g.process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        samples += std::int64_t(block);
    }
    state.SetItemsProcessed(samples);
    state.counters["per_sample"] =
        benchmark::Counter(double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_gravlok_voices)
    ->ArgNames({"voices", "mics", "all", "block"})
    ->Args({1, 1, 0, 1024})
    ->Args({8, 1, 0, 1024})
    ->Args({32, 1, 0, 1024})
    ->Args({80, 1, 0, 1024})
    ->Args({32, 4, 0, 1024})
    ->Args({80, 8, 0, 1024})
    ->Args({80, 8, 1, 64})
    ->Args({80, 8, 1, 1024});

// 128 note-ons at one offset, then the rest of the block.
void BM_gravlok_burst(benchmark::State& state) {
    Player player(1, false);
    std::vector<dsp::MidiEvent> hits;
    for (int i = 0; i < 128; ++i) hits.push_back(dsp::MidiEvent::make(0, 0x90, std::uint8_t(i % 80), 100));
    std::vector<float> l(64), r(64);
    dsp::ProcessCtx ctx;
    ctx.events = hits;
    for (auto _ : state) {
        player.g.process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_gravlok_burst);

// A new processor for a state whose kit is in the cache (what the runtime does on every state edit).
void BM_gravlok_rebuild(benchmark::State& state) {
    const fs::path dir = make_kit(80, 1, kRate, false, 1);
    const std::string text = "{\"kit\":\"" + dir.string() + "\"}";
    { Player warm(1, false); }
    sampler::Gravlok keep;  // holds the kit so the cache keeps it
    keep.set_offline(true);
    keep.set_state(text);
    for (auto _ : state) {
        sampler::Gravlok g;
        g.prepare(1024, kRate);
        g.set_state(text);
        benchmark::DoNotOptimize(&g);
    }
    state.SetLabel(keep.slot()->get() ? "cached" : "loading");
}
BENCHMARK(BM_gravlok_rebuild)->Unit(benchmark::kMillisecond);

}  // namespace
