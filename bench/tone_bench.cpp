// The tone effects per stereo sample at 48 kHz, at their defaults and at a worst case, in host blocks of 32
// and 1024 frames. The worst cases keep every filter redesigning (gliding curves) or every module running.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/factory.h"
#include "dsp/processor.h"

namespace {

constexpr float kRate = 48000.0f;

struct Setting {
    const char* id;
    const char* name;
    dsp::ParamMap edits;      // over the row defaults
    dsp::ParamMap alternate;  // applied every other block when not empty, to keep the glides running
};

const Setting kSettings[] = {
    {"tubeeq", "defaults", {}, {}},
    {"tubeeq", "gliding", {{"drive", 1.0}, {"high_atten_db", 6.0}}, {{"low_freq", 0.0}, {"high_freq", 0.0}}},
    {"bassenh", "defaults", {}, {}},
    {"bassenh", "gliding", {{"harmonics", 1.0}}, {{"freq", 40.0}}},
    {"amp", "defaults", {}, {}},
    {"amp", "high_gain", {{"model", 2.0}, {"gain_db", 48.0}, {"presence", 6.0}}, {}},
    {"saturator", "defaults", {}, {}},
    {"saturator", "4x_console",
     {{"oversample", 1.0}, {"mode", 5.0}, {"tilt_db", 4.0}, {"low_cut_hz", 80.0}, {"tone_hz", 9000.0}, {"mix", 0.7}},
     {}},
    {"retro", "defaults", {}, {}},
    {"retro", "all_modules",
     {{"noise", 1.0}, {"wobble", 1.0}, {"distort", 1.0}, {"digital", 1.0}, {"space", 1.0}, {"magnetic", 1.0},
      {"tone", 0.6}, {"mix", 0.8}},
     {}},
};

void BM_tone(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    const std::size_t block = std::size_t(state.range(1));
    auto p = dsp::create(s.id);
    p->prepare(block, kRate);
    dsp::ParamMap params = dsp::default_params(s.id);
    for (const auto& [k, v] : s.edits) params[k] = v;
    dsp::ParamMap other = params;
    for (const auto& [k, v] : s.alternate) other[k] = v;
    p->set_params(params);
    // A second of two detuned tones, copied in block by block (so the clock measures the effect alone).
    std::vector<float> src_l(48000), src_r(48000);
    for (std::size_t i = 0; i < src_l.size(); ++i) {
        src_l[i] = 0.3f * std::sin(0.0144f * float(i));
        src_r[i] = 0.3f * std::sin(0.0151f * float(i));
    }
    std::vector<float> l(block), r(block);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    std::size_t t = 0;
    bool flip = false;
    for (auto _ : state) {
        if (!s.alternate.empty() && (t / block) % 64 == 0) {  // a new target every 64 blocks
            flip = !flip;
            p->set_params(flip ? other : params);
        }
        for (std::size_t i = 0; i < block; ++i, ++t) {
            l[i] = src_l[t % src_l.size()];
            r[i] = src_r[t % src_r.size()];
        }
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.SetLabel(std::string(s.id) + "/" + s.name);
    // Seconds per stereo sample, printed with an SI prefix ("25n" is 25 ns).
    state.counters["per_stereo_sample"] = benchmark::Counter(
        double(state.iterations()) * double(block), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void tone_args(benchmark::internal::Benchmark* b) {
    for (long i = 0; i < long(std::size(kSettings)); ++i) {
        for (long block : {32L, 1024L}) b->Args({i, block});
    }
}

BENCHMARK(BM_tone)->Apply(tone_args);

}  // namespace
