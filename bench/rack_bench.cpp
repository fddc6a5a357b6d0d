// The synthesizer rack's units one at a time, and the whole rack with every unit on, per stereo sample at
// 48 kHz in 64-frame runs, each on the synthesizer's row defaults (modulation and filters at work). The
// filter and auto-wah slots run on the voice filter, which is not part of this layer: the whole-rack figure
// holds the other fifteen units with those two slots passing through. The counter ns_per_sample is the cost
// of one stereo frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/nimb/fx/ott.h"
#include "dsp/nimb/fx/rack_units.h"
#include "dsp/nimb/params.h"

namespace {

using namespace dsp::nimb::fx;

constexpr float kRate = 48000.0f;
constexpr std::size_t kRun = 64;

struct Thru final : Unit {
    void reset() noexcept override {}
    void run(std::span<const float>, std::span<float>, std::span<float>, const UnitCtx&) noexcept override {}
};

const char* const kNames[kNumSlots] = {"dist",      "(filter)", "chorus",  "phaser",    "flanger", "eq3",
                                       "comp",      "delay",    "hall",    "shimmer",   "dimension", "shifter",
                                       "resonator", "gate",     "tape",    "(wah)",     "pump"};

// One second of a two-tone stereo signal, made once, so the loop times the rack and not the sines.
struct Signal {
    std::vector<float> left, right;
    Signal() : left(48000), right(48000) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double t = double(i) / kRate;
            left[i] = float(0.3 * std::sin(2 * std::numbers::pi * 110.0 * t));
            right[i] = float(0.3 * std::sin(2 * std::numbers::pi * 165.0 * t));
        }
    }
};

const Signal& signal() {
    static const Signal s;
    return s;
}

std::array<float, kRackValues> defaults() {
    std::array<float, kRackValues> fx{};
    const auto rows = dsp::nimb::rows();
    for (std::size_t i = 0; i < kRackValues; ++i) fx[i] = float(rows[dsp::nimb::kRackRow + i].def);
    return fx;
}

// Argument: the slot to switch on, or kNumSlots for every slot.
void BM_Rack(benchmark::State& state) {
    const auto only = std::size_t(state.range(0));
    Rack rack(rack_units(std::make_unique<Thru>(), std::make_unique<Thru>()));
    auto fx = defaults();
    for (std::size_t s = 0; s < kNumSlots; ++s) fx[kSlotStart[s]] = (only == kNumSlots || only == s) ? 1.0f : 0.0f;
    if (only == 14) fx[kSlotStart[14] + 2] = 0.5f;  // the tape at rest costs nothing; half stop reads its line
    rack.prepare(kRate);
    rack.configure(fx, chain_order(fx), false);
    std::vector<float> left(kRun), right(kRun);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t from = at % 48000;  // 48000 is a multiple of the run
        std::copy_n(signal().left.begin() + std::ptrdiff_t(from), kRun, left.begin());
        std::copy_n(signal().right.begin() + std::ptrdiff_t(from), kRun, right.begin());
        ctx.position = at;
        rack.process(fx, left, right, ctx, 220.0f);
        benchmark::DoNotOptimize(left.data());
        at += kRun;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations() * kRun), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(only == kNumSlots ? "all units on" : kNames[only]);
}

void slots(benchmark::internal::Benchmark* b) {
    for (long s = 0; s <= long(kNumSlots); ++s)
        if (s != long(kFilterSlot) && s != long(kWahSlot)) b->Arg(s);
}

BENCHMARK(BM_Rack)->Apply(slots);

// The three-band compressor as the "ott" plug-in runs it (not a rack slot).
void BM_OttUnit(benchmark::State& state) {
    OttUnit ott;
    ott.prepare(kRate);
    ott.reset();
    const std::array<float, 5> v = {0.5f, 10.0f, 120.0f, 0.0f, 1.0f};
    std::vector<float> left(kRun), right(kRun);
    dsp::ProcessCtx ctx;
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t from = at % 48000;
        std::copy_n(signal().left.begin() + std::ptrdiff_t(from), kRun, left.begin());
        std::copy_n(signal().right.begin() + std::ptrdiff_t(from), kRun, right.begin());
        ott.run(v, left, right, UnitCtx{ctx, kRate, 220.0f});
        benchmark::DoNotOptimize(left.data());
        at += kRun;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations() * kRun), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_OttUnit);

}  // namespace
