#include "dsp/echo/echo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/loop_tail.h"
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

// Wow and flutter move the reads by up to wobble x these many milliseconds in all: the wow's sine and the two
// flutter sines.
constexpr float kWow = 2.0f, kFlutter = 0.12f, kFlutter2 = 0.05f;

// Samples per line at a rate.
std::size_t line_length(float r) { return std::size_t(std::max(r * 4.5f, 4.0f)); }

// The multiple of the delay time the loop feeds back from: the last head of the set in the space echo; in the
// other styles the feel's later tap reads up to 1.5 times the time.
float longest_multiple(unsigned style, unsigned heads) {
    const Heads& set = kHeadSets[heads];
    return style == Echo::space_echo ? set.multiple[set.count - 1] : 1.5f;
}

// The delay in samples the lines run towards: the time, at least a sample, and short enough that the longest
// read stays within the line.
float target_delay(double seconds, float r, std::size_t len, float longest) {
    const float top = float(len) - 2.0f;
    const float wanted = float(seconds * r);
    return std::min(std::isnan(wanted) ? 1.0f : std::max(wanted, 1.0f), top / longest);
}

// The low-pass that colours a style's loop (corner 0: none) at a delay of `target` samples.
struct Colour {
    float corner = 0.0f, q = 0.5f;
};
Colour colour_of(unsigned style, float target, float r) {
    switch (style) {
        case Echo::tape: return {5200.0f, 0.5f};
        case Echo::analog:
            return {std::clamp(2800.0f * std::sqrt(0.25f / std::max(target / r, 0.02f)), 1500.0f, 6500.0f), 0.62f};
        case Echo::space_echo: return {4200.0f, 0.5f};
        default: return {};
    }
}

}  // namespace

Echo::Echo() : TracedProcessor(tap::Traces(2, 0)) {}

void Echo::prepare(std::size_t, float sample_rate) {
    const float r = sample_rate;
    sample_rate_ = r;
    const std::size_t n = line_length(r);
    std::vector<float>(4 * n, 0.0f).swap(lines_);
    length_ = n;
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

Echo::Settings Echo::read(const ParamMap& params) noexcept {
    const auto rows = records::delay().params;
    return {
        .time_ms = float(row_value(params, rows, "time_ms")),
        .sync = float(row_value(params, rows, "sync")),
        .feedback = float(row_value(params, rows, "feedback")),
        .mix = float(row_value(params, rows, "mix")),
        .feel = float(row_value(params, rows, "feel")) / 100.0f,
        .saturation = float(row_value(params, rows, "saturation")),
        .wobble = float(row_value(params, rows, "wobble")),
        .duck = float(row_value(params, rows, "duck")),
        .width = float(row_value(params, rows, "width")),
        .low_cut = float(row_value(params, rows, "low_cut")),
        .high_cut = float(row_value(params, rows, "high_cut")),
        .style = rounded_index(row_value(params, rows, "style"), 4),
        .heads = rounded_index(row_value(params, rows, "heads"), 6),
        .ping_pong = row_value(params, rows, "ping_pong") > 0.5,
    };
}

void Echo::set_params(const ParamMap& params) {
    const Settings s = read(params);
    time_ms_ = s.time_ms;
    sync_ = s.sync;
    ping_pong_ = s.ping_pong;
    style_ = s.style;
    heads_ = s.heads;
    feedback_.set_target(s.feedback);
    mix_.set_target(s.mix);
    feel_.set_target(s.feel);
    saturation_.set_target(s.saturation);
    wobble_.set_target(s.wobble);
    duck_.set_target(s.duck);
    width_.set_target(s.width);
    for (PreciseBiquad& b : high_pass_) b.set(FilterKind::high_pass, sample_rate_, s.low_cut, 0.707f, 0.0f);
    for (Biquad& b : low_pass_) b.set(FilterKind::low_pass, sample_rate_, s.high_cut, 0.707f, 0.0f);
    // Nothing sounds that a jump could click: the new values hold from the next frame, as if set before.
    if (held_.now()) land();
}

void Echo::land() noexcept {
    d_ = 0.0f;
    t_ = 1.0f;
    for (Smoother* s : {&feedback_, &mix_, &feel_, &saturation_, &wobble_, &duck_, &width_}) s->settle();
}

void Echo::set_colours(float corner, float q) noexcept {
    for (Biquad& b : colour_) b.set(FilterKind::low_pass, sample_rate_, corner, q, 0.0f);
}

namespace {

// Four lanes, one per chain (left A, left B, right A, right B): 16 bytes, so they pass in registers with or
// without AVX.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes load_frame(const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Each lane v, or 0 where its magnitude is below 1e-20 (a NaN stays).
[[gnu::always_inline]] inline Lanes flushed_lanes(Lanes v) noexcept {
    const Lanes magnitude = Lanes(LaneMask(v) & 0x7fffffff);
    return magnitude < 1e-20f ? Lanes{} : v;
}

// One transposed direct form II section per lane: the four chains' sections of one kind side by side.
struct Sections {
    Lanes b0, b1, b2, a1, a2, s1, s2;

    explicit Sections(const std::array<Biquad, 4>& q) noexcept
        : b0{q[0].b0, q[1].b0, q[2].b0, q[3].b0},
          b1{q[0].b1, q[1].b1, q[2].b1, q[3].b1},
          b2{q[0].b2, q[1].b2, q[2].b2, q[3].b2},
          a1{q[0].a1, q[1].a1, q[2].a1, q[3].a1},
          a2{q[0].a2, q[1].a2, q[2].a2, q[3].a2},
          s1{q[0].s1, q[1].s1, q[2].s1, q[3].s1},
          s2{q[0].s2, q[1].s2, q[2].s2, q[3].s2} {}

    [[gnu::always_inline]] Lanes process(Lanes x) noexcept {
        const Lanes y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        // b2 x rounded on its own and a2 y fused into the subtraction, as the scalar section does (left to
        // itself, GCC fuses the other product in vector code).
        Lanes b2x = b2 * x;
        asm("" : "+x"(b2x));
        s2 = b2x - a2 * y;
        return y;
    }
    // Lanes not in use start from rest, so they carry only zeros.
    void rest(std::size_t lane) noexcept { s1[lane] = s2[lane] = 0.0f; }
    void store(std::array<Biquad, 4>& q, std::size_t lane) const noexcept {
        q[lane].s1 = s1[lane];
        q[lane].s2 = s2[lane];
    }
    void store(std::array<PreciseBiquad, 4>& q, std::size_t lane) const noexcept {
        q[lane].single.s1 = s1[lane];
        q[lane].single.s2 = s2[lane];
    }
};

// The high-pass lanes in 64 bits, for a low cut whose design does not fit 32 bits (PreciseBiquad runs it wide).
using Wides = double __attribute__((vector_size(32)));

struct WideSections {
    Wides b0, b1, b2, a1, a2, s1, s2;

    explicit WideSections(const std::array<PreciseBiquad, 4>& q) noexcept
        : b0{q[0].wide.b0, q[1].wide.b0, q[2].wide.b0, q[3].wide.b0},
          b1{q[0].wide.b1, q[1].wide.b1, q[2].wide.b1, q[3].wide.b1},
          b2{q[0].wide.b2, q[1].wide.b2, q[2].wide.b2, q[3].wide.b2},
          a1{q[0].wide.a1, q[1].wide.a1, q[2].wide.a1, q[3].wide.a1},
          a2{q[0].wide.a2, q[1].wide.a2, q[2].wide.a2, q[3].wide.a2},
          s1{q[0].s1, q[1].s1, q[2].s1, q[3].s1},
          s2{q[0].s2, q[1].s2, q[2].s2, q[3].s2} {}

    [[gnu::always_inline]] Lanes process(Lanes in) noexcept {
        const Wides x = __builtin_convertvector(in, Wides);
        const Wides y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        s2 = b2 * x - a2 * y;
        return __builtin_convertvector(y, Lanes);
    }
    void rest(std::size_t lane) noexcept { s1[lane] = s2[lane] = 0.0; }
    void store(std::array<PreciseBiquad, 4>& q, std::size_t lane) const noexcept {
        q[lane].s1 = s1[lane];
        q[lane].s2 = s2[lane];
    }
};

// The 32-bit sections of a bank of precise ones.
std::array<Biquad, 4> singles(const std::array<PreciseBiquad, 4>& q) noexcept {
    return {q[0].single, q[1].single, q[2].single, q[3].single};
}

// The two frames around the position q samples behind w, and the fraction between them: lane by lane,
// at + f (before - at) is each line's linear read.
struct Frames {
    Lanes at, before;
    float f;
};

[[gnu::always_inline]] inline Frames frames_behind(const float* lines, std::size_t n, std::size_t w,
                                                   float q) noexcept {
    const float whole = std::floor(q);
    // w + n - floor(q) lies in [w + 2, w + n - 1] for q in [1, n - 2]: one subtraction wraps it.
    std::size_t at = w + n - std::size_t(whole);
    at = at >= n ? at - n : at;
    const std::size_t before = at == 0 ? n - 1 : at - 1;
    return {load_frame(lines + 4 * at), load_frame(lines + 4 * before), q - whole};
}

[[gnu::always_inline]] inline Lanes blend(const Frames& x) noexcept { return x.at + x.f * (x.before - x.at); }

// Lanes 0 and 2 from x, 1 and 3 from y: the A chains read at one position, the B chains at another.
[[gnu::always_inline]] inline Lanes a_b(const Frames& x, const Frames& y) noexcept {
    const Lanes at = __builtin_shufflevector(x.at, y.at, 0, 5, 2, 7);
    const Lanes before = __builtin_shufflevector(x.before, y.before, 0, 5, 2, 7);
    const Lanes f = {x.f, y.f, x.f, y.f};
    return at + f * (before - at);
}

constexpr LaneMask kAChains = {-1, 0, -1, 0};  // left A and right A

// Lane 0 from x, lane 2 from y, lanes 1 and 3 zero: ping-pong's left A and right A reads.
[[gnu::always_inline]] inline Lanes left_right(const Frames& x, const Frames& y) noexcept {
    const Lanes at = __builtin_shufflevector(x.at, y.at, 0, 5, 6, 7);
    const Lanes before = __builtin_shufflevector(x.before, y.before, 0, 5, 6, 7);
    const Lanes f = {x.f, 0.0f, y.f, 0.0f};
    const Lanes v = at + f * (before - at);
    return Lanes(LaneMask(v) & kAChains);
}


// A smoother whose next step would not move its value holds it for good (until its target changes).
bool still(const Smoother& s) noexcept { return s.value + s.coefficient * (s.target - s.value) == s.value; }

}  // namespace

void Echo::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t len = length_;
    if (len == 0) return;
    const float r = sample_rate_;
    held_.take(left, right);

    // Block set-up.
    const double seconds = sync_ > 0.0f ? double(sync_) * 60.0 / ctx.tempo : double(time_ms_) / 1000.0;
    const float longest = longest_multiple(style_, heads_);
    const float target = target_delay(seconds, r, len, longest);
    if (d_ == 0.0f) d_ = target;
    if ((style_ == digital || style_ == ping_pong) && t_ >= 1.0f &&
        std::abs(target - d_) > std::max(0.04f * d_, 0.002f * r)) {
        old_ = d_;
        d_ = target;
        t_ = 0.0f;
    }
    const auto [corner, q] = colour_of(style_, target, r);
    if (std::abs(corner - corner_) > 1.0f) {
        if (corner_ == 0.0f) {
            for (Biquad& b : colour_) b.clear();
        }
        corner_ = corner;
        if (corner > 0.0f) set_colours(corner, q);
    }
    if (style_ == space_echo) {
        run<space_echo>(left, right, target, longest);
    } else if (ping_pong_ || style_ == ping_pong) {
        run<ping_pong>(left, right, target, longest);
    } else {
        run<digital>(left, right, target, longest);
    }

    for (PreciseBiquad& b : high_pass_) settle(b);
    for (auto* bank : {&low_pass_, &colour_}) {
        for (Biquad& b : *bank) settle(b);
    }
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, d_ / r);
    hub.set_meter(1, ducker_.db());
    hub.set_meter(2, wow_);
    hub.set_meter(3, feel_.value);
}

// The sample loop of one mode: digital stands for the two-line chains of digital, tape and analog, ping_pong
// for ping-pong in any style but space echo, space_echo for the heads. The four chains run side by side as
// lanes of one vector (the single-line modes use the A lanes, left and right); state lives in locals for the
// block so that the writes into the lines cannot make the compiler reload it every sample.
template <unsigned Mode>
void Echo::run(std::span<float> left, std::span<float> right, float target, float longest) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const std::size_t len = length_;
    float* const lines = lines_.data();
    const float r = sample_rate_;
    const float top = float(len) - 2.0f;
    const Heads& set = kHeadSets[heads_];
    const float head_norm = 1.0f / std::sqrt(float(set.count));
    const bool analog_curve = style_ == analog;
    const bool coloured = corner_ > 0.0f;
    const float glide = glide_, t_step = t_step_, old = old_;
    const auto clamped = [top](float q) noexcept { return std::clamp(q, 1.0f, top); };

    float d = d_, t = t_, wow = wow_, flutter = flutter_;
    std::size_t write = write_;
    Smoother feedback = feedback_, mix = mix_, feel = feel_, saturation = saturation_, wobble = wobble_,
             duck = duck_, width = width_;
    const bool moving = !(still(feedback) && still(mix) && still(feel) && still(saturation) && still(wobble) &&
                          still(duck) && still(width));
    Ducker ducker = ducker_;
    // Ducking off and its reduction gone: every step would clear the follower and give 0 dB.
    const bool duck_off = still(duck) && !(duck.value > 1e-4f) && !(ducker.db() >= 0.001f);
    if (duck_off) ducker.clear();
    const bool width_off = still(width) && !(std::abs(width.value - 1.0f) > 1e-5f);

    // The four high-passes share one design, so they run all in 32 bits or all in 64.
    const bool wide_cut = high_pass_[0].is_wide;
    Sections high_pass(singles(high_pass_)), low_pass(low_pass_), colour(colour_);
    WideSections wide_high_pass(high_pass_);
    if constexpr (Mode != digital) {
        for (std::size_t lane : {1, 3}) {
            high_pass.rest(lane);
            wide_high_pass.rest(lane);
            low_pass.rest(lane);
            colour.rest(lane);
        }
    }

    std::size_t i = 0;
    while (i < n) {
        // Runs that end where a trace point is due: the traces take each run's peaks at once.
        const std::size_t run_end = i + std::min<std::size_t>(n - i, std::min(traces_.room(0), traces_.room(1)));
        const auto count = std::uint32_t(run_end - i);
        float level_peak = 0.0f, wet_peak = 0.0f;
        for (; i < run_end; ++i) {
            const float xl = left[i];
            const float xr = right[i];
            d += (target - d) * glide;
            float k = 1.0f;
            if (t < 1.0f) {
                t = std::min(t + t_step, 1.0f);
                k = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
            }
            if (moving) {
                feedback.step();
                mix.step();
                feel.step();
                saturation.step();
                wobble.step();
                duck.step();
                width.step();
            }
            const float g = feedback.value, sat = saturation.value, wob = wobble.value;

            float m = 0.0f;
            if (wob > 1e-4f) {
                wow += 0.55f / r;
                wow -= std::floor(wow);
                flutter += 6.3f / r;
                flutter -= std::floor(flutter);
                m = wob * r / 1000.0f *
                    (kWow * std::sin(kTwoPi * wow) + kFlutter * std::sin(kTwoPi * flutter) +
                     kFlutter2 * std::sin(kTwoPi * 2.71f * flutter));
            }

            // The loop: each lane through its chain's high-pass, low-pass, colour and saturation.
            const auto loop = [&](Lanes v) noexcept {
                v = low_pass.process(wide_cut ? wide_high_pass.process(v) : high_pass.process(v));
                if (coloured) v = colour.process(v);
                if (sat > 1e-4f) {
                    const float ks = 1.0f + 5.0f * sat;
                    for (int lane = 0; lane < 4; ++lane) {
                        const float x = v[lane];
                        v[lane] = analog_curve ? (std::tanh(ks * x + 0.15f) - 0.14888504f) / ks
                                               : std::tanh(ks * x) / ks;
                    }
                }
                return flushed_lanes(g * v);
            };

            float wet_l, wet_r;
            float* const frame = lines + 4 * write;
            if constexpr (Mode == space_echo) {
                Lanes sums = {};
                for (unsigned h = 0; h < set.count; ++h) {
                    sums += blend(frames_behind(lines, len, write, clamped(set.multiple[h] * d + m)));
                }
                const Lanes e = blend(frames_behind(lines, len, write, clamped(longest * d + m)));
                const Lanes back = loop(Lanes(LaneMask(e) & kAChains));
                frame[0] = flushed(xl + back[0]);
                frame[2] = flushed(xr + back[2]);
                wet_l = head_norm * sums[0];
                wet_r = head_norm * sums[2];
            } else {
                const float fl = feel.value;
                const float tap_a = d * (1.0f + fl) + m;
                const float tap_b = d * (1.0f - fl) + 0.8f * m;
                const bool fading = t < 1.0f || k < 1.0f;
                const auto read = [&](float qa, float qb) noexcept {
                    const Frames x = frames_behind(lines, len, write, clamped(qa));
                    const Frames y = frames_behind(lines, len, write, clamped(qb));
                    if constexpr (Mode == ping_pong) {
                        return left_right(x, y);
                    } else {
                        return a_b(x, y);
                    }
                };
                Lanes v = read(tap_a, tap_b);
                if (fading) v = (1.0f - k) * read(old * (1.0f + fl), old * (1.0f - fl)) + k * v;
                const Lanes back = loop(v);
                if constexpr (Mode == ping_pong) {
                    // Left A takes the input and right A's echo; right A takes left A's echo.
                    frame[0] = flushed((xl + xr) / 2.0f + back[2]);
                    frame[2] = back[0];
                    wet_l = v[0];
                    wet_r = v[2];
                } else {
                    // Each A line takes its input and its B line's echo; each B line takes its A line's echo.
                    const Lanes crossed = __builtin_shufflevector(back, back, 1, 0, 3, 2);
                    const Lanes written = flushed_lanes(crossed + Lanes{xl, 0.0f, xr, 0.0f});
                    std::memcpy(frame, &written, sizeof written);
                    wet_l = v[0] + v[1];
                    wet_r = v[2] + v[3];
                }
            }
            if (++write == len) write = 0;

            const float level = std::max(std::abs(xl), std::abs(xr));
            if (!duck_off) {
                if (const float db = ducker.step(level, duck.value); db != 0.0f) {
                    const float gain = std::pow(10.0f, -db / 20.0f);
                    wet_l *= gain;
                    wet_r *= gain;
                }
            }
            if (!width_off && std::abs(width.value - 1.0f) > 1e-5f) {
                const float mid = (wet_l + wet_r) / 2.0f;
                const float side = (wet_l - wet_r) / 2.0f * width.value;
                wet_l = mid + side;
                wet_r = mid - side;
            }
            level_peak = std::max(level_peak, level);
            wet_peak = std::max(wet_peak, std::max(std::abs(wet_l), std::abs(wet_r)));
            const float mx = mix.value;
            left[i] = (1.0f - mx) * xl + mx * wet_l;
            right[i] = (1.0f - mx) * xr + mx * wet_r;
        }
        traces_.feed_run(0, level_peak, count);
        traces_.feed_run(1, wet_peak, count);
    }

    d_ = d;
    t_ = t;
    wow_ = wow;
    flutter_ = flutter;
    write_ = write;
    feedback_ = feedback;
    mix_ = mix;
    feel_ = feel;
    saturation_ = saturation;
    wobble_ = wobble;
    duck_ = duck;
    width_ = width;
    ducker_ = ducker;
    for (std::size_t lane = 0; lane < 4; ++lane) {
        if (Mode != digital && (lane == 1 || lane == 3)) continue;  // those chains did not run
        if (wide_cut) {
            wide_high_pass.store(high_pass_, lane);
        } else {
            high_pass.store(high_pass_, lane);
        }
        low_pass.store(low_pass_, lane);
        colour.store(colour_, lane);
    }
}

double Echo::tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept {
    const Settings s = read(params);
    const float r = sample_rate;
    const std::size_t len = line_length(r);
    const float top = float(len) - 2.0f;
    const float longest = longest_multiple(s.style, s.heads);
    const double seconds = s.sync > 0.0f ? double(s.sync) * 60.0 / tempo : double(s.time_ms) / 1000.0;
    const double d = target_delay(seconds, r, len, longest);
    const double wobble = std::max(s.wobble, 0.0f) * r / 1000.0f * (kWow + kFlutter + kFlutter2);

    // Every pass goes through the loop's high-pass, low-pass and colour, whose group delay lengthens it; the
    // saturation curves never have a slope above 1, so they only ever lower a pass.
    PreciseBiquad high_pass;
    Biquad low_pass, colour;
    high_pass.set(FilterKind::high_pass, r, s.low_cut, 0.707f, 0.0f);
    low_pass.set(FilterKind::low_pass, r, s.high_cut, 0.707f, 0.0f);
    const Colour c = colour_of(s.style, float(d), r);
    if (c.corner > 0.0f) colour.set(FilterKind::low_pass, r, c.corner, c.q, 0.0f);
    const std::array<Coefficients, 3> filters{high_pass.coefficients(), low_pass.coefficients(),
                                              colour.coefficients()};
    const double rings = loop_tail::ring_seconds(high_pass, r) + loop_tail::ring_seconds(low_pass, r) +
                         loop_tail::ring_seconds(colour, r);
    // The wet's largest gain on the repeats: width spreads the sides up to its value.
    const double spread = std::max(1.0, double(s.width));

    if (s.style == space_echo) {
        // The heads read up to the last one, which feeds back: one pass is the longest head, moved by the
        // wobble; the wet is the heads' sum over the root of their count.
        const double loop = std::min(longest * d + wobble, double(top));
        const double heads = std::sqrt(double(kHeadSets[s.heads].count));
        return loop_tail::filtered_repeats(filters, 1, loop, s.feedback, r, heads * spread) + rings;
    }
    // Each line's echo feeds the other line (or the other side, in ping-pong): a round trip reads both taps,
    // d (1 + feel) and d (1 - feel), each moved by the wobble, and passes the loop twice. The wet adds the two.
    const double feel = s.feel;
    const double loop =
        std::min(d * (1.0 + feel) + wobble, double(top)) + std::min(d * (1.0 - feel) + 0.8 * wobble, double(top));
    return loop_tail::filtered_repeats(filters, 2, loop, s.feedback, r, 2.0 * spread) + rings;
}

void Echo::reset() noexcept {
    std::fill(lines_.begin(), lines_.end(), 0.0f);
    for (PreciseBiquad& b : high_pass_) b.clear();
    for (auto* bank : {&low_pass_, &colour_}) {
        for (Biquad& b : *bank) b.clear();
    }
    ducker_.clear();
    d_ = 0.0f;
    write_ = 0;
    wow_ = 0.0f;
    flutter_ = 0.0f;
    land();
    held_.cleared();
}

}  // namespace dsp::echo
