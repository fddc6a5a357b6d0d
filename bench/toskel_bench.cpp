// The amp-capture player per 1024-frame stereo block: its starter rig, the standard capture, and the standard
// capture behind the rate bridge at a 44.1 kHz host; and the starter rig on a true-stereo guitar (the two
// channels differ, so both run) at host blocks of 32, 512 and 4096 frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "commands/router.h"
#include "dsp/factory.h"
#include "support/fixtures.h"

namespace {

constexpr std::size_t kBlock = 1024;

std::string standard_capture() { return (testing_support::fixtures_dir() / "nam" / "my_model.nam").string(); }

// The rig state toskel_load makes of the standard capture, made once.
const std::optional<std::string>& capture_state() {
    static const std::optional<std::string> state = [] {
        commands::model::Plugin m;
        m.kind = "toskel";
        m.params = dsp::default_params("toskel");
        auto reply = commands::plugin_command(m, "toskel_load", {{"file", standard_capture()}, {"instrument", "guitar"}});
        return reply && reply->ok() ? m.state : std::nullopt;
    }();
    return state;
}

void run(benchmark::State& st, const std::optional<std::string>& rig, float rate, std::size_t frames = kBlock) {
    auto p = dsp::create("toskel");
    p->prepare(frames, rate);
    p->set_state(rig);
    p->set_params(dsp::default_params("toskel"));
    std::vector<float> l(frames), r(frames);
    std::size_t t = 0;
    dsp::ProcessCtx ctx;
    ctx.sample_rate = rate;
    auto fill = [&] {
        for (std::size_t i = 0; i < frames; ++i, ++t) {
            // A plucked-ish test tone, slightly different per channel so mono mode stays off.
            const float env = std::exp(-float(t % 24000) / 6000.0f);
            const float x = 0.3f * env * std::sin(2.0f * std::numbers::pi_v<float> * 110.0f * float(t) / rate);
            l[i] = x;
            r[i] = 0.9f * x;
        }
    };
    for (int i = 0; i < 8; ++i) {  // warm the caches and the mono detector before measuring
        fill();
        p->process(l, r, ctx);
    }
    for (auto _ : st) {
        fill();
        p->process(l, r, ctx);
        benchmark::DoNotOptimize(l.data());
    }
    const double block_seconds = double(frames) / rate;
    st.counters["realtime_x"] = benchmark::Counter(block_seconds * double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_toskel_starter_48k(benchmark::State& st) { run(st, std::nullopt, 48000.0f); }
BENCHMARK(BM_toskel_starter_48k)->Unit(benchmark::kMicrosecond);

void BM_toskel_standard_capture_48k(benchmark::State& st) {
    if (!capture_state()) return st.SkipWithError("the standard capture is not at hand");
    run(st, capture_state(), 48000.0f);
}
BENCHMARK(BM_toskel_standard_capture_48k)->Unit(benchmark::kMicrosecond);

void BM_toskel_standard_capture_44k_bridge(benchmark::State& st) {
    if (!capture_state()) return st.SkipWithError("the standard capture is not at hand");
    run(st, capture_state(), 44100.0f);
}
BENCHMARK(BM_toskel_standard_capture_44k_bridge)->Unit(benchmark::kMicrosecond);

void BM_toskel_starter_stereo(benchmark::State& st) { run(st, std::nullopt, 48000.0f, std::size_t(st.range(0))); }
BENCHMARK(BM_toskel_starter_stereo)->Arg(32)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
