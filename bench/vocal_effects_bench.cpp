// The vocal effects per stereo sample, at their defaults and at their most expensive settings, in host blocks of
// 32 and 1024 frames: the voice shifter, the rider, halftime and stutter at 48 kHz, the resonance suppressor at 48
// and 96 kHz (its frame doubles above 60 kHz). The input is noise with a ringing tone, which keeps the
// suppressor's spreading busy, or for the voice shifter a steady 180 Hz vowel-like tone, which keeps its grains
// running. The counter ns_per_sample is the cost of one stereo frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/factory.h"

namespace {

struct Setting {
    const char* id;
    const char* label;
    float rate;
    dsp::ParamMap params;  // over the defaults
};

// Index by the benchmark's first argument; the second is the block size.
const Setting kSettings[] = {
    {"voice", "defaults", 48000.0f, {}},
    // Look-ahead, a shift with a formant move, quantized, through the drive, mixed with the dry.
    {"voice", "worst", 48000.0f,
     {{"mode", 1.0}, {"pitch", -7.0}, {"formant", 3.0}, {"quantize", 1.0}, {"drive_db", 24.0}, {"mix", 0.5},
      {"output_db", -3.0}}},
    {"rider", "defaults", 48000.0f, {}},
    {"halftime", "defaults", 48000.0f, {}},
    // Tape stop takes two powers a sample; short slices keep a crossfade running most of the time.
    {"halftime", "worst", 48000.0f, {{"mode", 3.0}, {"length_beats", 0.25}, {"smooth_ms", 20.0}}},
    {"halftime", "worst stutter", 48000.0f, {{"mode", 1.0}, {"slice_beats", 0.0625}, {"smooth_ms", 20.0}}},
    {"resonance", "defaults", 48000.0f, {}},
    // Mid and side each analysed, the widest spread, every bin in focus, the most bins over the threshold.
    {"resonance", "worst", 48000.0f,
     {{"stereo", 1.0}, {"sharpness", 0.0}, {"selectivity", 0.0}, {"low_hz", 20.0}, {"high_hz", 20000.0}}},
    {"resonance", "worst", 96000.0f,
     {{"stereo", 1.0}, {"sharpness", 0.0}, {"selectivity", 0.0}, {"low_hz", 20.0}, {"high_hz", 20000.0}}},
};

void BM_VocalEffect(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    const auto block = std::size_t(state.range(1));
    auto p = dsp::create(s.id);
    p->prepare(block, s.rate);
    dsp::ParamMap params = dsp::default_params(s.id);
    for (const auto& [k, v] : s.params) params[k] = v;
    p->set_params(params);
    // A second of input made ahead, copied in block by block (a copy costs far less than the effects).
    const auto len = std::size_t(s.rate);
    std::vector<float> in_l(len + block), in_r(len + block);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    const bool vowel = std::string_view(s.id) == "voice";
    for (std::size_t i = 0; i < in_l.size(); ++i) {
        const double t = double(i) / s.rate;
        if (vowel) {
            double v = 0.0;
            for (int k = 1; k <= 20; ++k) v += std::sin(2 * std::numbers::pi * 180.0 * k * t) / k;
            in_l[i] = in_r[i] = float(0.1 * v);
        } else {
            const float ring = float(0.2 * std::sin(2 * std::numbers::pi * 3000.0 * t));
            in_l[i] = ring + noise(rng);
            in_r[i] = ring + noise(rng);
        }
    }
    std::vector<float> left(block), right(block);
    dsp::ProcessCtx ctx;
    ctx.tempo = 120.0;
    ctx.playing = true;
    ctx.sample_rate = s.rate;
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t from = at % len;
        std::copy_n(in_l.begin() + std::ptrdiff_t(from), block, left.begin());
        std::copy_n(in_r.begin() + std::ptrdiff_t(from), block, right.begin());
        ctx.position = at;
        p->process(left, right, ctx);
        benchmark::DoNotOptimize(left.data());
        at += block;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations() * block), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(s.id) + " " + s.label + " at " + std::to_string(int(s.rate)) + " Hz");
}

void settings(benchmark::internal::Benchmark* b) {
    for (long i = 0; i < long(std::size(kSettings)); ++i) {
        for (long block : {32L, 1024L}) b->Args({i, block});
    }
}

BENCHMARK(BM_VocalEffect)->Apply(settings);

}  // namespace
