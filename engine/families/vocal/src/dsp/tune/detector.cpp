/*
 * Estimates the period of a voice from a stream of single samples. Each input sample passes the
 * low-pass and an averaging decimator, then the high-pass, and lands in a ring; when a hop is
 * complete the newest stretch of the ring is analysed. An analysis ends either in an accepted
 * candidate or in reject(), and the run counters the two share decide when the voiced state
 * changes. prepare() has to run before the first sample at a new rate, since it designs both
 * filters.
 */
#include "dsp/tune/detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace dsp::tune {
namespace {

// Eight lanes, loaded without alignment; the sums below run in these so that they vectorise whatever the
// compiler's floating-point settings.
typedef float Lanes __attribute__((vector_size(32)));

// acc += a[0..7] x b[0..7]. Vectors go by reference, never by value or as a return: their passing would
// change with the target's instruction set.
inline void madd(Lanes& acc, const float* a, const float* b) noexcept {
    Lanes va, vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    acc += va * vb;
}

inline float total(const Lanes& v) noexcept {
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Sum of a[k] * b[k] for k < n.
float dot(const float* a, const float* b, std::size_t n) noexcept {
    Lanes s0 = {}, s1 = {};
    std::size_t k = 0;
    // Two independent accumulators take sixteen products a round; one block of eight and then
    // single products finish the rest. For n = 27 that is 16, 8 and 3.
    for (; k + 16 <= n; k += 16) {
        madd(s0, a + k, b + k);
        madd(s1, a + k + 8, b + k + 8);
    }
    for (; k + 8 <= n; k += 8) madd(s0, a + k, b + k);
    const Lanes both = s0 + s1;
    float s = total(both);
    for (; k < n; ++k) s += a[k] * b[k];
    return s;
}

// The second-order low-pass or high-pass with Q 1/1.414, the cut-off clamped to 10 Hz .. 0.49 x rate.
void design(float* c, bool high, double fc, double rate) noexcept {
    fc = std::clamp(fc, 10.0, 0.49 * rate);
    const double w = 2.0 * std::numbers::pi * fc / rate;
    const double alpha = std::sin(w) / 1.414;
    const double a0 = 1.0 + alpha;
    const double cw = std::cos(w);
    const double b0 = high ? (1.0 + cw) * 0.5 / a0 : (1.0 - cw) * 0.5 / a0;
    c[0] = float(b0);
    c[1] = float(high ? -(1.0 + cw) / a0 : (1.0 - cw) / a0);
    c[2] = float(b0);
    c[3] = float(-2.0 * cw / a0);
    c[4] = float((1.0 - alpha) / a0);
}

}  // namespace

Detector::Detector() : ring_(kRing, 0.0f), work_(kWork, 0.0f), nsdf_(kNsdf, 0.0f) {}

void Detector::set_lags(std::uint64_t min_lag, std::uint64_t max_lag) noexcept {
    // Each bound is clamped on its own, so the minimum may end up above the maximum; analyze()
    // widens the range to cope with that.
    min_lag_ = std::clamp(min_lag, kMinLag, kMaxLag);
    max_lag_ = std::clamp(max_lag, kMinLag, kMaxLag);
}

void Detector::prepare(float sample_rate) noexcept {
    const double sr = sample_rate;
    // Rounded to a whole factor of at least 1: 48000 Hz gives 4 and 12000 Hz, while 44100 Hz gives
    // 3.675, rounded to 4, and 11025 Hz.
    const long long d = std::llround(sr / 12000.0);
    decim_ = d >= 1 ? std::uint64_t(d) : 1;
    rate_ = float(sr / double(decim_));
    float c[5];
    design(c, false, 2600.0, sr);
    low_pass_ = Section{c[0], c[1], c[2], c[3], c[4]};
    // Designed for the decimated rate because push() runs this filter after decimation, unlike the
    // low-pass.
    design(c, true, 45.0, double(rate_));
    high_pass_ = Section{c[0], c[1], c[2], c[3], c[4]};
    reset();
}

void Detector::reset() noexcept {
    low_pass_.z1 = low_pass_.z2 = 0.0f;
    high_pass_.z1 = high_pass_.z2 = 0.0f;
    acc_ = 0.0f;
    decim_count_ = 0;
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    period_ = 0.0f;
    clarity_ = 0.0f;
    write_count_ = 0;
    hop_count_ = 0;
    energy_peak_ = 0.0f;
    previous_candidate_ = 0.0f;
    voiced_ = false;
    // jump_period_ needs no clearing, as it is read only while jump_run_ is not zero.
    voiced_run_ = unvoiced_run_ = jump_run_ = 0;
}

bool Detector::push(float x) noexcept {
    // The tiny offset keeps the filter state out of the slow denormal range during digital
    // silence; the alternating term below does the same for the high-pass.
    acc_ += low_pass_.run(x + 1e-15f);
    if (++decim_count_ < decim_) return false;
    const float v = acc_ / float(decim_) - denormal_;
    denormal_ = -denormal_;
    const float h = high_pass_.run(v);
    acc_ = 0.0f;
    decim_count_ = 0;
    ring_[write_count_ % kRing] = h;
    ++write_count_;
    ++hop_count_;
    // At 12000 Hz a hop is 24 samples while voiced and 48 otherwise; the floor of 1 covers very
    // low rates.
    const auto hop = std::max<std::uint64_t>(std::uint64_t(double(rate_) * (voiced_ ? 0.002 : 0.004)), 1);
    if (hop_count_ < hop) return false;
    hop_count_ = 0;
    analyze();
    return true;
}

void Detector::reject() noexcept {
    if (unvoiced_run_ < 255) ++unvoiced_run_;
    voiced_run_ = 0;
    previous_candidate_ = 0.0f;
    if (voiced_) {
        // One failed analysis leaves a tracked voice and its period standing; the second in a row
        // drops both.
        if (unvoiced_run_ >= 2) {
            voiced_ = false;
            period_ = 0.0f;
        }
    } else {
        period_ = 0.0f;
    }
}

void Detector::analyze() noexcept {
    const float p = period_;
    const bool tracking = p > 0.0f && voiced_;

    // Search range and window, in decimated samples.
    std::int64_t lo1, hi1, w;
    const auto max_lag = std::int64_t(max_lag_);
    if (tracking) {
        // While tracking, the search narrows to the surroundings of the known period: p = 80 with
        // bounds 10 and 200 gives lags 36 to 176 and a window of 100 samples.
        lo1 = std::max(std::int64_t(min_lag_), std::int64_t(0.45f * p));
        hi1 = std::min(max_lag, std::int64_t(std::ceil(2.2f * p)));
        w = std::min(std::max(std::int64_t(1.25f * p), std::int64_t(48)), std::max(max_lag, std::int64_t(48)));
    } else {
        lo1 = std::int64_t(min_lag_);
        hi1 = max_lag;
        w = std::max(max_lag, std::int64_t(48));
    }
    // One extra lag on either side lets the outermost wanted lags be compared with both
    // neighbours. The range holds at least four lags even when the bounds are crossed.
    const std::int64_t lo = std::max(lo1 > 0 ? lo1 - 1 : 0, std::int64_t(2));
    const std::int64_t hi = std::min(std::max(hi1 + 1, lo + 3), std::int64_t(260));

    // The newest W + hi samples in time order: the window is work[hi, hi + W), lagged by t it is
    // work[hi - t, hi - t + W).
    const std::int64_t n = w + hi;
    // The ring length is a power of two, so an unsigned wrap below zero still lands on the right
    // slots, which hold zeros after a reset.
    const std::uint64_t first = write_count_ - std::uint64_t(n);  // wraps like the ring index
    for (std::int64_t k = 0; k < n; ++k) work_[std::size_t(k)] = ring_[(first + std::uint64_t(k)) % kRing];
    const float* win = work_.data() + hi;

    const float ew = dot(win, win, std::size_t(w));
    const float e = ew / float(w);
    energy_peak_ = std::max(e, 0.98f * energy_peak_);
    // Rejects a mean square below 2.5e-7 (about -66 dB) or about 36 dB under the recent peak,
    // which decays by 2 % per analysis. The negated form also rejects an energy that is not a
    // number.
    if (!(e > 2.5e-7f && e > 2.5e-4f * energy_peak_) || hi - lo < 2) {
        clarity_ = 0.0f;
        reject();
        return;
    }

    // Normalised square difference, with the lagged window's energy slid along.
    const float* lagged = work_.data() + (hi - lo);
    float et = dot(lagged, lagged, std::size_t(w));
    for (std::int64_t t = lo; t <= hi; ++t) {
        const float* x = work_.data() + (hi - t);
        const float r = dot(win, x, std::size_t(w));
        nsdf_[std::size_t(t - lo)] = 2.0f * r / (ew + et + 1e-12f);
        // Going to lag t + 1 moves the lagged window one sample back: one older sample enters and
        // the newest leaves. The floor at zero stops rounding errors from making the energy
        // negative.
        if (t < hi) {
            const float in = work_[std::size_t(hi - t - 1)];
            const float out = work_[std::size_t(hi + w - t - 1)];
            et = std::max(et + in * in - out * out, 0.0f);
        }
    }
    auto at = [&](std::int64_t t) { return nsdf_[std::size_t(t - lo)]; };
    auto is_peak = [&](std::int64_t t) { return at(t - 1) < at(t) && at(t) >= at(t + 1); };

    float h = 0.0f;
    for (std::int64_t t = lo + 1; t <= hi - 1; ++t) {
        if (is_peak(t)) h = std::max(h, at(t));
    }
    if (h <= 0.2f) {
        clarity_ = 0.0f;
        reject();
        return;
    }

    bool have_first = false, have_tracked = false;
    float first_lag = 0.0f, first_height = 0.0f, tracked_lag = 0.0f, tracked_height = 0.0f, tracked_err = 0.0f;
    for (std::int64_t t = lo + 1; t <= hi - 1; ++t) {
        if (!is_peak(t)) continue;
        const float a = at(t - 1), b = at(t), c = at(t + 1);
        const float q = a - 2.0f * b + c;
        // A parabola through the three values refines the peak: 0.80, 0.90, 0.84 give q = -0.16
        // and d = 0.125, so the lag is t + 0.125 and the height 0.90125. A nearly flat top keeps
        // the whole lag.
        const float d = std::abs(q) <= 1e-9f ? 0.0f : std::clamp((a - c) * 0.5f / q, -0.5f, 0.5f);
        const float lag = float(t) + d;
        const float height = b - 0.25f * (a - c) * d;
        // Multiples of the period peak about as high as the period itself, so the shortest lag
        // within 90 % of the best wins: with 0.93 at lag 100 and 0.95 at lag 200, lag 100 is
        // taken.
        if (!have_first && b >= 0.9f * h) {
            have_first = true;
            first_lag = lag;
            first_height = height;
        }
        // A known period is held at a lower bar: among peaks within 20 % of p, the closest one
        // wins, even if it is not the highest.
        if (tracking && b >= 0.85f * h) {
            const float err = std::abs(lag / p - 1.0f);
            if (err < 0.2f && (!have_tracked || err < tracked_err)) {
                have_tracked = true;
                tracked_lag = lag;
                tracked_height = height;
                tracked_err = err;
            }
        }
    }

    float cand;
    if (have_tracked) {
        cand = tracked_lag;
        clarity_ = tracked_height;
        jump_run_ = 0;
    } else if (!have_first) {
        clarity_ = 0.0f;
        reject();
        return;
    } else if (tracking) {
        // The voice seems to have jumped: taken on the third analysis in a row whose first peak lies within 8 %
        // of the first such peak.
        if (jump_run_ != 0 && std::abs(first_lag / jump_period_ - 1.0f) < 0.08f) {
            ++jump_run_;
            cand = jump_run_ > 2 ? first_lag : p;
        } else {
            jump_period_ = first_lag;
            jump_run_ = 1;
            cand = p;
        }
        clarity_ = first_height;
    } else {
        cand = first_lag;
        clarity_ = first_height;
    }

    // Starting needs a clarity of 0.8 but holding only 0.55, so a voice near the limit does not
    // flicker on and off.
    if (!(cand > 0.0f) || clarity_ < (voiced_ ? 0.55f : 0.8f)) {
        reject();
        return;
    }
    bool count_on = true;
    if (!voiced_) {
        // Before a voice is declared, each candidate must lie within 10 % of the one before it.
        // Otherwise the count restarts at 1 with this candidate, so three agreeing analyses are
        // needed.
        count_on = previous_candidate_ > 0.0f && std::abs(cand / previous_candidate_ - 1.0f) < 0.1f;
        if (!count_on) {
            voiced_run_ = 1;
            unvoiced_run_ = 0;
        }
    }
    previous_candidate_ = cand;
    if (count_on) {
        if (voiced_run_ < 255) ++voiced_run_;
        unvoiced_run_ = 0;
        if (voiced_run_ >= 3 && !voiced_) {
            voiced_ = true;
            jump_run_ = 0;
        }
    }
    period_ = cand;
}

}  // namespace dsp::tune
