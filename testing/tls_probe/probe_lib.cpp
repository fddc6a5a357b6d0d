// A library with thread-local state, as the bundle has: each thread that calls touch() gets a block of its own
// from the dynamic linker.
#include <cstdlib>

namespace {
thread_local void* t_held = nullptr;
}

extern "C" __attribute__((visibility("default"))) long korvane_probe_touch() {
    if (!t_held) t_held = std::malloc(64);  // held only by the thread-local variable: reachable, not a leak
    return reinterpret_cast<long>(t_held);
}
