/*
 * Replaces the global operator new and delete with versions built on malloc, aligned_alloc and
 * free that count calls on threads where counting is switched on. The new forms end in allocate or
 * allocate_aligned, the delete forms in release. Per-thread counters feed Scope, which reports the
 * difference from its starting values, while shared atomic totals add up the counts of all
 * threads.
 */
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counting is on while this is above 0. Scope and count_this_thread share it, so a Scope must end
// on the thread that opened it.
thread_local std::size_t t_depth = 0;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_frees = 0;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};

// Runs before the memory is obtained, so a failed attempt counts too.
void note_allocation() noexcept {
    if (t_depth == 0) return;
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    note_allocation();
    // malloc(0) may return null, which would pass for a failure here.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    note_allocation();
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) a = sizeof(void*);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 128, while 0
    // stays 0 until the next line.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (!p) return;
    if (t_depth > 0) {
        ++t_frees;
        g_frees.fetch_add(1, std::memory_order_relaxed);
    }
    // free accepts memory from both malloc and aligned_alloc, so one release serves every delete
    // form.
    std::free(p);
}

template <class F>
void* nothrow(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace alloc_count {

Scope::Scope() noexcept : start_allocations_(t_allocations), start_frees_(t_frees) { ++t_depth; }
Scope::~Scope() { --t_depth; }
std::size_t Scope::count() const noexcept { return t_allocations - start_allocations_; }
std::size_t Scope::frees() const noexcept { return t_frees - start_frees_; }

void count_this_thread(bool on) noexcept {
    if (on) {
        ++t_depth;
    } else if (t_depth > 0) {
        // The check above keeps an unmatched stop from wrapping the unsigned depth to a huge
        // value.
        --t_depth;
    }
}

// The two loads are separate, so while other threads are counting the pair may not belong to one
// moment.
Totals totals() noexcept { return {g_allocations.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed)}; }

}  // namespace alloc_count

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return nothrow([&] { return allocate(size); }); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return nothrow([&] { return allocate(size); }); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return nothrow([&] { return allocate_aligned(size, a); });
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return nothrow([&] { return allocate_aligned(size, a); });
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
