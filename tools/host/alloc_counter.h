// Counts heap allocations and frees made through operator new and delete on threads that opt in. The
// replacement operators live in alloc_counter.cpp, linked into the host executables (and exported to the
// plug-ins they load), so a plug-in's allocations on the audio thread are seen too.
#pragma once

#include <cstdint>

namespace host {

struct AllocCounts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

// [any thread] Starts or stops counting on the calling thread.
void count_this_thread(bool on) noexcept;
// [any thread] Everything counted so far on every thread.
AllocCounts alloc_counts() noexcept;
// [any thread] True when the counting operators are linked in.
bool alloc_counter_linked() noexcept;

}  // namespace host
