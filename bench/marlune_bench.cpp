// The chord generator with sixteen keys held (all 24 slots' worth of chords gathered into the arpeggiator's 64
// notes), per host block of 512 frames at 48 kHz: the arpeggiator stepping at 32nd notes, and a rhythm pattern.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/records.h"
#include "marlune/proc.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::uint32_t kBlock = 512;

void BM_marlune_16_keys_arp(benchmark::State& state) {
    marlune::proc::Marlune m;
    m.prepare(kBlock, kRate);
    dsp::ParamMap p = dsp::default_params(dsp::records::marlune());
    p["arp"] = double(state.range(0));
    p["arp_rate"] = 0.125;
    p["arp_octaves"] = 4;
    m.set_params(p);
    std::vector<dsp::MidiEvent> keys;
    for (std::uint8_t i = 0; i < 16; ++i) keys.push_back(dsp::MidiEvent::make(0, 0x90, std::uint8_t(48 + i), 100));
    dsp::MidiOut out;
    out.reserve(4096);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    m.process_midi(kBlock, ctx, keys, 0, out);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        out.clear();
        ctx.position += kBlock;
        m.process_midi(kBlock, ctx, {}, 0, out);
        benchmark::DoNotOptimize(out.data());
        ++blocks;
    }
    state.counters["per_block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_marlune_16_keys_arp)->Arg(1)->Arg(4)->Arg(6);

}  // namespace
