// What the limiter, the EQ, the phaser, the delay and the mono synthesizer cost in the settings users run them
// at, each made by dsp::create as the plug-in runtime makes it, at 48 kHz in host blocks of 32, 512 and 4096
// frames. Effects play the drum loop or the guitar DI from the fixtures (a made-up mix when those are
// missing); the synthesizer holds one note. The x_real_time counter is how many times faster than real time one
// stereo instance runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "assets/decode.h"
#include "dsp/factory.h"
#include "support/fixtures.h"

namespace {

constexpr float kRate = 48000.0f;

std::string fixture(const char* relative) { return (testing_support::fixtures_dir() / relative).string(); }

struct Stereo {
    std::vector<float> left, right;
};

// The fixture's first channel pair (a mono file plays on both), or four seconds of a swelling chord.
Stereo source(const char* relative) {
    auto decoded = assets::decode(fixture(relative));
    if (decoded.ok() && decoded->rate == double(kRate)) {
        Stereo s;
        s.left = decoded->channels[0];
        s.right = decoded->channels.size() > 1 ? decoded->channels[1] : decoded->channels[0];
        return s;
    }
    Stereo s;
    const std::size_t n = std::size_t(4 * kRate);
    s.left.resize(n);
    s.right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double swell = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t);
        s.left[i] = float(swell * (0.5 * std::sin(2 * std::numbers::pi * 110.0 * t) +
                                   0.3 * std::sin(2 * std::numbers::pi * 277.0 * t)));
        s.right[i] = float(swell * 0.5 * std::sin(2 * std::numbers::pi * 165.0 * t + 0.4));
    }
    return s;
}

const Stereo& drums() {
    static const Stereo s = source("audio/drums.wav");
    return s;
}

const Stereo& guitar() {
    static const Stereo s = source("nam/guitar_di.wav");
    return s;
}

void run_effect(benchmark::State& state, const char* id, const dsp::ParamMap& edits, const Stereo& src) {
    const std::size_t block = std::size_t(state.range(0));
    auto p = dsp::create(id);
    if (!p) {
        state.SkipWithError("not built");
        return;
    }
    p->prepare(block, kRate);
    dsp::ParamMap params = dsp::default_params(id);
    for (const auto& [k, v] : edits) params.insert_or_assign(k, v);
    p->set_params(params);
    const std::size_t n = src.left.size() / block * block;
    std::vector<float> l(block), r(block);
    std::size_t at = 0;
    std::uint64_t position = 0;
    for (auto _ : state) {
        std::copy_n(src.left.begin() + std::ptrdiff_t(at), block, l.begin());
        std::copy_n(src.right.begin() + std::ptrdiff_t(at), block, r.begin());
        dsp::ProcessCtx ctx;
        ctx.sample_rate = kRate;
        ctx.position = position;
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
        at += block;
        if (at >= n) at = 0;
        position += block;
    }
    const double frames = double(state.iterations()) * double(block);
    state.SetItemsProcessed(std::int64_t(frames));
    state.counters["x_real_time"] = benchmark::Counter(frames / double(kRate), benchmark::Counter::kIsRate);
}

// Eight bands on, as a mix engineer sets them: a low cut, a low shelf, five bells of both signs and widths, a
// high shelf.
dsp::ParamMap eq_eight_bands() {
    struct Band {
        int type;
        double freq, gain, q;
    };
    const Band bands[8] = {{3, 40, 0, 0.7071}, {1, 120, 2.5, 0.7071}, {0, 250, -3, 1.4},  {0, 800, -2, 2.5},
                           {0, 2000, 1.5, 1},  {0, 3500, 3, 0.8},     {0, 6000, -4, 4}, {2, 10000, 3, 0.7071}};
    dsp::ParamMap p;
    for (int b = 0; b < 8; ++b) {
        std::string k = "b";
        k += std::to_string(b + 1);
        p[k + "_on"] = 1;
        p[k + "_type"] = bands[b].type;
        p[k + "_freq"] = bands[b].freq;
        p[k + "_gain"] = bands[b].gain;
        p[k + "_q"] = bands[b].q;
        p[k + "_slope"] = 24;
    }
    return p;
}

void BM_speed_limiter_plus10(benchmark::State& state) {
    run_effect(state, "limiter", {{"gain_db", 10.0}, {"ceiling_db", -1.0}}, drums());
}

void BM_speed_eq_eight_bands(benchmark::State& state) { run_effect(state, "eq", eq_eight_bands(), drums()); }

void BM_speed_phaser_six_stages(benchmark::State& state) {
    run_effect(state, "phaser", {{"stages", 6.0}, {"rate_hz", 0.4}}, guitar());
}

void BM_speed_delay_350ms(benchmark::State& state) {
    run_effect(state, "delay", {{"time_ms", 350.0}, {"feedback", 0.35}}, drums());
}

// One note held from the first block on, the synthesizer at its defaults.
void BM_speed_sorva_held_note(benchmark::State& state) {
    const std::size_t block = std::size_t(state.range(0));
    auto p = dsp::create("sorva");
    if (!p) {
        state.SkipWithError("not built");
        return;
    }
    p->prepare(block, kRate);
    p->set_params(dsp::default_params("sorva"));
    std::vector<float> l(block), r(block);
    const dsp::MidiEvent on = dsp::MidiEvent::make(0, 0x90, 57, 100);
    std::uint64_t position = 0;
    for (auto _ : state) {
        dsp::ProcessCtx ctx;
        ctx.sample_rate = kRate;
        ctx.position = position;
        if (position == 0) ctx.events = {&on, 1};
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        position += block;
    }
    const double frames = double(state.iterations()) * double(block);
    state.SetItemsProcessed(std::int64_t(frames));
    state.counters["x_real_time"] = benchmark::Counter(frames / double(kRate), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_speed_limiter_plus10)->ArgName("block")->Arg(32)->Arg(512)->Arg(4096);
BENCHMARK(BM_speed_eq_eight_bands)->ArgName("block")->Arg(32)->Arg(512)->Arg(4096);
BENCHMARK(BM_speed_phaser_six_stages)->ArgName("block")->Arg(32)->Arg(512)->Arg(4096);
BENCHMARK(BM_speed_delay_350ms)->ArgName("block")->Arg(32)->Arg(512)->Arg(4096);
BENCHMARK(BM_speed_sorva_held_note)->ArgName("block")->Arg(32)->Arg(512)->Arg(4096);
