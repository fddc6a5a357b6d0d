/*
 * Picks a product routine by output count and returns it as a plain function pointer, so the size
 * switch runs once and later calls go straight to the loop. For listed sizes the output lives in
 * several partial sums: the first is seeded with the bias or residual, the others with zero,
 * scaled columns are spread over them, and they are folded together and stored. Other sizes take
 * plain loops that accumulate directly in the output array. The two routes add in different
 * orders, so their results can differ in the last bits.
 */
#include "toskel/nam/kernels.h"

#include <cstring>

// The wide vector types below never cross a call boundary (everything here inlines into the product
// functions), so the ABI note about passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace toskel::nam::kernels {
namespace {

// Vectors of the target's own width (wider generic vectors would be split through memory), then the
// narrower native ones for what is left over.
typedef float V16 __attribute__((vector_size(64)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V4 __attribute__((vector_size(16)));

// Going through memcpy means p needs no vector alignment, so a column or ring slot may start at
// any float. Exactly sizeof(V) bytes are read, so the caller must have that many left.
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

#if defined(__AVX512F__)
constexpr int kNativeFloats = 16;
constexpr int kRegisters = 32;
typedef V16 Native;
#elif defined(__AVX__)
constexpr int kNativeFloats = 8;
constexpr int kRegisters = 16;
typedef V8 Native;
#else
constexpr int kNativeFloats = 4;
constexpr int kRegisters = 16;
typedef V4 Native;
#endif

// Independent partial sums per output, so consecutive columns do not wait on each other's adds; as many as
// fit in half the registers, at most four.
constexpr int accumulators(int n) {
    // Registers for one copy of the output, rounded up. With 8-float vectors and 16 registers, n =
    // 24 takes 3, and 8 / 3 gives 2 sums; n = 64 takes 8 and gives 1. The remaining half of the
    // registers is left for loaded columns and scales.
    const int regs = (n + kNativeFloats - 1) / kNativeFloats;
    const int a = (kRegisters / 2) / regs;
    return a < 1 ? 1 : (a > 4 ? 4 : a);
}

// N outputs held as native vectors, then (on wider targets) one of 8 and one of 4, then single floats.
template <int N>
struct Acc {
    // The split is greedy from the widest piece down, and the o* offsets say where each piece
    // starts in the N floats. With 8-float vectors, N = 20 gives nn = 2, n4 = 1, n1 = 0, with the
    // 4-wide piece at offset 16; N = 6 gives nn = 0, n4 = 1, n1 = 2, with the singles at offset 4.
    static constexpr int nn = N / kNativeFloats;
    static constexpr int rest = N % kNativeFloats;
    static constexpr int n8 = kNativeFloats > 8 ? rest / 8 : 0;
    static constexpr int n4 = kNativeFloats > 4 ? (rest - 8 * n8) / 4 : 0;
    static constexpr int n1 = rest - 8 * n8 - 4 * n4;
    static constexpr int o8 = kNativeFloats * nn;
    static constexpr int o4 = o8 + 8 * n8;
    static constexpr int o1 = o4 + 4 * n4;

    // A zero-length array is not standard C++, so one element stays even when nn is 0; the loops
    // then skip it.
    Native a[nn > 0 ? nn : 1];
    V8 b;
    V4 c;
    float d[4];

    void zero() {
        for (int i = 0; i < nn; ++i) a[i] = Native{};
        b = V8{};
        c = V4{};
        for (int i = 0; i < 4; ++i) d[i] = 0.0f;
    }
    void load_from(const float* p) {
        for (int i = 0; i < nn; ++i) a[i] = load<Native>(p + kNativeFloats * i);
        if constexpr (n8 > 0) b = load<V8>(p + o8);
        if constexpr (n4 > 0) c = load<V4>(p + o4);
        for (int i = 0; i < n1; ++i) d[i] = p[o1 + i];
    }
    void add_from(const float* p) {
        for (int i = 0; i < nn; ++i) a[i] += load<Native>(p + kNativeFloats * i);
        if constexpr (n8 > 0) b += load<V8>(p + o8);
        if constexpr (n4 > 0) c += load<V4>(p + o4);
        for (int i = 0; i < n1; ++i) d[i] += p[o1 + i];
    }
    // Touches exactly N floats of the column, so the last column of a matrix is not read past its
    // end.
    void madd(const float* col, float s) {
        for (int i = 0; i < nn; ++i) a[i] += load<Native>(col + kNativeFloats * i) * s;
        if constexpr (n8 > 0) b += load<V8>(col + o8) * s;
        if constexpr (n4 > 0) c += load<V4>(col + o4) * s;
        for (int i = 0; i < n1; ++i) d[i] += col[o1 + i] * s;
    }
    void add(const Acc& o) {
        for (int i = 0; i < nn; ++i) a[i] += o.a[i];
        if constexpr (n8 > 0) b += o.b;
        if constexpr (n4 > 0) c += o.c;
        for (int i = 0; i < n1; ++i) d[i] += o.d[i];
    }
    void store_to(float* p) const {
        for (int i = 0; i < nn; ++i) store(p + kNativeFloats * i, a[i]);
        if constexpr (n8 > 0) store(p + o8, b);
        if constexpr (n4 > 0) store(p + o4, c);
        for (int i = 0; i < n1; ++i) p[o1 + i] = d[i];
    }
};

// Adds `cols` columns of N (from `m`) scaled by v[0..cols) into the partial sums, rotating over them.
template <int N, int A>
inline void stream(Acc<N> (&acc)[A], const float* m, const float* v, std::size_t cols) {
    // Whole rounds of A columns first, then the leftovers all go to the first sum. With A = 4 and
    // cols = 10, columns 0 to 7 rotate and 8 and 9 both land in acc[0].
    std::size_t i = 0;
    for (; i + A <= cols; i += A)
        for (int a = 0; a < A; ++a) acc[a].madd(m + (i + a) * N, v[i + a]);
    for (; i < cols; ++i) acc[0].madd(m + i * N, v[i]);
}

// The column count is a template argument here, so the compiler can unroll the whole loop;
// leftovers keep rotating instead of piling up in acc[0].
template <int N, int A, int Cols>
inline void stream_fixed(Acc<N> (&acc)[A], const float* m, const float* v) {
    for (int i = 0; i < Cols; ++i) acc[i % A].madd(m + i * N, v[i]);
}

template <int N, int A>
inline void finish(Acc<N> (&acc)[A], float* out) {
    // Four sums are folded as (0 + 1) + (2 + 3), so the first two additions are independent of
    // each other. The folding overwrites the sums, so they are spent afterwards.
    if constexpr (A >= 4) {
        acc[0].add(acc[1]);
        acc[2].add(acc[3]);
        acc[0].add(acc[2]);
    } else {
        for (int a = 1; a < A; ++a) acc[0].add(acc[a]);
    }
    acc[0].store_to(out);
}

// Column i of tap k starts at w + (2 + k * cols + i) * N; with N = cols = 8, tap 1 begins at w +
// 80. With taps = 0 the slots are not read and the result is bias plus mixer. The unnamed last
// argument only keeps the shared signature, since N is fixed.
template <int N>
void partial_n(float* out, const float* w, const float* const* slots, std::size_t taps, std::size_t cols,
               float x, std::size_t) noexcept {
    constexpr int A = accumulators(N);
    Acc<N> acc[A];
    acc[0].load_from(w);
    acc[0].madd(w + N, x);
    for (int a = 1; a < A; ++a) acc[a].zero();
    const float* m = w + 2 * N;
    for (std::size_t k = 0; k < taps; ++k, m += cols * N) stream(acc, m, slots[k], cols);
    finish(acc, out);
}

// Only acc[0] takes the bias; seeding the others with it too would count it once per sum.
template <int N>
void mv_n(float* out, const float* bias, const float* m, const float* v, std::size_t cols, std::size_t) noexcept {
    constexpr int A = accumulators(N);
    Acc<N> acc[A];
    if (bias)
        acc[0].load_from(bias);
    else
        acc[0].zero();
    for (int a = 1; a < A; ++a) acc[a].zero();
    stream(acc, m, v, cols);
    finish(acc, out);
}

template <int N>
void mix_n(float* out, const float* w, const float* residual, const float* gate, float* head_sum,
           std::size_t) noexcept {
    constexpr int A = accumulators(N);
    Acc<N> acc[A];
    acc[0].load_from(residual);
    acc[0].add_from(w);
    for (int a = 1; a < A; ++a) acc[a].zero();
    stream_fixed<N, A, N>(acc, w + N, gate);
    // out is written before gate and head_sum are read again below, so it must not overlap either
    // of them. It may be the same array as residual, which has been fully loaded by now.
    finish(acc, out);
    Acc<N> sum;
    sum.load_from(head_sum);
    sum.add_from(gate);
    sum.store_to(head_sum);
}

// Unlike the unrolled form, this writes out before reading the slots, so out must not overlap
// them. m runs on across taps without being reset, because the taps' columns are contiguous.
void partial_any(float* out, const float* w, const float* const* slots, std::size_t taps, std::size_t cols,
                 float x, std::size_t n) noexcept {
    for (std::size_t o = 0; o < n; ++o) out[o] = w[o] + w[n + o] * x;
    const float* m = w + 2 * n;
    for (std::size_t k = 0; k < taps; ++k)
        for (std::size_t i = 0; i < cols; ++i, m += n) {
            const float s = slots[k][i];
            for (std::size_t o = 0; o < n; ++o) out[o] += m[o] * s;
        }
}

void mv_any(float* out, const float* bias, const float* m, const float* v, std::size_t cols,
            std::size_t n) noexcept {
    for (std::size_t o = 0; o < n; ++o) out[o] = bias ? bias[o] : 0.0f;
    for (std::size_t i = 0; i < cols; ++i, m += n) {
        const float s = v[i];
        for (std::size_t o = 0; o < n; ++o) out[o] += m[o] * s;
    }
}

void mix_any(float* out, const float* w, const float* residual, const float* gate, float* head_sum,
             std::size_t n) noexcept {
    for (std::size_t o = 0; o < n; ++o) out[o] = residual[o] + w[o];
    const float* m = w + n;
    for (std::size_t i = 0; i < n; ++i, m += n) {
        const float s = gate[i];
        for (std::size_t o = 0; o < n; ++o) out[o] += m[o] * s;
    }
    for (std::size_t o = 0; o < n; ++o) head_sum[o] += gate[o];
}

// Each case label must equal its template argument: the unrolled routines ignore the n they are
// passed, so a mismatch would write the wrong number of outputs. A new size needs only a new case.
template <class Fn, template <int> class Pick>
Fn pick(std::size_t n, Fn fallback) {
    switch (n) {
    case 1: return Pick<1>::fn;
    case 4: return Pick<4>::fn;
    case 6: return Pick<6>::fn;
    case 8: return Pick<8>::fn;
    case 12: return Pick<12>::fn;
    case 16: return Pick<16>::fn;
    case 20: return Pick<20>::fn;
    case 24: return Pick<24>::fn;
    case 32: return Pick<32>::fn;
    case 40: return Pick<40>::fn;
    case 48: return Pick<48>::fn;
    case 64: return Pick<64>::fn;
    default: return fallback;
    }
}

// A function template cannot be passed as a template template argument, so these small structs
// carry the instances into pick.
template <int N>
struct PartialOf {
    static constexpr PartialFn fn = &partial_n<N>;
};
template <int N>
struct MvOf {
    static constexpr MvFn fn = &mv_n<N>;
};
template <int N>
struct MixOf {
    static constexpr MixFn fn = &mix_n<N>;
};

}  // namespace

PartialFn pick_partial(std::size_t n) noexcept { return pick<PartialFn, PartialOf>(n, &partial_any); }
MvFn pick_mv(std::size_t n) noexcept { return pick<MvFn, MvOf>(n, &mv_any); }
MixFn pick_mix(std::size_t n) noexcept { return pick<MixFn, MixOf>(n, &mix_any); }

}  // namespace toskel::nam::kernels
