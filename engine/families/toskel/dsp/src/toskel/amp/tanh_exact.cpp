// Built with -ffp-contract=off: the C library's tanhf and the expm1f it is made of round every multiply and
// add on its own, and so must these lanes to give the same bits.
#include "toskel/amp/tanh_lanes.h"

#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace toskel::amp {
namespace {

typedef float V __attribute__((vector_size(32)));
typedef std::int32_t I __attribute__((vector_size(32)));
typedef std::uint32_t U __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

inline U bits_of(V v) {
    U u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
inline V float_of(U u) {
    V v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
template <class M>
inline V pick(M mask, V a, V b) {
    return float_of((bits_of(a) & U(mask)) | (bits_of(b) & ~U(mask)));
}
inline V splat(float x) { return V{} + x; }

// expm1 of arguments in [2, 44) and (-2, 0), the ones tanh passes, with the library's argument reduction
// (k = nearest multiple of ln 2, in two parts) and its rational correction.
[[gnu::always_inline]] inline V expm1_lanes(V x) {
    const V ln2_hi = splat(6.9313812256e-01f), ln2_lo = splat(9.0580006145e-06f);
    const float invln2 = 1.4426950216e+00f;
    const float q1 = -3.3333335072e-02f, q2 = 1.5873016091e-03f, q3 = -7.9365076090e-05f, q4 = 4.0082177293e-06f,
                q5 = -2.0109921195e-07f;
    const U hx = bits_of(x) & 0x7fffffffu;
    const I neg = I(bits_of(x) >> 31) != 0;
    const I reduce = I(hx > 0x3eb17218u);
    const I window = I(hx < 0x3f851592u);  // |x| below 1.5 ln 2: k is +-1
    // The library converts with truncation; lanes far outside the range are clamped first (their k is unused).
    V guess = invln2 * x + pick(neg, splat(-0.5f), splat(0.5f));
    guess = guess > 200.0f ? splat(200.0f) : (guess < -200.0f ? splat(-200.0f) : guess);
    I k = __builtin_convertvector(guess, I);
    k = window ? (neg ? I{} - 1 : I{} + 1) : k;
    k = reduce ? k : I{};
    const V t = __builtin_convertvector(k, V);
    const V hi = x - t * ln2_hi;
    const V lo = t * ln2_lo;
    V r = hi - lo;
    V c = (hi - r) - lo;
    r = pick(reduce, r, x);
    c = pick(reduce, c, V{});

    const V hfx = 0.5f * r;
    const V hxs = r * hfx;
    const V r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const V t3 = 3.0f - r1 * hfx;
    V e = hxs * ((r1 - t3) / (6.0f - r * t3));
    const V at_0 = r - (r * e - hxs);
    e = (r * (e - c) - c);
    e -= hxs;
    const V at_m1 = 0.5f * (r - e) - 0.5f;
    const V at_1 = pick(r < -0.25f, -2.0f * (e - (r + 0.5f)), 1.0f + 2.0f * (r - e));
    const U k_bits = U(k) << 23;  // k added to an exponent
    const V far = float_of(bits_of(1.0f - (e - r)) + k_bits) - 1.0f;
    const I ks = k < 0 ? I{} : (k > 31 ? I{} + 31 : k);  // shift counts in range
    const V near_one = float_of(U(0x3f800000 - ((I{} + 0x1000000) >> ks)));  // 1 - 2^-k
    const V mid = float_of(bits_of(near_one - (e - r)) + k_bits);
    const V two_to_minus_k = float_of(U((0x7f - ks) << 23));
    V high = r - (e + two_to_minus_k);
    high += 1.0f;
    high = float_of(bits_of(high) + k_bits);

    V y = pick(k < 23, mid, high);
    y = pick(k <= -2 || k > 56, far, y);
    y = pick(k == 1, at_1, y);
    y = pick(k == -1, at_m1, y);
    y = pick(k == 0, at_0, y);
    y = pick(!reduce && I(hx < 0x33000000u), x, y);  // |x| below 2^-25: x itself
    y = pick(neg && I(hx >= 0x4195b844u), splat(-1.0f), y);
    return y;
}

[[gnu::always_inline]] inline V tanh8(V x) {
    const U jx = bits_of(x);
    const U ix = jx & 0x7fffffffu;
    const V ax = float_of(ix);
    const I at_least_one = I(ix >= 0x3f800000u);
    const V u = pick(at_least_one, 2.0f * ax, -2.0f * ax);
    const V t = expm1_lanes(u);
    // 1 - 2 / (t + 2) from 1 up, -t / (t + 2) below: one division serves both (negating t is exact).
    const V q = pick(at_least_one, splat(2.0f), -t) / (t + 2.0f);
    const V z = pick(at_least_one, 1.0f - q, q);
    const I positive = I(jx >> 31) == 0;
    V y = pick(positive, z, -z);
    y = pick(I(ix >= 0x41b00000u), pick(positive, splat(1.0f), splat(-1.0f)), y);  // |x| from 22 up
    y = pick(I(ix < 0x24000000u), x * (1.0f + x), y);                             // below 2^-55
    y = pick(I(ix == 0u), x, y);
    // Infinities give +-1 (the library's 1 / x +- 1); a NaN gives itself made quiet, as x + x does.
    y = pick(I(ix >= 0x7f800000u), pick(I(ix > 0x7f800000u), x + x, pick(positive, splat(1.0f), splat(-1.0f))), y);
    return y;
}

}  // namespace

void tanh_lanes(const float* in, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V v;
        std::memcpy(&v, in + i, sizeof v);
        const V r = tanh8(v);
        std::memcpy(out + i, &r, sizeof r);
    }
    if (i < n) {
        V v{};
        std::memcpy(&v, in + i, (n - i) * sizeof(float));
        const V r = tanh8(v);
        std::memcpy(out + i, &r, (n - i) * sizeof(float));
    }
}

}  // namespace toskel::amp
