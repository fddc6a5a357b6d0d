// The basic synthesizer and the drum synthesizer at full polyphony, per output sample at 48 kHz.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/drums/drums.h"
#include "dsp/synth/synth.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 512;

void per_sample(benchmark::State& state, std::int64_t samples) {
    state.SetItemsProcessed(samples);
    state.counters["per_sample"] =
        benchmark::Counter(double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sixteen held notes of every wave, all voices sounding through their filters.
void BM_synth_16_voices(benchmark::State& state) {
    dsp::synth::Synth synth;
    synth.prepare(kBlock, kRate);
    synth.set_params({{"wave", double(state.range(0))}, {"sustain", 0.8}, {"resonance", 2.0}});
    std::vector<dsp::MidiEvent> notes;
    for (std::uint8_t i = 0; i < 16; ++i) notes.push_back(dsp::MidiEvent::make(0, 0x90, std::uint8_t(40 + 3 * i), 100));
    std::vector<float> l(kBlock), r(kBlock);
    dsp::ProcessCtx ctx;
    ctx.events = notes;
    synth.process(l, r, ctx);
    const dsp::ProcessCtx quiet;
    std::int64_t samples = 0;
    for (auto _ : state) {
        synth.process(l, r, quiet);
        benchmark::DoNotOptimize(l.data());
        samples += kBlock;
    }
    per_sample(state, samples);
}
BENCHMARK(BM_synth_16_voices)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// All twelve pads sounding: every pad is hit again at the start of each block (so each block also pays for a
// retrigger fade per pad).
void BM_drums_12_pads(benchmark::State& state) {
    dsp::drums::Drums drums;
    drums.prepare(kBlock, kRate);
    drums.set_params({{"kit", double(state.range(0))}, {"decay", 2.5}});
    std::vector<dsp::MidiEvent> hits;
    for (const dsp::drums::Pad& p : dsp::drums::kPads) hits.push_back(dsp::MidiEvent::make(0, 0x99, p.note, 110));
    std::vector<float> l(kBlock), r(kBlock);
    dsp::ProcessCtx ctx;
    ctx.events = hits;
    std::int64_t samples = 0;
    for (auto _ : state) {
        drums.process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        samples += kBlock;
    }
    per_sample(state, samples);
}
BENCHMARK(BM_drums_12_pads)->Arg(0)->Arg(3);

}  // namespace
