/*
 * Builds the harmonic spectrum of one wavetable frame per call, from the recipe arguments a and
 * the position t along the table. Some methods place partials straight into the bins with
 * add_partial, while others describe a cycle as a function of phase p and hand it to from_time, or
 * fill a sampled cycle as fm does. comb and morph start from spectra made by source, and growl
 * bends its own partials with reshape. Since add_partial accumulates, the methods that use it
 * build on what x already holds. Nothing is kept between calls, and randomness comes from hash01
 * with fixed inputs, so a partial's random values stay put as t moves.
 */
#include "dsp/nimb/recipe_methods.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/nimb/partials.h"
#include "dsp/nimb/transforms.h"

namespace dsp::nimb::recipes {
namespace {

using tables::add_partial;
using tables::frac;
using tables::hash01;
using tables::kPi;
using tables::kTwoPi;
using tables::peak;
using tables::round_half_away;
using tables::smooth;
using tables::wrap_into;

// The highest harmonic that has a bin; a bin's index is its harmonic number.
constexpr long long kTop = static_cast<long long>(tables::kBins) - 1;

// An argument read as a whole number: truncated toward zero, negatives count as 0.
std::uint32_t whole(float a) { return a > 0.0f ? static_cast<std::uint32_t>(std::trunc(a)) : 0u; }

// Taking doubles lets callers mix float arguments with double limits, which std::clamp would
// refuse to deduce.
double clamp(double x, double lo, double hi) { return std::clamp(x, lo, hi); }

// The triangle fold: the identity on [-1, 1], reflecting beyond.
double fold4(double v) {
    // Shifting by 1 puts the rising half at 0 to 2 and the falling half at 2 to 4. For v = 1.5, m
    // is 2.5 and the result 0.5; for v = -1.5, m is 3.5 and the result -0.5.
    const double m = wrap_into(v + 1.0, 4.0);
    return m < 2.0 ? m - 1.0 : 3.0 - m;
}

// Jumps from the top of the range to the bottom instead of reflecting: 1.5 becomes 0.25 of the way
// through, which is -0.5.
double wrap(double v) { return 2.0 * wrap_into(0.5 * v + 0.5, 1.0) - 1.0; }

// Divisors up to the square root are enough, because a composite number has a factor no larger
// than that.
bool is_prime(long long k) {
    if (k < 2) return false;
    for (long long d = 2; d * d <= k; ++d) {
        if (k % d == 0) return false;
    }
    return true;
}

// 1 when frac(x) < d, else -1.
double square_at(double x, double d) { return frac(x) < d ? 1.0 : -1.0; }

}  // namespace

// Runs through the harmonics up to a[0], drops those the selection a[2] rejects, and weights the
// rest by the mode a[3] and a rolloff of k to the power a[1].
void additive(const Args& a, std::span<Bin> x, float t) {
    const double n = clamp(a[0], 2.0, 400.0);
    const unsigned selection = whole(a[2]);
    const unsigned mode = whole(a[3]);
    const std::uint32_t s = whole(a[4]);
    const long long last = std::min(static_cast<long long>(std::floor(n)), kTop);
    for (long long k = 1; k <= last; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        bool keep = true;
        switch (selection) {
            case 1: keep = k % 2 == 1; break;
            // A power of two has a single bit set, so clearing its lowest bit leaves 0; this keeps
            // the octaves 1, 2, 4, 8 and so on.
            case 2: keep = (k & (k - 1)) == 0; break;
            case 3: keep = k == 1 || is_prime(k); break;
            case 4: keep = k == 1 || k % 3 == 0 || k % 4 == 0; break;
            default: break;
        }
        if (!keep) continue;
        double g = 0.0;
        switch (mode) {
            // Harmonics enter one after another, each fading in rather than switching on. With n =
            // 8 and t = 0.5, harmonic 4 is full, 5 is at 0.5 and 6 is silent.
            case 0: g = clamp(t * n - double(k) + 1.5, 0.0, 1.0); break;
            // A bell-shaped hump travels from harmonic 1 to n. The extra 0.6 keeps the fundamental
            // present once the hump has moved away.
            case 1: {
                const double c = 1.0 + t * (n - 1.0);
                const double w = 1.0 + n / 7.0;
                const double d = (double(k) - c) / w;
                g = std::exp(-d * d) + (k == 1 ? 0.6 : 0.0);
                break;
            }
            // Three humps are spread over the n harmonics and drift upward by one spacing as t
            // goes from 0 to 1, so both ends of the table match. The 0.15 keeps the gaps from
            // going silent.
            case 2: {
                const double c = 0.5 + 0.5 * std::cos(kTwoPi * (3.0 * double(k) / n - t));
                g = 0.15 + 0.85 * c * c;
                break;
            }
            // Odd harmonics fall from 1 to 0.1 while even ones rise from 0.1 to 1.
            case 3: g = k % 2 == 1 ? 1.0 - 0.9 * t : 0.1 + 0.9 * t; break;
            // Each harmonic pulses on its own: u0 sets where it starts and u1 how fast it goes,
            // from one to just under four pulses over the table.
            default: {
                const double u0 = hash01(29u * u + s);
                const double u1 = hash01(13u * u + s);
                const double v = std::sin(kPi * (u0 + t * (1.0 + 3.0 * u1)));
                g = v * v + (k == 1 ? 0.5 : 0.0);
                break;
            }
        }
        // Only mode 4 scatters the phases; larger mode numbers share its levels but keep every
        // partial in sine phase.
        const double phase = mode == 4 ? kTwoPi * hash01(5u * u + s) : 0.0;
        add_partial(x, k, g / std::pow(double(k), a[1]), phase);
    }
}

// A bell-shaped band of partials whose centre glides from a[0] to a[1]. The floors on centre and
// width keep the band at harmonic 1 or above and the division by w valid.
void band(const Args& a, std::span<Bin> x, float t) {
    const double c0 = std::max<double>(a[0], 1.0);
    const double c = c0 + t * (std::max<double>(a[1], 1.0) - c0);
    const double w = std::max<double>(a[2], 0.5);
    const std::uint32_t s = whole(a[3]);
    for (long long k = 1; k <= kTop; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        const double d = (double(k) - c) / w;
        const double g = std::exp(-d * d);
        // Skips partials more than about three widths from the centre, where the bell has dropped
        // to 1e-4.
        if (g <= 1e-4) continue;
        add_partial(x, k, g * (0.4 + 0.6 * hash01(3u * u + s)) / std::pow(double(k), a[4]),
                    kTwoPi * hash01(u + 977u * s));
    }
}

void chip(const Args& a, std::span<Bin> x, float t) {
    switch (whole(a[0])) {
        case 1: {
            // The number of steps on each side of zero goes from 8 at t = 0 to 2 at t = 1, so the
            // triangle's steps coarsen from 1/8 to 1/2.
            const double half = round_half_away(16.0 - 12.0 * t) / 2.0;
            from_time(x, [half](double p) {
                const double tri = 1.0 - 4.0 * std::abs(frac(p + 0.25) - 0.5);
                return round_half_away(tri * half) / half;
            });
            break;
        }
        // The square at the cycle's own rate fades from 1 to 0.4 while one at twice the rate grows
        // to 0.6 and narrows to a quarter duty. A third at four times the rate joins after t =
        // 0.5.
        case 2:
            from_time(x, [t](double p) {
                return (1.0 - 0.6 * t) * square_at(p, 0.5) + 0.6 * t * square_at(2.0 * p, 0.5 - 0.25 * t) +
                       0.25 * std::max(t - 0.5, 0.0) * square_at(4.0 * p, 0.5);
            });
            break;
        case 3: {
            // A 16-bit shift register stepped once per 1/64 of the cycle, restarting every 2^m steps.
            const std::uint32_t w = static_cast<std::uint32_t>(std::trunc(5.0 * t)) + 3u;
            // w runs from 3 to 8 but the pattern length stops at 64 steps. Since w also seeds the
            // register, 6, 7 and 8 have the same length with different seeds.
            const std::uint32_t m = std::min(w, 6u);
            std::array<double, 64> level{};
            // The seed is nonzero for each w that occurs here; a register of 0 would stay 0 and
            // give a constant level.
            std::uint32_t reg = 977u * w + 44257u;
            for (std::uint32_t j = 0; j < (1u << m); ++j) {
                level[j] = (reg & 2u) ? 0.8 : -0.8;
                reg = (reg & 1u) ? ((reg >> 1) ^ 0xB400u) : (reg >> 1);
            }
            from_time(x, [&level, m](double p) {
                // The remainder repeats a short pattern across the cycle and keeps the index
                // inside the filled levels: with m = 3, eight steps play eight times.
                const auto j = static_cast<std::uint32_t>(std::floor(64.0 * p)) % (1u << m);
                return level[j];
            });
            break;
        }
        // A falling ramp rounded to steps of 1/q, which widen from 1/4 to 1/2.
        case 4: {
            const double q = 4.0 - 2.0 * t;
            from_time(x, [q](double p) { return round_half_away((1.0 - 2.0 * p) * q) / q; });
            break;
        }
        default: {
            constexpr double kDuty[] = {0.5, 0.25, 0.125, 0.0625};
            const double s = 3.0 * t;
            // Capped at 2 so that t = 1 ends the last segment with f = 1 instead of reading past
            // the fourth duty.
            const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::trunc(s)), 2);
            const double f = s - double(i);
            // Cubing f holds the duty near the segment's start and moves it mostly at the end. At
            // t = 0.5, i = 1 and f = 0.5, so d = 0.25 - 0.125 * 0.125, about 0.234.
            const double d = kDuty[i] + f * f * f * (kDuty[i + 1] - kDuty[i]);
            from_time(x, [d](double p) { return p < d ? 1.0 : -1.0; });
            break;
        }
    }
}

// The source spectrum must be in x before the loop, which only scales it. Peaks sit at multiples
// of c harmonics, and c glides from a[1] to a[2].
void comb(const Args& a, std::span<Bin> x, float t) {
    source(whole(a[0]), x);
    const double c0 = std::max<double>(a[1], 1.5);
    const double c = c0 + t * (std::max<double>(a[2], 1.5) - c0);
    const double e = std::max<double>(a[3], 0.2);
    for (long long k = 1; k <= std::min<long long>(kTop, static_cast<long long>(x.size()) - 1); ++k) {
        // A larger e narrows the teeth. The 0.08 leaves a trace of the harmonics midway between
        // them, so the gain runs from 0.08 to 1.08.
        const double g = std::pow(0.5 + 0.5 * std::cos(kTwoPi * double(k) / c), e) + 0.08;
        x[static_cast<std::size_t>(k)] *= static_cast<float>(g);
    }
}

void crush(const Args& a, std::span<Bin> x, float t) {
    const double bits = clamp(a[1] + t * (a[2] - a[1]), 1.0, 12.0);
    // Steps on each side of zero: 3 bits give 4, so values land on multiples of 1/4.
    const double levels = std::pow(2.0, bits) / 2.0;
    const double hold = std::max(double(a[3]) + t * (double(a[4]) - a[3]), 2.0);
    const unsigned shape = whole(a[0]);
    from_time(x, [=](double p) {
        // Each of the hold segments keeps the value at its centre.
        const double q = std::floor(p * hold) / hold + 0.5 / hold;
        double w = 0.0;
        switch (shape) {
            case 0: w = 1.0 - 2.0 * q; break;
            case 1: w = q < 0.5 ? 1.0 : -1.0; break;
            case 2: w = 1.0 - 4.0 * std::abs(q - 0.5); break;
            default: w = std::sin(kTwoPi * q); break;
        }
        return round_half_away(w * levels) / levels;
    });
}

// A carrier at a[0] times the cycle is phase modulated by a sine at a[1], itself modulated by one
// at a[3] when that is positive. One argument set moves one of the two indices with t and holds
// the other.
void fm(const Args& a, std::span<Bin> x, float t) {
    // A negative main index sweeps the inner index instead.
    const double i1 = a[2] >= 0.0f ? t * a[2] : -a[2];
    const double i2 = a[2] >= 0.0f ? a[4] : t * a[4];
    const double b = 0.5 * t * a[5];
    const bool nested = a[3] > 0.0f;
    // With feedback a sample depends on the two before it, so the first pass starts from silence.
    // y1 and y2 carry over between passes, letting the start of the cycle follow on from its end,
    // and the last pass overwrites the earlier ones.
    const int passes = t * a[5] > 0.0f ? 3 : 1;
    std::vector<float> cycle(tables::kWaveSamples);
    const double n = static_cast<double>(cycle.size());
    double y1 = 0.0;
    double y2 = 0.0;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const double th = kTwoPi * static_cast<double>(i) / n;
            const double inner = nested ? std::sin(a[1] * th + i2 * std::sin(a[3] * th)) : std::sin(a[1] * th);
            // The feedback uses the mean of the last two outputs, the half being already in b,
            // which damps sample-to-sample oscillation.
            const double y = std::sin(a[0] * th + i1 * inner + b * (y1 + y2));
            y2 = y1;
            y1 = y;
            cycle[i] = static_cast<float>(y);
        }
    }
    tables::set_from_cycle(cycle, x);
}

void fold(const Args& a, std::span<Bin> x, float t) {
    const double drive = std::max(double(a[1]) + t * (double(a[2]) - a[1]), 0.05);
    // The bias grows from zero with t, so the table starts with the shape centred and becomes
    // lopsided along the way.
    const double bias = a[3] * t;
    const unsigned shape = whole(a[0]);
    const unsigned curve = whole(a[4]);
    from_time(x, [=](double p) {
        const double s = shape == 1   ? 1.0 - 4.0 * std::abs(p - 0.5)
                         : shape == 2 ? 1.0 - 2.0 * p
                                      : std::sin(kTwoPi * p);
        const double v = s * drive + bias;
        // The curves differ once v passes 1. For v = 1.5 the sine gives about 0.71, tanh about
        // 0.91, the wrap -0.5 and the fold 0.5.
        switch (curve) {
            case 1: return std::sin(kPi * v / 2.0);
            case 2: return std::tanh(v);
            case 3: return wrap(v);
            default: return fold4(v);
        }
    });
}

// Two resonance peaks move over a 1/k spectrum along one of eight paths, and the result is then
// folded. The path number wraps at 8.
void growl(const Args& a, std::span<Bin> x, float t) {
    const double tt = t;
    double c1 = 0.0;
    double c2 = 0.0;
    switch (whole(a[0]) & 7u) {
        case 0:
            c1 = 3 + 22 * tt;
            c2 = 28 - 20 * tt;
            break;
        case 1:
            c1 = 4 + 10 * std::sin(kPi * tt);
            c2 = 14 + 30 * tt;
            break;
        case 2:
            c1 = 6 + 18 * tt * tt;
            c2 = 9 + 4 * std::sin(kTwoPi * tt);
            break;
        case 3:
            c1 = 2 + 6 * tt;
            c2 = 40 - 30 * std::sqrt(tt);
            break;
        case 4:
            c1 = 5 + 3 * std::sin(4 * kPi * tt);
            c2 = 20 + 18 * std::cos(kTwoPi * tt);
            break;
        // The two peaks climb almost together, 0.5 harmonics apart at t = 0 and 1.5 apart at t =
        // 1.
        case 5:
            c1 = 3 + 30 * tt;
            c2 = 3.5 + 31 * tt;
            break;
        case 6:
            c1 = 12 - 9 * tt;
            c2 = 16 + 26 * tt;
            break;
        default: {
            const double s = std::sin(kPi * tt);
            c1 = 2.5 + 14 * s * s;
            c2 = 6 + 30 * (1 - tt);
            break;
        }
    }
    // The widths grow with the centres. For t from 0 to 1 no path takes a centre below 2, so both
    // widths stay positive.
    const double w1 = 0.9 + 0.07 * c1;
    const double w2 = 1.2 + 0.06 * c2;
    for (long long k = 1; k <= kTop; ++k) {
        const double kk = double(k);
        add_partial(x, k, (2.2 * peak(kk, c1, w1) + 0.2 + 1.7 * peak(kk, c2, w2)) / kk);
    }
    const double drive = 1.0 + a[1] * (tt + 0.4);
    // Shifting the wave before the fold makes its two halves fold differently.
    const double offset = 0.15 * a[1];
    reshape(x, [drive, offset](double v) { return fold4(v * drive + offset); });
    // Added after reshape so that this fundamental is not folded with the rest.
    add_partial(x, 1, a[2]);
}

void metal(const Args& a, std::span<Bin> x, float t) {
    add_partial(x, 1, 0.8);
    const std::uint32_t n = static_cast<std::uint32_t>(std::trunc(clamp(a[1], 2.0, 60.0)));
    const double lo = std::max<double>(a[2], 1.0);
    const double hi = std::min(std::max<double>(a[3], double(a[2]) + 2.0), 900.0);
    const std::uint32_t s = whole(a[0]);
    for (std::uint32_t j = 0; j < n; ++j) {
        // Harmonics are spread evenly in ratio rather than in number: between 4 and 64 a hash of
        // 0.5 lands on 16. Two that land on the same harmonic add up.
        const auto k = static_cast<long long>(round_half_away(lo * std::pow(hi / lo, hash01(131u * s + 53u * j))));
        if (k == 0 || k > kTop) continue;
        const double jn = double(j) / double(n);
        // Later partials enter later. With a[4] = 3, the one halfway down the list starts at t =
        // 0.375 and is full at t = 0.625.
        const double g = clamp(t * (a[4] + 1.0) - a[4] * jn, 0.0, 1.0);
        add_partial(x, k, std::pow(g, 0.7) * (0.3 + 0.7 * hash01(s + 7u * j)) / (1.0 + 1.5 * jn),
                    kTwoPi * hash01(11u * j + 3u));
    }
}

// Combines two source spectra in one of four ways, replacing harmonics 1 and up in x. The sources
// go to their own buffers because several modes read neighbours of the harmonic being written.
void morph(const Args& a, std::span<Bin> x, float t) {
    std::vector<Bin> sa(tables::kBins), sb(tables::kBins);
    source(whole(a[0]), sa);
    source(whole(a[1]), sb);
    // a[3] scales how far the shift, blur or stretch goes, with 0 standing for 1. The blend
    // between the sources follows plain t.
    const double u = a[3] == 0.0f ? double(t) : double(t) * a[3];
    const long long last = std::min<long long>(kTop, static_cast<long long>(x.size()) - 1);
    // |A| and |B| blended by t, 0 outside the harmonics.
    const auto blend = [&](long long j) -> double {
        if (j < 1 || j > kTop) return 0.0;
        const double ma = std::abs(sa[static_cast<std::size_t>(j)]);
        return ma + t * (std::abs(sb[static_cast<std::size_t>(j)]) - ma);
    };
    switch (whole(a[2])) {
        case 1:
            for (long long k = 1; k <= last; ++k) {
                // Moves the first source up by 24u harmonics, interpolating between bins. With u =
                // 0.1, harmonic 10 reads position 7.6: 0.4 of bin 7 and 0.6 of bin 8.
                const double s = double(k) - 24.0 * u;
                const double i = std::floor(s);
                const double f = s - i;
                const auto at = [&](double j) {
                    return (j < 1.0 || j > double(kTop)) ? Bin(0.0f, 0.0f) : sa[static_cast<std::size_t>(j)];
                };
                x[static_cast<std::size_t>(k)] = static_cast<float>(1.0 - f) * at(i) +
                                                 static_cast<float>(f) * at(i + 1.0) +
                                                 static_cast<float>(0.5 * t) * sb[static_cast<std::size_t>(k)];
            }
            break;
        case 2: {
            // Blurs the blended magnitudes over two widths each side, with w growing from 1 to 13
            // when u reaches 1.
            const double w = 1.0 + 12.0 * u;
            for (long long k = 1; k <= last; ++k) {
                const auto from = static_cast<long long>(std::trunc(std::max(double(k) - 2.0 * w, 1.0)));
                const auto to = std::min(static_cast<long long>(std::trunc(double(k) + 2.0 * w)), kTop);
                double sum_e = 0.0;
                double sum_em = 0.0;
                for (long long j = from; j <= to; ++j) {
                    const double d = double(j - k) / w;
                    const double e = std::exp(-d * d);
                    sum_e += e;
                    sum_em += e * blend(j);
                }
                // Dividing by the summed weights keeps the level up near the ends, where the
                // window is cut short.
                const double m = from <= to ? sum_em / std::max(sum_e, 1e-6) : 0.0;
                // The phases all start equal and spread apart as t grows, each by its own fixed
                // amount.
                const double phi = kTwoPi * t * hash01(17u * static_cast<std::uint32_t>(k));
                x[static_cast<std::size_t>(k)] =
                    Bin(static_cast<float>(m * std::cos(phi)), static_cast<float>(m * std::sin(phi)));
            }
            break;
        }
        case 3:
            for (long long k = 1; k <= last; ++k) {
                // Stretches the spectrum upward while harmonic 1 stays put. At u = 1, harmonic 16
                // reads position 16 to the power 0.625, about 5.66, so it takes 0.34 of harmonic 5
                // and 0.66 of harmonic 6.
                const double s = std::pow(double(k), 1.0 / (1.0 + 0.6 * u));
                const double i = std::floor(s);
                const double f = s - i;
                const auto ii = static_cast<long long>(i);
                x[static_cast<std::size_t>(k)] =
                    Bin(0.0f, static_cast<float>(-((1.0 - f) * blend(ii) + f * blend(ii + 1))));
            }
            break;
        default:
            for (long long k = 1; k <= last; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                // Blends the complex bins, not their magnitudes, so harmonics with opposite phases
                // in the two sources cancel partway.
                x[kk] = (1.0f - t) * sa[kk] + t * sb[kk];
            }
            break;
    }
}

void organ(const Args& a, std::span<Bin> x, float t) {
    if (x.size() < 2) return;
    constexpr int kRegistrations[8][9] = {
        {8, 0, 0, 0, 0, 0, 0, 0, 0}, {8, 8, 0, 0, 0, 0, 0, 0, 0}, {8, 8, 8, 0, 0, 0, 0, 0, 0},
        {8, 0, 8, 8, 0, 0, 0, 0, 4}, {8, 8, 8, 8, 8, 8, 8, 8, 8}, {0, 8, 0, 8, 0, 6, 0, 4, 2},
        {8, 4, 8, 0, 0, 0, 6, 0, 8}, {6, 8, 6, 6, 4, 3, 5, 6, 7},
    };
    // The columns are not in rising order: the second is harmonic 3 and the third harmonic 2.
    constexpr int kDrawbarHarmonic[9] = {1, 3, 2, 4, 6, 8, 10, 12, 16};
    const std::uint32_t r0 = std::min(whole(a[0]), 7u);
    const std::uint32_t r1 = std::min(whole(a[1]), 7u);
    for (int j = 0; j < 9; ++j) {
        const double l0 = kRegistrations[r0][j];
        const double l1 = kRegistrations[r1][j];
        // Levels run from 0 to 8. Going from registration 0 to 1, harmonic 3 stands at 2 / 8 =
        // 0.25 when t = 0.25. The phase offsets keep the partials from all peaking together.
        add_partial(x, kDrawbarHarmonic[j], (l0 + t * (l1 - l0)) / 8.0, 0.4 * j);
    }
    const double click = 0.03 * a[2];
    for (long long k = 20; k <= 59; k += 3) add_partial(x, k, click, double(k));
}

void pd(const Args& a, std::span<Bin> x, float t) {
    const double m = t * clamp(a[1], 0.0, 1.0);
    switch (whole(a[0])) {
        case 1: {
            const double ratio = std::max<double>(a[2], 1.0);
            from_time(x, [m, ratio](double p) {
                // The window falls to 0 at the end of the cycle, so the faster sine may stop
                // partway through a period without a jump. With m = 1 and ratio 5 it runs six
                // times under a cubic window.
                return std::pow(1.0 - p, 2.0 * m + 1.0) * std::sin(kTwoPi * p * (1.0 + m * ratio)) +
                       0.3 * (1.0 - m) * std::sin(kTwoPi * p);
            });
            break;
        }
        case 2: {
            // Each half cycle reaches its midpoint at d, so at m = 0 this is a plain cosine. At m
            // = 1 the zero crossing comes 4% into each half; d stays above 0, as the division
            // needs.
            const double d = 0.5 - 0.46 * m;
            from_time(x, [d](double p) {
                const double u = frac(2.0 * p);
                const double phi = u < d ? 0.5 * u / d : 0.5 + 0.5 * (u - d) / (1.0 - d);
                return std::cos(kPi * (std::floor(2.0 * p) + phi));
            });
            break;
        }
        default: {
            // At m = 0 the phase is straight and the wave a sine shape. At m = 1 the rise takes 2%
            // of the cycle and the fall the rest, close to a sawtooth.
            const double d = 0.5 - 0.48 * m;
            from_time(x, [d](double p) {
                const double phi = p < d ? 0.5 * p / d : 0.5 + 0.5 * (p - d) / (1.0 - d);
                return -std::cos(kTwoPi * phi);
            });
            break;
        }
    }
}

void sync(const Args& a, std::span<Bin> x, float t) {
    const double r0 = std::max<double>(a[1], 1.0);
    const double r = r0 + t * (std::max<double>(a[2], 1.0) - r0);
    const double soft = clamp(a[3], 0.0, 1.0);
    const unsigned shape = whole(a[0]);
    from_time(x, [=](double p) {
        // The inner wave restarts with each cycle: at r = 2.5 it completes two periods and is cut
        // halfway through the third.
        const double u = frac(r * p);
        double w = 0.0;
        switch (shape) {
            case 1: w = u < 0.5 ? 1.0 : -1.0; break;
            case 2: w = std::sin(kTwoPi * u); break;
            case 3: w = 1.0 - 4.0 * std::abs(u - 0.5); break;
            default: w = 1.0 - 2.0 * u; break;
        }
        // Fades the last 1/24 of the cycle to 0 to soften that cut. As soft goes to 1, a raised
        // cosine over the whole cycle takes over.
        const double e = std::min(24.0 * (1.0 - p), 1.0);
        const double h = 0.5 - 0.5 * std::cos(kTwoPi * p);
        return w * (e + soft * (h - e));
    });
}

// Glides through a sequence of vowels and shapes the harmonics of a pitch f0 by their formants.
// The -1 entries pad the short rows, and each row needs at least two vowels or n - 2 would wrap
// around.
void vocal(const Args& a, std::span<Bin> x, float t) {
    static constexpr std::array<std::array<int, 5>, 10> kSequences = {{
        {0, 1, 2, 3, 4},
        {0, 3, 4, -1, -1},
        {2, 1, 0, -1, -1},
        {4, 2, 4, -1, -1},
        {3, 0, 1, -1, -1},
        {4, 0, 4, -1, -1},
        {2, 1, 0, 3, -1},
        {0, 2, -1, -1, -1},
        {3, 2, 3, 0, -1},
        {1, 4, 0, 2, 3},
    }};
    const auto& q = kSequences[whole(a[0]) % 10u];
    const std::size_t n = static_cast<std::size_t>(std::count_if(q.begin(), q.end(), [](int v) { return v >= 0; }));
    const double s = clamp(t, 0.0, 1.0) * double(n - 1);
    // Capped so that t = 1 ends the last pair. In row 0, t = 0.6 gives s = 2.4: from vowel 2 to 3,
    // with 0.4 smoothed to 0.352.
    const std::size_t i = std::min(static_cast<std::size_t>(std::floor(s)), n - 2);
    const tables::Formants F =
        tables::mix(tables::kVowels[static_cast<std::size_t>(q[i])],
                    tables::kVowels[static_cast<std::size_t>(q[i + 1])], smooth(s - double(i)));
    const double f0 = clamp(a[1], 40.0, 600.0);
    const double divisor = clamp(a[2], 2.0, 30.0);
    // Formants are in Hz, so f0 decides which harmonics meet them; at 100 Hz the loop stops after
    // harmonic 120.
    for (long long k = 1; k <= kTop && f0 * double(k) <= 12000.0; ++k) {
        const double amp =
            tables::formant_response(f0 * double(k), F, divisor, 0.6, 0.35) / std::pow(double(k), a[3]);
        add_partial(x, k, amp, kTwoPi * a[4] * hash01(3u * static_cast<std::uint32_t>(k) + 11u));
    }
}

// Gives each partial a level that wanders smoothly with t, by interpolating between hashed values
// at whole positions.
void walk(const Args& a, std::span<Bin> x, float t) {
    const long long n = std::min<long long>(static_cast<long long>(std::trunc(clamp(a[1], 4.0, 300.0))), kTop);
    const std::uint32_t s = whole(a[0]);
    const double z = 4.0 * t * std::max<double>(a[3], 0.2);
    for (long long k = 1; k <= n; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        // The 3.7 starts each partial at a different place. With a[3] = 1 and t = 0.5, partial 1
        // is at 5.7, so it has gone 0.784 of the way from value 5 to value 6.
        const double pos = z + 3.7 * double(k);
        const double i = std::floor(pos);
        const auto j = static_cast<std::uint32_t>(static_cast<long long>(i));
        const auto v = [&](std::uint32_t jj) { return double(hash01(101u * u + s + 747796405u * jj)); };
        const double value = v(j) + smooth(pos - i) * (v(j + 1u) - v(j));
        // Squaring pushes low levels lower, so the loud partials stand out more.
        add_partial(x, k, value * value / std::pow(double(k), a[2]), kTwoPi * hash01(u + 7u * s));
    }
    // Keeps a fundamental present even when its wandering level is near 0.
    add_partial(x, 1, 0.5);
}

}  // namespace dsp::nimb::recipes
