// NAM network cost per sample, one channel, on the fixture captures (and hand-made ones of other widths) and
// their guitar DI, sample by sample ("tick") and in blocks of 16, 64 and 1024 samples ("block"). "x_realtime" is how
// many channels of 48 kHz audio one core could run: the standard capture must reach at least 30. The
// "/baseline" runs keep to the build's own instruction set where the processor also has AVX-512 (which the
// WaveNet layer arrays otherwise switch to at run time), to show what a processor without it gets. Also the
// refusal of a small file that asks for a network of gigabytes, which must take a parse's time, not a build's.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/nam/wavenet_array.h"

namespace {

std::string fixtures_dir() { return (testing_support::fixtures_dir() / "nam").string() + "/"; }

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

// A standard-shaped capture `channels` wide (then half as wide), with random weights scaled to the fan-in. 24
// (then 12) are the widths whose vectors split differently on AVX2 and AVX-512; 18, 21, 22, 26, 28 and 30 (and
// their halves) have no unrolled runs, and 20 and 32 are the unrolled widths next above them.
std::string wide_capture_text(int wide) {
    using nlohmann::json;
    json layers = json::array();
    std::size_t count = 0;
    const std::vector<int> dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    for (const auto& [channels, input, head] : {std::tuple{wide, 1, wide / 2}, std::tuple{wide / 2, wide, 1}}) {
        layers.push_back({{"input_size", input}, {"condition_size", 1}, {"head_size", head}, {"channels", channels},
                          {"kernel_size", 3}, {"dilations", dilations}, {"activation", "Tanh"}, {"gated", false},
                          {"head_bias", head == 1}});
        count += std::size_t(channels) * input + dilations.size() * (std::size_t(channels) * channels * 3 +
                 2 * channels + std::size_t(channels) * channels + channels) + std::size_t(head) * channels +
                 (head == 1 ? head : 0);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<double> w(count + 1);
    for (double& v : w) v = u(rng);
    w.back() = 0.02;
    json doc = {{"version", "0.5.4"}, {"architecture", "WaveNet"},
                {"config", {{"layers", layers}, {"head", nullptr}, {"head_scale", 0.02}}}, {"weights", w}};
    return doc.dump();
}

// A fixture's text, or "wideN": the hand-made capture N channels wide.
std::string capture_text(const char* file) {
    const std::string name = file;
    if (name.rfind("wide", 0) == 0) return wide_capture_text(std::stoi(name.substr(4)));
    return read_file(fixtures_dir() + file);
}

// A capture's network, built with the WaveNet layer arrays kept off AVX-512 for a baseline run.
toskel::nam::Result<toskel::nam::Net> build_net(const char* file, bool baseline) {
    const auto capture = toskel::nam::Capture::parse(capture_text(file), file);
    if (!capture) return core::error(capture.error());
    toskel::nam::allow_avx512(!baseline);
    auto net = toskel::nam::Net::build(*capture);
    toskel::nam::allow_avx512(true);
    return net;
}

// Items, time per sample and how many 48 kHz channels one core could run, from the samples processed.
void report(benchmark::State& state, double samples) {
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

void BM_nam_tick(benchmark::State& state, const char* file, bool baseline) {
    auto net = build_net(file, baseline);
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
    report(state, static_cast<double>(state.iterations()) * 256.0);
}

// The block path: the same network over calls of `frames` samples (bit for bit what the ticks give).
void BM_nam_block(benchmark::State& state, const char* file, bool baseline) {
    auto net = build_net(file, baseline);
    if (!net) {
        state.SkipWithError(net.error().c_str());
        return;
    }
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const std::vector<float>& in = guitar();
    std::vector<float> x(frames), y(frames);
    std::size_t i = 0;
    float sink = 0.0f;
    for (auto _ : state) {
        for (float& v : x) {
            v = in[i];
            if (++i == in.size()) i = 0;
        }
        net->process(x.data(), y.data(), frames);
        sink += y[0];
        benchmark::DoNotOptimize(sink);
    }
    report(state, static_cast<double>(state.iterations()) * static_cast<double>(frames));
}

#define NAM_BLOCK_BENCH(name, file, baseline) \
    BENCHMARK_CAPTURE(BM_nam_block, name, file, baseline)->Arg(16)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond)
NAM_BLOCK_BENCH(feather, "feather.nam", false);
NAM_BLOCK_BENCH(lite, "lite.nam", false);
NAM_BLOCK_BENCH(standard, "my_model.nam", false);
NAM_BLOCK_BENCH(wide24, "wide24", false);
NAM_BLOCK_BENCH(feather/baseline, "feather.nam", true);
NAM_BLOCK_BENCH(lite/baseline, "lite.nam", true);
NAM_BLOCK_BENCH(standard/baseline, "my_model.nam", true);
NAM_BLOCK_BENCH(wide24/baseline, "wide24", true);

// The other widths at blocks of 64: each width without unrolled runs costs per channel about what the unrolled
// width next above it does.
#define NAM_WIDTH_BENCH(name) \
    BENCHMARK_CAPTURE(BM_nam_block, name, #name, false)->Arg(64)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(BM_nam_block, name/baseline, #name, true)->Arg(64)->Unit(benchmark::kMicrosecond)
NAM_WIDTH_BENCH(wide18);
NAM_WIDTH_BENCH(wide20);
NAM_WIDTH_BENCH(wide21);
NAM_WIDTH_BENCH(wide22);
NAM_WIDTH_BENCH(wide26);
NAM_WIDTH_BENCH(wide28);
NAM_WIDTH_BENCH(wide30);
NAM_WIDTH_BENCH(wide32);

BENCHMARK_CAPTURE(BM_nam_tick, feather, "feather.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lite, "lite.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, standard, "my_model.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lstm, "lstm.nam", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, feather/baseline, "feather.nam", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, lite/baseline, "lite.nam", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, standard/baseline, "my_model.nam", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, wide24, "wide24", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_nam_tick, wide24/baseline, "wide24", true)->Unit(benchmark::kMicrosecond);

// A WaveNet of 256 channels, kernel 64 and 40 layers of dilation 65536: rings of gigabytes, refused from its sizes.
void BM_nam_refuse_oversized_capture(benchmark::State& state) {
    using nlohmann::json;
    const json layer = {{"input_size", 1},   {"condition_size", 1}, {"head_size", 1},
                        {"channels", 256},   {"kernel_size", 64},   {"dilations", std::vector<int>(40, 65536)},
                        {"activation", "Tanh"}, {"head_bias", false}};
    const std::string text = json{{"version", "0.5.4"},
                                  {"architecture", "WaveNet"},
                                  {"config", {{"layers", {layer}}, {"head", nullptr}, {"head_scale", 0.02}}},
                                  {"weights", {1.0}}}
                                 .dump();
    for (auto _ : state) {
        auto capture = toskel::nam::Capture::parse(text, "oversized.nam");
        if (capture) return state.SkipWithError("the oversized capture was accepted");
        benchmark::DoNotOptimize(capture);
    }
}
BENCHMARK(BM_nam_refuse_oversized_capture)->Unit(benchmark::kMicrosecond);

}  // namespace
