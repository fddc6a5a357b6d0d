// The memory `korvane-host process` takes for a long input: stereo at 48 kHz through the compressor, made as it
// is sent (a WAV written into the tool's standard input through a pipe, never a file), the output to /dev/null.
// The counter peak_rss_mib is the tool's peak resident memory (wait4's ru_maxrss): a host that streams holds a few
// pieces whatever the length, so the lengths' figures stay within a few MB of each other. The three lengths are
// KORVANE_BENCH_STREAM_SECONDS (e.g. "10,300,3600": the figures in docs/performance.md); short ones by default,
// so that the run with the tests stays short.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kStreamRate = 48000;

// The lengths in seconds: the environment's list, else 10, 30 and 60.
std::vector<double> lengths() {
    std::vector<double> out;
    if (const char* list = std::getenv("KORVANE_BENCH_STREAM_SECONDS"); list && *list) {
        std::string text = list;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            const double s = std::atof(text.substr(at, comma - at).c_str());
            if (s > 0) out.push_back(s);
            at = comma + 1;
        }
    }
    if (out.empty()) out = {10, 30, 60};
    return out;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

// Writes a 16-bit stereo WAV of `frames` frames into `fd`, made a piece at a time: a tone on each side and a
// slow swell, so that the compressor works. False when the reader went away.
bool send_wav(int fd, std::uint64_t frames) {
    std::string bytes = "RIFF";
    put_le(bytes, std::uint32_t(36 + frames * 4), 4);
    bytes += "WAVEfmt ";
    put_le(bytes, 16, 4);
    put_le(bytes, 1, 2);
    put_le(bytes, 2, 2);
    put_le(bytes, kStreamRate, 4);
    put_le(bytes, kStreamRate * 4, 4);
    put_le(bytes, 4, 2);
    put_le(bytes, 16, 2);
    bytes += "data";
    put_le(bytes, std::uint32_t(frames * 4), 4);
    std::vector<std::int16_t> piece;
    for (std::uint64_t at = 0; at < frames || !bytes.empty();) {
        const std::uint64_t n = std::min<std::uint64_t>(frames - at, 8192);
        piece.resize(std::size_t(n * 2));
        for (std::uint64_t i = 0; i < n; ++i) {
            const double t = double(at + i) / kStreamRate;
            const double swell = 0.2 + 0.6 * (0.5 + 0.5 * std::sin(2 * M_PI * 0.25 * t));
            piece[2 * i] = std::int16_t(32767 * swell * std::sin(2 * M_PI * 220 * t));
            piece[2 * i + 1] = std::int16_t(32767 * swell * 0.7 * std::sin(2 * M_PI * 331 * t));
        }
        at += n;
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size() * 2);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += std::size_t(w);
        }
        bytes.clear();
    }
    return true;
}

void BM_HostStreamMemory(benchmark::State& state) {
    const std::vector<double> all = lengths();
    if (std::size_t(state.range(0)) >= all.size()) {
        state.SkipWithError("no such length in KORVANE_BENCH_STREAM_SECONDS");
        return;
    }
    const double seconds = all[std::size_t(state.range(0))];
    const auto frames = std::uint64_t(std::llround(seconds * kStreamRate));
    ::signal(SIGPIPE, SIG_IGN);
    double peak_mib = 0;
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string host = KORVANE_BENCH_HOST, command = "process", bundle = KORVANE_BENCH_BUNDLE,
                    plugin = "compressor", in = "/dev/stdin", out = "/dev/null";
        char* argv[] = {host.data(), command.data(), bundle.data(), plugin.data(), in.data(), out.data(), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        if (spawned != 0) {
            ::close(ends[1]);
            state.SkipWithError("korvane-host could not be started");
            return;
        }
        const bool sent = send_wav(ends[1], frames);
        ::close(ends[1]);
        int status = 0;
        struct rusage usage {};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("korvane-host process failed on the streamed input");
            return;
        }
        peak_mib = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["peak_rss_mib"] = peak_mib;
    state.counters["input_seconds"] = seconds;
    state.SetLabel(std::to_string(int(seconds)) + " s of stereo through the compressor");
}
BENCHMARK(BM_HostStreamMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
