// Compiled without fused multiply-adds: the sections' arithmetic is fixed to separate multiplies and adds.
#include "dsp/eq/design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/approx.h"

namespace dsp::eq {
namespace {

constexpr double kSqrt2 = 1.414213562373095;
constexpr double kHalfSqrt2 = 0.7071067811865476;

// Clamps with a value that is not a number going to lo, so a broken parameter still designs a stable filter.
double clamp_num(double v, double lo, double hi) noexcept { return v >= lo ? (v <= hi ? v : hi) : lo; }

double warp(double freq, double rate) noexcept {
    const double fc = clamp_num(freq, 5.0, 0.49 * rate);
    return std::tan(std::numbers::pi * fc / rate);
}

void finish_two_pole(Section& s) noexcept {
    s.a1 = 1.0 / (1.0 + s.g * (s.g + s.k));
    s.a2 = s.g * s.a1;
    s.a3 = s.g * s.a2;
    s.one_pole = false;
}

}  // namespace

std::size_t design(const BandCfg& cfg, Section* sections, double rate, double gain_db) noexcept {
    const double g = warp(cfg.freq, rate);
    const double q = clamp_num(cfg.q, 0.05, 40.0);

    if (cfg.kind == kLowCut || cfg.kind == kHighCut) {
        const bool low_cut = cfg.kind == kLowCut;
        const int order = int(snap_slope(cfg.slope) / 6.0);
        std::size_t used = 0;
        if (order % 2 == 1) {
            Section& s = sections[used++];
            s = Section{};
            s.g = g;
            s.k = g / (1.0 + g);
            s.m0 = low_cut ? 1.0 : 0.0;
            s.m2 = low_cut ? 0.0 : 1.0;
            s.one_pole = true;
        }
        for (int i = 0; i < order / 2; ++i) {
            Section& s = sections[used++];
            s = Section{};
            s.g = g;
            // The first pair carries the corner's resonance; Q 0.7071 leaves the plain Butterworth.
            s.k = i == 0 ? 2.0 * std::sin(std::numbers::pi / (2.0 * order)) * kHalfSqrt2 / q
                         : 2.0 * std::sin((2.0 * i + 1.0) * std::numbers::pi / (2.0 * order));
            if (low_cut) {
                s.m0 = 1.0;
                s.m1 = -s.k;
                s.m2 = -1.0;
            } else {
                s.m2 = 1.0;
            }
            finish_two_pole(s);
        }
        return used;
    }

    shape_section(sections[0], cfg.kind, g, cfg.q, std::pow(10.0, clamp_num(gain_db, -60.0, 60.0) / 40.0));
    return 1;
}

double warped(double freq, double rate) noexcept { return warp(freq, rate); }

double gain_amplitude(double gain_db) noexcept {
    // 10^(gain / 40) = 2^(gain x log2(10) / 40).
    return approx::exp2(clamp_num(gain_db, -60.0, 60.0) * (3.321928094887362 / 40.0));
}

void shape_section(Section& s, std::uint8_t kind, double g, double q_in, double a) noexcept {
    const double q = clamp_num(q_in, 0.05, 40.0);
    const double k = 1.0 / q;
    const double a2 = a * a;
    s = Section{};
    s.g = g;
    s.k = k;
    switch (kind) {
        case kBell:
            s.k = 1.0 / (a * q);
            s.m0 = 1.0;
            s.m1 = s.k * (a2 - 1.0);
            break;
        case kLowShelf:
            s.g = g / std::sqrt(a);
            s.m0 = 1.0;
            s.m1 = k * (a - 1.0);
            s.m2 = a2 - 1.0;
            break;
        case kHighShelf:
            s.g = g * std::sqrt(a);
            s.m0 = a2;
            s.m1 = k * a * (1.0 - a);
            s.m2 = 1.0 - a2;
            break;
        case kNotch:
            s.m0 = 1.0;
            s.m1 = -k;
            break;
        case kBandPass:
            s.m1 = k;
            break;
        default:  // tilt: the high shelf divided by A
            s.g = g * std::sqrt(a);
            s.m0 = a;
            s.m1 = k * (1.0 - a);
            s.m2 = (1.0 - a2) / a;
            break;
    }
    finish_two_pole(s);
}

Section listening(std::uint8_t kind, double freq, double q, double rate) noexcept {
    Section s;
    s.g = warp(freq, rate);
    switch (kind) {
        case kBell:
        case kNotch:
        case kBandPass:
            s.k = 1.0 / clamp_num(q, 0.5, 12.0);
            s.m1 = s.k;
            break;
        case kLowShelf:
        case kHighCut:
            s.k = kSqrt2;
            s.m2 = 1.0;
            break;
        default:
            s.k = kSqrt2;
            s.m0 = 1.0;
            s.m1 = -kSqrt2;
            s.m2 = -1.0;
            break;
    }
    finish_two_pole(s);
    return s;
}

void run(const Section* sections, std::size_t count, SectionState* states, double* x, std::size_t n) noexcept {
    // Section by section over the whole run: the cascade only feeds forward, so this gives the same numbers
    // as sample by sample and keeps each section's coefficients and state in registers.
    for (std::size_t j = 0; j < count; ++j) {
        const Section& s = sections[j];
        double s1 = states[j].s1;
        double s2 = states[j].s2;
        if (s.one_pole) {
            for (std::size_t i = 0; i < n; ++i) {
                const double v = s.k * (x[i] - s1);
                const double lp = s1 + v;
                s1 = lp + v;
                x[i] = s.m0 * (x[i] - lp) + s.m2 * lp;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const double t = x[i] - s2;
                const double bp = s.a1 * s1 + s.a2 * t;
                const double lp = s2 + s.a2 * s1 + s.a3 * t;
                s1 = 2.0 * bp - s1;
                s2 = 2.0 * lp - s2;
                x[i] = s.m0 * x[i] + s.m1 * bp + s.m2 * lp;
            }
        }
        states[j].s1 = s1;
        states[j].s2 = s2;
    }
}

namespace {

// Channels A and B side by side in one register: every lane does the arithmetic of a single-channel run.
typedef double Pair __attribute__((vector_size(16)));
// Two sections' channel pairs side by side: lanes p A, p B, q A, q B.
typedef double Quad __attribute__((vector_size(32)));

}  // namespace

void run_pair(const Section* sections, std::size_t count, SectionState* states_a, SectionState* states_b, double* xa,
              double* xb, std::size_t n) noexcept {
    constexpr std::size_t kMaxRun = 64;
    if (n > kMaxRun) {
        for (std::size_t at = 0; at < n; at += kMaxRun) {
            const std::size_t len = std::min(kMaxRun, n - at);
            run_pair(sections, count, states_a, states_b, xa + at, xb + at, len);
        }
        return;
    }
    if (count == 1 && !sections[0].one_pole) {
        // One section (the bells, shelves and detectors): the states stay in a register.
        const Section& s = sections[0];
        Pair s1{states_a[0].s1, states_b[0].s1};
        Pair s2{states_a[0].s2, states_b[0].s2};
        for (std::size_t i = 0; i < n; ++i) {
            const Pair v{xa[i], xb[i]};
            const Pair tt = v - s2;
            const Pair bp = s.a1 * s1 + s.a2 * tt;
            const Pair lp = s2 + s.a2 * s1 + s.a3 * tt;
            s1 = 2.0 * bp - s1;
            s2 = 2.0 * lp - s2;
            const Pair y = s.m0 * v + s.m1 * bp + s.m2 * lp;
            xa[i] = y[0];
            xb[i] = y[1];
        }
        states_a[0] = {s1[0], s2[0]};
        states_b[0] = {s1[1], s2[1]};
        return;
    }
    Pair x[kMaxRun];
    for (std::size_t i = 0; i < n; ++i) x[i] = Pair{xa[i], xb[i]};
    Pair s1[kMaxSections], s2[kMaxSections];
    for (std::size_t j = 0; j < count; ++j) {
        s1[j] = Pair{states_a[j].s1, states_b[j].s1};
        s2[j] = Pair{states_a[j].s2, states_b[j].s2};
    }
    // A wavefront over the cascade: at step t section j works on sample t - j, whose input section j - 1 wrote at
    // the step before. The sections' recursions then run side by side instead of one after the other, and every
    // section still sees its samples in order, so the numbers are those of running the sections one by one.
    for (std::size_t t = 0; t + 1 < n + count; ++t) {
        const std::size_t j_lo = t >= n ? t - n + 1 : 0;
        const std::size_t j_hi = std::min(t, count - 1);
        for (std::size_t j = j_lo; j <= j_hi; ++j) {
            const Section& s = sections[j];
            Pair& v = x[t - j];
            if (s.one_pole) {
                const Pair d = s.k * (v - s1[j]);
                const Pair lp = s1[j] + d;
                s1[j] = lp + d;
                v = s.m0 * (v - lp) + s.m2 * lp;
            } else {
                const Pair tt = v - s2[j];
                const Pair bp = s.a1 * s1[j] + s.a2 * tt;
                const Pair lp = s2[j] + s.a2 * s1[j] + s.a3 * tt;
                s1[j] = 2.0 * bp - s1[j];
                s2[j] = 2.0 * lp - s2[j];
                v = s.m0 * v + s.m1 * bp + s.m2 * lp;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        xa[i] = x[i][0];
        xb[i] = x[i][1];
    }
    for (std::size_t j = 0; j < count; ++j) {
        states_a[j] = {s1[j][0], s2[j][0]};
        states_b[j] = {s1[j][1], s2[j][1]};
    }
}

void run_two_pairs(const Section& p, SectionState& p_a, SectionState& p_b, double* pa, double* pb, const Section& q,
                   SectionState& q_a, SectionState& q_b, double* qa, double* qb, std::size_t n) noexcept {
    const Quad a1{p.a1, p.a1, q.a1, q.a1}, a2{p.a2, p.a2, q.a2, q.a2}, a3{p.a3, p.a3, q.a3, q.a3};
    const Quad m0{p.m0, p.m0, q.m0, q.m0}, m1{p.m1, p.m1, q.m1, q.m1}, m2{p.m2, p.m2, q.m2, q.m2};
    Quad s1{p_a.s1, p_b.s1, q_a.s1, q_b.s1};
    Quad s2{p_a.s2, p_b.s2, q_a.s2, q_b.s2};
    for (std::size_t i = 0; i < n; ++i) {
        const Quad v{pa[i], pb[i], qa[i], qb[i]};
        const Quad tt = v - s2;
        const Quad bp = a1 * s1 + a2 * tt;
        const Quad lp = s2 + a2 * s1 + a3 * tt;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        const Quad y = m0 * v + m1 * bp + m2 * lp;
        pa[i] = y[0];
        pb[i] = y[1];
        qa[i] = y[2];
        qb[i] = y[3];
    }
    p_a = {s1[0], s2[0]};
    p_b = {s1[1], s2[1]};
    q_a = {s1[2], s2[2]};
    q_b = {s1[3], s2[3]};
}

double power_response(const Section& s, double w) noexcept {
    const double v = w / s.g;
    if (s.one_pole) return (s.m2 * s.m2 + v * v * s.m0 * s.m0) / (1.0 + v * v);
    const double re = 1.0 - v * v;
    const double num_re = s.m0 * re + s.m2;
    const double num_im = v * (s.k * s.m0 + s.m1);
    const double den_im = v * s.k;
    return (num_re * num_re + num_im * num_im) / (re * re + den_im * den_im);
}

}  // namespace dsp::eq
