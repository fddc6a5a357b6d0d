// Counts heap allocations made through operator new on the calling thread while a scope is open.
// The replacement operators live in alloc_count_test.cpp; the test executable has exactly one copy.
#pragma once

#include <cstddef>

namespace korvane_test {

// Opens a counting scope on this thread: every operator new (any form) on this thread while the scope
// lives adds one. Scopes nest; each reports only the allocations made since it opened.
class AllocScope {
public:
    AllocScope() noexcept;
    ~AllocScope();
    AllocScope(const AllocScope&) = delete;
    AllocScope& operator=(const AllocScope&) = delete;

    std::size_t count() const noexcept;

private:
    std::size_t start_;
};

}  // namespace korvane_test
