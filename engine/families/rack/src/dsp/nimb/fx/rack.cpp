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
    warming_.fill(false);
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
    pads_ = {};
    settle();
}

void Rack::snap(std::span<const float, kRackValues> fx) noexcept {
    for (std::size_t s = 0; s < kNumSlots; ++s) {
        const bool on = fx[kSlotStart[s]] > 0.5f;
        if (on && fade_[s] < 1.0f) units_[s]->reset();
        fade_[s] = on ? 1.0f : 0.0f;
        warming_[s] = false;
    }
    gain_ = 1.0f;
    if (pending_) {
        order_ = next_order_;
        pending_ = false;
    }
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

std::size_t Rack::latency() const noexcept {
    std::size_t frames = 0;
    for (const auto& u : units_) frames += std::min(u->latency(), kPadLength - 1);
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
        const std::size_t late = std::min(units_[s]->latency(), kPadLength - 1);
        // A unit that plays late: its input as late as it plays, always kept, is the dry it fades from and
        // what passes while it is off.
        const float* dry_l = dry_left_.data();
        const float* dry_r = dry_right_.data();
        if (late > 0) {
            Pad& pad = pads_[s];
            if (pad.kept > 0) {
                for (auto& line : pad.line) std::copy_n(line.begin() + std::ptrdiff_t(pad.kept), late, line.begin());
            }
            std::copy(left.begin(), left.end(), pad.line[0].begin() + std::ptrdiff_t(late));
            std::copy(right.begin(), right.end(), pad.line[1].begin() + std::ptrdiff_t(late));
            pad.kept = n;
            dry_l = pad.line[0].data();
            dry_r = pad.line[1].data();
            if (!on && f <= 0.0f) {
                warming_[s] = false;
                std::copy_n(dry_l, n, left.begin());
                std::copy_n(dry_r, n, right.begin());
                continue;
            }
        }
        if (!on && f <= 0.0f) continue;
        const auto slice = fx.subspan(kSlotStart[s] + 2, kSlotStart[s + 1] - kSlotStart[s] - 2);
        if (on && f <= 0.0f) {
            if (!warming_[s]) {
                units_[s]->reset();
                warming_[s] = true;
                warmed_[s] = 0;
            }
            // A unit that plays late starts from silence: it runs unheard until its own delay is full, so that
            // its fade in starts from the input as late as the pad plays it.
            if (warmed_[s] < late) {
                units_[s]->run(slice, left, right, uc);
                std::copy_n(dry_l, n, left.begin());
                std::copy_n(dry_r, n, right.begin());
                warmed_[s] += n;
                continue;
            }
            warming_[s] = false;
        }
        const float f2 = ramp(f, on ? step : -step);
        fade_[s] = f2;
        if (f >= 1.0f && f2 >= 1.0f) {
            units_[s]->run(slice, left, right, uc);
            continue;
        }
        if (late == 0) {
            std::copy(left.begin(), left.end(), dry_left_.begin());
            std::copy(right.begin(), right.end(), dry_right_.begin());
        }
        units_[s]->run(slice, left, right, uc);
        for (std::size_t k = 0; k < n; ++k) {
            const float g = f + (f2 - f) * float(k + 1) * inv_n;
            left[k] = dry_l[k] + (left[k] - dry_l[k]) * g;
            right[k] = dry_r[k] + (right[k] - dry_r[k]) * g;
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
