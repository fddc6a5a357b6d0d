// The 52 builder tables: each frame a pure function of its position t, written as partials or as one cycle.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/nimb/partials.h"
#include "dsp/nimb/tables.h"

namespace dsp::nimb::tables {
namespace {

using Bins = std::span<Bin>;
using Cycle = std::span<float>;

constexpr long long kLastBin = static_cast<long long>(kBins) - 1;

// Writes every sample of the cycle from f(p, θ), p = i / n and θ = 2πp.
template <typename F>
void write_cycle(Cycle out, F f) {
    const double n = static_cast<double>(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // p stops one step short of 1, since p = 1 is the first sample of the next cycle. Offset
        // and overall level are free here: normalise removes the first and rescales by the peak.
        const double p = static_cast<double>(i) / n;
        out[i] = static_cast<float>(f(p, kTwoPi * p));
    }
}

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Linear interpolation through the vowels a, e, i, o, u at s = 4 clamp(t, 0, 1).
Formants vowel_sweep(float t) {
    const double s = 4.0 * std::clamp(static_cast<double>(t), 0.0, 1.0);
    // The cap matters at t = 1, where s is 4 and index 4 would have no next vowel; with 3 the
    // fraction becomes 1, which is u. For t = 0.6, s = 2.4 lies 0.4 of the way from i to o.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(s)), 3);
    return mix(kVowels[i], kVowels[i + 1], s - static_cast<double>(i));
}

void basic_shapes(float t, Bins x) {
    // The four frames sit at t = 0, 1/3, 2/3 and 1, and rounding absorbs the inexact thirds.
    // Positions between them do not blend: t = 0.4 gives 1.2 and so the triangle.
    switch (static_cast<int>(round_half_away(3.0 * t))) {
        case 0:
            add_partial(x, 1, 1.0);
            break;
        case 1:
            // k / 2 counts 0, 1, 2 over k = 1, 3, 5, so the signs alternate: 1, -1/9, 1/25. With
            // equal signs the sum would not be a triangle.
            for (long long k = 1; k <= kLastBin; k += 2) add_partial(x, k, ((k / 2) % 2 ? -1.0 : 1.0) / double(k * k));
            break;
        case 2:
            for (long long k = 1; k <= kLastBin; ++k) add_partial(x, k, 1.0 / double(k));
            break;
        default:
            for (long long k = 1; k <= kLastBin; k += 2) add_partial(x, k, 1.0 / double(k));
            break;
    }
}

void saw(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) add_partial(x, k, 1.0 / std::pow(double(k), 1.0 + 1.2 * t));
}

// A pulse of width w as partials.
void pulse(Bins x, double w, double gain) {
    // Harmonics for which k w is whole vanish. At w = 0.5 the even ones go, and for k = 3 the sine
    // is -1 while the phase is -π, two sign changes that cancel and leave a square.
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, gain * 2.0 * std::sin(kPi * k * w) / double(k), kPi / 2 - kPi * k * w);
    }
}

void square_pwm(float t, Bins x) { pulse(x, 0.5 - 0.46 * t, 1.0); }

void triangle_fold(float t, Cycle out) {
    write_cycle(out, [t](double p, double) {
        // The inner triangle is scaled by a drive of 1 to 6, then wrapped at 4 and mirrored, which
        // reflects it at -1 and 1: a tip driven to 1.5 gives y = 2.5 and comes out as 0.5. y falls
        // to -5 at t = 1, so the wrap must land in [0, 4) for negative values too.
        const double y = 1.0 + (1.0 + 5.0 * t) * (1.0 - 4.0 * std::abs(p - 0.5));
        const double m = wrap_into(y, 4.0);
        return m < 2.0 ? m - 1.0 : 3.0 - m;
    });
}

void sine_to_saw(float t, Bins x) {
    const double u = 1.0 - t;
    for (long long k = 1; k <= kLastBin; ++k) {
        // The 0.02 keeps the division defined at t = 0, where harmonic 2 is already down by
        // exp(-45). Harmonic 1 has exponent 0 and stays at 1, and at t = 1 u is 0, leaving the
        // plain 1 / k saw.
        add_partial(x, k, std::exp(-0.9 * u * u * double(k - 1) / (t + 0.02)) / double(k));
    }
}

void saw_to_square(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) add_partial(x, k, (k % 2 ? 1.0 : 1.0 - t) / double(k));
}

void double_saw(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, 0.5 / double(k));
        // A phase proportional to k shifts the whole second saw, by half a cycle at t = 1. There
        // the odd harmonics cancel and the even ones add, 0.25 + 0.25 for k = 2, so the table ends
        // on a saw one octave up.
        add_partial(x, k, 0.5 / double(k), kPi * k * t);
    }
}

// The fade over the last 1/24 of the cycle that hides the reset of a synced wave.
double sync_fade(double p) { return std::min(24.0 * (1.0 - p), 1.0); }

void saw_sync_sweep(float t, Cycle out) {
    const double r = 1.0 + 7.0 * t;
    // At r = 2.5 the inner saw would be cut off half way through its third run, so the fade takes
    // the level to 0 first; p = 0.98 is scaled by 0.48.
    write_cycle(out, [r](double p, double) { return sync_fade(p) * (1.0 - 2.0 * frac(r * p)); });
}

void square_sync_sweep(float t, Cycle out) {
    const double r = 1.0 + 7.0 * t;
    write_cycle(out, [r](double p, double) { return frac(r * p) < 0.5 ? sync_fade(p) : -sync_fade(p); });
}

void sine_sync_sweep(float t, Cycle out) {
    const double r = 1.0 + 11.0 * t;
    // The cosine window is 0 at both ends of the cycle, so a ratio that is not whole leaves no
    // jump and sync_fade is not needed.
    write_cycle(out, [r](double p, double th) { return std::sin(kTwoPi * r * p) * (0.5 - 0.5 * std::cos(th)); });
}

void rounded_analog(float t, Cycle out) {
    const double c = 0.5 + 6.0 * t;
    // The divisor scales the curve to run from 1 to -1 for each c, and c starts at 0.5 because the
    // divisor would be 0 at c = 0.
    write_cycle(out, [c](double p, double) { return 1.0 - 2.0 * (1.0 - std::exp(-c * p)) / (1.0 - std::exp(-c)); });
}

void acid_blend(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, (1.0 - t) / double(k));
        // These are the terms of pulse at width 0.42 with gain t.
        add_partial(x, k, 2.0 * t * std::sin(0.42 * kPi * k) / double(k), kPi / 2 - 0.42 * kPi * k);
    }
}

void harmonic_sweep(float t, Bins x) {
    add_partial(x, 1, 1.0);
    const double c = 2.0 + 38.0 * t;
    for (long long k = 2; k <= 63; ++k) add_partial(x, k, 0.9 * peak(double(k), c, 0.7));
}

void resonant_sweep(float t, Bins x) {
    const double c = 1.0 + 80.0 * t * t;
    const double q = 0.6 + 0.06 * c;
    for (long long k = 1; k <= kLastBin; ++k) {
        const double r = double(k) / c;
        add_partial(x, k, (1.0 / (1.0 + r * r * r * r) + 1.6 * peak(double(k), c, q)) / double(k));
    }
}

void odd_build(float t, Bins x) {
    const double c = 1.0 + 40.0 * t;
    // The ramp is 2 wide, the distance between odd harmonics, so one partial fades in at a time: k
    // = 3 is silent at c = 1, half in at c = 2 and full at c = 3.
    for (long long k = 1; k <= 95; k += 2) add_partial(x, k, clamp01(1.0 + 0.5 * (c - double(k))) / double(k));
}

void even_build(float t, Bins x) {
    add_partial(x, 1, 1.0);
    const double c = 40.0 * t;
    for (long long k = 2; k <= 94; k += 2) add_partial(x, k, 0.8 * clamp01(1.0 + 0.5 * (c - double(k))) / double(k));
}

void octaves(float t, Bins x) {
    // Partial j fades in while 6 t goes from j - 1 to j. At t = 0.25 harmonics 1 and 2 are fully
    // in and harmonic 4 is half in, which its weight of 1/2 brings to 0.25.
    for (int j = 0; j <= 6; ++j) add_partial(x, 1ll << j, clamp01(6.0 * t - j + 1.0) / (1.0 + 0.5 * j));
}

void fifths_stack(float t, Bins x) {
    constexpr int kHarmonics[] = {1, 2, 3, 4, 6, 8, 12, 16, 24};
    for (int j = 0; j < 9; ++j) add_partial(x, kHarmonics[j], clamp01(8.0 * t - j + 1.0) / (1.0 + 0.4 * j));
}

void spectral_comb(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) {
        // The logarithm puts the comb's peaks a constant ratio apart, about 4.8. Over the table
        // the angle gains 4π, two whole turns, so the peaks drift downwards and the last frame
        // matches the first.
        const double g = 0.5 + 0.5 * std::cos(4.0 * kPi * t + 4.0 * std::log(double(k)));
        add_partial(x, k, g * g / double(k));
    }
}

void harmonic_build(float t, Bins x) {
    const double c = 1.0 + 63.0 * t;
    for (long long k = 1; k <= 79; ++k) add_partial(x, k, clamp01(c - double(k) + 1.0) / std::sqrt(double(k)));
}

void bright_tilt(float t, Bins x) {
    const double e = 2.2 - 1.7 * t;
    for (long long k = 1; k <= kLastBin; ++k) add_partial(x, k, 1.0 / std::pow(double(k), e), k % 3 == 0 ? 0.4 : 0.0);
}

void vowels(float t, Bins x) {
    const Formants F = vowel_sweep(t);
    for (long long k = 1; k <= kLastBin; ++k) {
        // Harmonic k is weighted as if the note were at 110 Hz. The table holds harmonics, not
        // frequencies, so the formants move along with the played pitch.
        add_partial(x, k, formant_response(110.0 * k, F, 9.0, 0.6, 0.35) / std::pow(double(k), 0.6));
    }
}

void formant_sweep(float t, Bins x) {
    const double c = 2.0 + 44.0 * t;
    const double w = 1.0 + 0.08 * c;
    for (long long k = 1; k <= kLastBin; ++k) add_partial(x, k, (2.5 * peak(double(k), c, w) + 0.25) / double(k));
}

void choir(float t, Bins x) {
    const Formants F{730.0 - 430.0 * t, 1090.0 - 220.0 * t, 2440.0 - 200.0 * t};
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, formant_response(180.0 * k, F, 6.0, 0.6, 0.35) / std::pow(double(k), 1.1));
    }
}

void throat(float t, Bins x) {
    const double c1 = 3.0 + 20.0 * t;
    const double c2 = 26.0 - 18.0 * t;
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, (2.0 * peak(double(k), c1, 1.2) + 0.3 + 1.6 * peak(double(k), c2, 1.6)) / double(k));
    }
}

void talk(float t, Bins x) {
    constexpr std::size_t kSequence[] = {0, 3, 1, 2};  // a, o, e, i
    const double s = 3.0 * t;
    // The inner max keeps a negative value from being cast to unsigned, and the cap at 2 holds i +
    // 1 inside the list at t = 1. At t = 0.5, s is 1.5 and the frame lies between o and e.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::max(std::floor(s), 0.0)), 2);
    const Formants F =
        mix(kVowels[kSequence[i]], kVowels[kSequence[i + 1]], smooth(s - static_cast<double>(i)));
    for (long long k = 1; k <= kLastBin; ++k) {
        add_partial(x, k, formant_response(82.0 * k, F, 16.0, 0.6, 0.35) / std::sqrt(double(k)));
    }
}

void whisper(float t, Bins x) {
    const Formants F = vowel_sweep(t);
    for (long long k = 1; k <= 399; ++k) {
        // The phase is hashed from k alone, so a harmonic has the same phase in every frame, and a
        // blend of two frames changes levels without cancelling.
        add_partial(x, k, formant_response(140.0 * k, F, 5.0, 0.7, 0.5) / std::pow(double(k), 0.3),
                    kTwoPi * hash01(static_cast<std::uint32_t>(k)));
    }
}

void fm_1_1(float t, Cycle out) {
    write_cycle(out, [t](double, double th) { return std::sin(th + 8.0 * t * std::sin(th)); });
}
void fm_2_1(float t, Cycle out) {
    write_cycle(out, [t](double, double th) { return std::sin(th + 8.0 * t * std::sin(2.0 * th)); });
}
void fm_3_1(float t, Cycle out) {
    // Sidebands fall at 1 ± 3n, so the multiples of 3 are missing from the spectrum.
    write_cycle(out, [t](double, double th) { return std::sin(th + 7.0 * t * std::sin(3.0 * th)); });
}
void fm_1_2(float t, Cycle out) {
    write_cycle(out, [t](double, double th) { return std::sin(2.0 * th + 7.0 * t * std::sin(th)); });
}
void fm_bell(float t, Cycle out) {
    write_cycle(out, [t](double, double th) { return std::sin(2.0 * th + 5.0 * t * std::sin(7.0 * th)); });
}

// Feedback from the last two outputs; four passes over the cycle so that the written one starts from the
// state the previous pass ended in.
void fm_feedback(float t, Cycle out) {
    const double b = 0.725 * t;
    const double n = static_cast<double>(out.size());
    double y1 = 0.0;
    double y2 = 0.0;
    for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double y = std::sin(kTwoPi * static_cast<double>(i) / n + b * (y1 + y2));
            y2 = y1;
            y1 = y;
            out[i] = static_cast<float>(y);
        }
    }
}

void fm_keys(float t, Cycle out) {
    write_cycle(out, [t](double, double th) {
        return std::sin(th + 2.2 * t * std::sin(th) + 0.25 * t * std::sin(14.0 * th)) +
               0.12 * (1.0 - t) * std::sin(2.0 * th);
    });
}

void fm_growl(float t, Cycle out) {
    write_cycle(out, [t](double, double th) {
        return std::sin(th + (1.0 + 4.0 * t) * std::sin(th + (0.5 + 2.5 * t) * std::sin(3.0 * th)));
    });
}

void drawbar_organ(float t, Bins x) {
    // A partial with onset o starts at t = o - 0.125 and is full at t = o. At t = 0.1 harmonic 3
    // has g = 0.6 and level 0.48, while g(0) is 1 for the whole table.
    const auto g = [t](double o) { return clamp01(8.0 * (t - o) + 1.0); };
    add_partial(x, 1, g(0));
    add_partial(x, 2, 0.9 * g(0));
    add_partial(x, 3, 0.8 * g(0.15));
    add_partial(x, 4, 0.7 * g(0.3));
    add_partial(x, 6, 0.6 * g(0.45));
    add_partial(x, 8, 0.6 * g(0.55));
    add_partial(x, 10, 0.5 * g(0.7));
    add_partial(x, 12, 0.5 * g(0.8));
    add_partial(x, 16, 0.5 * g(0.9));
}

void pipe_organ(float t, Bins x) {
    for (long long k = 1; k <= 39; ++k) {
        const double m = (k % 4 == 0 || k % 3 == 0) ? 0.5 / std::sqrt(double(k)) : 0.08 / double(k);
        // A phase of 0.3 k only shifts the whole wave in time and leaves its shape alone.
        add_partial(x, k, 1.0 / std::pow(double(k), 1.6) + t * m, 0.3 * k);
    }
}

void bell_partials(float t, Bins x) {
    constexpr struct {
        int h;
        double w;
    } kPartials[] = {{1, 1.0},  {2, 0.6},  {3, 0.35},  {5, 0.5},   {7, 0.3},
                     {11, 0.4}, {14, 0.22}, {19, 0.25}, {27, 0.15}, {38, 0.1}};
    for (int j = 0; j < 10; ++j) {
        // The exponent grows with j: the first partial is constant, while at t = 0 the tenth is
        // scaled by about 0.0002. The base ends at 1, where the listed weights apply unchanged.
        add_partial(x, kPartials[j].h, kPartials[j].w * std::pow(0.12 + 0.88 * t, 0.45 * j), 1.3 * j);
    }
}

void glass(float t, Bins x) {
    constexpr int kHarmonics[] = {1, 4, 9, 13, 22, 31, 47, 62};
    for (int j = 0; j < 8; ++j) {
        add_partial(x, kHarmonics[j], clamp01(7.0 * t - j + 2.0) / (1.0 + 0.35 * j), 0.7 * j);
    }
}

void tine(float t, Bins x) {
    add_partial(x, 1, 1.0);
    add_partial(x, 2, 0.12 + 0.2 * t);
    add_partial(x, 3, 0.05 + 0.1 * t);
    add_partial(x, 15, 0.1 + 0.25 * t, 0.5);
    add_partial(x, 21, 0.2 * t, 1.0);
}

void mallet(float t, Bins x) {
    add_partial(x, 1, 1.0);
    add_partial(x, 4, 0.25 + 0.4 * t);
    add_partial(x, 10, 0.08 + 0.3 * t);
    add_partial(x, 20, 0.15 * t);
}

void strings(float t, Bins x) {
    const double e = 1.25 - 0.3 * t;
    for (long long k = 1; k <= kLastBin; ++k) {
        const double f = 196.0 * k;
        const double g = peak(f, 480, 220) + 0.55 + 0.8 * (t + 0.4) * peak(f, 2600, 900);
        add_partial(x, k, g / std::pow(double(k), e), 0.9 * hash01(static_cast<std::uint32_t>(k + 77)));
    }
}

void brass(float t, Bins x) {
    const double c = 2.0 + 22.0 * t;
    for (long long k = 1; k <= kLastBin; ++k) {
        const double r = double(k) / c;
        add_partial(x, k, 1.0 / (double(k) * (1.0 + r * r * r)));
    }
}

void soft_pad(float t, Bins x) {
    for (long long k = 1; k <= 23; ++k) {
        // Each harmonic swells once over the table, 1.9 radians apart from its neighbour, and the
        // sine's full turn makes the last frame match the first.
        add_partial(x, k, (0.5 + 0.5 * std::sin(kTwoPi * t + 1.9 * k)) / std::pow(double(k), 1.5), 0.6 * k);
    }
}

void bit_crush(float t, Cycle out) {
    const double levels = std::pow(2.0, 6.0 - 5.0 * t);
    const double m = std::min(8.0 * t, 1.0);
    write_cycle(out, [=](double, double th) {
        const double s = std::sin(th);
        // levels counts steps per unit: at t = 1 it is 2, so 0.6 rounds to 0.5. m fades the
        // rounding in over the first eighth of the table, which leaves a pure sine at t = 0.
        return s + m * (round_half_away(s * levels) / levels - s);
    });
}

void stairs(float t, Cycle out) {
    const double n = std::max(round_half_away(48.0 - 45.0 * t), 3.0);
    // floor(n p) runs from 0 to n - 1, so n = 3 gives the steps 1, 0 and -1. The lower limit of 3
    // on n keeps the divisor above 0.
    write_cycle(out, [n](double p, double) { return 1.0 - 2.0 * std::min(std::floor(n * p) / (n - 1.0), 1.0); });
}

void digital_grit(float t, Cycle out) {
    const std::uint32_t m = static_cast<std::uint32_t>(std::trunc(62.0 * t)) + 1u;
    write_cycle(out, [m](double p, double) {
        const auto v = static_cast<std::uint32_t>(std::floor(256.0 * p));
        // For m = 1 and p = 200/256, v is 200, v >> 2 is 50 and the xor gives 250. The mask is
        // needed because the product can reach 63 times 63.
        const std::uint32_t b = (((v >> 2) * m) ^ v) & 255u;
        return 0.4 * (1.0 - 2.0 * p) + 0.6 * (double(b) / 127.5 - 1.0);
    });
}

void shaper(float t, Cycle out) {
    const double h = 1.0 + 15.0 * t;
    const double n = std::floor(h);
    const double f = h - n;
    write_cycle(out, [=](double, double th) {
        // Fading between two whole harmonics keeps the cycle closed, which sin(h θ) would not: h =
        // 5.25 mixes 0.75 of the fifth with 0.25 of the sixth.
        return 0.7 * std::sin(th) + 0.6 * ((1.0 - f) * std::sin(n * th) + f * std::sin((n + 1.0) * th));
    });
}

void wavefolder(float t, Cycle out) {
    write_cycle(out, [t](double, double th) { return std::sin(kPi / 2 * (1.0 + 11.0 * t) * std::sin(th)); });
}

void rectified(float t, Cycle out) {
    write_cycle(out, [t](double, double th) {
        const double s = std::sin(th);
        // 0.64 and 1.27 are close to the averages 2/π and 4/π, so both rectified waves are roughly
        // centred. At t = 0.5 the two branches below both give h, and the morph has no step.
        const double h = 2.0 * std::max(s, 0.0) - 0.64;
        const double w = 2.0 * std::abs(s) - 1.27;
        return t < 0.5f ? s + 2.0 * t * (h - s) : h + (2.0 * t - 1.0) * (w - h);
    });
}

void spectral_noise(float t, Bins x) {
    for (long long k = 1; k <= kLastBin; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        add_partial(x, k, (0.4 + 0.6 * hash01(3u * u + 1u)) / std::pow(double(k), 1.4 - 1.4 * t),
                    kTwoPi * hash01(u));
    }
}

void metal_clusters(float t, Bins x) {
    const double c = 12.0 + 60.0 * t;
    for (long long k = 1; k <= kLastBin; ++k) {
        const auto u = static_cast<std::uint32_t>(k);
        // The threshold picks the loud harmonics from k alone, so the clusters stay put across the
        // frames while r squared pushes down those below c: at t = 1 harmonic 36 is cut to a
        // quarter.
        const double g = hash01(7u * u + 5u) > 0.72f ? 1.0 : 0.06;
        const double r = std::min(double(k) / c, 1.0);
        add_partial(x, k, r * r * g / std::pow(double(k), 0.35), kTwoPi * hash01(u + 900u));
    }
}

// The kind has to match the pointer that is set, since the bank picks the builder to call by kind
// alone and the other pointer is null.
constexpr Def spec(SpectrumBuilder f, std::string_view name, std::string_view category, std::string_view about,
                   std::size_t frames) {
    return {Kind::spectrum, f, nullptr, name, category, about, frames};
}
constexpr Def wave(WaveBuilder f, std::string_view name, std::string_view category, std::string_view about,
                   std::size_t frames) {
    return {Kind::wave, nullptr, f, name, category, about, frames};
}

}  // namespace

// The position in this list is the index the bank looks up, with the recipe tables following on,
// so moving a row renumbers tables. The frame count sets the spacing of t; Basic Shapes needs 4 to
// land on its thirds.
const std::array<Def, kNumBuilderTables> DEFS = {{
    spec(basic_shapes, "Basic Shapes", "analog", "sine, triangle, saw and square, one per frame", 4),
    spec(saw, "Saw", "analog", "saw whose upper harmonics darken across the table", 16),
    spec(square_pwm, "Square PWM", "analog", "pulse wave, 50 % width at 0 narrowing to 4 % at 1", 32),
    wave(triangle_fold, "Triangle Fold", "analog", "triangle driven into an ever deeper fold", 32),
    spec(sine_to_saw, "Sine to Saw", "analog", "a sine opening up into a full saw", 16),
    spec(saw_to_square, "Saw to Square", "analog", "saw losing its even harmonics into a square", 16),
    spec(double_saw, "Double Saw", "analog", "two saws drifting apart in phase", 32),
    wave(saw_sync_sweep, "Saw Sync Sweep", "sync", "hard-synced saw, ratio 1 to 8", 64),
    wave(square_sync_sweep, "Square Sync Sweep", "sync", "hard-synced square, ratio 1 to 8", 64),
    wave(sine_sync_sweep, "Sine Sync Sweep", "sync", "windowed synced sine, ratio 1 to 12", 64),
    wave(rounded_analog, "Rounded Analog", "analog", "capacitor-charge ramp from soft to sharp", 16),
    spec(acid_blend, "Acid Blend", "analog", "saw crossfading into a narrow pulse", 16),
    spec(harmonic_sweep, "Harmonic Sweep", "evolving", "a fundamental with one loud harmonic moving up to 40",
         64),
    spec(resonant_sweep, "Resonant Sweep", "spectral", "saw through a resonant low-pass opening up", 64),
    spec(odd_build, "Odd Build", "spectral", "odd harmonics entering one by one", 32),
    spec(even_build, "Even Build", "spectral", "even harmonics entering over a fundamental", 32),
    spec(octaves, "Octaves", "spectral", "octave partials stacking up", 16),
    spec(fifths_stack, "Fifths Stack", "spectral", "octaves and fifths stacking up", 16),
    spec(spectral_comb, "Spectral Comb", "evolving", "saw under a log-spaced comb moving through it", 64),
    spec(harmonic_build, "Harmonic Build", "spectral", "harmonics entering one by one up to 64", 64),
    spec(bright_tilt, "Bright Tilt", "spectral", "spectral tilt from dark to bright", 32),
    spec(vowels, "Vowels", "vocal", "sung vowels a, e, i, o, u at 110 Hz", 64),
    spec(formant_sweep, "Formant Sweep", "vocal", "one formant sweeping up over a saw", 64),
    spec(choir, "Choir", "vocal", "choir vowel closing from a towards o", 32),
    spec(throat, "Throat", "growl", "two formants crossing each other", 64),
    spec(talk, "Talk", "vocal", "narrow-band vowels a, o, e, i with hard consonant-like edges between", 64),
    spec(whisper, "Whisper", "vocal", "breathy vowels with scattered phases", 32),
    wave(fm_1_1, "FM 1:1", "fm", "two-operator FM, ratio 1:1, index rising to 8", 64),
    wave(fm_2_1, "FM 2:1", "fm", "two-operator FM, modulator at twice the carrier", 64),
    wave(fm_3_1, "FM 3:1", "fm", "two-operator FM, modulator at three times the carrier", 64),
    wave(fm_1_2, "FM 1:2", "fm", "two-operator FM, carrier at twice the modulator", 64),
    wave(fm_bell, "FM Bell", "fm", "inharmonic-sounding FM bell, ratio 2:7", 64),
    wave(fm_feedback, "FM Feedback", "fm", "self-modulating sine turning into a saw", 64),
    wave(fm_keys, "FM Keys", "fm", "electric-piano FM with a high tine", 32),
    wave(fm_growl, "FM Growl", "growl", "three-operator FM stack growing in index", 64),
    spec(drawbar_organ, "Drawbar Organ", "organ", "drawbars pulled out one after another", 16),
    spec(pipe_organ, "Pipe Organ", "organ", "flue pipe gaining its mixture ranks", 16),
    spec(bell_partials, "Bell Partials", "metallic", "bell partials brightening across the table", 32),
    spec(glass, "Glass", "metallic", "sparse high partials entering one by one", 32),
    spec(tine, "Tine", "metallic", "electric-piano tine with a growing bark", 16),
    spec(mallet, "Mallet", "metallic", "struck bar partials growing brighter", 16),
    spec(strings, "Strings", "spectral", "bowed string body resonances", 16),
    spec(brass, "Brass", "spectral", "brass whose bright edge opens up", 32),
    spec(soft_pad, "Soft Pad", "evolving", "slowly rippling low harmonics", 32),
    wave(bit_crush, "Bit Crush", "digital", "sine reduced to fewer and fewer levels", 32),
    wave(stairs, "Stairs", "digital", "descending staircase from 48 steps down to 3", 32),
    wave(digital_grit, "Digital Grit", "digital", "bitwise patterns over a saw", 64),
    wave(shaper, "Shaper", "digital", "sine with a harmonic gliding from 1 to 16", 32),
    wave(wavefolder, "Wavefolder", "digital", "sine folded harder and harder", 64),
    wave(rectified, "Rectified", "digital", "sine through half-wave then full-wave rectification", 16),
    spec(spectral_noise, "Spectral Noise", "noise", "random partial levels and phases, dark to flat", 32),
    spec(metal_clusters, "Metal Clusters", "metallic", "scattered loud partial clusters, their low end rising", 32),
}};

}  // namespace dsp::nimb::tables
