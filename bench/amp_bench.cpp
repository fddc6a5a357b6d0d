// The amp channel per sample at 48 kHz: gain stages alone, and a NAM capture with its cabinet; the learned
// networks and the sample-rate bridge on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "toskel/amp/chan.h"
#include "toskel/cab/filters.h"
#include "toskel/cab/min_phase.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/neural/infer/bridge.h"
#include "toskel/neural/infer/rt.h"
#include "toskel/neural/model.h"
#include "support/fixtures.h"

namespace {

// Times audio code that works one sample at a time by running the same block of 1024 samples
// through it again and again. The channel benchmarks build a channel with its cabinet, put a
// network loaded from a fixture into it where one is wanted, configure it once and then tick it;
// the last two drive a synthetic network and a pass-through bridge directly. Setup stays outside
// the timed loop, and one object is kept from block to block. Each run adds up its samples and
// turns them into rates after the loop.
constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 1024;

// Used where a capture sits in the channel. Its lists are all zero and its count is 0, against 2
// in kCrunch, whose lists each start with two nonzero entries.
const toskel::Voicing kLinear{"linear", "EQ only", "", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 20, 20000, 0};
const toskel::Voicing kCrunch{"crunch", "Crunch", "", 2, {0.6f, 0.4f, 0}, {0.15f, -0.1f, 0},
                              {0.1f, 0.25f, 0}, 120, 7500, 1};

std::string fixture(const char* name) { return (testing_support::fixtures_dir() / "nam" / name).string(); }

std::optional<toskel::nam::Net> load_net(const char* name) {
    std::ifstream in(fixture(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The stream is not tested before this: a file that cannot be opened leaves the text empty,
    // and the result then rests with parse. A failed parse or build comes back as nullopt, which
    // callers turn into a skipped benchmark.
    auto capture = toskel::nam::Capture::parse(text.str(), name);
    if (!capture) return std::nullopt;
    auto net = toskel::nam::Net::build(*capture);
    if (!net) return std::nullopt;
    return std::move(*net);
}

std::vector<float> guitar_block() {
    std::vector<float> x(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
        // The two partials add up to at most 0.4 in size. The block holds about 2.35 periods of
        // 110 Hz, so replaying it makes a small jump at each wrap.
        x[i] = float(0.3 * std::sin(2 * std::numbers::pi * 110.0 * double(i) / kRate) +
                     0.1 * std::sin(2 * std::numbers::pi * 331.0 * double(i) / kRate));
    }
    return x;
}

void per_sample(benchmark::State& state, std::size_t samples) {
    // The caller passes the total over all iterations, so this belongs after the loop. For
    // example, 480000 samples in 0.5 s are 10 s of audio, an x_realtime of 20.
    state.SetItemsProcessed(std::int64_t(samples));
    // Samples per second over the 48000 a real-time channel needs.
    state.counters["x_realtime"] = benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}

// A guitar cabinet of 1024 taps from the prior curve, as a starting rig plays it.
toskel::amp::Chan make_chan() {
    toskel::amp::Chan ch(kRate);
    ch.cab.set_taps(toskel::cab::min_phase(toskel::cab::prior(false), toskel::cab::cab_len(false, kRate), kRate));
    return ch;
}

toskel::amp::ChanParams params() {
    toskel::amp::ChanParams p;
    p.gain_db = 12;
    p.tight_hz = 80;
    p.sag = 0.4f;
    p.low_clean = 0.1f;
    p.mid_db = 2;
    p.cab_blend = 1;
    return p;
}

void run_chan(benchmark::State& state, toskel::amp::Chan& ch, const toskel::Voicing& v) {
    const auto p = params();
    // The channel is configured once, outside the timing, with the same parameters and voicing
    // that each tick then receives; the two must stay in step.
    ch.configure(p, v, false);
    const auto x = guitar_block();
    std::size_t samples = 0;
    for (auto _ : state) {
        for (float s : x) benchmark::DoNotOptimize(ch.tick(s, p, v));
        samples += x.size();
    }
    per_sample(state, samples);
}

void BM_amp_chan_crunch(benchmark::State& state) {
    auto ch = make_chan();
    run_chan(state, ch, kCrunch);
}
BENCHMARK(BM_amp_chan_crunch);

void BM_amp_chan_nam_standard(benchmark::State& state) {
    auto net = load_net("my_model.nam");
    if (!net) {
        state.SkipWithError("the standard capture did not load");
        return;
    }
    auto ch = make_chan();
    // The network goes in before run_chan calls configure, so the channel is configured with its
    // capture in place.
    ch.nam = std::move(net);
    run_chan(state, ch, kLinear);
}
BENCHMARK(BM_amp_chan_nam_standard);

// The same channel behind the bridge from a 44.1 kHz host: about 1.09 channel samples per host sample.
void BM_amp_chan_nam_standard_bridged_44k1(benchmark::State& state) {
    auto net = load_net("my_model.nam");
    if (!net) {
        state.SkipWithError("the standard capture did not load");
        return;
    }
    auto ch = make_chan();
    ch.nam = std::move(net);
    const auto p = params();
    ch.configure(p, kLinear, false);
    toskel::neural::infer::Bridge bridge(44100.0f, kRate);
    const auto x = guitar_block();
    std::size_t samples = 0;
    for (auto _ : state) {
        // The channel stays at 48 kHz while this loop counts host samples; the bridge decides when
        // the lambda ticks the channel.
        for (float s : x) {
            benchmark::DoNotOptimize(bridge.process(s, [&](float v) { return ch.tick(v, p, kLinear); }));
        }
        samples += x.size();
    }
    state.SetItemsProcessed(std::int64_t(samples));
    // per_sample would divide by 48000, but these are host samples: 44100 of them make one second,
    // so the rate is worked out here.
    state.counters["x_realtime"] = benchmark::Counter(double(samples) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_amp_chan_nam_standard_bridged_44k1);

toskel::neural::Model learned_model(toskel::neural::net::Arch arch) {
    toskel::neural::Model m;
    m.arch = arch;
    m.in_gain.assign(arch.inputs, 1.0f);
    m.cab_taps = 16;
    // The extra 16 values are for the cabinet taps and must agree with cab_taps above. The sine
    // fill is repeatable and stays within 0.2 in size; value 1, for instance, is about 0.072.
    m.values.resize(arch.network_values() + 16);
    for (std::size_t i = 0; i < m.values.size(); ++i) m.values[i] = 0.2f * std::sin(0.37f * float(i));
    return m;
}

void BM_learned_tick(benchmark::State& state, toskel::neural::net::Arch arch) {
    toskel::neural::infer::Rt rt(learned_model(arch));
    const auto x = guitar_block();
    std::size_t samples = 0;
    for (auto _ : state) {
        for (float s : x) {
            // Two inputs per tick, the second at half level, to go with the 2 that both registered
            // architectures give after their kind.
            const float in[2] = {s, 0.5f * s};
            benchmark::DoNotOptimize(rt.tick(in));
        }
        samples += x.size();
    }
    per_sample(state, samples);
}
BENCHMARK_CAPTURE(BM_learned_tick, tcn_w16_k3_x8, toskel::neural::net::Arch{
    toskel::neural::net::Kind::tcn, 2, 16, 3, {1, 2, 4, 8, 16, 32, 64, 128}});
BENCHMARK_CAPTURE(BM_learned_tick, gru_w32, toskel::neural::net::Arch{toskel::neural::net::Kind::gru, 2, 32, 0, {}});

void BM_bridge_identity(benchmark::State& state) {
    // The lambda returns its input, which leaves the bridge's own work. The rates cover both
    // directions: 48000/44100 is about 1.09 inner samples per host sample, 48000/96000 is 0.5.
    toskel::neural::infer::Bridge bridge(float(state.range(0)), kRate);
    const auto x = guitar_block();
    std::size_t samples = 0;
    for (auto _ : state) {
        for (float s : x) benchmark::DoNotOptimize(bridge.process(s, [](float v) { return v; }));
        samples += x.size();
    }
    state.SetItemsProcessed(std::int64_t(samples));
}
BENCHMARK(BM_bridge_identity)->Arg(44100)->Arg(96000);

}  // namespace
