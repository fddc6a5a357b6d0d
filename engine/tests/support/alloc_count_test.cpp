// Global operator new/delete replacements behind AllocScope. Counting is off unless a scope is open on the
// calling thread, so the rest of the test executable is unaffected.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {

// Each replaced operator new goes through one of two helpers, which call note() and then take
// memory from the C heap. A scope raises this thread's depth and remembers the running count, so
// its result is a difference between two readings. Both counters are per thread, so a scope must
// be opened, read and closed on the same thread.
thread_local std::size_t t_depth = 0;
thread_local std::size_t t_count = 0;

void note() noexcept {
    // The total is never reset: with 3 already counted, a nested scope starts at 3 and reports 2
    // once the total reaches 5, while the outer scope still sees all of its own.
    if (t_depth > 0) ++t_count;
}

void* allocate(std::size_t size) {
    note();
    // malloc(0) may return null, which would be mistaken for exhaustion here; operator new must
    // return a non-null pointer even for size 0.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    note();
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) a = sizeof(void*);
    // aligned_alloc expects a size that is a multiple of the alignment: 20 bytes at 16 become 35 /
    // 16 * 16 = 32. Size 0 stays 0, hence the next line.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace korvane_test {

AllocScope::AllocScope() noexcept : start_(t_count) { ++t_depth; }
AllocScope::~AllocScope() { --t_depth; }
std::size_t AllocScope::count() const noexcept { return t_count - start_; }

}  // namespace korvane_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The helper reports failure by throwing, which must not leave a noexcept function, so it
    // becomes null. The attempt has already been counted.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

// Both malloc and aligned_alloc memory is released with free, so every delete form can ignore its
// size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
