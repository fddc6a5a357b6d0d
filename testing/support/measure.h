// Measurements that say which way a sound moved: stereo balance, width and correlation, spectra (centroid, band
// levels, the gain of a processor against its input, the width of a boost), pitch, decay, harmonics, modulation.
// Each reads rendered audio only, so the same measurement serves every plug-in. Builds on signal.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "support/signal.h"

namespace korvane_test::measure {

// Left against right in dB: positive when the right side is louder.
inline double balance_db(std::span<const float> left, std::span<const float> right) {
    return db_floored(rms(right)) - db_floored(rms(left));
}

// The side (L - R) against the mid (L + R) in dB: minus infinity (floored) for a mono signal, rising with width.
inline double side_mid_db(std::span<const float> left, std::span<const float> right) {
    double side = 0.0, mid = 0.0;
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double s = double(left[i]) - right[i], m = double(left[i]) + right[i];
        side += s * s;
        mid += m * m;
    }
    return db_floored(std::sqrt(side / std::max(mid, 1e-30)));
}

// The side against the mid in dB within [lo, hi] Hz only.
inline double side_mid_band_db(std::span<const float> left, std::span<const float> right, double rate, double lo,
                               double hi);

// The normalised correlation at lag zero, -1 to 1 (0 when either is silent).
inline double correlation(std::span<const float> a, std::span<const float> b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The level of what is left of `x` once its best-fitting share of `ref` is taken out, against `ref`, in dB: how
// far a processed signal strays from a reference (rate and bit reduction raise it; floored at -240 dB).
inline double error_db(std::span<const float> x, std::span<const float> ref) {
    const std::size_t n = std::min(x.size(), ref.size());
    double xr = 0.0, rr = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        xr += double(x[i]) * ref[i];
        rr += double(ref[i]) * ref[i];
    }
    const double g = rr > 0.0 ? xr / rr : 0.0;
    double e = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - g * ref[i];
        e += d * d;
    }
    return db_floored(std::sqrt(e / std::max(rr, 1e-30)));
}

// In-place radix-2 FFT of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * std::numbers::pi / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// The lag in seconds, from `min_s` to `max_s`, at which `x` correlates best with `ref` delayed: where an echo or
// a delay's tap sits. Through FFTs, so long spans stay cheap.
inline double strongest_lag_s(std::span<const float> x, std::span<const float> ref, double rate, double min_s,
                              double max_s) {
    const std::size_t n = std::min(x.size(), ref.size());
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    std::vector<std::complex<double>> a(size), b(size);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = x[i];
        b[i] = ref[i];
    }
    fft(a);
    fft(b);
    // x correlated with ref delayed by k: the inverse transform of X conj(R), taken as conj(FFT(conj(.))) / size.
    for (std::size_t i = 0; i < size; ++i) a[i] = std::conj(a[i] * std::conj(b[i]));
    fft(a);
    const std::size_t lo = std::size_t(min_s * rate), hi = std::min(n - 1, std::size_t(max_s * rate));
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (a[k].real() > a[best].real()) best = k;
    }
    return double(best) / rate;
}

// A power spectrum averaged over half-overlapping Hann frames of `size` (a power of two) frames: bin k is
// k * rate / size Hz. A span shorter than one frame is zero-padded.
struct Spectrum {
    double rate = 48000.0;
    std::size_t size = 0;
    std::vector<double> power;  // size / 2 + 1 bins

    double hz(std::size_t bin) const { return double(bin) * rate / double(size); }
    std::size_t bin(double hz) const {
        return std::min(power.size() - 1, std::size_t(std::max(0.0, std::round(hz * double(size) / rate))));
    }
    // The summed power of the bins in [lo, hi] Hz.
    double band(double lo, double hi) const {
        double s = 0.0;
        for (std::size_t k = bin(lo); k <= bin(hi); ++k) s += power[k];
        return s;
    }
};

inline Spectrum spectrum(std::span<const float> x, double rate, std::size_t size = 4096) {
    Spectrum s{rate, size, std::vector<double>(size / 2 + 1, 0.0)};
    std::vector<std::complex<double>> a(size);
    const std::size_t hop = size / 2;
    std::size_t frames = 0;
    for (std::size_t at = 0; frames == 0 || at + size <= x.size(); at += hop) {
        for (std::size_t i = 0; i < size; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(size));
            a[i] = at + i < x.size() ? w * x[at + i] : 0.0;
        }
        fft(a);
        for (std::size_t k = 0; k < s.power.size(); ++k) s.power[k] += std::norm(a[k]);
        ++frames;
        if (at + size >= x.size()) break;
    }
    for (double& p : s.power) p /= double(frames);
    return s;
}

inline double side_mid_band_db(std::span<const float> left, std::span<const float> right, double rate, double lo,
                               double hi) {
    const std::size_t n = std::min(left.size(), right.size());
    std::vector<float> side(n), mid(n);
    for (std::size_t i = 0; i < n; ++i) {
        side[i] = left[i] - right[i];
        mid[i] = left[i] + right[i];
    }
    const double s = spectrum(side, rate).band(lo, hi), m = spectrum(mid, rate).band(lo, hi);
    return 10.0 * std::log10(std::max(s, 1e-24) / std::max(m, 1e-24));
}

// The power-weighted mean frequency in Hz over [lo, hi] Hz: brightness.
inline double centroid_hz(const Spectrum& s, double lo = 20.0, double hi = 20000.0) {
    double num = 0.0, den = 0.0;
    for (std::size_t k = s.bin(lo); k <= s.bin(hi); ++k) {
        num += s.hz(k) * s.power[k];
        den += s.power[k];
    }
    return den > 0.0 ? num / den : 0.0;
}

// The power in [lo, hi] Hz in dB (floored).
inline double band_db(const Spectrum& s, double lo, double hi) {
    return 10.0 * std::log10(std::max(s.band(lo, hi), 1e-24));
}

// The gain of a processor in [lo, hi] Hz: its output's band power against its input's, in dB.
inline double band_gain_db(const Spectrum& out, const Spectrum& in, double lo, double hi) {
    return band_db(out, lo, hi) - band_db(in, lo, hi);
}

// The gain curve of a processor in dB per bin (output power over input power), smoothed over +-`smooth`
// octaves.
inline std::vector<double> gain_curve_db(const Spectrum& out, const Spectrum& in, double smooth = 1.0 / 6.0) {
    std::vector<double> g(out.power.size(), 0.0);
    const double r = std::pow(2.0, smooth);
    for (std::size_t k = 1; k < g.size(); ++k) {
        const std::size_t lo = std::max<std::size_t>(1, std::size_t(double(k) / r)),
                          hi = std::min(g.size() - 1, std::size_t(std::ceil(double(k) * r)));
        double o = 0.0, i = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) {
            o += out.power[j];
            i += in.power[j];
        }
        g[k] = 10.0 * std::log10(std::max(o, 1e-24) / std::max(i, 1e-24));
    }
    return g;
}

// The width in octaves of a boost (or a cut) centred near `hz`: around the extreme of the gain curve within an
// octave of `hz`, the span where the gain stays beyond half its extreme (relative to the curve's median, the
// processor's flat gain).
inline double boost_width_octaves(const Spectrum& out, const Spectrum& in, double hz) {
    const std::vector<double> g = gain_curve_db(out, in);
    std::vector<double> sorted(g.begin() + 1, g.end());
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double flat = sorted[sorted.size() / 2];
    std::size_t top = out.bin(hz / 2.0);
    for (std::size_t k = out.bin(hz / 2.0); k <= out.bin(hz * 2.0); ++k) {
        if (std::abs(g[k] - flat) > std::abs(g[top] - flat)) top = k;
    }
    const double half = std::abs(g[top] - flat) / 2.0;
    std::size_t lo = top, hi = top;
    while (lo > 1 && std::abs(g[lo - 1] - flat) > half) --lo;
    while (hi + 1 < g.size() && std::abs(g[hi + 1] - flat) > half) ++hi;
    return std::log2(out.hz(hi) / std::max(out.hz(lo), 1.0));
}

// The width in octaves of the highest peak of a processor's gain curve (+-1/24 octave smoothing) within [lo, hi]
// Hz, at 3 dB below its top: a band-pass's or a resonance's bandwidth (a higher Q narrows it).
inline double peak_width_octaves(const Spectrum& out, const Spectrum& in, double lo, double hi) {
    const std::vector<double> g = gain_curve_db(out, in, 1.0 / 24.0);
    std::size_t top = out.bin(lo);
    for (std::size_t k = out.bin(lo); k <= out.bin(hi); ++k) {
        if (g[k] > g[top]) top = k;
    }
    std::size_t a = top, b = top;
    while (a > 1 && g[a - 1] >= g[top] - 3.0) --a;
    while (b + 1 < g.size() && g[b + 1] >= g[top] - 3.0) ++b;
    return std::log2(out.hz(b) / std::max(out.hz(a), 1.0));
}

// The spread (standard deviation) in dB of a processor's gain curve over [lo, hi] Hz, lightly smoothed (+-1/24
// octave): notches and resonant peaks raise it, a flat response reads near 0.
inline double ripple_db(const Spectrum& out, const Spectrum& in, double lo, double hi) {
    const std::vector<double> g = gain_curve_db(out, in, 1.0 / 24.0);
    double sum = 0.0, sq = 0.0;
    std::size_t n = 0;
    for (std::size_t k = out.bin(lo); k <= out.bin(hi); ++k, ++n) sum += g[k];
    const double mean = sum / double(std::max<std::size_t>(n, 1));
    for (std::size_t k = out.bin(lo); k <= out.bin(hi); ++k) sq += (g[k] - mean) * (g[k] - mean);
    return std::sqrt(sq / double(std::max<std::size_t>(n, 1)));
}

// The frequency in Hz of the deepest dip of a processor's gain curve (+-1/24 octave smoothing) over [lo, hi] Hz:
// where a notch sits.
inline double dip_hz(const Spectrum& out, const Spectrum& in, double lo, double hi) {
    const std::vector<double> g = gain_curve_db(out, in, 1.0 / 24.0);
    std::size_t best = out.bin(lo);
    for (std::size_t k = out.bin(lo); k <= out.bin(hi); ++k) {
        if (g[k] < g[best]) best = k;
    }
    return out.hz(best);
}

// The harmonics 2 to 10 of `hz` against the fundamental, in dB: drive and saturation raise it.
inline double harmonics_db(std::span<const float> x, double hz, double rate) {
    const double f = hann_amplitude(x, hz, rate);
    double h = 0.0;
    for (int k = 2; k <= 10 && k * hz < rate / 2.0; ++k) {
        const double a = hann_amplitude(x, k * hz, rate);
        h += a * a;
    }
    return db_floored(std::sqrt(h) / std::max(f, 1e-12));
}

// The power away from every harmonic of `hz` (more than 1.5 bins from each multiple below half the rate)
// against the power at them, in dB: what a nonlinearity folds back below half the rate (aliasing).
inline double inharmonic_db(const Spectrum& s, double hz) {
    double near = 0.0, far = 0.0;
    for (std::size_t k = 1; k < s.power.size(); ++k) {
        const double f = s.hz(k), nearest = std::max(1.0, std::round(f / hz)) * hz;
        (std::abs(f - nearest) <= 1.5 * s.rate / double(s.size) ? near : far) += s.power[k];
    }
    return 10.0 * std::log10(std::max(far, 1e-24) / std::max(near, 1e-24));
}

// The power outside +-`half_width` Hz of a tone at `hz`, against the power within it, in dB: pitch or delay
// modulation spreads a tone into sidebands.
inline double sideband_db(const Spectrum& s, double hz, double half_width) {
    const double in = s.band(hz - half_width, hz + half_width);
    const double all = s.band(20.0, s.rate / 2.0);
    return 10.0 * std::log10(std::max(all - in, 1e-24) / std::max(in, 1e-24));
}

// The fundamental frequency in Hz by normalised autocorrelation: the first lag from 1/hi to 1/lo seconds whose
// correlation comes within 10 % of the best, refined by a parabola. 0 when nothing periodic is found.
inline double fundamental_hz(std::span<const float> x, double rate, double lo = 30.0, double hi = 2000.0) {
    const std::size_t min_lag = std::size_t(rate / hi), max_lag = std::min(std::size_t(rate / lo), x.size() / 2);
    if (max_lag <= min_lag + 2) return 0.0;
    const std::size_t n = x.size() - max_lag;
    std::vector<double> r(max_lag + 2, 0.0);
    // The products of the first n frames with the frames `lag` later, through FFTs (the sums themselves would cost
    // n times the lags); the energies of both from running sums.
    std::vector<double> energy(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) energy[i + 1] = energy[i] + double(x[i]) * x[i];
    std::size_t size = 1;
    while (size < x.size() + n) size <<= 1;
    std::vector<std::complex<double>> head(size), whole(size);
    for (std::size_t i = 0; i < n; ++i) head[i] = x[i];
    for (std::size_t i = 0; i < x.size(); ++i) whole[i] = x[i];
    fft(head);
    fft(whole);
    for (std::size_t k = 0; k < size; ++k) whole[k] = std::conj(std::conj(head[k]) * whole[k]);
    fft(whole);  // the conjugate of the inverse transform, times size: the products are real
    const double e0 = energy[n];
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        const double s = whole[lag].real() / double(size), e1 = energy[lag + n] - energy[lag];
        r[lag] = s / std::sqrt(std::max(e0 * e1, 1e-30));
    }
    double best = 0.0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) best = std::max(best, r[lag]);
    if (best < 0.3) return 0.0;
    for (std::size_t lag = min_lag + 1; lag < max_lag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            const double d = a - 2.0 * b + c;
            const double shift = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / (double(lag) + shift);
        }
    }
    return 0.0;
}

// A pitch as a (fractional) MIDI note number; 0 for no pitch.
inline double semitones(double hz) { return hz > 0.0 ? 69.0 + 12.0 * std::log2(hz / 440.0) : 0.0; }

// The level of `x` in dB (RMS) over frames of `frame` each: an envelope.
inline std::vector<double> envelope_db(std::span<const float> x, std::size_t frame) {
    std::vector<double> e;
    for (std::size_t at = 0; at + frame <= x.size(); at += frame) e.push_back(db_floored(rms(x.subspan(at, frame))));
    return e;
}

// The gain of `out` against `in` over frames of `frame` each (RMS against RMS; 0 where the input is silent): the
// envelope a volume shaper (a gate's steps, a pump's duck) lays on what it is fed.
inline std::vector<double> gain_envelope(std::span<const float> out, std::span<const float> in, std::size_t frame) {
    std::vector<double> g;
    const std::size_t n = std::min(out.size(), in.size());
    for (std::size_t at = 0; frame > 0 && at + frame <= n; at += frame) {
        const double i = rms(in.subspan(at, frame));
        g.push_back(i > 0.0 ? rms(out.subspan(at, frame)) / i : 0.0);
    }
    return g;
}

// How closely one series follows another: their correlation about their means, -1 to 1 (0 when either is flat:
// its standard deviation is `flat` or less).
inline double series_fit(std::span<const double> a, std::span<const double> b, double flat = 1e-6) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0.0;
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // A flat series (a shaper turned off passes its input exactly, a held note's pitch) fits nothing.
    const double least = flat * flat * double(n);
    return aa > least && bb > least ? ab / std::sqrt(aa * bb) : 0.0;
}

// How long after frame `from` the level (10 ms frames) takes to fall `drop_db` below its level over the 10 ms
// before it, in seconds; the time to the end when it never does. Feedback, decay and release lengthen it.
inline double decay_s(std::span<const float> x, std::size_t from, double rate, double drop_db = 30.0) {
    const std::size_t frame = std::size_t(rate / 100.0);
    if (from >= x.size() || from < frame) return 0.0;
    const double start = db_floored(rms(x.subspan(from - frame, frame)));
    const std::vector<double> e = envelope_db(x.subspan(from), frame);
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] < start - drop_db) return double(i * frame) / rate;
    }
    return double(e.size() * frame) / rate;
}

// The spread of the level (5 ms frames) in dB, as its standard deviation: tremolo depth, gating, pumping.
inline double level_swing_db(std::span<const float> x, double rate) {
    const std::vector<double> e = envelope_db(x, std::size_t(rate / 200.0));
    if (e.size() < 2) return 0.0;
    double mean = 0.0;
    for (double v : e) mean += std::max(v, -120.0);
    mean /= double(e.size());
    double var = 0.0;
    for (double v : e) var += (std::max(v, -120.0) - mean) * (std::max(v, -120.0) - mean);
    return std::sqrt(var / double(e.size()));
}

// How often the level (5 ms frames) swings through its mean, in cycles per second: a modulation's rate.
inline double swing_rate_hz(std::span<const float> x, double rate) {
    const std::size_t frame = std::size_t(rate / 200.0);
    const std::vector<double> e = envelope_db(x, frame);
    if (e.size() < 3) return 0.0;
    double mean = 0.0;
    for (double v : e) mean += std::max(v, -120.0);
    mean /= double(e.size());
    // Crossings with a little hysteresis, so noise on a flat level counts for nothing.
    const double band = 0.25;
    int side = 0, crossings = 0;
    for (double v : e) {
        const double d = std::max(v, -120.0) - mean;
        const int now = d > band ? 1 : d < -band ? -1 : 0;
        if (now != 0 && side != 0 && now != side) ++crossings;
        if (now != 0) side = now;
    }
    return double(crossings) / 2.0 / (double(e.size() * frame) / rate);
}

// ---- A note effect's notes -------------------------------------------------------------------------------------

// A note as a note effect sends it: its start and end (the end past the render when it is never let go), in frames.
struct Note {
    std::uint64_t on = 0, off = 0;
    int key = 0;
    int velocity = 0;
};

// The notes of MIDI messages (status, data 1, data 2 at a frame), in the order they start: a note-on (0x9n with a
// velocity) starts a note, the next note-off (0x8n, or 0x9n at velocity 0) of its key and channel ends it.
template <typename Event>
std::vector<Note> notes_of(const std::vector<Event>& events) {
    std::vector<Note> notes;
    std::vector<std::pair<int, std::size_t>> open;  // key and channel, index in notes
    for (const Event& e : events) {
        const int kind = e.status & 0xf0, channel = e.status & 0x0f;
        const int id = channel * 128 + e.data1;
        if (kind == 0x90 && e.data2 > 0) {
            open.emplace_back(id, notes.size());
            notes.push_back({e.frame, std::numeric_limits<std::uint64_t>::max(), e.data1, e.data2});
        } else if (kind == 0x80 || kind == 0x90) {
            const auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == id; });
            if (it != open.end()) {
                notes[it->second].off = e.frame;
                open.erase(it);
            }
        }
    }
    return notes;
}

// The mean velocity of the notes (0 for none).
inline double mean_velocity(std::span<const Note> notes) {
    double s = 0.0;
    for (const Note& n : notes) s += n.velocity;
    return notes.empty() ? 0.0 : s / double(notes.size());
}

// The mean key of the notes: where a chord sits (0 for none).
inline double mean_key(std::span<const Note> notes) {
    double s = 0.0;
    for (const Note& n : notes) s += n.key;
    return notes.empty() ? 0.0 : s / double(notes.size());
}

// The highest key less the lowest: how wide a chord is spread (0 for none).
inline double key_span(std::span<const Note> notes) {
    if (notes.empty()) return 0.0;
    const auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                              [](const Note& a, const Note& b) { return a.key < b.key; });
    return double(hi->key - lo->key);
}

// The lowest key (0 for none): a bass note under a chord.
inline double lowest_key(std::span<const Note> notes) {
    if (notes.empty()) return 0.0;
    return double(std::min_element(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
                      return a.key < b.key;
                  })->key);
}

// The time from the first note's start to the last's, in seconds: a strum.
inline double onset_spread_s(std::span<const Note> notes, double rate) {
    if (notes.empty()) return 0.0;
    std::uint64_t lo = notes.front().on, hi = notes.front().on;
    for (const Note& n : notes) lo = std::min(lo, n.on), hi = std::max(hi, n.on);
    return double(hi - lo) / rate;
}

// How closely the times the notes are struck follow a rhythm's `expected` times (seconds): the share of expected
// times struck within `tolerance`, less the strikes that fall on none of them (counted against the expected
// times), floored at 0. Notes struck together (within a millisecond) are one strike. 1: exactly the rhythm.
inline double onset_fit(std::span<const Note> notes, double rate, std::span<const double> expected, double tolerance) {
    if (expected.empty()) return 0.0;
    std::vector<double> strikes;
    for (const Note& n : notes) {
        const double t = double(n.on) / rate;
        if (std::none_of(strikes.begin(), strikes.end(), [&](double s) { return std::abs(s - t) < 0.001; }))
            strikes.push_back(t);
    }
    const auto near = [&](double a, double b) { return std::abs(a - b) <= tolerance; };
    std::size_t struck = 0, stray = 0;
    for (double e : expected) {
        struck += std::any_of(strikes.begin(), strikes.end(), [&](double s) { return near(s, e); });
    }
    for (double s : strikes) {
        stray += std::none_of(expected.begin(), expected.end(), [&](double e) { return near(s, e); });
    }
    return std::max(0.0, (double(struck) - double(stray)) / double(expected.size()));
}

// The mean length of the notes that end, in seconds (0 for none): a gate.
inline double mean_length_s(std::span<const Note> notes, double rate) {
    double s = 0.0;
    std::size_t n = 0;
    for (const Note& x : notes) {
        if (x.off == std::numeric_limits<std::uint64_t>::max()) continue;
        s += double(x.off - x.on) / rate;
        ++n;
    }
    return n == 0 ? 0.0 : s / double(n);
}

// How many notes still sound at the end (never let go): a latch.
inline double notes_held(std::span<const Note> notes) {
    return double(std::count_if(notes.begin(), notes.end(), [](const Note& n) {
        return n.off == std::numeric_limits<std::uint64_t>::max();
    }));
}

// The velocity of the highest note less the mean of the others' (0 for fewer than two): an accent on the top.
inline double top_velocity_lift(std::span<const Note> notes) {
    if (notes.size() < 2) return 0.0;
    const auto top =
        std::max_element(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.key < b.key; });
    double s = 0.0;
    for (auto it = notes.begin(); it != notes.end(); ++it)
        if (it != top) s += it->velocity;
    return double(top->velocity) - s / double(notes.size() - 1);
}

// The key of the note that starts last less that of the note that starts first: a strum upward is positive.
inline double strum_rise(std::span<const Note> notes) {
    if (notes.empty()) return 0.0;
    const auto [first, last] = std::minmax_element(notes.begin(), notes.end(),
                                                   [](const Note& a, const Note& b) { return a.on < b.on; });
    return double(last->key - first->key);
}

// The highest velocity less the lowest (0 for none).
inline double velocity_span(std::span<const Note> notes) {
    if (notes.empty()) return 0.0;
    const auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                              [](const Note& a, const Note& b) { return a.velocity < b.velocity; });
    return double(hi->velocity - lo->velocity);
}

// ---- A pitch contour: vibrato depth and rate -------------------------------------------------------------------

// The pitch (MIDI note numbers; 0 where nothing periodic is found between lo and hi Hz) of frames of `frame`
// samples every `hop` samples.
inline std::vector<double> pitch_contour(std::span<const float> x, double rate, std::size_t frame, std::size_t hop,
                                         double lo, double hi) {
    std::vector<double> contour;
    for (std::size_t at = 0; at + frame <= x.size(); at += hop)
        contour.push_back(semitones(fundamental_hz(x.subspan(at, frame), rate, lo, hi)));
    return contour;
}

// The standard deviation of a contour's pitched frames, in cents: how far a vibrato swings.
inline double pitch_spread_cents(std::span<const double> contour) {
    double s = 0.0, ss = 0.0, n = 0.0;
    for (double p : contour) {
        if (p <= 0.0) continue;
        s += p, ss += p * p, n += 1.0;
    }
    if (n < 2.0) return 0.0;
    const double mean = s / n;
    return 100.0 * std::sqrt(std::max(ss / n - mean * mean, 0.0));
}

// How often a contour's pitched frames swing through their mean (with 5 cents of hysteresis), per second, its
// frames `hop_s` seconds apart: a vibrato's rate.
inline double pitch_swing_rate_hz(std::span<const double> contour, double hop_s) {
    double s = 0.0, n = 0.0;
    for (double p : contour) {
        if (p > 0.0) s += p, n += 1.0;
    }
    if (n < 3.0) return 0.0;
    const double mean = s / n;
    int side = 0, crossings = 0;
    for (double p : contour) {
        if (p <= 0.0) continue;
        const double d = p - mean;
        const int now = d > 0.05 ? 1 : d < -0.05 ? -1 : 0;
        if (now != 0 && side != 0 && now != side) ++crossings;
        if (now != 0) side = now;
    }
    return double(crossings) / 2.0 / (double(contour.size()) * hop_s);
}

}  // namespace korvane_test::measure
