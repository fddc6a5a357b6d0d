// Compiled without fused multiply-adds: the designs and the per-sample mixing run exactly as written.
#include "dsp/color/saturator/saturator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/color/saturator_curves.h"
#include "dsp/cookbook.h"
#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::color::saturator {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// log2(19900): at or above it the high cut is left out.
constexpr float kToneOff = 14.28048f;
// +5 and -5 dB as the cookbook's A, and +1.5 dB for the tape head bump.
constexpr float kUp5 = 1.3335214f;
constexpr float kDown5 = 0.7498942f;
constexpr float kBump = 1.0901845f;

void identity(PreciseBiquad& s) noexcept { s.assign(Coefficients{}); }

// The settings as the parameters give them (the frequencies as log2 Hz).
struct Settings {
    std::uint8_t curve = 0;
    bool auto_gain = true;
    std::size_t factor = 2;
    float drive = 1.0f;
    float mix = 1.0f;
    float output = 1.0f;
    float tilt_db = 0.0f;
    float low_cut = 0.0f;
    float tone = 0.0f;
};

Settings read(const ParamMap& params) noexcept {
    const auto rows = records::saturator().params;
    Settings s;
    const double mode = row_value(params, rows, "mode");
    s.curve = std::isnan(mode) ? 0 : std::uint8_t(std::clamp(std::round(mode), 0.0, 8.0));
    s.auto_gain = row_value(params, rows, "auto_gain") > 0.5;
    const float punish_db = row_value(params, rows, "punish") > 0.5 ? 18.0f : 0.0f;
    s.factor = row_value(params, rows, "oversample") > 0.5 ? 4 : 2;
    s.drive = std::pow(10.0f, (float(row_value(params, rows, "drive_db")) + punish_db) / 20.0f);
    s.mix = std::clamp(float(row_value(params, rows, "mix")), 0.0f, 1.0f);
    s.output = std::pow(10.0f, float(row_value(params, rows, "output_db")) / 20.0f);
    s.tilt_db = float(row_value(params, rows, "tilt_db"));
    s.low_cut = std::log2(std::max(float(row_value(params, rows, "low_cut_hz")), 20.0f));
    s.tone = std::log2(std::clamp(float(row_value(params, rows, "tone_hz")), 100.0f, 22000.0f));
    return s;
}

// The curve's emphasis and head bump at the oversampled rate r, and its DC blocker at the base rate.
void design_character(PreciseBiquad& pre, PreciseBiquad& de, PreciseBiquad& bump, PreciseBiquad& dc,
                      std::uint8_t curve, float rate, float r) noexcept {
    identity(pre);
    identity(de);
    identity(bump);
    if (curve == console) {
        // The lows go into the curve 5 dB hotter and come back down after it: they saturate first.
        pre.assign(cookbook::exact(FilterKind::low_shelf, r, 120.0f, 1.2f, kUp5));
        de.assign(cookbook::exact(FilterKind::low_shelf, r, 120.0f, 1.2f, kDown5));
    } else if (curve == tape) {
        pre.assign(cookbook::exact(FilterKind::high_shelf, r, 4000.0f, 1.2f, kUp5));
        de.assign(cookbook::exact(FilterKind::high_shelf, r, 4000.0f, 1.2f, kDown5));
        bump.assign(cookbook::exact(FilterKind::peaking, r, 75.0f, 2.2f, kBump));
    }
    // The asymmetric curves leave DC behind.
    if (curve >= tube_preamp) {
        dc.assign(cookbook::exact(FilterKind::high_pass, rate, 10.0f, 1.414f));
    } else {
        identity(dc);
    }
}

// The tone high cut, the low cut and the tilt shelves at the oversampled rate r, from the tilt in dB and the
// two frequencies as log2 Hz.
void design_filters(PreciseBiquad& tone_cut, PreciseBiquad& low_cut, PreciseBiquad& tilt_low,
                    PreciseBiquad& tilt_high, float tilt, float low, float tone, float r) noexcept {
    const float tilt_hz = std::min(0.49f * r, 700.0f);
    tone_cut.assign(cookbook::exact(FilterKind::low_pass, r, std::exp2(tone), 1.414f));
    low_cut.assign(cookbook::exact(FilterKind::high_pass, r, std::exp2(low), 1.414f));
    // Half the tilt each side of 700 Hz; the shelves' 2 sqrt(A) alpha term is 2 sqrt(A) sin(w0).
    tilt_low.assign(cookbook::exact(FilterKind::low_shelf, r, tilt_hz, 1.0f, std::pow(10.0f, -tilt / 80.0f)));
    tilt_high.assign(cookbook::exact(FilterKind::high_shelf, r, tilt_hz, 1.0f, std::pow(10.0f, tilt / 80.0f)));
}

bool low_cut_on(float low) noexcept { return std::exp2(low) > 20.5f; }
bool tilted(float tilt) noexcept { return std::abs(tilt) > 0.01f; }
bool toned(float tone) noexcept { return tone < kToneOff; }

}  // namespace

double Saturator::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const Settings st = read(params);
    const float r = sample_rate * float(st.factor);
    // The most the curve puts out at this drive (the input at full scale, 5 dB hotter through an emphasis,
    // and the interpolation's overshoot).
    float largest = 0.0f;
    const float reach = 2.0f * st.drive;
    for (int i = 0; i <= 64; ++i) {
        const float x = reach * std::exp2(-0.25f * float(i));
        largest = std::max({largest, std::abs(shape(st.curve, x)), std::abs(shape(st.curve, -x))});
    }
    ring::Cascade fast(r);
    fast.gain(largest);
    PreciseBiquad pre, de, bump, dc, tone_cut, low_cut, tilt_low, tilt_high;
    design_character(pre, de, bump, dc, st.curve, sample_rate, r);
    design_filters(tone_cut, low_cut, tilt_low, tilt_high, st.tilt_db, st.low_cut, st.tone, r);
    for (const PreciseBiquad* b : {&de, &bump}) fast.biquad(*b);
    if (low_cut_on(st.low_cut)) fast.biquad(low_cut);
    if (tilted(st.tilt_db)) {
        fast.biquad(tilt_low);
        fast.biquad(tilt_high);
    }
    if (toned(st.tone)) fast.biquad(tone_cut);
    fast.gain(comp(st.curve, st.auto_gain, st.drive));
    // The decimation: the second 2x stage at twice the rate, then the first.
    Oversampler os, half;
    os.set(2, sample_rate);
    half.set(st.factor == 4 ? 2 : 1, 2.0f * sample_rate);
    if (st.factor == 4) {
        for (const Biquad& b : half.down_chain()) fast.biquad(b);
    }
    ring::Cascade base(2.0f * sample_rate);
    for (const Biquad& b : os.down_chain()) base.biquad(b);
    ring::Cascade out(sample_rate);
    out.biquad(dc);
    out.gain(st.output);
    fast.chain(base);
    fast.chain(out);
    return fast.seconds();
}

Saturator::Saturator() : TracedProcessor(tap::Traces(0, 1)) { designed_.fill(kNaN); }

void Saturator::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    set_oversampling();
    const float per_frame = Smoother::per_step(0.015f, sample_rate);
    drive_.coefficient = makeup_.coefficient = mix_.coefficient = output_.coefficient = per_frame;
    tilt_.coefficient = low_cut_.coefficient = tone_.coefficient = Smoother::per_step(0.02f, sample_rate / float(kChunk));
    fade_step_ = 1.0f / (0.012f * sample_rate);
    set_character();
    update_filters(true);
    traces_.prepare(sample_rate);
}

namespace {

// The centre of a chain's impulse response, its delay at low frequencies, in whole frames.
std::size_t chain_delay(Oversampler os, Oversampler half, std::size_t factor) noexcept {
    os.clear();
    half.clear();
    double moment = 0.0, sum = 0.0;
    for (std::size_t t = 0; t < 256; ++t) {
        const float x = t == 0 ? 1.0f : 0.0f;
        float kept = 0.0f;
        if (factor == 4) {
            const float a0 = os.up(x, false), a1 = os.up(x, true);
            kept = os.down(half.down(half.up(a0, false)));
            half.down(half.up(a0, true));
            os.down(half.down(half.up(a1, false)));
            half.down(half.up(a1, true));
        } else {
            kept = os.down(os.up(x, false));
            os.down(os.up(x, true));
        }
        moment += double(t) * double(kept);
        sum += double(kept);
    }
    return std::size_t(std::lround(std::max(moment / sum, 0.0)));
}

}  // namespace

void Saturator::set_oversampling() noexcept {
    for (Channel& ch : channels_) {
        // 4x runs as two 2x stages: each stage's images lie an octave or more above its pass band, where a
        // single 4x design let the first image (48 kHz less the tone) through 60 dB down, and its fold-back
        // above the base band's edge only 17 dB down, so 4x aliased more than 2x at the top of the band.
        for (std::size_t f : {std::size_t(2), std::size_t(4)}) {
            Path& path = ch.paths[path_of(f)];
            path.os.set(2, rate_);
            path.half.set(f == 4 ? 2 : 1, 2.0f * rate_);
            path.os.clear();
            path.half.clear();
            path.late.fill(0.0f);
        }
        ch.dry.fill(0.0f);
    }
    dry_at_ = 0;
    outgoing_ = 0.0f;
    const Path& two = channels_[0].paths[0];
    const Path& four = channels_[0].paths[1];
    latency_ = std::min(chain_delay(four.os, four.half, 4), kDryLength - 1);
    pad_ = latency_ - std::min(chain_delay(two.os, two.half, 2), latency_);
}

void Saturator::clear_path(std::size_t factor) noexcept {
    for (Channel& ch : channels_) {
        Path& path = ch.paths[path_of(factor)];
        path.os.clear();
        path.half.clear();
        path.late.fill(0.0f);
        for (PreciseBiquad* s : {&path.tilt_low, &path.tilt_high, &path.pre, &path.de, &path.bump, &path.low_cut,
                                 &path.tone})
            s->clear();
    }
}

void Saturator::set_character() noexcept {
    const float r = rate_ * float(factor_);
    for (Channel& ch : channels_) {
        Path& path = ch.paths[path_of(factor_)];
        design_character(path.pre, path.de, path.bump, ch.dc, curve_, rate_, r);
    }
}

void Saturator::update_filters(bool force) noexcept {
    const float tilt = tilt_.step();
    const float low_cut = low_cut_.step();
    const float tone = tone_.step();
    // A NaN design never counts as close.
    if (!force && std::abs(tilt - designed_[0]) < 1e-5f && std::abs(low_cut - designed_[1]) < 1e-5f &&
        std::abs(tone - designed_[2]) < 1e-5f) {
        return;
    }
    designed_ = {tilt, low_cut, tone};
    low_cut_active_ = low_cut_on(low_cut);
    const float r = rate_ * float(factor_);
    for (Channel& ch : channels_) {
        Path& path = ch.paths[path_of(factor_)];
        design_filters(path.tone, path.low_cut, path.tilt_low, path.tilt_high, tilt, low_cut, tone, r);
    }
}

void Saturator::set_params(const ParamMap& params) {
    const Settings st = read(params);
    const std::uint8_t curve = st.curve;
    const std::size_t factor = st.factor;

    auto swap_curve = [&] {
        // A change during a fade fades again from the curve that was coming in.
        previous_ = curve_;
        curve_ = curve;
        fade_ = started_ ? 1.0f : 0.0f;
    };
    if (factor != factor_) {
        // The chain in force plays on (with the designs it has) while the other comes in from silence; a change
        // back during the cross-fade turns it round, from where it stands.
        if (outgoing_ > 0.0f) {
            outgoing_ = 1.0f - outgoing_;
        } else {
            clear_path(factor);
            outgoing_ = started_ ? 1.0f : 0.0f;
        }
        factor_ = factor;
        designed_.fill(kNaN);
        if (curve != curve_) swap_curve();
        set_character();
    } else if (curve != curve_) {
        swap_curve();
        set_character();
    } else if (!started_) {
        set_character();
    }

    const bool was_started = started_;
    started_ = true;
    drive_.set_target(st.drive);
    makeup_.set_target(comp(curve, st.auto_gain, st.drive));
    mix_.set_target(st.mix);
    output_.set_target(st.output);
    tilt_.set_target(st.tilt_db);
    low_cut_.set_target(st.low_cut);
    tone_.set_target(st.tone);

    if (was_started && !std::isnan(designed_[0])) return;  // the chunks glide to the new targets
    if (!was_started) {
        tilt_.value = tilt_.target;
        low_cut_.value = low_cut_.target;
        tone_.value = tone_.target;
    }
    update_filters(true);
}

float Saturator::run_path(Path& path, std::size_t factor, float x, float g, float c, float m, float u,
                          float& drive_peak) noexcept {
    const bool tilt_on = tilted(designed_[0]);
    const bool tone_on = toned(designed_[2]);
    std::array<float, 4> s{};
    if (factor == 4) {
        const float a0 = path.os.up(x, false), a1 = path.os.up(x, true);
        s = {path.half.up(a0, false), path.half.up(a0, true), path.half.up(a1, false), path.half.up(a1, true)};
    } else {
        s[0] = path.os.up(x, false);
        s[1] = path.os.up(x, true);
    }
    std::array<float, 4> w{};
    for (std::size_t j = 0; j < factor; ++j) {
        const float d = path.pre.process(g * s[j]);
        drive_peak = std::max(drive_peak, std::abs(d));
        float y = shape(curve_, d);
        if (u > 0.0f) y = (1.0f - u) * y + u * shape(previous_, d);
        y = path.bump.process(path.de.process(y));
        if (low_cut_active_) y = path.low_cut.process(y);
        if (tilt_on) y = path.tilt_high.process(path.tilt_low.process(y));
        if (tone_on) y = path.tone.process(y);
        w[j] = m * (c * y);
    }
    // Decimation keeps the first sub-step of each stage.
    if (factor == 4) {
        const float b0 = path.half.down(w[0]);
        path.half.down(w[1]);
        const float b2 = path.half.down(w[2]);
        path.half.down(w[3]);
        const float kept = path.os.down(b0);
        path.os.down(b2);
        return kept;
    }
    const float kept = path.os.down(w[0]);
    path.os.down(w[1]);
    if (pad_ == 0) return kept;
    path.late[dry_at_] = kept;
    return path.late[(dry_at_ + kDryLength - pad_) % kDryLength];
}

float Saturator::run(Channel& ch, float x, float g, float c, float m, float u, float v, float& drive_peak) noexcept {
    float kept = run_path(ch.paths[path_of(factor_)], factor_, x, g, c, m, u, drive_peak);
    if (v > 0.0f) {
        const std::size_t other = factor_ == 4 ? 2 : 4;
        kept = v * run_path(ch.paths[path_of(other)], other, x, g, c, m, u, drive_peak) + (1.0f - v) * kept;
    }
    // The dry is the input itself, as late as the oversampled wet.
    ch.dry[dry_at_] = x;
    const float dry = ch.dry[(dry_at_ + kDryLength - latency_) % kDryLength];
    // At mix 0 nothing of the wet is added, not even the oversamplers' denormal guard.
    const float wet = ch.dc.process(kept);
    return m > 0.0f ? (1.0f - m) * dry + wet : dry;
}

void Saturator::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float in_peak = 0.0f, out_peak = 0.0f, drive_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % kChunk == 0) update_filters(false);
        const float g = drive_.step();
        const float c = makeup_.step();
        const float m = mix_.step();
        const float o = output_.step();
        const float u = fade_;
        if (u > 0.0f) fade_ = std::max(u - fade_step_, 0.0f);
        const float v = outgoing_;
        if (v > 0.0f) outgoing_ = std::max(v - fade_step_, 0.0f);
        const float xl = left[i];
        const float xr = right[i];
        const float l = o * run(channels_[0], xl, g, c, m, u, v, drive_peak);
        const float r = o * run(channels_[1], xr, g, c, m, u, v, drive_peak);
        left[i] = l;
        right[i] = r;
        dry_at_ = (dry_at_ + 1) % kDryLength;
        in_peak = std::max({in_peak, std::abs(xl), std::abs(xr)});
        out_peak = std::max({out_peak, std::abs(l), std::abs(r)});
        traces_.scope(0, (l + r) * 0.5f);
    }
    traces_.hub().set_meter(0, in_peak);
    traces_.hub().set_meter(1, out_peak);
    traces_.hub().set_meter(2, drive_peak);
    traces_.hub().set_meter(3, 20.0f * std::log10(std::max(makeup_.value, 1e-6f)));
}

void Saturator::reset() noexcept {
    clear_path(2);
    clear_path(4);
    for (Channel& ch : channels_) {
        ch.dry.fill(0.0f);
        ch.dc.clear();
    }
    dry_at_ = 0;
    fade_ = 0.0f;
    outgoing_ = 0.0f;
}

}  // namespace dsp::color::saturator
