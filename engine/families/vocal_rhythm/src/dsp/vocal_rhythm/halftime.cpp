#include "dsp/vocal_rhythm/halftime.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/records.h"
#include "dsp/tap/traces.h"
#include "tempo/tempo_map.h"

namespace dsp::vocal_rhythm::halftime {
namespace {

// A stepped value: rounded half away from zero into lo..hi; a value that is not a number reads as lo.
double stepped(double v, double lo, double hi) noexcept {
    return std::isnan(v) ? lo : std::clamp(std::round(v), lo, hi);
}

double clamped(double v, double lo, double hi) noexcept { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// k mod 8 for any window index, negative ones included.
unsigned mod8(std::int64_t k) noexcept { return unsigned(k & 7); }

// Samples in each replay ring: the smallest power of two at or above six seconds.
std::uint64_t ring_size(float sample_rate) noexcept {
    const auto six_seconds = std::uint64_t(6.0 * double(sample_rate));
    return std::bit_ceil(std::max<std::uint64_t>(six_seconds, 16));
}

// The longest window, as a share of the ring.
constexpr double kLongestWindow = 0.45;

}  // namespace

Halftime::Halftime() : TracedProcessor(tap::Traces(2, 0)) {
    prepare(1024, 48000.0f);
    set_params(default_params(records::halftime()));
}

void Halftime::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const std::uint64_t r = ring_size(sample_rate);
    ring_l_.assign(r, 0.0f);
    ring_r_.assign(r, 0.0f);
    mask_ = r - 1;
    traces_.prepare(sample_rate);
    wet_c_ = 1.0f - std::exp(-1.0f / std::max(0.005f * sample_rate, 1.0f));
    reset();
}

void Halftime::set_params(const ParamMap& params) {
    const auto rows = records::halftime().params;
    mode_ = std::uint8_t(stepped(row_value(params, rows, "mode"), 0.0, 3.0));
    length_ = clamped(row_value(params, rows, "length_beats"), 0.25, 8.0);
    slice_ = clamped(row_value(params, rows, "slice_beats"), 0.0625, 2.0);
    active_ = row_value(params, rows, "active") > 0.5;
    pattern_ = std::uint32_t(stepped(row_value(params, rows, "pattern"), 0.0, 255.0));
    mix_ = float(clamped(row_value(params, rows, "mix"), 0.0, 1.0));
    smooth_ms_ = float(clamped(row_value(params, rows, "smooth_ms"), 1.0, 20.0));
}

double Halftime::tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept {
    const auto rows = records::halftime().params;
    const bool active = row_value(params, rows, "active") > 0.5;
    if (!active || stepped(row_value(params, rows, "pattern"), 0.0, 255.0) < 1.0) return 0.0;
    const double beat = 60.0 / std::max(tempo, 1.0);  // as process counts it
    // A window's replay goes on until the beat grid's window ends, however much of the ring it reads: a window
    // longer than the ring holds replays its capped length's slices for the whole grid window.
    const double window = clamped(row_value(params, rows, "length_beats"), 0.25, 8.0) * beat;
    const double slice = std::min(clamped(row_value(params, rows, "slice_beats"), 0.0625, 2.0) * beat, window);
    const double smooth_ms = clamped(row_value(params, rows, "smooth_ms"), 1.0, 20.0);
    // The crossfade lasts at least 8 samples.
    return window + slice + std::max(smooth_ms * 0.001, 8.0 / double(sample_rate)) + 0.01;
}

void Halftime::reset() noexcept {
    std::fill(ring_l_.begin(), ring_l_.end(), 0.0f);
    std::fill(ring_r_.begin(), ring_r_.end(), 0.0f);
    write_ = valid_start_ = 2 * (mask_ + 1);
    window_ = kNone;
    started_ = false;
    fade_remaining_ = 0;
    slice_index_ = 0;
    expected_position_ = -1;
}

bool Halftime::pattern_hit(std::int64_t window) const noexcept {
    return active_ && ((pattern_ >> mod8(window)) & 1u) != 0;
}

Halftime::Reader Halftime::reader(double e) const noexcept {
    const double start = window_start_;
    const double wl = window_length_;
    const double s = std::max(std::min(std::max(wl * slice_ / length_, 16.0), wl), 1.0);
    Reader r;
    switch (mode_) {
        case 0:
            r = {start + 0.5 * e, 0.5, 1.0f, 0};
            break;
        case 1: {
            const double n = std::floor(e / s);
            r = {start + e - n * s, 1.0, 1.0f, std::int64_t(n)};
            break;
        }
        case 2: {
            // During slice n the slice before it plays backwards (for n = 0, the audio just before the window).
            const double n = std::floor(e / s);
            r = {start + n * s - 1.0 - (e - n * s), -1.0, 1.0f, std::int64_t(n)};
            break;
        }
        default: {
            // Tape stop: the speed falls as u^1.5; the position is its integral.
            const double u = 1.0 - std::clamp(e / std::max(wl, 1.0), 0.0, 1.0);
            const double u15 = u * std::sqrt(u);
            r = {start + wl * (1.0 - u15 * u) / 2.5, u15, float(std::min(std::sqrt(u15), 1.0)), 0};
            break;
        }
    }
    return r;
}

void Halftime::start_fade(const Reader& from) noexcept {
    fade_position_ = from.position + from.step;
    fade_step_ = from.step;
    fade_gain_ = from.gain;
    fade_length_ = fade_remaining_ = std::max(std::uint32_t(smooth_ms_ * 0.001f * sample_rate_), 8u);
}

std::pair<float, float> Halftime::read(double p) const noexcept {
    const double lo = std::max(double(valid_start_), double(write_) - double(mask_) + 4.0);
    const double hi = double(write_);
    if (!(p >= lo)) p = lo;  // also a position that is not a number
    if (p > hi) p = hi;
    const double i = std::floor(p);
    const double fr = p - i;
    const double first = std::floor(lo);
    auto at = [&](double j) { return std::uint64_t(std::clamp(j, first, hi)) & mask_; };
    if (fr < 1e-6) {
        const std::uint64_t k = at(i);
        return {ring_l_[k], ring_r_[k]};
    }
    const std::uint64_t k0 = at(i - 1.0), k1 = at(i), k2 = at(i + 1.0), k3 = at(i + 2.0);
    const auto f = float(fr);
    auto cubic = [f](float x0, float x1, float x2, float x3) {
        return x1 + f * (0.5f * (x2 - x0) + f * ((x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) +
                                                 f * (0.5f * (x3 - x0) + 1.5f * (x1 - x2))));
    };
    return {cubic(ring_l_[k0], ring_l_[k1], ring_l_[k2], ring_l_[k3]),
            cubic(ring_r_[k0], ring_r_[k1], ring_r_[k2], ring_r_[k3])};
}

void Halftime::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const double rate = double(sample_rate_);
    const double bpm = ctx.tempo;

    // The beat at the block's first sample: from the transport while it plays (a host jump starts a new window),
    // else the free-running beat.
    double beat;
    if (ctx.playing) {
        const double t = double(ctx.position) / rate;
        beat = ctx.tempo_map ? ctx.tempo_map->sec_to_beat(t) : t * bpm / 60.0;
        if (expected_position_ >= 0) {
            if (std::int64_t(ctx.position) == expected_position_) {
                if (std::abs(beat - expected_beat_) < 0.001) beat = expected_beat_;
            } else {
                window_ = kNone;
            }
        }
    } else {
        beat = free_beat_;
    }
    expected_position_ = std::int64_t(ctx.position + n);
    const double w = length_ * 60.0 / std::max(bpm, 1.0) * rate;
    const double cap = kLongestWindow * double(mask_);
    too_long_ = w > cap;
    const double wc = std::min(w, cap);
    const double beat_step = bpm / 60.0 / rate;

    float f = 0.0f;
    Reader now;
    for (std::size_t i = 0; i < n; ++i) {
        const float l = left[i], r = right[i];
        ring_l_[write_ & mask_] = l;
        ring_r_[write_ & mask_] = r;

        const double q = beat / length_;
        const double kd = std::floor(q + 1e-9);
        const auto k = std::int64_t(kd);
        f = float(std::clamp(q - kd, 0.0, 1.0));
        if (k == window_) {
            hit_ = pattern_hit(k);
        } else {
            const bool joined = started_;
            // The old window's replay fades out from where it would read now.
            if (joined) start_fade(reader(double(write_) - window_start_ - 1.0));
            window_ = k;
            window_start_ = std::max(double(write_) - wc * double(f), double(valid_start_));
            window_length_ = wc;
            slice_index_ = 0;
            started_ = true;
            hit_ = pattern_hit(k);
            // With nothing to fade from, the wet amount starts where it is going too: a fresh start plays either
            // the input or the replay, never a glide from a replay that has not begun.
            if (!joined) wet_ = hit_ ? mix_ : 0.0f;
        }

        const double e = double(write_) - window_start_;
        now = reader(e);
        if (now.slice != slice_index_) {
            start_fade(reader(e - 1.0));
            slice_index_ = now.slice;
        }
        auto [pl, pr] = read(now.position);
        pl *= now.gain;
        pr *= now.gain;
        if (fade_remaining_ > 0) {
            const float a = float(fade_remaining_) / float(fade_length_) * (std::numbers::pi_v<float> / 2.0f);
            const float c = std::cos(a), s = std::sin(a);
            const auto [ol, orr] = read(fade_position_);
            pl = pl * c + ol * fade_gain_ * s;
            pr = pr * c + orr * fade_gain_ * s;
            fade_position_ += fade_step_;
            --fade_remaining_;
        }

        const float target = hit_ ? mix_ : 0.0f;
        wet_ = std::abs(target - wet_) < 1e-7f ? target : wet_ + (target - wet_) * wet_c_;
        const float lo = l + (pl - l) * wet_;
        const float ro = r + (pr - r) * wet_;
        left[i] = lo;
        right[i] = ro;
        traces_.feed(0, std::max(std::abs(l), std::abs(r)));
        traces_.feed(1, std::max(std::abs(lo), std::abs(ro)));
        ++write_;
        beat += beat_step;
    }
    if (n == 0) return;

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, f);
    hub.set_meter(1, float((now.position - window_start_) / std::max(window_length_, 1.0)));
    hub.set_meter(2, float(mod8(window_)));
    hub.set_meter(3, wet_);
    hub.set_meter(4, float(window_length_ / rate));
    hub.set_meter(5, too_long_ ? 1.0f : 0.0f);
    if (!ctx.playing) free_beat_ = beat;
    expected_beat_ = beat;
}

}  // namespace dsp::vocal_rhythm::halftime
