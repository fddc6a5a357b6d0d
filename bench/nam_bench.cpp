// NAM network cost per sample, one channel, on the public captures and their guitar DI. "x_realtime" is how
// many channels of 48 kHz audio one core could run: the standard capture must reach at least 30. The
// "/baseline" runs keep to the build's own instruction set where the processor also has AVX-512 (which the
// WaveNet layer arrays otherwise switch to at run time), to show what a processor without it gets.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/nam/wavenet_array.h"

namespace {

std::string fixtures_dir() {
    const char* src = std::getenv("KORVANE_SOURCE_DIR");
    std::string root = src && *src ? src : std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/bench/"));
    return root + "/../shared/fixtures/nam/";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The DI as mono floats; a quiet sine when the file cannot be read.
const std::vector<float>& guitar() {
    static const std::vector<float> samples = [] {
        std::vector<float> out;
        SF_INFO info{};
        if (SNDFILE* f = sf_open((fixtures_dir() + "input.wav").c_str(), SFM_READ, &info)) {
            std::vector<float> all(static_cast<std::size_t>(info.frames) * info.channels);
            sf_readf_float(f, all.data(), info.frames);
            sf_close(f);
            for (sf_count_t i = 0; i < info.frames; ++i) out.push_back(all[i * info.channels]);
        }
        if (out.empty())
            for (int i = 0; i < 48000; ++i) out.push_back(0.25f * static_cast<float>(__builtin_sin(i * 0.0577)));
        return out;
    }();
    return samples;
}

void BM_nam_tick(benchmark::State& state, const char* file, bool baseline) {
    const auto capture = toskel::nam::Capture::parse(read_file(fixtures_dir() + file), file);
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    toskel::nam::allow_avx512(!baseline);
    auto net = toskel::nam::Net::build(*capture);
    toskel::nam::allow_avx512(true);
    if (!net) {
        state.SkipWithError(net.error().c_str());
        return;
    }
    const std::vector<float>& in = guitar();
    std::size_t i = 0;
    float sink = 0.0f;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            sink += net->tick(in[i]);
            if (++i == in.size()) i = 0;
        }
        benchmark::DoNotOptimize(sink);
    }
    const double samples = static_cast<double>(state.iterations()) * 256.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_nam_tick, feather, "feather.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lite, "lite.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, standard, "my_model.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lstm, "lstm.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, feather/baseline, "feather.nam", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lite/baseline, "lite.nam", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, standard/baseline, "my_model.nam", true)->Unit(benchmark::kMicrosecond);

}  // namespace
