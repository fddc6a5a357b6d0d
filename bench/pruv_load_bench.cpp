// Loading a slice instrument's state whose recording is a long file, beside one of two minutes: `korvane-host
// process --render offline --load-state` (the recording is read before the first block, as in a host's export)
// on a tenth of a second of silence. The counters are the tool's peak resident memory (wait4's ru_maxrss) and
// its wall time, start to exit; the instrument keeps at most 120 s of a recording, so both stay near the
// two-minute file's whatever the long file's length. The long file lasts KORVANE_BENCH_PRUV_SECONDS (3600 for
// the figures in docs/performance.md: a 345 MB file written for the run); 600 s by default, so that the run with
// the tests stays short. Both are 16-bit mono at 48 kHz, made in a temporary folder and removed after.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/factory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;

double long_seconds() {
    if (const char* v = std::getenv("KORVANE_BENCH_PRUV_SECONDS"); v && *v) {
        const double s = std::atof(v);
        if (s > 0) return s;
    }
    return 600;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

// A 16-bit mono WAV of `frames` frames, a sung-like swell of two tones, written a piece at a time.
bool write_wav(const std::string& path, std::uint64_t frames) {
    std::string bytes = "RIFF";
    put_le(bytes, 36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put_le(bytes, 16, 4);
    put_le(bytes, 1, 2);
    put_le(bytes, 1, 2);
    put_le(bytes, kRate, 4);
    put_le(bytes, kRate * 2, 4);
    put_le(bytes, 2, 2);
    put_le(bytes, 16, 2);
    bytes += "data";
    put_le(bytes, frames * 2, 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::int16_t> piece;
    for (std::uint64_t at = 0; at < frames && out;) {
        const std::uint64_t n = std::min<std::uint64_t>(frames - at, 1 << 16);
        piece.resize(std::size_t(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            const double t = double(at + i) / kRate;
            const double swell = 0.2 + 0.5 * (0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t));
            piece[i] = std::int16_t(32767 * swell * (0.7 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 330 * t)));
        }
        out.write(bytes.data(), std::streamsize(bytes.size()));
        bytes.clear();
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(n * 2));
        at += n;
    }
    return bool(out);
}

// The saved-state document of a slice instrument whose recording is `source`, with one cut.
std::string saved_state(const std::string& source) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [key, value] : dsp::default_params("pruv")) params[std::string(key)] = value;
    const nlohmann::json own = {{"source", source}, {"from", "bench"}, {"how", "grid"},
                                {"slices", nlohmann::json::array({{{"s", 0.0}, {"e", 1.0}}})}};
    return nlohmann::json{{"format", "korvane-plugin"}, {"version", 1},   {"plugin", "com.korvane.pruv"},
                          {"engine", "1.0.0"},          {"params", params}, {"state", own.dump()}}
        .dump();
}

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "korvane-bench-pruv-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

void BM_PruvStateLoad(benchmark::State& state) {
    const double seconds = state.range(0) == 0 ? 120.0 : long_seconds();
    Folder folder;
    if (folder.path.empty()) return state.SkipWithError("no temporary folder");
    const std::string source = (folder.path / "take.wav").string(), saved = (folder.path / "state.json").string(),
                      in = (folder.path / "in.wav").string(), report = (folder.path / "report.txt").string();
    if (!write_wav(source, std::uint64_t(std::llround(seconds * kRate))) || !write_wav(in, kRate / 10))
        return state.SkipWithError("the recordings could not be written");
    std::ofstream(saved) << saved_state(source);

    double peak_mib = 0, wall_ms = 0;
    bool told = false;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string host = KORVANE_BENCH_HOST, command = "process", bundle = KORVANE_BENCH_BUNDLE, plugin = "pruv",
                    out = "/dev/null", render = "--render", offline = "offline", load = "--load-state",
                    file = saved, input = in;
        char* argv[] = {host.data(), command.data(), bundle.data(), plugin.data(), input.data(), out.data(),
                        render.data(), offline.data(), load.data(), file.data(), nullptr};
        const auto began = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return state.SkipWithError("korvane-host could not be started");
        int status = 0;
        struct rusage usage {};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("korvane-host process failed on the state");
        peak_mib = double(usage.ru_maxrss) / 1024.0;
        std::ifstream said(report);
        const std::string text{std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>()};
        told = text.find("is longer than a recording keeps") != std::string::npos;
    }
    state.counters["peak_rss_mib"] = peak_mib;
    state.counters["wall_ms"] = wall_ms;
    state.counters["source_seconds"] = seconds;
    state.counters["told_longer"] = told ? 1 : 0;
    state.SetLabel(std::to_string(int(seconds)) + " s recording, 16-bit mono 48 kHz");
}
BENCHMARK(BM_PruvStateLoad)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
