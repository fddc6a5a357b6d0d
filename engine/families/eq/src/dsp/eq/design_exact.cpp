// Compiled without fused multiply-adds: the sections' arithmetic is fixed to separate multiplies and adds.
#include "dsp/eq/design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    const double k = 1.0 / q;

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

    const double a = std::pow(10.0, clamp_num(gain_db, -60.0, 60.0) / 40.0);
    const double a2 = a * a;
    Section& s = sections[0];
    s = Section{};
    s.g = g;
    s.k = k;
    switch (cfg.kind) {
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
    return 1;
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

void run_pair(const Section* sections, std::size_t count, SectionState* states_a, SectionState* states_b, double* xa,
              double* xb, std::size_t n) noexcept {
    // A wavefront over the cascade: at step t section j works on sample t - j, whose input section j - 1 wrote at
    // the step before. The sections' recursions then run side by side instead of one after the other, and every
    // section still sees its samples in order, so the numbers are those of running the sections one by one.
    if (count == 1) {
        // One section: both channels' recursions side by side, the states kept in registers.
        const Section& s = sections[0];
        double a1 = states_a[0].s1, a2 = states_a[0].s2;
        double b1 = states_b[0].s1, b2 = states_b[0].s2;
        if (s.one_pole) {
            for (std::size_t i = 0; i < n; ++i) {
                const double va = s.k * (xa[i] - a1);
                const double vb = s.k * (xb[i] - b1);
                const double la = a1 + va;
                const double lb = b1 + vb;
                a1 = la + va;
                b1 = lb + vb;
                xa[i] = s.m0 * (xa[i] - la) + s.m2 * la;
                xb[i] = s.m0 * (xb[i] - lb) + s.m2 * lb;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const double ta = xa[i] - a2;
                const double tb = xb[i] - b2;
                const double bpa = s.a1 * a1 + s.a2 * ta;
                const double bpb = s.a1 * b1 + s.a2 * tb;
                const double lpa = a2 + s.a2 * a1 + s.a3 * ta;
                const double lpb = b2 + s.a2 * b1 + s.a3 * tb;
                a1 = 2.0 * bpa - a1;
                b1 = 2.0 * bpb - b1;
                a2 = 2.0 * lpa - a2;
                b2 = 2.0 * lpb - b2;
                xa[i] = s.m0 * xa[i] + s.m1 * bpa + s.m2 * lpa;
                xb[i] = s.m0 * xb[i] + s.m1 * bpb + s.m2 * lpb;
            }
        }
        states_a[0] = {a1, a2};
        states_b[0] = {b1, b2};
        return;
    }
    // Local copies of the states: the compiler then knows the samples cannot alias them.
    SectionState sa[kMaxSections], sb[kMaxSections];
    std::copy(states_a, states_a + count, sa);
    std::copy(states_b, states_b + count, sb);
    for (std::size_t t = 0; t + 1 < n + count; ++t) {
        const std::size_t j_lo = t >= n ? t - n + 1 : 0;
        const std::size_t j_hi = std::min(t, count - 1);
        for (std::size_t j = j_lo; j <= j_hi; ++j) {
            const Section& s = sections[j];
            const std::size_t i = t - j;
            double& a1 = sa[j].s1;
            double& a2 = sa[j].s2;
            double& b1 = sb[j].s1;
            double& b2 = sb[j].s2;
            if (s.one_pole) {
                const double va = s.k * (xa[i] - a1);
                const double vb = s.k * (xb[i] - b1);
                const double la = a1 + va;
                const double lb = b1 + vb;
                a1 = la + va;
                b1 = lb + vb;
                xa[i] = s.m0 * (xa[i] - la) + s.m2 * la;
                xb[i] = s.m0 * (xb[i] - lb) + s.m2 * lb;
            } else {
                const double ta = xa[i] - a2;
                const double tb = xb[i] - b2;
                const double bpa = s.a1 * a1 + s.a2 * ta;
                const double bpb = s.a1 * b1 + s.a2 * tb;
                const double lpa = a2 + s.a2 * a1 + s.a3 * ta;
                const double lpb = b2 + s.a2 * b1 + s.a3 * tb;
                a1 = 2.0 * bpa - a1;
                b1 = 2.0 * bpb - b1;
                a2 = 2.0 * lpa - a2;
                b2 = 2.0 * lpb - b2;
                xa[i] = s.m0 * xa[i] + s.m1 * bpa + s.m2 * lpa;
                xb[i] = s.m0 * xb[i] + s.m1 * bpb + s.m2 * lpb;
            }
        }
    }
    std::copy(sa, sa + count, states_a);
    std::copy(sb, sb + count, states_b);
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
