// Vector helpers for the network kernels: the target's native float vectors and Acc<N>, N outputs held in
// registers while matrix columns stream past. Everything sits in an unnamed namespace on purpose: each
// source file gets its own copy, compiled with that file's floating-point flags (the *_exact.cpp files keep
// multiplies and adds apart, the others may fuse them), so no inline body is shared between the two kinds.
// Depends on the standard library and the compiler's vector extensions.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstring>

// The vector types never cross a call boundary (everything here inlines), so the ABI note is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

// The instruction set the code below is compiled for: the compiler's own macros, or TOSKEL_NAM_AVX512 in a
// file that switches to AVX-512 with a target pragma (which leaves those macros as they were).
#if defined(__AVX512F__) || defined(TOSKEL_NAM_AVX512)
#define TOSKEL_NAM_HAS_AVX512 1
#endif
#if defined(__AVX__) || defined(TOSKEL_NAM_HAS_AVX512)
#define TOSKEL_NAM_HAS_AVX 1
#endif
// Fused multiply-adds round once where a multiply and an add round twice, so whether `fused` fuses is part of
// the arithmetic: the AVX-512 variant follows the baseline build (its file notes the baseline's choice before
// switching targets), and every run of one build gives the same bits whichever variant the processor gets.
#if defined(TOSKEL_NAM_AVX512)
#if defined(TOSKEL_NAM_BASELINE_FMA)
#define TOSKEL_NAM_HAS_FMA 1
#endif
#elif defined(__FMA__)
#define TOSKEL_NAM_HAS_FMA 1
#endif

namespace toskel::nam::simd {
namespace {

typedef float V16 __attribute__((vector_size(64)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V4 __attribute__((vector_size(16)));

#if defined(TOSKEL_NAM_HAS_AVX512)
constexpr int kNativeFloats = 16;
constexpr int kRegisters = 32;
typedef V16 Native;
#elif defined(TOSKEL_NAM_HAS_AVX)
constexpr int kNativeFloats = 8;
constexpr int kRegisters = 16;
typedef V8 Native;
#else
constexpr int kNativeFloats = 4;
constexpr int kRegisters = 16;
typedef V4 Native;
#endif

template <class V>
[[gnu::always_inline]] inline V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// acc + col x s as one fused multiply-add where the target has it (a deliberate choice that no compiler flag
// undoes), else a multiply and an add.
[[gnu::always_inline]] inline float fused(float acc, float col, float s) {
#if defined(TOSKEL_NAM_HAS_FMA)
    return __builtin_fmaf(col, s, acc);
#else
    return acc + col * s;
#endif
}
[[gnu::always_inline]] inline V4 fused(V4 acc, V4 col, float s) {
#if defined(TOSKEL_NAM_HAS_FMA)
    return _mm_fmadd_ps(col, _mm_set1_ps(s), acc);
#else
    return acc + col * s;
#endif
}
[[gnu::always_inline]] inline V8 fused(V8 acc, V8 col, float s) {
#if defined(TOSKEL_NAM_HAS_FMA)
    return _mm256_fmadd_ps(col, _mm256_set1_ps(s), acc);
#else
    return acc + col * s;
#endif
}
#if defined(TOSKEL_NAM_HAS_AVX512)
[[gnu::always_inline]] inline V16 fused(V16 acc, V16 col, float s) {
#if defined(TOSKEL_NAM_HAS_FMA)
    return _mm512_fmadd_ps(col, _mm512_set1_ps(s), acc);
#else
    return acc + col * s;
#endif
}
#endif

// Independent partial sums per output, so consecutive columns do not wait on each other's adds; as many as
// fit in half the registers (with `sets` outputs sets live at once), at most four.
constexpr int accumulators(int n, int sets = 1) {
    const int regs = sets * ((n + kNativeFloats - 1) / kNativeFloats);
    const int a = (kRegisters / 2) / regs;
    return a < 1 ? 1 : (a > 4 ? 4 : a);
}

// N outputs held as native vectors, then (on wider targets) one vector of 8 and one of 4, then single floats.
template <int N>
struct Acc {
    static constexpr int nn = N / kNativeFloats;
    static constexpr int rest = N % kNativeFloats;
    static constexpr int n8 = kNativeFloats > 8 ? rest / 8 : 0;
    static constexpr int n4 = kNativeFloats > 4 ? (rest - 8 * n8) / 4 : 0;
    static constexpr int n1 = rest - 8 * n8 - 4 * n4;
    static constexpr int o8 = kNativeFloats * nn;
    static constexpr int o4 = o8 + 8 * n8;
    static constexpr int o1 = o4 + 4 * n4;

    Native a[nn > 0 ? nn : 1];
    V8 b;
    V4 c;
    float d[4];

    [[gnu::always_inline]] void zero() {
        for (int i = 0; i < nn; ++i) a[i] = Native{};
        b = V8{};
        c = V4{};
        for (int i = 0; i < 4; ++i) d[i] = 0.0f;
    }
    [[gnu::always_inline]] void load_from(const float* p) {
        for (int i = 0; i < nn; ++i) a[i] = load<Native>(p + kNativeFloats * i);
        if constexpr (n8 > 0) b = load<V8>(p + o8);
        if constexpr (n4 > 0) c = load<V4>(p + o4);
        for (int i = 0; i < n1; ++i) d[i] = p[o1 + i];
    }
    [[gnu::always_inline]] void add_from(const float* p) {
        for (int i = 0; i < nn; ++i) a[i] += load<Native>(p + kNativeFloats * i);
        if constexpr (n8 > 0) b += load<V8>(p + o8);
        if constexpr (n4 > 0) c += load<V4>(p + o4);
        for (int i = 0; i < n1; ++i) d[i] += p[o1 + i];
    }
    // this += column x s
    [[gnu::always_inline]] void madd(const float* col, float s) {
        for (int i = 0; i < nn; ++i) a[i] += load<Native>(col + kNativeFloats * i) * s;
        if constexpr (n8 > 0) b += load<V8>(col + o8) * s;
        if constexpr (n4 > 0) c += load<V4>(col + o4) * s;
        for (int i = 0; i < n1; ++i) d[i] += col[o1 + i] * s;
    }
    // this += column x s with fused multiply-adds where the target has them.
    [[gnu::always_inline]] void fmadd(const float* col, float s) {
        for (int i = 0; i < nn; ++i) a[i] = fused(a[i], load<Native>(col + kNativeFloats * i), s);
        if constexpr (n8 > 0) b = fused(b, load<V8>(col + o8), s);
        if constexpr (n4 > 0) c = fused(c, load<V4>(col + o4), s);
        for (int i = 0; i < n1; ++i) d[i] = fused(d[i], col[o1 + i], s);
    }
    // this = column x s
    [[gnu::always_inline]] void scaled(const float* col, float s) {
        for (int i = 0; i < nn; ++i) a[i] = load<Native>(col + kNativeFloats * i) * s;
        if constexpr (n8 > 0) b = load<V8>(col + o8) * s;
        if constexpr (n4 > 0) c = load<V4>(col + o4) * s;
        for (int i = 0; i < n1; ++i) d[i] = col[o1 + i] * s;
    }
    [[gnu::always_inline]] void add(const Acc& o) {
        for (int i = 0; i < nn; ++i) a[i] += o.a[i];
        if constexpr (n8 > 0) b += o.b;
        if constexpr (n4 > 0) c += o.c;
        for (int i = 0; i < n1; ++i) d[i] += o.d[i];
    }
    [[gnu::always_inline]] void mul(const Acc& o) {
        for (int i = 0; i < nn; ++i) a[i] = a[i] * o.a[i];
        if constexpr (n8 > 0) b = b * o.b;
        if constexpr (n4 > 0) c = c * o.c;
        for (int i = 0; i < n1; ++i) d[i] = d[i] * o.d[i];
    }
    // Every value through f, which takes and gives any of the lane types.
    template <class F>
    [[gnu::always_inline]] void map(F f) {
        for (int i = 0; i < nn; ++i) a[i] = f(a[i]);
        if constexpr (n8 > 0) b = f(b);
        if constexpr (n4 > 0) c = f(c);
        for (int i = 0; i < n1; ++i) d[i] = f(d[i]);
    }
    // Value J, as a float taken from its register.
    template <int J>
    [[gnu::always_inline]] float lane() const {
        if constexpr (J < o8)
            return a[J / kNativeFloats][J % kNativeFloats];
        else if constexpr (J < o4)
            return b[J - o8];
        else if constexpr (J < o1)
            return c[J - o4];
        else
            return d[J - o1];
    }
    [[gnu::always_inline]] void store_to(float* p) const {
        for (int i = 0; i < nn; ++i) store(p + kNativeFloats * i, a[i]);
        if constexpr (n8 > 0) store(p + o8, b);
        if constexpr (n4 > 0) store(p + o4, c);
        for (int i = 0; i < n1; ++i) p[o1 + i] = d[i];
    }
};

// Adds `cols` columns (column i at m + i * stride) scaled by v[0..cols) into the partial sums, rotating over
// them.
template <int N, int A>
[[gnu::always_inline]] inline void stream(Acc<N> (&acc)[A], const float* m, std::size_t stride, const float* v,
                                          std::size_t cols) {
    std::size_t i = 0;
    for (; i + A <= cols; i += A)
        for (int a = 0; a < A; ++a) acc[a].madd(m + (i + a) * stride, v[i + a]);
    for (; i < cols; ++i) acc[0].madd(m + i * stride, v[i]);
}

// The same with fused multiply-adds where the target has them: for throughput, off the latency chain.
template <int N, int A>
[[gnu::always_inline]] inline void stream_fused(Acc<N> (&acc)[A], const float* m, std::size_t stride,
                                                const float* v, std::size_t cols) {
    std::size_t i = 0;
    for (; i + A <= cols; i += A)
        for (int a = 0; a < A; ++a) acc[a].fmadd(m + (i + a) * stride, v[i + a]);
    for (; i < cols; ++i) acc[0].fmadd(m + i * stride, v[i]);
}

// Columns Lo..Hi-1 (column i at m + i * stride) scaled by v[i] and summed as a balanced tree: the result waits
// on one multiply and log2(Hi - Lo) adds, the least latency a product can have.
template <int N, int Lo, int Hi>
[[gnu::always_inline]] inline Acc<N> tree(const float* m, std::size_t stride, const float* v) {
    Acc<N> r;
    if constexpr (Hi - Lo == 1) {
        r.scaled(m + Lo * stride, v[Lo]);
    } else {
        constexpr int Mid = Lo + (Hi - Lo) / 2;
        r = tree<N, Lo, Mid>(m, stride, v);
        r.add(tree<N, Mid, Hi>(m, stride, v));
    }
    return r;
}

// The same with the scales taken from the registers of an Acc.
template <int N, int Lo, int Hi, int K>
[[gnu::always_inline]] inline Acc<N> tree(const float* m, std::size_t stride, const Acc<K>& v) {
    Acc<N> r;
    if constexpr (Hi - Lo == 1) {
        r.scaled(m + Lo * stride, v.template lane<Lo>());
    } else {
        constexpr int Mid = Lo + (Hi - Lo) / 2;
        r = tree<N, Lo, Mid>(m, stride, v);
        r.add(tree<N, Mid, Hi>(m, stride, v));
    }
    return r;
}

// The partial sums added together into the first.
template <int N, int A>
[[gnu::always_inline]] inline Acc<N>& reduce(Acc<N> (&acc)[A]) {
    if constexpr (A >= 4) {
        acc[0].add(acc[1]);
        acc[2].add(acc[3]);
        acc[0].add(acc[2]);
    } else {
        for (int a = 1; a < A; ++a) acc[0].add(acc[a]);
    }
    return acc[0];
}

}  // namespace
}  // namespace toskel::nam::simd
