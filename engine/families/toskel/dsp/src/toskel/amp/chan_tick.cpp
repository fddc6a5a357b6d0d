// The chain of an amp channel, sample by sample or a block at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "toskel/amp/chan.h"
#include "toskel/amp/stage_curve.h"
#include "toskel/amp/tanh_lanes.h"

namespace toskel::amp {
namespace {

// Transposed direct form II, as every section of the chain runs.
inline float run(dsp::Biquad& s, float x) noexcept {
    const float y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    return y;
}

// Network inputs this small become exact zeros: keeps the networks out of denormal numbers.
inline float floor_tiny(float v) noexcept { return std::abs(v) < 1e-18f ? 0.0f : v; }

constexpr float kGuard = 1e-20f;  // keeps recursive states out of denormal numbers

}  // namespace

void Chan::stages_lanes(std::size_t i, float* s, std::size_t n, const Voicing& v) noexcept {
    const float bias = v.bias[i];
    const float hard = v.hardness[i];
    if (bias != rest_bias_[i] || hard != rest_hard_[i]) {  // a row other than the configured one
        rest_bias_[i] = bias;
        rest_hard_[i] = hard;
        rest_[i] = stage_curve(bias, hard);
    }
    const float gain = stage_gain_[i];
    std::array<float, 8 * kBlock> t;
    for (std::size_t j = 0; j < n; ++j) s[j] = gain * s[j] + bias;
    tanh_lanes(s, t.data(), n);
    const float rest = rest_[i];
    for (std::size_t j = 0; j < n; ++j) s[j] = stage_curve_with(s[j], t[j], hard) - rest;
}

// One or two channels' values in the lanes of one variable: a float, or a vector of two (the channels of a
// pair, whose coefficients are equal, so each lane takes exactly the steps its channel would take alone).
template <std::size_t L>
struct Lanes;
template <>
struct Lanes<1> {
    using T = float;
    static T load(const float* p) noexcept { return *p; }
    static void store(float* p, T v) noexcept { *p = v; }
};
template <>
struct Lanes<2> {
    typedef float T __attribute__((vector_size(8)));
    static T load(const float* p) noexcept {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float* p, T v) noexcept { std::memcpy(p, &v, sizeof v); }
};

namespace {

template <class T>
inline T magnitude(T v) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        return std::abs(v);
    } else {
        typedef std::uint32_t U __attribute__((vector_size(sizeof(T))));
        U b;
        std::memcpy(&b, &v, sizeof b);
        b &= 0x7fffffffu;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
}
template <class T>
inline T larger(T a, T b) noexcept {  // as std::max(a, b)
    return a < b ? b : a;
}
template <class T>
inline T splat(float x) noexcept {
    return T{} + x;
}

// A section's coefficients with one state pair per lane.
template <class T>
struct Section {
    float b0, b1, b2, a1, a2;
    T s1, s2;
};

// The amp's own order of the section step (run above) and the oversampler's (dsp::Biquad::process).
template <class T>
inline T run_amp(Section<T>& s, T x) noexcept {
    const T y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    return y;
}
// a x + b with one rounding where the target fuses multiply-adds, else two: the oversampler's own step is
// compiled with the compiler's contraction, and the lanes must round as it does.
inline float fused(float a, float x, float b) noexcept {
#if defined(__FMA__)
    return __builtin_fmaf(a, x, b);
#else
    return a * x + b;
#endif
}
template <class T>
inline T fused(float a, T x, T b) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        return fused(a, x, b);
    } else {
        alignas(8) float xs[2], bs[2];
        std::memcpy(xs, &x, sizeof xs);
        std::memcpy(bs, &b, sizeof bs);
        T r;
        const float rs[2] = {fused(a, xs[0], bs[0]), fused(a, xs[1], bs[1])};
        std::memcpy(&r, rs, sizeof r);
        return r;
    }
}
// As the oversampler's sections step (dsp::Biquad::process built for this target): y = b0 x + s1,
// s1 = (s2 + b1 x) - a1 y and s2 = b2 x - a2 y, each fused where the target fuses.
template <class T>
inline T run_os(Section<T>& s, T x) noexcept {
    const T y = fused(s.b0, x, s.s1);
    s.s1 = fused(-s.a1, y, fused(s.b1, x, s.s2));
    s.s2 = fused(-s.a2, y, T(s.b2 * x));
    return y;
}

}  // namespace

// The block runs each part of the chain over every sample before the next part starts: the recursive parts
// (filters, coupling, sag) sample by sample, the memoryless ones (the stage curves, the sag gain and the clip)
// over all of a block's sub-samples at once. A value's arithmetic is the same for any block length, and for
// a channel alone or in a pair.
template <std::size_t L>
void Chan::front(Chan* const* ch, const float* const* u, float* const* y, std::size_t f, const Voicing& v) noexcept {
    using T = typename Lanes<L>::T;
    using Ln = Lanes<L>;
    const Chan& c0 = *ch[0];
    // Gathers a float member of every channel into lanes, and scatters lanes back.
    auto gather = [&](float Chan::*m) {
        alignas(8) float a[L];
        for (std::size_t c = 0; c < L; ++c) a[c] = ch[c]->*m;
        return Ln::load(a);
    };
    auto scatter = [&](float Chan::*m, T val) {
        alignas(8) float a[L];
        Ln::store(a, val);
        for (std::size_t c = 0; c < L; ++c) ch[c]->*m = a[c];
    };
    auto section = [&](dsp::Biquad Chan::*m) {
        const dsp::Biquad& b = c0.*m;
        Section<T> s{b.b0, b.b1, b.b2, b.a1, b.a2, {}, {}};
        alignas(8) float s1[L], s2[L];
        for (std::size_t c = 0; c < L; ++c) {
            s1[c] = (ch[c]->*m).s1;
            s2[c] = (ch[c]->*m).s2;
        }
        s.s1 = Ln::load(s1);
        s.s2 = Ln::load(s2);
        return s;
    };
    auto put_section = [&](dsp::Biquad Chan::*m, const Section<T>& s) {
        alignas(8) float s1[L], s2[L];
        Ln::store(s1, s.s1);
        Ln::store(s2, s.s2);
        for (std::size_t c = 0; c < L; ++c) {
            (ch[c]->*m).s1 = s1[c];
            (ch[c]->*m).s2 = s2[c];
        }
    };

    // Sample i of channel c at p[L i + c].
    alignas(32) std::array<float, 2 * kBlock> p;
    {
        Section<T> tight = section(&Chan::tight_);
        Section<T> push = section(&Chan::push_);
        for (std::size_t i = 0; i < f; ++i) {
            alignas(8) float in[L];
            for (std::size_t c = 0; c < L; ++c) in[c] = u[c][i];
            Ln::store(&p[L * i], run_amp(push, run_amp(tight, Ln::load(in))));
        }
        put_section(&Chan::tight_, tight);
        put_section(&Chan::push_, push);
    }
    auto out = [&](const float* from) {
        for (std::size_t i = 0; i < f; ++i)
            for (std::size_t c = 0; c < L; ++c) y[c][i] = from[L * i + c];
    };
    const std::uint32_t stages = std::min<std::uint32_t>(v.stages, 3);
    if (stages == 0) return out(p.data());

    alignas(32) std::array<float, 2 * kBlock> lo;
    {
        Section<T> split = section(&Chan::low_split_);
        T peak = gather(&Chan::drive_peak_);
        const float g0 = c0.stage_gain_[0];
        for (std::size_t i = 0; i < f; ++i) {
            const T x = Ln::load(&p[L * i]);
            Ln::store(&lo[L * i], run_amp(split, x));
            peak = larger(peak, magnitude(x * g0));
        }
        put_section(&Chan::low_split_, split);
        scatter(&Chan::drive_peak_, peak);
    }

    // Sub-step k of sample i, channel c at s[L (4 i + k) + c].
    alignas(32) std::array<float, 8 * kBlock> s;
    const std::size_t m = 4 * f;
    auto chain = [&](bool up) {
        std::array<Section<T>, dsp::color::Oversampler::kSections> secs;
        for (std::size_t j = 0; j < secs.size(); ++j) {
            const dsp::Biquad& b = (up ? c0.os_up_ : c0.os_down_)[j];
            alignas(8) float s1[L], s2[L];
            for (std::size_t c = 0; c < L; ++c) {
                const dsp::Biquad& own = (up ? ch[c]->os_up_ : ch[c]->os_down_)[j];
                s1[c] = own.s1;
                s2[c] = own.s2;
            }
            secs[j] = {b.b0, b.b1, b.b2, b.a1, b.a2, Ln::load(s1), Ln::load(s2)};
        }
        return secs;
    };
    auto put_chain = [&](bool up, const std::array<Section<T>, dsp::color::Oversampler::kSections>& secs) {
        for (std::size_t j = 0; j < secs.size(); ++j) {
            alignas(8) float s1[L], s2[L];
            Ln::store(s1, secs[j].s1);
            Ln::store(s2, secs[j].s2);
            for (std::size_t c = 0; c < L; ++c) {
                dsp::Biquad& own = (up ? ch[c]->os_up_ : ch[c]->os_down_)[j];
                own.s1 = s1[c];
                own.s2 = s2[c];
            }
        }
    };
    {
        // The interpolation: the base sample with the gain of 4, then three zeros, each with the guard.
        auto up = chain(true);
        for (std::size_t i = 0; i < f; ++i) {
            const T x = Ln::load(&p[L * i]);
            for (std::size_t k = 0; k < 4; ++k) {
                T z = (k == 0 ? x * 4.0f : splat<T>(0.0f)) + kGuard;
                for (auto& sec : up) z = run_os(sec, z);
                Ln::store(&s[L * (4 * i + k)], z);
            }
        }
        put_chain(true, up);
    }
    const std::size_t n = L * m;  // values in s
    ch[0]->stages_lanes(0, s.data(), n, v);
    auto couple = [&](float Chan::*hp_m, float Chan::*lp_m) {
        T hp = gather(hp_m), lp = gather(lp_m);
        const float cl = c0.c_low_, chh = c0.c_high_;
        for (std::size_t j = 0; j < m; ++j) {
            const T x = Ln::load(&s[L * j]);
            hp += cl * (x - hp) + kGuard;
            const T h = x - hp;
            lp += chh * (h - lp);
            Ln::store(&s[L * j], lp);
        }
        scatter(hp_m, hp);
        scatter(lp_m, lp);
    };
    if (stages >= 2) {
        couple(&Chan::hp1_, &Chan::lp1_);
        ch[0]->stages_lanes(1, s.data(), n, v);
    }
    if (stages == 3) {
        couple(&Chan::hp2_, &Chan::lp2_);
        ch[0]->stages_lanes(2, s.data(), n, v);
    }
    // Sag: the envelope sample by sample, then each sub-sample's gain.
    alignas(32) std::array<float, 8 * kBlock> env;
    {
        T e = gather(&Chan::sag_env_);
        const T attack = splat<T>(c0.attack_), release = splat<T>(c0.release_);
        for (std::size_t j = 0; j < m; ++j) {
            const T mag = magnitude(Ln::load(&s[L * j]));
            e += (mag - e) * (mag > e ? attack : release) + kGuard;
            Ln::store(&env[L * j], e);
        }
        scatter(&Chan::sag_env_, e);
    }
    const float sag = c0.params_.sag;
    for (std::size_t j = 0; j < n; ++j) {
        const float gain = 1.0f / (1.0f + 1.6f * sag * env[j]);
        env[j] = gain;
        s[j] *= gain;
    }
    for (std::size_t c = 0; c < L; ++c) ch[c]->sag_gain_ = env[L * (m - 4) + c];  // the last sample's first sub-step
    if (v.clip > 0.0f) {
        const float clip = v.clip;
        for (std::size_t j = 0; j < n; ++j) s[j] *= clip;
        tanh_lanes(s.data(), s.data(), n);
        for (std::size_t j = 0; j < n; ++j) s[j] /= clip;
    }
    {
        // The decimation keeps each sample's first sub-step; the others only advance the filter.
        auto down = chain(false);
        T din = gather(&Chan::dc_in_), dout = gather(&Chan::dc_out_);
        const float low_clean = 3.0f * c0.params_.low_clean;
        const float pole = c0.dc_pole_;
        for (std::size_t i = 0; i < f; ++i) {
            T d{};
            for (std::size_t k = 0; k < 4; ++k) {
                T z = Ln::load(&s[L * (4 * i + k)]) + kGuard;
                for (auto& sec : down) z = run_os(sec, z);
                if (k == 0) d = z;
            }
            const T o = d - din + pole * dout;
            din = d;
            dout = o + kGuard;
            Ln::store(&p[L * i], 0.5f * o + low_clean * Ln::load(&lo[L * i]));
        }
        put_chain(false, down);
        scatter(&Chan::dc_in_, din);
        scatter(&Chan::dc_out_, dout);
    }
    out(p.data());
}

void Chan::before_network(const float* u, float* y, std::size_t f, const Voicing& v) noexcept {
    Chan* const ch[1] = {this};
    front<1>(ch, &u, &y, f, v);
}

float Chan::nam_input(float y) noexcept {
    const float n = y * params_.gain;
    drive_peak_ = std::max(drive_peak_, std::abs(n));
    return floor_tiny(n);
}

float Chan::learned_step(float u, float y) noexcept {
    if (learned->solo()) {
        const std::array<float, 3> in{floor_tiny(y * params_.gain), 0.0f, 0.0f};
        return learned->tick(in);
    }
    const std::array<float, 3> in{floor_tiny(u), floor_tiny(y), 0.0f};
    return y + learned->tick(in);
}

float Chan::after_network(float y, float cab_blend, float level) noexcept {
    y = run(tone_[3], run(tone_[2], run(tone_[1], run(tone_[0], y))));
    cab.push(y);
    if (cab_blend > 0.0005f) y = (1.0f - cab_blend) * y + cab_blend * cab.dot();
    return y * level;
}

float Chan::tick(float x, const ChanParams& params, const Voicing& v) noexcept {
    const float u = x * params.input;
    float y;
    before_network(&u, &y, 1, v);
    if (nam)
        y = nam->tick(nam_input(y));
    else if (learned)
        y = learned_step(u, y);
    return after_network(y, params.cab_blend, params.level);
}

void Chan::process(float* x, std::size_t n, const float* input, const float* cab_blend, const float* level,
                   const Voicing& v) noexcept {
    std::array<float, kBlock> u;
    std::array<float, kBlock> y;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t f = std::min(kBlock, n - i0);
        for (std::size_t i = 0; i < f; ++i) u[i] = x[i0 + i] * input[i0 + i];
        before_network(u.data(), y.data(), f, v);
        if (nam) {
            for (std::size_t i = 0; i < f; ++i) y[i] = nam_input(y[i]);
            nam->process(y.data(), y.data(), f);
        } else if (learned) {
            for (std::size_t i = 0; i < f; ++i) y[i] = learned_step(u[i], y[i]);
        }
        for (std::size_t i = 0; i < f; ++i) x[i0 + i] = after_network(y[i], cab_blend[i0 + i], level[i0 + i]);
    }
}

template <std::size_t L>
void Chan::back(Chan* const* ch, float* const* y, std::size_t f, const float* cab_blend, const float* level) noexcept {
    using T = typename Lanes<L>::T;
    using Ln = Lanes<L>;
    std::array<Section<T>, 4> tone;
    for (std::size_t j = 0; j < 4; ++j) {
        const dsp::Biquad& b = ch[0]->tone_[j];
        alignas(8) float s1[L], s2[L];
        for (std::size_t c = 0; c < L; ++c) {
            s1[c] = ch[c]->tone_[j].s1;
            s2[c] = ch[c]->tone_[j].s2;
        }
        tone[j] = {b.b0, b.b1, b.b2, b.a1, b.a2, Ln::load(s1), Ln::load(s2)};
    }
    for (std::size_t i = 0; i < f; ++i) {
        alignas(8) float in[L];
        for (std::size_t c = 0; c < L; ++c) in[c] = y[c][i];
        const T t = run_amp(tone[3], run_amp(tone[2], run_amp(tone[1], run_amp(tone[0], Ln::load(in)))));
        Ln::store(in, t);
        for (std::size_t c = 0; c < L; ++c) {
            Chan& h = *ch[c];
            float o = in[c];
            h.cab.push(o);
            if (cab_blend[i] > 0.0005f) o = (1.0f - cab_blend[i]) * o + cab_blend[i] * h.cab.dot();
            y[c][i] = o * level[i];
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        alignas(8) float s1[L], s2[L];
        Ln::store(s1, tone[j].s1);
        Ln::store(s2, tone[j].s2);
        for (std::size_t c = 0; c < L; ++c) {
            ch[c]->tone_[j].s1 = s1[c];
            ch[c]->tone_[j].s2 = s2[c];
        }
    }
}

bool Chan::same_design(const Chan& o) const noexcept {
    return instrument_ != kUnconfigured && instrument_ == o.instrument_ && params_ == o.params_ && rate_ == o.rate_ &&
           rest_bias_ == o.rest_bias_ && rest_hard_ == o.rest_hard_;
}

void Chan::process_pair(Chan& a, Chan& b, float* xa, float* xb, std::size_t n, const float* input,
                        const float* cab_blend, const float* level, const Voicing& v) noexcept {
    const bool nams = a.nam && b.nam;
    const bool plain = !a.nam && !b.nam && !a.learned && !b.learned;
    if (!(nams || plain) || !a.same_design(b)) {
        a.process(xa, n, input, cab_blend, level, v);
        b.process(xb, n, input, cab_blend, level, v);
        return;
    }
    Chan* const ch[2] = {&a, &b};
    std::array<float, kBlock> ua;
    std::array<float, kBlock> ub;
    std::array<float, kBlock> ya;
    std::array<float, kBlock> yb;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t f = std::min(kBlock, n - i0);
        for (std::size_t i = 0; i < f; ++i) {
            ua[i] = xa[i0 + i] * input[i0 + i];
            ub[i] = xb[i0 + i] * input[i0 + i];
        }
        const float* const u[2] = {ua.data(), ub.data()};
        float* const y[2] = {ya.data(), yb.data()};
        front<2>(ch, u, y, f, v);
        if (nams) {
            for (std::size_t i = 0; i < f; ++i) {
                ya[i] = a.nam_input(ya[i]);
                yb[i] = b.nam_input(yb[i]);
            }
            nam::Net::process_pair(*a.nam, *b.nam, ya.data(), yb.data(), ya.data(), yb.data(), f);
        }
        back<2>(ch, y, f, cab_blend + i0, level + i0);
        std::copy_n(ya.data(), f, xa + i0);
        std::copy_n(yb.data(), f, xb + i0);
    }
}

}  // namespace toskel::amp
