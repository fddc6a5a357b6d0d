// Per-sample costs of the clipper, the multiband compressor, the transient shaper and the stereo imager, at
// their defaults and at their heaviest (multiband keyed with every band compressing, clipper at 96 kHz driven
// hard), in host blocks of 32 and 1024 frames. The "per_stereo_sample" counter is the time of one stereo frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/factory.h"

namespace {

// One benchmark's processor and conditions. The id picks both the processor and its default
// parameters, so an empty params map runs it at its defaults.
struct Setup {
    const char* id;
    float rate;
    dsp::ParamMap params;  // over the defaults
    bool keyed;
};

void run(benchmark::State& state, const Setup& s) {
    const std::size_t block = std::size_t(state.range(0));
    auto p = dsp::create(s.id);
    dsp::ParamMap params = dsp::default_params(s.id);
    // Overrides go on top of the full default set, so a benchmark lists only what it changes.
    for (const auto& [k, v] : s.params) params[k] = v;
    p->prepare(block, s.rate);
    p->set_params(params);

    // One second of a loud two-tone signal with different channels, replayed block by block.
    const std::size_t n = std::size_t(s.rate);
    std::vector<float> src_l(n), src_r(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / s.rate;
        // The tones add up to peaks of at most 1.2 on the left and 1.1 on the right, above full
        // scale.
        src_l[i] = float(0.9 * std::sin(2 * std::numbers::pi * 110.0 * t) + 0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
        src_r[i] = float(0.8 * std::sin(2 * std::numbers::pi * 165.0 * t) + 0.3 * std::sin(2 * std::numbers::pi * 7000.0 * t));
    }
    std::vector<float> l(block), r(block);
    dsp::ProcessCtx ctx;
    // The key is the same signal with its channels swapped. It stays on the first block of the
    // source for the whole run, so it costs no copying; the spans need src_l and src_r to stay
    // unresized.
    if (s.keyed) ctx.sidechain = dsp::Sidechain{std::span(src_r).first(block), std::span(src_l).first(block)};

    std::size_t at = 0;
    for (auto _ : state) {
        // Only whole blocks are played: at 48 kHz, 1024-frame blocks wrap after 46 of them and
        // skip the last 896 frames, while 32-frame blocks use all 48,000.
        if (at + block > n) at = 0;
        // The processor works in place, so the input is copied in afresh each time; otherwise it
        // would be fed its own output. The copies are part of the measured time.
        std::copy_n(src_l.begin() + std::ptrdiff_t(at), block, l.begin());
        std::copy_n(src_r.begin() + std::ptrdiff_t(at), block, r.begin());
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
        at += block;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(block));
    // Frames per second, inverted to seconds per frame: a 1024-frame block taking 10.24
    // microseconds reads as 10 ns. This makes the two block sizes directly comparable.
    state.counters["per_stereo_sample"] = benchmark::Counter(double(state.iterations()) * double(block),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_clipper_default(benchmark::State& st) { run(st, {"clipper", 48000.0f, {}, false}); }
void BM_clipper_96k_driven(benchmark::State& st) {
    // 18 dB is a gain of about 7.9. At 96 kHz the one-second source is also twice as long.
    run(st, {"clipper", 96000.0f, {{"input_db", 18.0}, {"shape", 1.0}, {"delta", 1.0}}, false});
}
void BM_multiband_default(benchmark::State& st) { run(st, {"multiband", 48000.0f, {}, false}); }
void BM_multiband_keyed_all_bands(benchmark::State& st) {
    run(st, {"multiband",
             48000.0f,
             {{"low_threshold_db", -60.0}, {"mid_threshold_db", -60.0}, {"high_threshold_db", -60.0},
              {"low_ratio", 10.0}, {"mid_ratio", 10.0}, {"high_ratio", 10.0}, {"attack_ms", 0.5}},
             true});
}
void BM_transient_default(benchmark::State& st) { run(st, {"transient", 48000.0f, {}, false}); }
void BM_transient_both_amounts(benchmark::State& st) {
    run(st, {"transient", 48000.0f, {{"attack_db", 12.0}, {"sustain_db", -12.0}}, false});
}
void BM_imager_default(benchmark::State& st) { run(st, {"imager", 48000.0f, {}, false}); }
void BM_imager_bass_mono(benchmark::State& st) {
    run(st, {"imager", 48000.0f, {{"width", 1.8}, {"mono_below", 200.0}}, false});
}

// The two sizes separate fixed cost per call from cost per frame: 32-frame blocks make 32 times as
// many calls for the same audio as 1024-frame ones.
BENCHMARK(BM_clipper_default)->Arg(32)->Arg(1024);
BENCHMARK(BM_clipper_96k_driven)->Arg(32)->Arg(1024);
BENCHMARK(BM_multiband_default)->Arg(32)->Arg(1024);
BENCHMARK(BM_multiband_keyed_all_bands)->Arg(32)->Arg(1024);
BENCHMARK(BM_transient_default)->Arg(32)->Arg(1024);
BENCHMARK(BM_transient_both_amounts)->Arg(32)->Arg(1024);
BENCHMARK(BM_imager_default)->Arg(32)->Arg(1024);
BENCHMARK(BM_imager_bass_mono)->Arg(32)->Arg(1024);

}  // namespace
