// The mono/duo synthesizer per output sample at 48, 96 and 192 kHz, with the arpeggiator, tape delay and spring
// reverb on, a held chord playing through the host's running transport.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/sorva/synth.h"

namespace {

constexpr std::size_t kBlock = 512;

void BM_sorva_arp_delay_spring(benchmark::State& state) {
    const float rate = float(state.range(0));
    dsp::sorva::synth::Sorva synth;
    synth.prepare(kBlock, rate);
    synth.set_params({{"arp_on", 1.0}, {"arp_octaves", 2.0}, {"arp_gate", 0.8}, {"delay_on", 1.0},
                      {"spring_on", 1.0}, {"out_drive", 0.3}, {"mix_noise", 0.1}, {"mix_sub", 0.4}});
    std::vector<float> l(kBlock), r(kBlock);
    const dsp::MidiEvent chord[] = {dsp::MidiEvent::make(0, 0x90, 48, 100), dsp::MidiEvent::make(0, 0x90, 55, 100),
                                    dsp::MidiEvent::make(0, 0x90, 60, 100)};
    dsp::ProcessCtx ctx;
    ctx.sample_rate = rate;
    ctx.playing = true;
    ctx.events = chord;
    synth.process(l, r, ctx);
    ctx.events = {};
    std::int64_t samples = 0;
    for (auto _ : state) {
        ctx.position += kBlock;
        synth.process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        samples += kBlock;
    }
    state.SetItemsProcessed(samples);
    state.counters["per_sample"] =
        benchmark::Counter(double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_sorva_arp_delay_spring)->Arg(48000)->Arg(96000)->Arg(192000);

}  // namespace
