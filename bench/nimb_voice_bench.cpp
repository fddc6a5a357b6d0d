// One flagship voice rendering 512-frame blocks (in control blocks of 16 frames at 48 kHz, 32 at 96 kHz):
// the initial patch (one oscillator, no filter) and a heavy one (three oscillators of 16 copies each, fm and
// ring warps, ladder and formant filters, eight modulation slots).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/voice/voice.h"

namespace {

namespace nimb = dsp::nimb;
namespace voice = dsp::nimb::voice;
constexpr std::size_t kBlock = 512;

// Gives the one-based position of a parameter in the destination list, so the third destination is
// 3. An unknown key gives 0, which no listed destination can have.
float dest_value(std::string_view key) {
    const auto dests = nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (nimb::rows()[dests[v]].name == key) return float(v + 1);
    }
    return 0;
}

using Values = std::initializer_list<std::pair<std::string_view, float>>;

// Filled in before main, since dest_value has to search the tables at run time. Passing it to
// render_voice copies only a view of the pairs, whose storage lasts as long as kHeavy.
const Values kHeavy = {
    {"osc2_on", 1}, {"osc3_on", 1}, {"osc1_unison", 16}, {"osc2_unison", 16}, {"osc3_unison", 16},
    {"osc1_table", 27}, {"osc2_table", 1}, {"osc3_table", 21}, {"osc1_warp", 6}, {"osc1_warp_amt", 0.4f},
    {"osc1_warp_src", 1}, {"osc3_warp", 6}, {"osc3_warp_amt", 0.2f}, {"osc3_warp_src", 3},
    {"filter1_on", 1}, {"filter1_type", 7}, {"filter1_res", 0.7f}, {"filter1_drive", 0.4f},
    {"filter2_on", 1}, {"filter2_type", 9}, {"filter2_res", 0.5f}, {"routing", 1},
    {"lfo1_poly", 1}, {"lfo2_poly", 1}, {"lfo2_shape", 6},
    {"mod1_src", 5}, {"mod1_dst", dest_value("filter1_cutoff")}, {"mod1_amt", 0.3f},
    {"mod2_src", 2}, {"mod2_dst", dest_value("osc1_pos")}, {"mod2_amt", 0.5f},
    {"mod3_src", 6}, {"mod3_dst", dest_value("osc2_pos")}, {"mod3_amt", 0.4f},
    {"mod4_src", 9}, {"mod4_dst", dest_value("filter2_morph")}, {"mod4_amt", 0.6f},
    {"mod5_src", 10}, {"mod5_dst", dest_value("osc3_detune")}, {"mod5_amt", 0.2f},
    {"mod6_src", 14}, {"mod6_dst", dest_value("osc1_pan")}, {"mod6_amt", 0.3f},
    {"mod7_src", 3}, {"mod7_dst", dest_value("osc1_warp_amt")}, {"mod7_amt", 0.2f},
    {"mod8_src", 5}, {"mod8_dst", dest_value("fine")}, {"mod8_amt", 0.05f}, {"mod8_via", 12},
};

// Sets up the shared record by hand, starts one voice and renders it repeatedly. The note is
// started once, before timing, and never released, so the loop measures a held voice.
void render_voice(benchmark::State& state, float rate, Values values) {
    auto shared = std::make_unique<voice::Shared>();
    shared->set_defaults();
    shared->sample_rate = rate;
    // The index is dereferenced unchecked, so each key must be an existing parameter name. Values
    // replace defaults, hence set_defaults comes first.
    for (const auto& [key, v] : values) shared->params[*nimb::index(key)] = v;
    shared->modwheel = 0.5f;
    shared->refresh();
    // The record takes raw pointers, so these owners must outlive the render loop.
    std::array<std::shared_ptr<const nimb::tables::Table>, 4> held;  // what the shared record points at
    for (std::size_t n = 0; n < 3; ++n)
        held[n] = nimb::tables::get(std::size_t(shared->params[nimb::kOscRow + 1 + n * nimb::kOscStride]));
    // The fourth slot takes table 0 whatever the patch says.
    held[3] = nimb::tables::get(0);
    for (std::size_t n = 0; n < 4; ++n) shared->tables[n] = held[n].get();
    auto v = std::make_unique<voice::Voice>();
    v->prepare(rate);
    v->start(*shared, 52, 0, 1, 777, 0.8f, 52);
    // Both sizes last a third of a millisecond, 16 / 48000 and 32 / 96000, so control work happens
    // equally often per second of audio at either rate. Both divide 512, so the last call ends
    // exactly at the buffers' end.
    const std::size_t control = rate > 72000 ? 32 : 16;
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (std::size_t at = 0; at < kBlock; at += control) v->render(*shared, l.data() + at, r.data() + at, control);
        benchmark::DoNotOptimize(l.data());
    }
    // Items are frames, so the item rate divided by the sample rate tells how many such voices
    // would fit in real time.
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlock));
}

void BM_nimb_voice_init(benchmark::State& state) { render_voice(state, float(state.range(0)), {}); }
void BM_nimb_voice_heavy(benchmark::State& state) { render_voice(state, float(state.range(0)), kHeavy); }
// The argument is the sample rate. A 512-frame block takes 32 render calls at 48 kHz but 16 at 96
// kHz, and covers half as much time at the higher rate.
BENCHMARK(BM_nimb_voice_init)->Arg(48000)->Arg(96000);
BENCHMARK(BM_nimb_voice_heavy)->Arg(48000)->Arg(96000);

}  // namespace
