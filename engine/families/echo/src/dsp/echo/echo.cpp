#include "dsp/echo/echo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/delay_read.h"
#include "dsp/flush.h"
#include "dsp/records.h"

namespace dsp::echo {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Multiples of the delay time played by each `heads` setting.
struct Heads {
    unsigned count;
    float multiple[3];
};
constexpr Heads kHeadSets[7] = {
    {1, {1, 0, 0}}, {1, {2, 0, 0}}, {1, {3, 0, 0}}, {2, {1, 2, 0}}, {2, {2, 3, 0}}, {2, {1, 3, 0}}, {3, {1, 2, 3}},
};

unsigned rounded_index(double v, unsigned top) {
    const double r = std::round(v);  // halves away from zero
    return r > 0.0 ? unsigned(std::min(r, double(top))) : 0u;  // NaN gives 0
}

}  // namespace

Echo::Echo() : TracedProcessor(tap::Traces(2, 0)) {}

void Echo::prepare(std::size_t, float sample_rate) {
    const float r = sample_rate;
    sample_rate_ = r;
    const auto n = std::size_t(std::max(r * 4.5f, 4.0f));
    for (auto& line : lines_) std::vector<float>(n, 0.0f).swap(line);
    write_ = 0;
    glide_ = 1.0f - std::exp(-24.0f / r);
    t_step_ = 1.0f / (0.05f * r);
    t_ = 1.0f;
    const float c = 1.0f - std::exp(-1.0f / (0.03f * r));
    for (Smoother* s : {&feedback_, &mix_, &feel_, &saturation_, &wobble_, &duck_, &width_}) s->coefficient = c;
    ducker_.prepare(r);
    corner_ = 0.0f;
    traces_.prepare(r);
}

void Echo::set_params(const ParamMap& params) {
    const auto rows = records::delay().params;
    time_ms_ = float(row_value(params, rows, "time_ms"));
    sync_ = float(row_value(params, rows, "sync"));
    ping_pong_ = row_value(params, rows, "ping_pong") > 0.5;
    style_ = rounded_index(row_value(params, rows, "style"), 4);
    heads_ = rounded_index(row_value(params, rows, "heads"), 6);
    feedback_.set_target(float(row_value(params, rows, "feedback")));
    mix_.set_target(float(row_value(params, rows, "mix")));
    feel_.set_target(float(row_value(params, rows, "feel")) / 100.0f);
    saturation_.set_target(float(row_value(params, rows, "saturation")));
    wobble_.set_target(float(row_value(params, rows, "wobble")));
    duck_.set_target(float(row_value(params, rows, "duck")));
    width_.set_target(float(row_value(params, rows, "width")));
    const float low_cut = float(row_value(params, rows, "low_cut"));
    const float high_cut = float(row_value(params, rows, "high_cut"));
    for (Biquad& b : high_pass_) b.set(FilterKind::high_pass, sample_rate_, low_cut, 0.707f, 0.0f);
    for (Biquad& b : low_pass_) b.set(FilterKind::low_pass, sample_rate_, high_cut, 0.707f, 0.0f);
}

void Echo::set_colours(float corner, float q) noexcept {
    for (Biquad& b : colour_) b.set(FilterKind::low_pass, sample_rate_, corner, q, 0.0f);
}

void Echo::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t len = lines_[0].size();
    if (len == 0) return;
    const std::size_t n = std::min(left.size(), right.size());
    const float r = sample_rate_;
    const float top = float(len) - 2.0f;

    // Block set-up.
    const double seconds = sync_ > 0.0f ? double(sync_) * 60.0 / ctx.tempo : double(time_ms_) / 1000.0;
    const Heads& set = kHeadSets[heads_];
    const float longest = style_ == space_echo ? set.multiple[set.count - 1] : 1.5f;
    const float wanted = float(seconds * r);
    const float target = std::min(std::isnan(wanted) ? 1.0f : std::max(wanted, 1.0f), top / longest);
    if (d_ == 0.0f) d_ = target;
    if ((style_ == digital || style_ == ping_pong) && t_ >= 1.0f &&
        std::abs(target - d_) > std::max(0.04f * d_, 0.002f * r)) {
        old_ = d_;
        d_ = target;
        t_ = 0.0f;
    }
    float corner = 0.0f, q = 0.5f;
    switch (style_) {
        case tape: corner = 5200.0f; break;
        case analog:
            corner = std::clamp(2800.0f * std::sqrt(0.25f / std::max(target / r, 0.02f)), 1500.0f, 6500.0f);
            q = 0.62f;
            break;
        case space_echo: corner = 4200.0f; break;
        default: break;
    }
    if (std::abs(corner - corner_) > 1.0f) {
        if (corner_ == 0.0f) {
            for (Biquad& b : colour_) b.clear();
        }
        corner_ = corner;
        if (corner > 0.0f) set_colours(corner, q);
    }
    const bool pong = style_ != space_echo && (ping_pong_ || style_ == ping_pong);
    const float head_norm = 1.0f / std::sqrt(float(set.count));

    // The loop filters and the write index live in locals for the block, so their recursions stay in registers
    // instead of going through memory every sample; reads are linear between samples, and each chain's feedback runs high-pass,
    // low-pass, the style's colour and then the saturation.
    std::array<Biquad, 4> high_pass = high_pass_, low_pass = low_pass_, colour = colour_;
    std::size_t write = write_;
    const auto read = [&](std::size_t chain, float q) noexcept {
        return read_behind(std::span<const float>(lines_[chain]), write, std::clamp(q, 1.0f, top));
    };
    const auto loop = [&](std::size_t chain, float v, float g, float sat) noexcept {
        v = low_pass[chain].process(high_pass[chain].process(v));
        if (corner_ > 0.0f) v = colour[chain].process(v);
        if (sat > 1e-4f) {
            const float k = 1.0f + 5.0f * sat;
            v = style_ == analog ? (std::tanh(k * v + 0.15f) - 0.14888504f) / k : std::tanh(k * v) / k;
        }
        return flushed(g * v);
    };

    float d = d_;  // the running delay, in a register for the block
    for (std::size_t i = 0; i < n; ++i) {
        const float xl = left[i];
        const float xr = right[i];
        d += (target - d) * glide_;
        float k = 1.0f;
        if (t_ < 1.0f) {
            t_ = std::min(t_ + t_step_, 1.0f);
            k = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t_);
        }
        const float g = feedback_.step();
        const float mix = mix_.step();
        const float feel = feel_.step();
        const float sat = saturation_.step();
        const float wobble = wobble_.step();
        const float duck = duck_.step();
        const float width = width_.step();

        float m = 0.0f;
        if (wobble > 1e-4f) {
            wow_ += 0.55f / r;
            wow_ -= std::floor(wow_);
            flutter_ += 6.3f / r;
            flutter_ -= std::floor(flutter_);
            m = wobble * r / 1000.0f *
                (2.0f * std::sin(kTwoPi * wow_) + 0.12f * std::sin(kTwoPi * flutter_) +
                 0.05f * std::sin(kTwoPi * 2.71f * flutter_));
        }
        const float tap_a = d * (1.0f + feel) + m;
        const float tap_b = d * (1.0f - feel) + 0.8f * m;
        const bool fading = t_ < 1.0f || k < 1.0f;
        const float old_a = old_ * (1.0f + feel);
        const float old_b = old_ * (1.0f - feel);
        auto faded = [&](std::size_t chain, float now, float before) {
            const float v = read(chain, now);
            return fading ? (1.0f - k) * read(chain, before) + k * v : v;
        };

        float wet_l, wet_r;
        if (style_ == space_echo) {
            float sums[2] = {0.0f, 0.0f};
            for (std::size_t c = 0; c < 2; ++c) {
                const std::size_t chain = c == 0 ? left_a : right_a;
                for (unsigned h = 0; h < set.count; ++h) sums[c] += read(chain, set.multiple[h] * d + m);
                const float e = read(chain, longest * d + m);
                lines_[chain][write] = flushed((c == 0 ? xl : xr) + loop(chain, e, g, sat));
            }
            wet_l = head_norm * sums[0];
            wet_r = head_norm * sums[1];
        } else if (pong) {
            const float a = faded(left_a, tap_a, old_a);
            const float b = faded(right_a, tap_b, old_b);
            lines_[left_a][write] = flushed((xl + xr) / 2.0f + loop(right_a, b, g, sat));
            lines_[right_a][write] = loop(left_a, a, g, sat);
            wet_l = a;
            wet_r = b;
        } else {
            float wet[2];
            for (std::size_t c = 0; c < 2; ++c) {
                const std::size_t ca = c == 0 ? left_a : right_a;
                const std::size_t cb = c == 0 ? left_b : right_b;
                const float a = faded(ca, tap_a, old_a);
                const float b = faded(cb, tap_b, old_b);
                lines_[ca][write] = flushed((c == 0 ? xl : xr) + loop(cb, b, g, sat));
                lines_[cb][write] = loop(ca, a, g, sat);
                wet[c] = a + b;
            }
            wet_l = wet[0];
            wet_r = wet[1];
        }
        if (++write == len) write = 0;

        const float level = std::max(std::abs(xl), std::abs(xr));
        if (const float db = ducker_.step(level, duck); db != 0.0f) {
            const float gain = std::pow(10.0f, -db / 20.0f);
            wet_l *= gain;
            wet_r *= gain;
        }
        if (std::abs(width - 1.0f) > 1e-5f) {
            const float mid = (wet_l + wet_r) / 2.0f;
            const float side = (wet_l - wet_r) / 2.0f * width;
            wet_l = mid + side;
            wet_r = mid - side;
        }
        traces_.feed(0, level);
        traces_.feed(1, std::max(std::abs(wet_l), std::abs(wet_r)));
        left[i] = (1.0f - mix) * xl + mix * wet_l;
        right[i] = (1.0f - mix) * xr + mix * wet_r;
    }

    d_ = d;
    write_ = write;
    high_pass_ = high_pass;
    low_pass_ = low_pass;
    colour_ = colour;
    for (auto* bank : {&high_pass_, &low_pass_, &colour_}) {
        for (Biquad& b : *bank) settle(b);
    }
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, d_ / r);
    hub.set_meter(1, ducker_.db());
    hub.set_meter(2, wow_);
    hub.set_meter(3, feel_.value);
}

void Echo::reset() noexcept {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    for (auto* bank : {&high_pass_, &low_pass_, &colour_}) {
        for (Biquad& b : *bank) b.clear();
    }
    ducker_.clear();
    d_ = 0.0f;
    write_ = 0;
    wow_ = 0.0f;
    flutter_ = 0.0f;
    t_ = 1.0f;
    for (Smoother* s : {&feedback_, &mix_, &feel_, &saturation_, &wobble_, &duck_, &width_}) s->settle();
}

}  // namespace dsp::echo
