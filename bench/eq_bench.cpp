// The EQ's cost per stereo sample (ns/sample = 1e9 / items per second) at its defaults (every band off), with
// 24 dynamic bells (each redesigned every 16-sample chunk as its gain moves), with 24 cuts at 96 dB/oct
// (eight sections per channel each), and half of each; in host blocks of 32 and 1024 frames. And set_params
// on its own, with and without the automatic gain (which evaluates the whole curve), since the runtime may call
// it on the audio thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/eq/eq.h"
#include "dsp/registry.h"

namespace {

enum class Setup { defaults, dynamic_bells, steep_cuts, mixed };

dsp::ParamMap params_for(Setup setup, bool auto_gain) {
    dsp::ParamMap p = dsp::default_params("eq");
    p["auto_gain"] = auto_gain ? 1 : 0;
    if (setup == Setup::defaults) return p;
    for (int b = 1; b <= 24; ++b) {
        std::string k = "b";  // appended, not "b" + std::string: GCC 12 sees a false overlap (-Wrestrict) there
        k += std::to_string(b);
        const bool cut = setup == Setup::steep_cuts || (setup == Setup::mixed && b % 2 == 0);
        p[k + "_on"] = 1;
        p[k + "_slope"] = 96;
        p[k + "_freq"] = 40.0 * std::pow(2.0, b * 0.35);
        if (cut) {
            p[k + "_type"] = b % 4 < 2 ? 3 : 4;
        } else {
            p[k + "_type"] = 0;
            p[k + "_gain"] = 3;
            p[k + "_dyn_range"] = -6;
            p[k + "_dyn_thresh"] = -50;
        }
    }
    return p;
}

void BM_eq_process(benchmark::State& state) {
    const auto setup = Setup(state.range(0));
    const std::size_t block = std::size_t(state.range(1));
    dsp::eq::Eq eq;
    eq.prepare(block, 48000.0f);
    eq.set_params(params_for(setup, false));
    // A loud, changing signal keeps every dynamic band moving; made ahead and copied in, so its making is not
    // counted.
    constexpr std::size_t kSource = 1 << 16;
    std::vector<float> src_l(kSource), src_r(kSource);
    for (std::size_t t = 0; t < kSource; ++t) {
        src_l[t] = 0.5f * float(std::sin(double(t) * 0.0731) + 0.3 * std::sin(double(t) * 0.41));
        src_r[t] = 0.5f * float(std::sin(double(t) * 0.0533));
    }
    std::vector<float> l(block), r(block);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(src_l.begin() + std::ptrdiff_t(at), block, l.begin());
        std::copy_n(src_r.begin() + std::ptrdiff_t(at), block, r.begin());
        at = (at + block) % kSource;
        eq.process(l, r, {});
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(block));
}
BENCHMARK(BM_eq_process)
    ->ArgNames({"setup", "block"})
    ->ArgsProduct({{int(Setup::defaults), int(Setup::dynamic_bells), int(Setup::steep_cuts), int(Setup::mixed)},
                   {32, 1024}});

void BM_eq_set_params(benchmark::State& state) {
    const bool auto_gain = state.range(0) != 0;
    dsp::eq::Eq eq;
    eq.prepare(1024, 48000.0f);
    dsp::ParamMap p = params_for(Setup::mixed, auto_gain);
    eq.set_params(p);
    double f = 100;
    for (auto _ : state) {
        p["b3_freq"] = f;
        f = f > 10000 ? 100 : f * 1.01;
        eq.set_params(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_eq_set_params)->ArgName("auto_gain")->Arg(0)->Arg(1);

}  // namespace
