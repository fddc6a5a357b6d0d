// Runs the current GoogleTest test again in a fresh process of the same executable, for checks that need a
// process of their own: one whose environment the loader reads at start (LD_LIBRARY_PATH), one that may crash,
// or one whose exit must not run the leak check. The test tells the two runs apart by a variable it adds to the
// child's environment.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace korvane_test {

struct ChildRun {
    int status = -1;         // as waitpid gives it
    bool timed_out = false;  // killed at the give-up deadline
    std::string output;      // standard output and error together

    bool exited_cleanly() const { return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // "exit status 1", "signal 11 (Segmentation fault)", "killed after the give-up deadline".
    std::string how_it_ended() const {
        if (timed_out) return "killed after the give-up deadline";
        if (WIFSIGNALED(status))
            return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
};

// `extra` ("NAME=value") is added to this process's environment, replacing variables of the same names; the
// variables of GoogleTest's shards and reports are left out, so the child runs this one test.
inline ChildRun run_this_test_again(const std::vector<std::string>& extra, std::chrono::seconds give_up) {
    const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto same_name = [&](const std::string& x) {
            const auto eq = x.find('=');
            return entry.substr(0, entry.find('=')) == std::string_view(x).substr(0, eq);
        };
        if (entry.starts_with("GTEST_") || std::any_of(extra.begin(), extra.end(), same_name)) continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};

    ChildRun run;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        run.output = "cannot make a pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        run.output = std::string("cannot start the child: ") + std::strerror(spawned);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + give_up;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(std::min<long long>(left.count(), 1000))) <= 0) continue;
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace korvane_test
