// Per-sample costs of the dynamics effects, each made by dsp::create as the plug-in runtime makes it, at its
// defaults and at its heaviest settings, in host blocks of 32 and 1024 frames. The sec_per_sample counter is
// the time per stereo sample (one left and one right value).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/factory.h"

namespace {

// Runs each entry of a table of effect settings at two block sizes. A static initialiser registers
// one benchmark per entry and size before main starts; each benchmark then creates its effect,
// prepares it, applies the defaults with the entry's edits on top, and processes about two seconds
// of synthetic music in a loop. The signals are made before the timing, and an effect that cannot
// be created skips its benchmark.
struct Setting {
    const char* id;
    const char* label;
    float rate;
    bool keyed;  // fed an external sidechain pair
    dsp::ParamMap edits;
};

// Each effect has two rows, its defaults first. The label only goes into the benchmark's name: a
// row called 96k also needs its rate set to 96000, and one called keyed needs the flag.
const Setting kSettings[] = {
    {"gate", "defaults", 48000, false, {}},
    {"gate", "keyed", 48000, true, {{"threshold_db", -20.0}}},
    {"deesser", "defaults", 48000, false, {}},
    {"deesser", "always_reducing", 48000, false, {{"threshold_db", -60.0}, {"amount_db", 12.0}}},
    {"limiter", "defaults", 48000, false, {}},
    {"limiter", "96k_plus12dB", 96000, false, {{"gain_db", 12.0}}},
    {"fet", "defaults", 48000, false, {}},
    {"fet", "all_driven", 48000, false, {{"all", 1.0}, {"input_db", 36.0}, {"mix", 0.5}}},
    {"opto", "defaults", 48000, false, {}},
    {"opto", "limit_full_warmth", 48000, false, {{"peak_reduction", 1.0}, {"limit", 1.0}, {"warmth", 1.0}, {"mix", 0.5}}},
    {"buscomp", "defaults", 48000, false, {}},
    {"buscomp", "keyed_filtered", 48000, true, {{"threshold_db", -40.0}, {"sc_hpf_hz", 150.0}, {"mix", 0.5}}},
    {"clipper", "defaults", 48000, false, {}},
    {"clipper", "96k_driven_soft_delta", 96000, false, {{"input_db", 18.0}, {"shape", 1.0}, {"delta", 1.0}}},
    {"multiband", "defaults", 48000, false, {}},
    {"multiband", "keyed_every_band", 48000, true,
     {{"low_threshold_db", -60.0}, {"mid_threshold_db", -60.0}, {"high_threshold_db", -60.0}, {"low_ratio", 10.0},
      {"mid_ratio", 10.0}, {"high_ratio", 10.0}, {"attack_ms", 0.5}}},
    {"transient", "defaults", 48000, false, {}},
    {"transient", "both_amounts", 48000, false, {{"attack_db", 12.0}, {"sustain_db", -12.0}}},
    {"imager", "defaults", 48000, false, {}},
    {"imager", "wide_bass_mono", 48000, false, {{"width", 1.8}, {"mono_below", 200.0}}},
};

// Two seconds of a chord with a slow swell, so the detectors see rising and falling levels.
std::vector<float> music(std::size_t n, float rate, double phase) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The level moves between 0.05 and 0.95, about 1.4 times over in two seconds. The key has
        // its own phase, so it rises and falls at other moments than the input.
        const double swell = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t + phase);
        x[i] = float(swell * (0.5 * std::sin(2 * std::numbers::pi * 110.0 * t + phase) +
                              0.3 * std::sin(2 * std::numbers::pi * 277.0 * t) + 0.15 * std::sin(2 * std::numbers::pi * 3300.0 * t)));
    }
    return x;
}

void run(benchmark::State& state, const Setting& s, std::size_t block) {
    auto p = dsp::create(s.id);
    if (!p) {
        state.SkipWithError("not built");
        return;
    }
    // 1024 is the larger of the two registered block sizes; a bigger one added below would go past
    // what the effect was prepared for.
    p->prepare(1024, s.rate);
    dsp::ParamMap params = dsp::default_params(s.id);
    // An edit replaces the default of the same name, and the effect gets the complete set in one
    // call.
    for (const auto& [k, v] : s.edits) params.insert_or_assign(k, v);
    p->set_params(params);
    // Rounded down to whole blocks, so that no copy runs past the end: at 48 kHz, 96000 frames
    // hold 93 blocks of 1024, making n 95232.
    const std::size_t n = std::size_t(2 * s.rate) / block * block;
    const std::vector<float> src_l = music(n, s.rate, 0.0), src_r = music(n, s.rate, 0.4), key = music(n, s.rate, 1.3);
    std::vector<float> l(block), r(block);
    std::size_t at = 0;
    for (auto _ : state) {
        // The effect works in place, so without a fresh copy it would process its own output again
        // and again. The copying is part of the measured time.
        std::copy_n(src_l.begin() + at, block, l.begin());
        std::copy_n(src_r.begin() + at, block, r.begin());
        dsp::ProcessCtx ctx;
        ctx.sample_rate = s.rate;
        if (s.keyed) ctx.sidechain = dsp::Sidechain{{key.data() + at, block}, {key.data() + at, block}};
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        // With n at 95232 the last block starts at 94208; the next start would equal n, so it goes
        // back to 0.
        at = at + block >= n ? 0 : at + block;
    }
    // Seconds per stereo sample: printed with an SI prefix, "12.3n" is 12.3 ns.
    state.counters["sec_per_sample"] = benchmark::Counter(double(state.iterations()) * double(block),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The value itself is not needed; initialising it is what registers the benchmarks. It must stay
// below kSettings, because objects in one source file are initialised in order.
const bool kRegistered = [] {
    for (const Setting& s : kSettings) {
        for (std::size_t block : {32u, 1024u}) {
            const std::string name = std::string("BM_dynamics/") + s.id + "/" + s.label + "/" + std::to_string(block);
            // The lambda runs long after these loops end. s refers to a table entry that lives as
            // long as the program, while block is a loop variable and has to be copied.
            benchmark::RegisterBenchmark(name.c_str(), [&s, block](benchmark::State& st) { run(st, s, block); });
        }
    }
    return true;
}();

}  // namespace
