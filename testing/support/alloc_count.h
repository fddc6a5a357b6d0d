// Counts heap allocations and frees made through operator new and delete on threads that opt in. The
// replacement operators live in alloc_count.cpp, linked once into each test executable and into the test
// host; executables that load plug-ins export them, so a plug-in's own allocations are counted too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloc_count {

struct Totals {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

// Counts on this thread while it lives. Scopes nest; each reports only what happened since it opened.
class Scope {
public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    std::size_t count() const noexcept;  // allocations
    std::size_t frees() const noexcept;

private:
    std::size_t start_allocations_;
    std::size_t start_frees_;
};

// [any thread] Starts or stops counting on the calling thread (for a thread that counts across many calls).
void count_this_thread(bool on) noexcept;
// [any thread] Everything counted so far, on every thread.
Totals totals() noexcept;

}  // namespace alloc_count

namespace korvane_test {
using AllocScope = alloc_count::Scope;
}
