#include "dsp/nimb/fx/rack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dsp::nimb::fx {
namespace {

// A ramp position moved by a step and kept in 0..1. Steps like 16 / 384 do not add up to exactly 1 in
// 32-bit floats, so a value within rounding of either end is taken as that end: otherwise a ramp meant to
// last 24 blocks would take a 25th block for its last few ulps.
float ramp(float from, float by) noexcept {
    const float v = std::clamp(from + by, 0.0f, 1.0f);
    if (v > 1.0f - 1e-5f) return 1.0f;
    if (v < 1e-5f) return 0.0f;
    return v;
}

}  // namespace

Order chain_order(std::span<const float, kRackValues> fx) noexcept {
    // A NaN compares false both ways, which makes it "equal" to numbers that differ from each other and
    // breaks the ordering the sort relies on. Reading it as the slot's default position (slot + 1) keeps
    // the comparator a strict weak order while leaving it among its neighbours in slot order.
    std::array<float, kNumSlots> pos{};
    for (std::size_t s = 0; s < kNumSlots; ++s) {
        const float p = fx[kSlotStart[s] + 1];
        pos[s] = std::isnan(p) ? float(s + 1) : p;
    }
    Order order{};
    std::iota(order.begin(), order.end(), std::uint8_t(0));
    // Insertion sort: stable like std::stable_sort, but without its temporary buffer, since the synthesizer
    // orders its rack on the audio thread.
    for (std::size_t i = 1; i < kNumSlots; ++i) {
        const std::uint8_t s = order[i];
        std::size_t j = i;
        for (; j > 0 && pos[s] < pos[order[j - 1]]; --j) order[j] = order[j - 1];
        order[j] = s;
    }
    return order;
}

Rack::Rack(Units units) : units_(std::move(units)) {
    std::iota(order_.begin(), order_.end(), std::uint8_t(0));
    next_order_ = order_;
}

void Rack::settle() noexcept {
    fade_.fill(0.0f);
    gain_ = 1.0f;
    if (pending_) {
        order_ = next_order_;
        pending_ = false;
    }
}

void Rack::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    for (auto& u : units_) u->prepare(sample_rate);
    for (auto& u : units_) u->reset();
    settle();
}

void Rack::reset() noexcept {
    for (auto& u : units_) u->reset();
    settle();
}

void Rack::set_order(const Order& order, bool fade) noexcept {
    // Compared with the order in force, not a waiting one: going back to the running order still lets a
    // waiting order swap in.
    if (order == order_) return;
    if (fade) {
        next_order_ = order;
        pending_ = true;
    } else {
        order_ = order;
        pending_ = false;
    }
}

void Rack::configure(std::span<const float, kRackValues> fx, const Order& order, bool fade) {
    set_order(order, fade);
    for (std::size_t s = 0; s < kNumSlots; ++s) {
        units_[s]->configure(fx.subspan(kSlotStart[s] + 2, kSlotStart[s + 1] - kSlotStart[s] - 2));
    }
}

std::size_t Rack::latency(std::span<const float, kRackValues> fx) const noexcept {
    std::size_t frames = 0;
    for (std::size_t s = 0; s < kNumSlots; ++s) {
        if (fx[kSlotStart[s]] > 0.5f) frames += units_[s]->latency();
    }
    return frames;
}

void Rack::process(std::span<const float, kRackValues> fx, std::span<float> left, std::span<float> right,
                   const ProcessCtx& ctx, float note_hz) noexcept {
    const std::size_t n = std::min(left.size(), kMaxRun);
    if (n == 0) return;
    left = left.first(n);
    right = right.first(n);
    const UnitCtx uc{ctx, sample_rate_, note_hz};
    const float step = float(n) / (0.008f * sample_rate_);
    const float inv_n = 1.0f / float(n);

    const Order order = order_;
    for (const std::uint8_t s : order) {
        const bool on = fx[kSlotStart[s]] > 0.5f;
        const float f = fade_[s];
        if (!on && f <= 0.0f) continue;
        if (on && f <= 0.0f) units_[s]->reset();
        const float f2 = ramp(f, on ? step : -step);
        fade_[s] = f2;
        const auto slice = fx.subspan(kSlotStart[s] + 2, kSlotStart[s + 1] - kSlotStart[s] - 2);
        if (f >= 1.0f && f2 >= 1.0f) {
            units_[s]->run(slice, left, right, uc);
            continue;
        }
        std::copy(left.begin(), left.end(), dry_left_.begin());
        std::copy(right.begin(), right.end(), dry_right_.begin());
        units_[s]->run(slice, left, right, uc);
        for (std::size_t k = 0; k < n; ++k) {
            const float g = f + (f2 - f) * float(k + 1) * inv_n;
            left[k] = dry_left_[k] + (left[k] - dry_left_[k]) * g;
            right[k] = dry_right_[k] + (right[k] - dry_right_[k]) * g;
        }
    }

    if (pending_ || gain_ < 1.0f) {
        const float d = pending_ ? -float(n) : float(n);
        const float a = ramp(gain_, d / (0.004f * sample_rate_));
        for (std::size_t k = 0; k < n; ++k) {
            const float g = gain_ + (a - gain_) * float(k + 1) * inv_n;
            left[k] *= g;
            right[k] *= g;
        }
        gain_ = a;
        if (a <= 0.0f) {
            if (pending_) order_ = next_order_;
            pending_ = false;
        }
    }
}

}  // namespace dsp::nimb::fx
