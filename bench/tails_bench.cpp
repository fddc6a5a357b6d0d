// The cost of working out an effect's tail, which the runtime does on its main thread when values moved past the
// settings already worked out (on the audio thread only in offline rendering): every effect at its defaults at
// 48 kHz, and a few at the settings whose tails take the most arithmetic, at 48 and 768 kHz. The counter
// us_per_tail is one tail. What automation costs process() is in tail_automation_bench.cpp.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "dsp/factory.h"
#include "dsp/registry.h"

namespace {

// The settings whose tails take the most arithmetic: a loop searched over frequency, a network solved at many
// harmonics, a soloed band's listening filter.
struct Heavy {
    const char* id;
    std::vector<std::pair<const char*, double>> values;
    double rate;
};

const Heavy kHeavy[] = {
    {"shimmer", {{"decay_s", 0.3}, {"shimmer", 0.39}, {"low_cut", 400.0}, {"mix", 1.0}}, 48000.0},
    {"shimmer", {{"decay_s", 0.3}, {"shimmer", 0.39}, {"low_cut", 400.0}, {"mix", 1.0}}, 768000.0},
    {"shifter", {{"shift_hz", -259.7}, {"feedback", 0.9}}, 48000.0},
    {"shifter", {{"shift_hz", -259.7}, {"feedback", 0.9}}, 768000.0},
    {"delay", {{"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 500.0}, {"time_ms", 1.0}}, 48000.0},
    {"delay", {{"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 500.0}, {"time_ms", 1.0}}, 768000.0},
    {"eq", {{"solo_band", 3.0}, {"b3_q", 0.05}}, 48000.0},
};

void BM_TailSecondsHeavy(benchmark::State& state) {
    const Heavy& h = kHeavy[std::size_t(state.range(0))];
    dsp::ParamMap params = dsp::default_params(h.id);
    for (const auto& [key, value] : h.values) params[key] = value;
    for (auto _ : state) benchmark::DoNotOptimize(dsp::tail_seconds(h.id, params, h.rate));
    state.counters["us_per_tail"] = benchmark::Counter(
        double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(h.id) + " at " + std::to_string(int(h.rate)) + " Hz");
}
BENCHMARK(BM_TailSecondsHeavy)->DenseRange(0, long(std::size(kHeavy)) - 1);

// Every effect's tail at its defaults at 48 kHz, one after another: us_per_tail is their mean.
void BM_TailSecondsEveryEffect(benchmark::State& state) {
    std::vector<std::pair<std::string, dsp::ParamMap>> effects;
    for (const dsp::Registration& row : dsp::registry()) {
        if (row.make && row.listing && row.listing->kind == dsp::PluginKind::audio_effect) {
            effects.emplace_back(std::string(row.id), dsp::default_params(row.id));
        }
    }
    for (auto _ : state) {
        for (const auto& [id, params] : effects) benchmark::DoNotOptimize(dsp::tail_seconds(id, params, 48000.0));
    }
    state.counters["us_per_tail"] = benchmark::Counter(double(state.iterations() * effects.size()) * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["effects"] = double(effects.size());
}
BENCHMARK(BM_TailSecondsEveryEffect);

}  // namespace
