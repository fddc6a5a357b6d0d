// The reverb per stereo sample at 48 kHz, each algorithm at a 2 s decay and otherwise its defaults, fed a loop of
// drum-like noise hits, in host blocks of 32, 512 and 4096 frames. The counter ns_per_sample is the cost of one
// stereo frame. Run two builds of this file in turn (pinned with taskset, several repetitions) to compare them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/factory.h"

namespace {

constexpr float kRate = 48000.0f;

struct Setting {
    const char* label;
    double algo;
};

const Setting kSettings[] = {
    {"classic", 0.0}, {"plate", 1.0}, {"hall", 2.0}, {"room", 3.0}, {"chamber", 4.0}, {"space", 5.0},
};

// Two seconds of hits: a noise burst every quarter second decaying over about 60 ms, left and right apart.
std::vector<float> hits(std::size_t n, std::uint32_t seed) {
    std::vector<float> x(n);
    std::uint32_t s = seed;
    const std::size_t every = std::size_t(kRate / 4.0f);
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        const float noise = float(s >> 8) / float(1u << 24) * 2.0f - 1.0f;
        x[i] = 0.5f * noise * std::exp(-float(i % every) / (0.015f * kRate));
    }
    return x;
}

void BM_Reverb(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    const auto block = std::size_t(state.range(1));
    auto p = dsp::create("reverb");
    p->prepare(block, kRate);
    dsp::ParamMap params = dsp::default_params("reverb");
    params["algo"] = s.algo;
    params["decay_s"] = 2.0;
    p->set_params(params);
    const std::size_t n = std::size_t(2 * kRate) / block * block;
    const std::vector<float> src_l = hits(n, 1), src_r = hits(n, 2);
    std::vector<float> left(block), right(block);
    dsp::ProcessCtx ctx;
    ctx.sample_rate = kRate;
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(src_l.begin() + long(at), block, left.begin());
        std::copy_n(src_r.begin() + long(at), block, right.begin());
        p->process(left, right, ctx);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        at = at + block >= n ? 0 : at + block;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations() * block), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string("reverb ") + s.label);
}

void settings(benchmark::internal::Benchmark* b) {
    for (long i = 0; i < long(std::size(kSettings)); ++i) {
        for (long block : {32L, 512L, 4096L}) b->Args({i, block});
    }
}

BENCHMARK(BM_Reverb)->Apply(settings);

}  // namespace
