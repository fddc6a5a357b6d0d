// How long a host takes to scan the bundle that lists every plug-in (the pinned one in a tree built without the
// tests): a fresh process loads it, asks its factory
// for every descriptor and the information factories, and unloads it (`korvane-host list`, as a host's scanner
// does in a process of its own). The CLAP validator's scan-time test warns above 100 ms; the tests do not judge
// it (a loaded machine stretches it), this does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs the host's listing of the bundle with its output discarded; false when it could not run or failed.
bool scan_once() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string host = KORVANE_BENCH_HOST, command = "list", bundle = KORVANE_BENCH_BUNDLE;
    char* argv[] = {host.data(), command.data(), bundle.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_BundleScan(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!scan_once()) {
            state.SkipWithError("korvane-host list failed on the bundle");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_BundleScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
