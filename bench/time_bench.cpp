// The time and modulation effects per stereo sample at 48 kHz, at their defaults and at their most expensive
// settings, in host blocks of 32 and 1024 frames. The counter ns_per_sample is the cost of one stereo frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/factory.h"

namespace {

constexpr float kRate = 48000.0f;

struct Setting {
    const char* id;
    const char* label;
    dsp::ParamMap params;  // over the defaults
};

// Index by the benchmark's first argument; the second is the block size.
const Setting kSettings[] = {
    {"chorus", "defaults", {}},
    {"phaser", "defaults", {}},
    {"phaser", "worst", {{"stages", 12.0}, {"sync", 1.0}}},
    {"flanger", "defaults", {}},
    {"flanger", "worst", {{"through_zero", 1.0}, {"spread", 90.0}}},
    {"tremolo", "defaults", {}},
    {"reverb", "defaults", {{"algo", 1.0}}},
    {"reverb", "classic", {{"algo", 0.0}}},
    {"reverb", "worst", {{"algo", 5.0}, {"decay_s", 100.0}, {"size", 1.0}, {"mod_depth", 1.0}, {"duck", 1.0}, {"high_cut", 8000.0}}},
    {"delay", "defaults", {}},
    {"delay", "worst", {{"time_ms", 2000.0}, {"style", 3.0}, {"saturation", 1.0}, {"wobble", 1.0}, {"duck", 1.0}, {"width", 2.0}}},
    {"delay", "worst synced", {{"sync", 4.0}, {"feel", 50.0}, {"style", 2.0}, {"saturation", 1.0}, {"wobble", 1.0}, {"duck", 1.0}}},
};

void BM_TimeEffect(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    const auto block = std::size_t(state.range(1));
    auto p = dsp::create(s.id);
    p->prepare(block, kRate);
    dsp::ParamMap params = dsp::default_params(s.id);
    for (const auto& [k, v] : s.params) params[k] = v;
    p->set_params(params);
    std::vector<float> left(block), right(block);
    dsp::ProcessCtx ctx;
    ctx.tempo = 60.0;
    ctx.playing = true;
    std::size_t at = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            const double t = double(at + i) / kRate;
            left[i] = float(0.3 * std::sin(2 * std::numbers::pi * 110.0 * t));
            right[i] = float(0.3 * std::sin(2 * std::numbers::pi * 165.0 * t));
        }
        ctx.position = at;
        p->process(left, right, ctx);
        benchmark::DoNotOptimize(left.data());
        at += block;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations() * block), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(s.id) + " " + s.label);
}

void settings(benchmark::internal::Benchmark* b) {
    for (long i = 0; i < long(std::size(kSettings)); ++i) {
        for (long block : {32L, 1024L}) b->Args({i, block});
    }
}

BENCHMARK(BM_TimeEffect)->Apply(settings);

}  // namespace
