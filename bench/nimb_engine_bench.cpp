// The flagship synthesizer's processor at 48 kHz in 512-frame host blocks with N notes held, for the initial
// patch (chorus, delay and hall on) and a heavy one (three oscillators of 16 copies with fm warps, ladder and
// formant filters, eight modulation slots, level and macro modulation, seven rack units). The "rt_load" counter is the share of real time one call
// takes: the polyphony that reaches 0.5 and 1.0 is the figure to read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/synth/nimb.h"

namespace {

namespace nimb = dsp::nimb;
constexpr std::size_t kBlock = 512;
constexpr float kRate = 48000;

double dest_value(std::string_view key) {
    const auto dests = nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (nimb::rows()[dests[v]].name == key) return double(v + 1);
    }
    return 0;
}

dsp::ParamMap heavy() {
    return {
        {"voices", 32},        {"osc2_on", 1},         {"osc3_on", 1},          {"osc1_unison", 16},
        {"osc2_unison", 16},   {"osc3_unison", 16},    {"osc1_table", 27},      {"osc2_table", 1},
        {"osc3_table", 21},    {"osc1_warp", 6},       {"osc1_warp_amt", 0.4},  {"osc1_warp_src", 1},
        {"osc3_warp", 6},      {"osc3_warp_amt", 0.2}, {"osc3_warp_src", 3},    {"filter1_on", 1},
        {"filter1_type", 7},   {"filter1_res", 0.7},   {"filter1_drive", 0.4},  {"filter2_on", 1},
        {"filter2_type", 9},   {"filter2_res", 0.5},   {"routing", 1},          {"lfo1_poly", 1},
        {"lfo2_shape", 6},     {"mod1_src", 5},        {"mod1_dst", dest_value("filter1_cutoff")},
        {"mod1_amt", 0.3},     {"mod2_src", 2},        {"mod2_dst", dest_value("osc1_pos")},
        {"mod2_amt", 0.5},     {"mod3_src", 6},        {"mod3_dst", dest_value("osc2_pos")},
        {"mod3_amt", 0.4},     {"mod4_src", 9},        {"mod4_dst", dest_value("filter2_morph")},
        {"mod4_amt", 0.6},     {"mod5_src", 10},       {"mod5_dst", dest_value("osc3_detune")},
        {"mod5_amt", 0.2},     {"mod6_src", 15},       {"mod6_dst", dest_value("level_db")},
        {"mod6_amt", 0.1},     {"mod7_src", 19},       {"mod7_dst", dest_value("osc1_warp_amt")},
        {"mod7_amt", 0.2},     {"mod8_src", 20},       {"mod8_dst", dest_value("fine")},
        {"mod8_amt", 0.05},    {"macro1", 0.5},        {"mono_below", 120},    {"fx_dist_on", 1},
        {"fx_filter_on", 1},   {"fx_chorus_on", 1},    {"fx_eq_on", 1},        {"fx_comp_on", 1},
        {"fx_delay_on", 1},    {"fx_reverb_on", 1},
    };
}

void play(benchmark::State& state, const dsp::ParamMap& params) {
    const auto notes = std::size_t(state.range(0));
    auto p = std::make_unique<nimb::synth::Nimb>();
    p->prepare(kBlock, kRate);
    p->set_params(params);
    std::vector<dsp::MidiEvent> events;
    for (std::size_t n = 0; n < notes; ++n) {
        events.push_back(dsp::MidiEvent::make(0, 0x90, std::uint8_t(36 + (n * 7) % 60), 100));
    }
    std::vector<float> l(kBlock), r(kBlock);
    dsp::ProcessCtx ctx;
    ctx.events = events;
    p->process(l, r, ctx);
    ctx.events = {};
    for (auto _ : state) {
        p->process(l, r, ctx);
        ctx.position += kBlock;
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlock));
    // Seconds of audio per iteration against the measured time per iteration.
    state.counters["rt_load"] = benchmark::Counter(double(state.iterations()) * double(kBlock) / double(kRate),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The initial patch with the rack units a typical patch switches on.
void BM_nimb_engine_init(benchmark::State& state) {
    play(state, {{"voices", 32}, {"fx_chorus_on", 1}, {"fx_delay_on", 1}, {"fx_reverb_on", 1}});
}
void BM_nimb_engine_heavy(benchmark::State& state) { play(state, heavy()); }
BENCHMARK(BM_nimb_engine_init)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nimb_engine_heavy)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(20)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
