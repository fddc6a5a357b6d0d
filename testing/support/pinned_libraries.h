// Which shared libraries the process has mapped, and keeping them loaded. Keeps every shared library the process
// has mapped loaded until it exits, as a host keeps the libraries its
// plug-ins pulled in (the GL drivers among them). Mesa unloads its driver libraries when the last GLX
// connection closes, and LeakSanitizer then reports the drivers' own start-up allocations, which it can no
// longer name, as leaks at exit.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace testing_support {

// Pins every library mapped now; call it once an editor has drawn.
inline void keep_mapped_libraries_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos || line.find(".so") == std::string::npos) continue;
        dlopen(line.substr(slash).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

// Whether a file mapped into this process has `needle` in its path ("libavformat.so", a bundle's full path).
inline bool is_mapped(const std::string& needle) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace testing_support
