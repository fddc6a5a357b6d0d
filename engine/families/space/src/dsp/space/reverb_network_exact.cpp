// The reverb's per-frame arithmetic: the delay network of algorithms 1-5, the low cut and width of every
// algorithm, and the output stage. This file is compiled without contraction: every multiply-add that is fused
// is written as one (`fused`), in the places where the compiler fused the sample-by-sample form of these steps
// (of a x + b y, the first product fused and the second rounded), so the eight lines can run side by side in
// vectors and still round as that form did.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/approx.h"
#include "dsp/flush.h"
#include "dsp/space/reverb.h"

#if defined(__FMA__) && defined(__AVX__)
#include <immintrin.h>
#endif

namespace dsp::space {
namespace {

using approx::Floats8;
using approx::Ints8;
using Floats4 = float __attribute__((vector_size(16)));

// a x + b, rounded once where the target fuses multiply-adds and twice elsewhere, as the compiler builds it.
[[gnu::always_inline]] inline float fused(float a, float x, float b) noexcept {
#if defined(__FMA__)
    return __builtin_fmaf(a, x, b);
#else
    return a * x + b;
#endif
}
[[gnu::always_inline]] inline Floats8 fused(Floats8 a, Floats8 x, Floats8 b) noexcept {
#if defined(__FMA__) && defined(__AVX__)
    return _mm256_fmadd_ps(a, x, b);
#else
    return a * x + b;
#endif
}

using dsp::flushed;

[[gnu::always_inline]] inline Floats8 splat(float v) noexcept { return Floats8{v, v, v, v, v, v, v, v}; }
[[gnu::always_inline]] inline Floats8 flushed(Floats8 v) noexcept {
    return approx::abs(v) < 1e-20f ? Floats8{} : v;
}
// std::clamp's comparisons, lane by lane.
[[gnu::always_inline]] inline Floats8 clamp(Floats8 d, float lo, float hi) noexcept {
    return d < lo ? splat(lo) : (hi < d ? splat(hi) : d);
}

// The line d samples behind w, between the samples floor(d) and floor(d) + 1 behind it (d held within
// [1, length - 2]).
[[gnu::always_inline]] inline float read_lerp(const float* buf, std::size_t n, std::size_t w, float d) noexcept {
    const float held = std::clamp(d, 1.0f, float(n) - 2.0f);
    const float whole = std::floor(held);
    const float f = held - whole;
    std::size_t at = w + n - std::size_t(whole);
    if (at >= n) at -= n;
    const std::size_t before = at == 0 ? n - 1 : at - 1;
    const float a = buf[at];
    return fused(f, buf[before] - a, a);
}

// The eight lines at once, each d samples behind w (d held within [2, n - 3]), by Catmull-Rom between the
// samples floor(d) and floor(d) + 1 behind w, with the sample either side. Each line holds n samples and a copy
// of its first three after them, so the four samples lie side by side: one load per line, then a transpose.
[[gnu::always_inline]] inline Floats8 read_cubic(float* const* lines, std::size_t n, std::size_t w,
                                                 Floats8 d) noexcept {
    const Floats8 held = clamp(d, 2.0f, float(n) - 3.0f);
    const Floats8 whole = approx::floor(held);
    const Floats8 f = held - whole;
    const auto len = std::int32_t(n);
    Ints8 at = std::int32_t(w) + len - __builtin_convertvector(whole, Ints8);
    at = at >= len ? at - len : at;
    const Ints8 oldest = at >= 2 ? at - 2 : at + (len - 2);
    alignas(32) std::int32_t from[8];
    std::memcpy(from, &oldest, sizeof from);
    Floats4 q[8];
    for (std::size_t j = 0; j < 8; ++j) std::memcpy(&q[j], lines[j] + from[j], sizeof(Floats4));
    const Floats8 r0 = __builtin_shufflevector(q[0], q[4], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 r1 = __builtin_shufflevector(q[1], q[5], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 r2 = __builtin_shufflevector(q[2], q[6], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 r3 = __builtin_shufflevector(q[3], q[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const Floats8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const Floats8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const Floats8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const Floats8 p3 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);   // floor(d) + 2 behind
    const Floats8 p2 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);  // floor(d) + 1 behind
    const Floats8 p1 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);   // floor(d) behind
    const Floats8 p0 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);  // floor(d) - 1 behind
    const Floats8 half = 0.5f * f;
    Floats8 a = fused(splat(2.0f), p0, -(5.0f * p1));
    a = fused(splat(4.0f), p2, a) - p3;
    const Floats8 b = fused(splat(3.0f), p1 - p2, p3) - p0;
    Floats8 v = fused(b, f, a);
    v = fused(v, f, p2 - p0);
    return fused(v, half, p1);
}

// One frame's step of the lines' length, gain and damping glides.
[[gnu::always_inline]] inline void line_glide(Floats8 coef, Floats8& len, Floats8& gain, Floats8& damp, Floats8 len_to,
                                              Floats8 gain_to, Floats8 damp_to) noexcept {
    len = fused(coef, (len_to - len) * 0.12f, len);
    gain = fused(coef, gain_to - gain, gain);
    damp = fused(coef, damp_to - damp, damp);
}
// Whether a step moves any of them: one that does not never will (the targets hold for the block).
[[gnu::always_inline]] inline bool line_glide_moves(Floats8 coef, Floats8 len, Floats8 gain, Floats8 damp,
                                                    Floats8 len_to, Floats8 gain_to, Floats8 damp_to) noexcept {
    Floats8 l = len, g = gain, d = damp;
    line_glide(coef, l, g, d, len_to, gain_to, damp_to);
    const Ints8 moved = (l != len) | (g != gain) | (d != damp);
    for (std::size_t j = 0; j < 8; ++j) {
        if (moved[j] != 0) return true;
    }
    return false;
}

// An 8 x 8 transpose: out[j][k] = in[k][j].
[[gnu::always_inline]] inline void transpose(const Floats8* in, Floats8* out) noexcept {
    Floats8 t[8], u[8];
    for (std::size_t i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(in[i], in[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(in[i], in[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (std::size_t i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Lane j of v into line j at w, and into the copy after the line's end where w is among its first three.
[[gnu::always_inline]] inline void write_lines(float* const* lines, std::size_t n, std::size_t w, Floats8 v) noexcept {
    alignas(32) float out[8];
    std::memcpy(out, &v, sizeof out);
    for (std::size_t j = 0; j < 8; ++j) lines[j][w] = out[j];
    if (w < 3) {
        for (std::size_t j = 0; j < 8; ++j) lines[j][n + w] = out[j];
    }
}

// One step of a low or high cut section, with the section's own rounding (dsp::Biquad::process as built
// into the reverb): y = b0 x + s1, s1 = (s2 + b1 x) - a1 y, s2 = b2 x - a2 y.
[[gnu::always_inline]] inline float cut(Biquad& s, float x) noexcept {
    const float y = fused(s.b0, x, s.s1);
    s.s1 = fused(-s.a1, y, fused(s.b1, x, s.s2));
    s.s2 = fused(-s.a2, y, s.b2 * x);
    return y;
}

// The low cut: in 32 bits as above while its design fits them, else in 64 (a corner low against the rate).
[[gnu::always_inline]] inline float cut(PreciseBiquad& s, float x) noexcept {
    if (!s.is_wide) return cut(s.single, x);
    return s.process(x);
}

}  // namespace

void Reverb::network_chunk(std::span<const float> left, std::span<const float> right, std::size_t from,
                           std::size_t count, Chunk& c, const AlgoRow& row) noexcept {
    const float r = sample_rate_;
    const std::size_t n = line_len_;
    const std::size_t pre_n = predelay_[0].size();
    float* const pre_l = predelay_[0].data();
    float* const pre_r = predelay_[1].data();
    const std::size_t w0 = fdn_write_;
    const std::size_t pw0 = predelay_write_;

    // The chunk's input into the pre-delay first: every read of it below then finds what it needs.
    std::size_t pw = pw0;
    for (std::size_t k = 0; k < count; ++k) {
        pre_l[pw] = left[from + k];
        pre_r[pw] = right[from + k];
        if (++pw == pre_n) pw = 0;
    }

    std::array<float, kChunk> ms, kmin;
    for (std::size_t k = 0; k < count; ++k) {
        const float kk = std::clamp(c.size[k], 0.0f, 1.0f) + 0.5f;
        ms[k] = kk * 0.001f * r;
        kmin[k] = std::min(kk, 1.0f);
    }

    // Pre-delayed input and early reflections.
    std::array<std::array<float, kChunk>, 2> x;
    std::array<float, kChunk> early_l, early_r;
    pw = pw0;
    for (std::size_t k = 0; k < count; ++k) {
        const float pre = c.pre[k];
        x[0][k] = read_lerp(pre_l, pre_n, pw, pre);
        x[1][k] = read_lerp(pre_r, pre_n, pw, pre);
        float el = 0.0f, er = 0.0f;
        if (row.early_level > 0.0f) {
            for (std::size_t j = 0; j < 8; ++j) {
                const float u = fused(ms[k], row.early_ms[j], pre);
                const float g = row.early_gain[j];
                if (j % 2 == 0) {
                    el = fused(g, read_lerp(pre_l, pre_n, pw, u), el);
                    er = fused(0.6f * g, read_lerp(pre_r, pre_n, pw, 1.07f * u), er);
                } else {
                    er = fused(g, read_lerp(pre_r, pre_n, pw, u), er);
                    el = fused(0.6f * g, read_lerp(pre_l, pre_n, pw, 1.07f * u), el);
                }
            }
        }
        early_l[k] = el;
        early_r[k] = er;
        if (++pw == pre_n) pw = 0;
    }

    // The input diffusers, stage by stage over the chunk: each stage's delay reaches back past the chunk's
    // start (plan_chunk ends the chunk there), so its reads come first, its writes last.
    const float a = diffusion_;
    const bool same_size = std::all_of(c.size.begin(), c.size.begin() + long(count),
                                       [&](float s) { return s == c.size[0]; });
    std::array<float, kChunk> stored_v;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t m = 0; m < 4; ++m) {
            float* const buf = diffusers_[ch][m].data();
            std::array<float, kChunk>& xs = x[ch];
            auto place = [&](std::size_t k, float& frac, std::size_t& at, std::size_t& before) {
                float delay = ms[k] * row.diffuser_ms[m];
                if (ch == 1) delay *= 1.071f;
                const float held = std::clamp(delay, 1.0f, float(n) - 2.0f);
                const float whole = std::floor(held);
                frac = held - whole;
                at = w0 + k + n - std::size_t(whole);
                if (at >= n) at -= n;
                before = at == 0 ? n - 1 : at - 1;
            };
            float f0;
            std::size_t at0, before0;
            place(0, f0, at0, before0);
            if (same_size && at0 >= 1 && at0 + count <= n) {
                // One distance for the whole chunk, and no wrap inside it: two runs of the line.
                const float* const now = buf + at0;
                const float* const then = buf + before0;
                for (std::size_t k = 0; k < count; ++k) {
                    const float v = fused(f0, then[k] - now[k], now[k]);
                    const float stored = flushed(fused(a, v, xs[k]));
                    stored_v[k] = stored;
                    xs[k] = fused(-a, stored, v);
                }
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    float f;
                    std::size_t at, before;
                    place(k, f, at, before);
                    const float v = fused(f, buf[before] - buf[at], buf[at]);
                    const float stored = flushed(fused(a, v, xs[k]));
                    stored_v[k] = stored;
                    xs[k] = fused(-a, stored, v);
                }
            }
            const std::size_t first = std::min(count, n - w0);
            std::copy_n(stored_v.begin(), first, buf + w0);
            std::copy_n(stored_v.begin() + long(first), count - first, buf);
        }
    }

    // The eight lines side by side. First frame by frame: the glides, the modulated reads, the loop
    // all-passes (space), the damping and the line gains.
    float* line[8];
    float* loop[8];
    for (std::size_t j = 0; j < 8; ++j) {
        line[j] = lines_[j].data();
        loop[j] = loops_[j].data();
    }
    Floats8 len, gain, damp, state, pc, ps, len_to, gain_to, damp_to;
    std::memcpy(&len, len_.data(), sizeof len);
    std::memcpy(&gain, gain_.data(), sizeof gain);
    std::memcpy(&damp, damp_.data(), sizeof damp);
    std::memcpy(&state, damp_state_.data(), sizeof state);
    std::memcpy(&pc, pc_.data(), sizeof pc);
    std::memcpy(&ps, ps_.data(), sizeof ps);
    std::memcpy(&len_to, len_target_.data(), sizeof len_to);
    std::memcpy(&gain_to, gain_target_.data(), sizeof gain_to);
    std::memcpy(&damp_to, damp_target_.data(), sizeof damp_to);
    const Floats8 coef = splat(line_coef_);
    const bool gliding = line_glide_moves(coef, len, gain, damp, len_to, gain_to, damp_to);
    // The phasors turn by the step's angle, the odd ones 1.13 times as fast: pc' = c pc - s ps,
    // ps' = s pc + c ps (the odd ones c ps + s pc), the first product fused.
    const float step_c = step_c_, step_s = step_s_, odd_s = 1.13f * step_s_;
    const Ints8 odd = {0, -1, 0, -1, 0, -1, 0, -1};
    const Floats8 turn_s = odd != 0 ? splat(odd_s) : splat(step_s);
    const Floats8 fused_by = odd != 0 ? splat(step_c) : splat(step_s);
    const Floats8 rounded_by = odd != 0 ? splat(odd_s) : splat(step_c);
    const bool looped = active_ == space;
    const float loop_g = loop_g_;
    const float mod_samples = mod_samples_;
    const Floats8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    const Floats8 loop_base = splat(row.extra_ms) * fused(lanes, splat(0.05f), splat(0.8f));
    unsigned phasor_count = phasor_count_;
    alignas(32) std::array<Floats8, kChunk> outs;
    std::size_t w = w0;
    for (std::size_t k = 0; k < count; ++k) {
        if (gliding) line_glide(coef, len, gain, damp, len_to, gain_to, damp_to);
        const float depth = mod_samples * c.mod_depth[k];
        const Floats8 delay = fused(depth * ps, fused(splat(0.25f), pc, splat(1.0f)), len);
        Floats8 xs = read_cubic(line, n, w, delay);
        if (looped) {
            const Floats8 loop_delay = fused(splat(depth * 0.3f), pc, loop_base * kmin[k] * 0.001f * r);
            const Floats8 v = read_cubic(loop, n, w, loop_delay);
            const Floats8 stored = flushed(fused(splat(loop_g), v, xs));
            write_lines(loop, n, w, stored);
            xs = fused(splat(-loop_g), stored, v);
        }
        state = flushed(fused(xs, 1.0f - damp, damp * state));
        outs[k] = gain * state;

        const Floats8 pc_next = fused(splat(step_c), pc, -(turn_s * ps));
        const Floats8 ps_next = fused(fused_by, odd != 0 ? ps : pc, rounded_by * (odd != 0 ? pc : ps));
        pc = pc_next;
        ps = ps_next;
        if (++phasor_count % 256 == 0) {
            for (std::size_t j = 0; j < 8; ++j) {
                const float mag = std::max(std::hypot(pc[j], ps[j]), 1e-6f);
                pc[j] /= mag;
                ps[j] /= mag;
            }
        }
        if (++w == n) w = 0;
    }

    // Then eight frames at a time, each line's outputs side by side: the sums across the lines (in the lines'
    // order), the Householder feedback into the lines (whose reads above all reached back past the chunk's
    // start, so they are written only now) and the two output mixes.
    std::array<float, kChunk> late_l, late_r;
    for (std::size_t k0 = 0; k0 < count; k0 += 8) {
        const std::size_t frames = std::min<std::size_t>(8, count - k0);
        Floats8 rows[8];
        for (std::size_t k = 0; k < 8; ++k) rows[k] = k < frames ? outs[k0 + k] : Floats8{};
        Floats8 o[8];
        transpose(rows, o);
        Floats8 sum = Floats8{} + o[0];
        for (std::size_t j = 1; j < 8; ++j) sum += o[j];
        const Floats8 mean = 0.25f * sum;
        const Floats8 ll = o[0] + o[1] - o[2] + o[3] - o[4] - o[5] + o[6] - o[7];
        const Floats8 lr = o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7];
        Floats8 in_l{}, in_r{};
        std::memcpy(&in_l, x[0].data() + k0, frames * sizeof(float));
        std::memcpy(&in_r, x[1].data() + k0, frames * sizeof(float));
        std::memcpy(late_l.data() + k0, &ll, frames * sizeof(float));
        std::memcpy(late_r.data() + k0, &lr, frames * sizeof(float));
        const std::size_t at = w0 + k0 < n ? w0 + k0 : w0 + k0 - n;
        for (std::size_t j = 0; j < 8; ++j) {
            const Floats8 v = flushed(((j % 2 == 0 ? in_l : in_r) + o[j]) - mean);
            float* const dst = line[j];
            if (frames == 8 && at + 8 <= n && at >= 3) {
                std::memcpy(dst + at, &v, sizeof v);
            } else {
                for (std::size_t k = 0; k < frames; ++k) {
                    const std::size_t p = at + k < n ? at + k : at + k - n;
                    dst[p] = v[k];
                    if (p < 3) dst[n + p] = v[k];
                }
            }
        }
    }

    // Last frame by frame again: early and late mixed, the low cut and the width.
    PreciseBiquad low_l = low_cut_[0], low_r = low_cut_[1];
    const float early_level = row.early_level, output_gain = row.output_gain;
    for (std::size_t k = 0; k < count; ++k) {
        const float early = c.early[k];
        const float early_gain = std::min(2.0f * early, 1.0f) * early_level;
        const float late_gain = std::min(2.0f * (1.0f - early), 1.0f) * output_gain;
        const float early_scale = 0.5f * output_gain * early_gain;
        const float wl = cut(low_l, fused(0.5f * late_gain, late_l[k], early_scale * early_l[k]));
        const float wr = cut(low_r, fused(0.5f * late_gain, late_r[k], early_scale * early_r[k]));
        const float width = c.width[k];
        const float wa = fused(width, 0.5f, 0.5f);
        const float wb = fused(-width, 0.5f, 0.5f);
        c.wet_l[k] = fused(wa, wl, wb * wr);
        c.wet_r[k] = fused(wb, wl, wa * wr);
    }

    std::memcpy(len_.data(), &len, sizeof len);
    std::memcpy(gain_.data(), &gain, sizeof gain);
    std::memcpy(damp_.data(), &damp, sizeof damp);
    std::memcpy(damp_state_.data(), &state, sizeof state);
    std::memcpy(pc_.data(), &pc, sizeof pc);
    std::memcpy(ps_.data(), &ps, sizeof ps);
    low_cut_[0] = low_l;
    low_cut_[1] = low_r;
    phasor_count_ = phasor_count;
    fdn_write_ = w;
    predelay_write_ = pw;
}

void Reverb::classic_wet(const float* sl, const float* sr, std::size_t count, Chunk& c) noexcept {
    // The network's line glides go on under the classic algorithm too, so a switch back finds them as far on
    // as if the network had been playing.
    Floats8 len, gain, damp, len_to, gain_to, damp_to;
    std::memcpy(&len, len_.data(), sizeof len);
    std::memcpy(&gain, gain_.data(), sizeof gain);
    std::memcpy(&damp, damp_.data(), sizeof damp);
    std::memcpy(&len_to, len_target_.data(), sizeof len_to);
    std::memcpy(&gain_to, gain_target_.data(), sizeof gain_to);
    std::memcpy(&damp_to, damp_target_.data(), sizeof damp_to);
    const Floats8 coef = splat(line_coef_);
    if (line_glide_moves(coef, len, gain, damp, len_to, gain_to, damp_to)) {
        for (std::size_t k = 0; k < count; ++k) line_glide(coef, len, gain, damp, len_to, gain_to, damp_to);
        std::memcpy(len_.data(), &len, sizeof len);
        std::memcpy(gain_.data(), &gain, sizeof gain);
        std::memcpy(damp_.data(), &damp, sizeof damp);
    }

    PreciseBiquad low_l = low_cut_[0], low_r = low_cut_[1];
    for (std::size_t k = 0; k < count; ++k) {
        const float l = cut(low_l, sl[k]);
        const float rr = cut(low_r, sr[k]);
        const float width = c.width[k];
        const float wa = fused(width, 0.5f, 0.5f);
        const float wb = fused(-width, 0.5f, 0.5f);
        c.wet_l[k] = 3.0f * fused(wa, l, wb * rr);
        c.wet_r[k] = 3.0f * fused(wb, l, wa * rr);
    }
    low_cut_[0] = low_l;
    low_cut_[1] = low_r;
}

void Reverb::output_chunk(std::span<float> left, std::span<float> right, std::size_t from, std::size_t count,
                          Chunk& c) noexcept {
    Biquad high_l = high_cut_[0], high_r = high_cut_[1];
    const bool high_cut = high_cut_active_;
    for (std::size_t k = 0; k < count; ++k) {
        const float in_l = left[from + k];
        const float in_r = right[from + k];
        float wet_l = c.wet_l[k];
        float wet_r = c.wet_r[k];
        if (high_cut) {
            wet_l = cut(high_l, wet_l);
            wet_r = cut(high_r, wet_r);
        }
        wet_l = dsp::flushed(wet_l * c.gain[k]);
        wet_r = dsp::flushed(wet_r * c.gain[k]);
        traces_.feed(0, std::max(std::abs(in_l), std::abs(in_r)));
        traces_.feed(1, std::max(std::abs(wet_l), std::abs(wet_r)));
        const float mix = c.mix[k];
        left[from + k] = fused(1.0f - mix, in_l, mix * wet_l);
        right[from + k] = fused(1.0f - mix, in_r, mix * wet_r);
    }
    high_cut_[0] = high_l;
    high_cut_[1] = high_r;
}

}  // namespace dsp::space
