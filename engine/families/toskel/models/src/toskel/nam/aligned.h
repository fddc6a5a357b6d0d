// A vector of floats whose storage starts on a 64-byte boundary, so weight columns and ring slots line up
// with cache lines. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace toskel::nam {

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }

    template <class U>
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator<U>&) noexcept {
        return true;
    }
};

using Floats = std::vector<float, CacheLineAllocator<float>>;

// Floats per cache line: blocks inside an arena start at multiples of this.
inline constexpr std::size_t kLineFloats = 16;

constexpr std::size_t round_to_line(std::size_t n) noexcept {
    return (n + kLineFloats - 1) / kLineFloats * kLineFloats;
}

}  // namespace toskel::nam
