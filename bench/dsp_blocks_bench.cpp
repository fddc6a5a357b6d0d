// Per-sample costs of the shared DSP blocks: one biquad section, 4x oversampling (up and down around a
// processing step) and the loudness and true-peak meter. Each iteration runs a block of 512 samples; the
// items-per-second figure is samples (stereo pairs for the meter).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>

#include "dsp/biquad.h"
#include "dsp/color/oversampler.h"
#include "dsp/tap/loudness.h"

namespace {

constexpr std::size_t kBlock = 512;

std::array<float, kBlock> test_block() {
    std::array<float, kBlock> x{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        x[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 997.0 * double(i) / 48000.0));
    }
    return x;
}

void BM_biquad_per_sample(benchmark::State& state) {
    dsp::Biquad bq;
    bq.set(dsp::FilterKind::peaking, 48000, 1000, 1.0f, 6.0f);
    std::array<float, kBlock> x = test_block();
    for (auto _ : state) {
        for (float& v : x) v = bq.process(v);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_biquad_per_sample);

// One base-rate sample: four steps up, a soft clip at the oversampled rate, four steps down.
void BM_oversampler_4x_per_sample(benchmark::State& state) {
    dsp::color::Oversampler os;
    os.set(4, 48000);
    std::array<float, kBlock> x = test_block();
    for (auto _ : state) {
        for (float& v : x) {
            float out = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) out = os.down(std::tanh(os.up(v, k != 0)));
            v = out;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_oversampler_4x_per_sample);

// The same without the clip: the filters alone.
void BM_oversampler_4x_filters_only(benchmark::State& state) {
    dsp::color::Oversampler os;
    os.set(4, 48000);
    std::array<float, kBlock> x = test_block();
    for (auto _ : state) {
        for (float& v : x) {
            float out = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) out = os.down(os.up(v, k != 0));
            v = out;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_oversampler_4x_filters_only);

// Per stereo sample. Arg 1: a steady tone, where the true-peak interpolation is skipped whenever the newest
// twelve samples stay below 0.6 of the peak; arg 0: the decaying peak is dropped to 0 after every sample, so
// the interpolation runs on every sample (the worst case).
void BM_loudness_per_sample(benchmark::State& state) {
    dsp::tap::Loudness meter;
    meter.prepare(48000);
    const std::array<float, kBlock> x = test_block();
    const bool steady = state.range(0) == 1;
    for (auto _ : state) {
        for (const float v : x) {
            meter.process(v, -v);
            if (!steady) meter.decay_true_peak(0.0f);
        }
        benchmark::DoNotOptimize(meter.momentary());
        benchmark::DoNotOptimize(meter.true_peak());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_loudness_per_sample)->Arg(1)->Arg(0);

}  // namespace
