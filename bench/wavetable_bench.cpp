// The flagship synthesizer's wavetable builds, which run on the main thread when a patch names a table that no
// one holds: one table of each kind (builder spectrum, builder wave, recipe fm), the stall of a patch naming
// three new tables, and the memory a full 64-frame table takes at its peak while it is built. Nothing holds the
// tables between iterations, so every iteration builds anew. Also the fetch of a live table while another
// thread builds a different one, which must take a lock's time, not a build's.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dsp/nimb/tables.h"

namespace {

namespace tables = dsp::nimb::tables;

constexpr std::size_t kSpectrumTable = 13;  // "Resonant Sweep": 64 frames of partials
constexpr std::size_t kWaveTable = 27;      // "FM 1:1": 64 frames of 16384-sample cycles
constexpr std::size_t kFmRecipe = 115;      // "FM 1:3 Stack": 64 frames, three operators

void build_one(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    std::size_t frames = 0;
    for (auto _ : state) {
        auto table = tables::get(index);
        frames = table->frames;
        benchmark::DoNotOptimize(table->data.data());
    }
    state.counters["frames"] = double(frames);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));  // frames per second
}
BENCHMARK(build_one)->Name("BM_wavetable_build/spectrum")->Arg(kSpectrumTable)->Unit(benchmark::kMillisecond);
BENCHMARK(build_one)->Name("BM_wavetable_build/wave")->Arg(kWaveTable)->Unit(benchmark::kMillisecond);
BENCHMARK(build_one)->Name("BM_wavetable_build/fm_recipe")->Arg(kFmRecipe)->Unit(benchmark::kMillisecond);

// A patch whose three oscillators name three tables nobody holds: the instance fetches them one after another.
void BM_wavetable_patch_names_three_new_tables(benchmark::State& state) {
    for (auto _ : state) {
        auto a = tables::get(kSpectrumTable);
        auto b = tables::get(kWaveTable);
        auto c = tables::get(kFmRecipe);
        benchmark::DoNotOptimize(c->data.data());
    }
}
BENCHMARK(BM_wavetable_patch_names_three_new_tables)->Unit(benchmark::kMillisecond);

// Fetching a held table while another thread builds tables one after another: the mean and the longest fetch.
// A fetch that waited behind a build would take about a build's milliseconds.
void BM_wavetable_live_fetch_during_another_build(benchmark::State& state) {
    const auto held = tables::get(0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> builds{0};
    std::thread builder([&] {
        while (!stop.load()) {
            auto big = tables::get(kWaveTable);  // released at once, so the next round builds anew
            builds.fetch_add(1);
        }
    });
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    for (auto _ : state) {
        const auto before = Clock::now();
        auto again = tables::get(0);
        longest = std::max(longest, Clock::now() - before);
        benchmark::DoNotOptimize(again.get());
    }
    stop = true;
    builder.join();
    state.counters["longest_us"] = std::chrono::duration<double, std::micro>(longest).count();
    state.counters["builds"] = double(builds.load());
    benchmark::DoNotOptimize(held.get());
}
BENCHMARK(BM_wavetable_live_fetch_during_another_build)->Unit(benchmark::kMicrosecond);

// Kibibytes of a /proc/self/status field ("VmRSS:", "VmHWM:").
double status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size()));
    }
    return 0.0;
}

// The peak resident growth while a 64-frame table is built: the table itself plus the spectra and scratch
// buffers of the build. Free heap memory is handed back first, so that what the build reuses shows as growth.
void BM_wavetable_peak_memory_64_frames(benchmark::State& state) {
    double peak_mib = 0.0;
    double table_mib = 0.0;
    for (auto _ : state) {
        malloc_trim(0);
        const double before = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
        auto table = tables::get(kWaveTable);
        peak_mib = std::max(peak_mib, (status_kib("VmHWM:") - before) / 1024.0);
        table_mib = double(table->data.size() * sizeof(float)) / (1024.0 * 1024.0);
    }
    state.counters["peak_MiB"] = peak_mib;
    state.counters["table_MiB"] = table_mib;
}
BENCHMARK(BM_wavetable_peak_memory_64_frames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
