// What automation costs an effect's process() call: every effect through its CLAP instance at 48 kHz in 64-frame
// blocks, three instances of it on one thread, one with no values automated, one with one and one with three
// (each a ramp across its value's range and back, one event per value per block, as a host's automation lanes
// send them), called in turn block by block. The host's main thread serves the plug-ins' callbacks between
// blocks, untimed. Each call is timed by the thread's CPU time, which leaves the scheduler's pauses out. The
// counters: median and 99th percentile in microseconds (us0_med, us3_p99, ...) and the ratios of the automated
// medians to the unautomated one (x1, x3). Besides the defaults, the settings of tails_bench.cpp whose tails take
// the most arithmetic, with the automated values drawn from the others.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clap_abi.h"
#include "desc.h"
#include "lib.h"
#include "params.h"
#include "support/clap_host.h"

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 64;
constexpr std::size_t kCycle = 750;  // blocks of one ramp up and down: one second

struct Heavy {
    std::string id;
    std::vector<std::pair<const char*, double>> values;
};

const std::vector<Heavy>& heavy() {
    static const std::vector<Heavy> all = [] {
        std::vector<Heavy> v;
        v.push_back({"shimmer", {{"decay_s", 0.3}, {"shimmer", 0.39}, {"low_cut", 400.0}, {"mix", 1.0}}});
        v.push_back({"shifter", {{"shift_hz", -259.7}, {"feedback", 0.9}}});
        v.push_back({"delay", {{"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 500.0}, {"time_ms", 1.0}}});
        v.push_back({"eq", {{"solo_band", 3.0}, {"b3_q", 0.05}}});
        return v;
    }();
    return all;
}

// A host whose main thread is served between blocks.
struct Host {
    clap_host_t host{};
    clap_host_tail_t tail{};
    bool callback = false;
    int changed = 0;

    Host() {
        host = korvane_test::plain_host(this, "automation bench");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_TAIL) == 0 ? &static_cast<Host*>(h->host_data)->tail : nullptr;
        };
        host.request_callback = [](const clap_host_t* h) { static_cast<Host*>(h->host_data)->callback = true; };
        tail.changed = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->changed; };
    }
};

// One instance with its automation lanes.
struct Instance {
    Host host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    std::vector<clap_param_info_t> lanes;
    korvane_test::ParamEvents events;
    std::vector<double> micros;

    Instance(const Heavy& h, std::size_t automated) {
        const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        const std::string clap_id = "com.korvane." + h.id;
        plugin = factory->create_plugin(factory, &host.host, clap_id.c_str());
        if (!plugin || !plugin->init(plugin)) return;
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        korvane_test::ParamEvents setup;
        for (std::uint32_t i = 0; i < params->count(plugin); ++i) {
            clap_param_info_t info{};
            if (!params->get_info(plugin, i, &info)) continue;
            for (const auto& [key, value] : h.values) {
                if (info.id == params::param_id(key)) setup.add(info, value, 0);
            }
            const bool held = std::any_of(h.values.begin(), h.values.end(),
                                          [&](const auto& kv) { return info.id == params::param_id(kv.first); });
            const bool ramps = !(info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_READONLY)) &&
                               info.max_value > info.min_value && !held;
            if (ramps && lanes.size() < automated) lanes.push_back(info);
        }
        params->flush(plugin, &setup.in, korvane_test::event_sink());
        plugin->activate(plugin, kRate, 1, kBlock);
        plugin->start_processing(plugin);
        events.events.reserve(4);
    }
    ~Instance() {
        if (!plugin) return;
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }

    void block(korvane_test::StereoBuffers& io, std::size_t n) {
        events.events.clear();
        for (std::size_t l = 0; l < lanes.size(); ++l) {
            const clap_param_info_t& info = lanes[l];
            const double phase = double((n + l * kCycle / 3) % kCycle) / double(kCycle);
            const double up = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
            events.add(info, info.min_value + up * (info.max_value - info.min_value), 0);
        }
        clap_process_t pr = korvane_test::process_block(io, kBlock, &events.in);
        pr.steady_time = std::int64_t(n * kBlock);
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        plugin->process(plugin, &pr);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        micros.push_back(double(b.tv_sec - a.tv_sec) * 1e6 + double(b.tv_nsec - a.tv_nsec) * 1e-3);
        if (host.callback) {
            host.callback = false;
            plugin->on_main_thread(plugin);
        }
    }
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    const auto k = std::size_t(q * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

struct Figures {
    std::string label;
    double m0, m1, m3, p0, p3, changed;
};

Figures measure(const Heavy& h, std::size_t blocks) {
    Instance none(h, 0), one(h, 1), three(h, 3);
    if (!none.plugin || !one.plugin || !three.plugin) return {"did not start: " + h.id, 0, 0, 0, 0, 0, 0};
    korvane_test::StereoBuffers io(kBlock);
    for (std::size_t n = 0; n < blocks; ++n) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const double t = double(n * kBlock + i) / kRate;
            io.in_l[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                               0.1 * std::sin(2 * std::numbers::pi * 3100.0 * t));
            io.in_r[i] = float(0.3 * std::sin(2 * std::numbers::pi * 330.0 * t));
        }
        none.block(io, n);
        one.block(io, n);
        three.block(io, n);
    }
    std::string label = h.id;
    for (const auto& [key, value] : h.values) label += " " + std::string(key) + "=" + fmt::format("{}", value);
    return {label, quantile(none.micros, 0.5), quantile(one.micros, 0.5), quantile(three.micros, 0.5),
            quantile(none.micros, 0.99), quantile(three.micros, 0.99),
            double(three.host.changed) / (double(blocks * kBlock) / kRate)};
}

// Every case in turn; KORVANE_AUTOMATION_BLOCKS blocks each (100 unless set: enough to run, not to measure; 4000
// gives stable medians). Prints one row per case; the counters are the worst case's.
void BM_AutomatedProcess(benchmark::State& state) {
    const char* env = std::getenv("KORVANE_AUTOMATION_BLOCKS");
    const std::size_t blocks = env && std::atoi(env) > 0 ? std::size_t(std::atoi(env)) : 100;
    korvane_clap_init(nullptr);
    std::vector<Heavy> all;
    for (const desc::Def& row : desc::rows()) {
        if (row.kind == desc::Kind::audio_effect) all.push_back({std::string(row.id_word), {}});
    }
    for (const Heavy& h : heavy()) all.push_back(h);
    double worst_x3 = 0.0, worst_over = 0.0, worst_p99 = 0.0;
    std::vector<Figures> rows;
    for (auto _ : state) {
        rows.clear();
        for (const Heavy& h : all) rows.push_back(measure(h, blocks));
    }
    std::printf("| effect | none med / p99 (us) | one med (us) | three med / p99 (us) | x1 | x3 | changed/s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Figures& f : rows) {
        const double x1 = f.m0 > 0.0 ? f.m1 / f.m0 : 0.0, x3 = f.m0 > 0.0 ? f.m3 / f.m0 : 0.0;
        std::printf("| %s | %.1f / %.1f | %.1f | %.1f / %.1f | %.2f | %.2f | %.1f |\n", f.label.c_str(), f.m0, f.p0, f.m1,
                    f.m3, f.p3, x1, x3, f.changed);
        worst_x3 = std::max(worst_x3, x3);
        // The target: at most 1.5x the unautomated median or 20 us more, whichever is larger.
        worst_over = std::max(worst_over, f.m3 - std::max(1.5 * f.m0, f.m0 + 20.0));
        worst_p99 = std::max(worst_p99, f.p3 - f.p0);
    }
    state.counters["worst_x3"] = worst_x3;
    state.counters["worst_med_over_target_us"] = worst_over;
    state.counters["worst_p99_delta_us"] = worst_p99;
}
BENCHMARK(BM_AutomatedProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
