// Lookups that run whenever a plug-in is created or a panel reads a row.
#include <benchmark/benchmark.h>

#include "dsp/processor.h"
#include "dsp/registry.h"

namespace {

void BM_builtin_info_last_single(benchmark::State& state) {
    dsp::builtin_info("distortion");  // builds generated records before timing
    for (auto _ : state) benchmark::DoNotOptimize(dsp::builtin_info("distortion"));
}
BENCHMARK(BM_builtin_info_last_single);

void BM_default_params_sorva(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dsp::default_params("sorva"));
}
BENCHMARK(BM_default_params_sorva);

}  // namespace
