// Runs a command line of this tree's tools for the host tests: what it printed and how it exited.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "build_paths.h"

namespace host_tests {

struct Ran {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs a shell line as it stands, its standard error with its standard output.
inline Ran run_line(const std::string& line) {
    Ran r;
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs `command` through the shell, after the tree's host environment (build_paths::host_env).
inline Ran run(const std::string& command) { return run_line(build_paths::host_env() + command); }

}  // namespace host_tests
