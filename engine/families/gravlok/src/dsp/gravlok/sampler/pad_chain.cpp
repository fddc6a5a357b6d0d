// The pad runtime record and the pad chain.
#include "dsp/gravlok/sampler/pad_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/flush.h"

namespace dsp::gravlok::sampler {
namespace {

namespace f = state::pad_field;

// Whole numbers that saturate instead of overflowing.
std::int32_t round_saturated(double v, double lo, double hi) noexcept {
    // std::clamp hands a NaN straight back and converting that to an integer is undefined, so NaN
    // becomes the low end. The clamp has to come before the conversion for the same reason.
    if (std::isnan(v)) return std::int32_t(lo);
    return std::int32_t(std::clamp(std::round(v), lo, hi));
}

void peaking(Biquad& b, float rate, float hz, float q, float db) noexcept {
    double fr = std::clamp(double(hz), 10.0, 0.49 * double(rate));
    // Held above the corners too low against the rate for 32-bit coefficients (fits_32_bits).
    b.store(held_design(fr, 0.49 * double(rate), [&](double at) -> Coefficients {
        // With db = 6, a is about 1.413 and the gain at the centre is a squared, about 1.995. With
        // db = 0, a is 1 and the numerator equals the denominator, so the section changes nothing.
        const double w = 2.0 * std::numbers::pi * at / double(rate);
        const double alpha = std::sin(w) / (2.0 * std::max(double(q), 0.05));
        const double a = std::pow(10.0, double(db) / 40.0);
        const double a0 = 1.0 + alpha / a;
        return {(1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0, -2.0 * std::cos(w) / a0,
                (1.0 - alpha / a) / a0};
    }));
}

// Replaces the whole section, its delay memory included, so a band that leaves flat again starts
// without an old tail.
void pass(Biquad& b) noexcept { b = Biquad{}; }

// The four sections run in series, in transposed direct form II. s1 must be updated before s2,
// because it takes the previous sample's s2.
float run_sections(std::array<Biquad, 4>& s, float x) noexcept {
    for (auto& b : s) {
        const float y = b.b0 * x + b.s1;
        b.s1 = b.b1 * x - b.a1 * y + b.s2;
        b.s2 = b.b2 * x - b.a2 * y;
        x = y;
    }
    return x;
}

float pad_peak_of(std::span<const float> l, std::span<const float> r) noexcept {
    float p = 0;
    for (float v : l) p = std::max(p, std::abs(v));
    for (float v : r) p = std::max(p, std::abs(v));
    return p;
}

// Type 1 subtracts tanh(0.25), so silence stays at zero despite the bias. Type 2 bends the halves
// differently: 1 gives 0.5 but -1 gives -0.625, and neither denominator can drop below 1. Both
// shift the signal's mean, which run() removes afterwards.
float curve(std::uint8_t type, float v) noexcept {
    switch (type) {
        case 1: return std::tanh(v + 0.25f) - 0.24491866f;
        case 2: return v >= 0 ? v / (v + 1.0f) : v / (1.0f - 0.6f * v);
        case 3: return std::clamp(v, -1.0f, 1.0f);
        default: return std::tanh(v);
    }
}

}  // namespace

PadRt PadRt::from(const state::PadValues& v) noexcept {
    PadRt r;
    // Cents are hundredths of a semitone: 7 semitones and 50 cents give 2^(7.5/12), about 1.542
    // times the speed.
    r.pitch = std::pow(2.0, (v[f::tune_st] + v[f::cents] / 100.0) / 12.0);
    r.start_s = v[f::start_ms] / 1000.0;
    const std::size_t eq_rows[10] = {f::eq_low_hz,  f::eq_low_db,  f::eq_mid1_hz, f::eq_mid1_db, f::eq_mid1_q,
                                     f::eq_mid2_hz, f::eq_mid2_db, f::eq_mid2_q,  f::eq_high_hz, f::eq_high_db};
    for (std::size_t i = 0; i < 10; ++i) r.eq[i] = float(v[eq_rows[i]]);
    r.trans = {float(v[f::trans_attack_db]), float(v[f::trans_sustain_db])};
    r.gain = float(std::pow(10.0, v[f::level_db] / 20.0));
    // Equal-power pan scaled so that the centre is unity: pan 0 gives pi/4 and a gain of 1 on both
    // sides, pan -1 gives 1.414 left and 0 right.
    const double angle = (v[f::pan] + 1.0) * std::numbers::pi / 4.0;
    r.pan_l = float(std::numbers::sqrt2 * std::cos(angle));
    r.pan_r = float(std::numbers::sqrt2 * std::sin(angle));
    r.attack_s = float(v[f::attack_ms] / 1000.0);
    r.hold_s = float(v[f::hold_ms] / 1000.0);
    // The top of the range means no decay at all. render_voice() tests for infinity and then
    // leaves the voice in its hold stage.
    r.decay_s = v[f::decay_ms] >= 9999.5 ? std::numeric_limits<float>::infinity() : float(v[f::decay_ms] / 1000.0);
    r.release_s = float(v[f::release_ms] / 1000.0);
    r.lowpass_hz = float(v[f::lowpass_hz]);
    r.highpass_hz = float(v[f::highpass_hz]);
    // Resonance 0 gives 1.414 and resonance 1 gives 0.084. The floor keeps the filters' damping
    // above zero, where they would ring on without end.
    r.damping = std::max(1.414f - 1.33f * float(v[f::resonance]), 0.06f);
    r.drive = float(v[f::drive]);
    r.vel_sens = float(v[f::vel_sens]);
    r.choke = round_saturated(v[f::choke], -1e9, 1e9);
    r.room = float(v[f::room]);
    r.comp = {float(v[f::comp_threshold_db]), float(v[f::comp_ratio]), float(v[f::comp_attack_ms]),
              float(v[f::comp_release_ms]), float(v[f::comp_makeup_db])};
    r.sat_type = std::uint8_t(round_saturated(v[f::sat_type], 0, 3));
    r.hit = std::uint8_t(round_saturated(v[f::hit], 0, 8));
    r.gated = v[f::gated] > 0.5;
    r.reverse = v[f::reverse] > 0.5;
    r.mute = v[f::mute] > 0.5;
    r.solo = v[f::solo] > 0.5;
    // Cuts count as much as boosts, hence the absolute values. One band beyond 0.01 dB is enough
    // to run all four sections.
    r.eq_on = std::abs(v[f::eq_low_db]) > 0.01 || std::abs(v[f::eq_mid1_db]) > 0.01 ||
              std::abs(v[f::eq_mid2_db]) > 0.01 || std::abs(v[f::eq_high_db]) > 0.01;
    // At a ratio of 1 the compressor is skipped altogether, so its make-up gain is not applied
    // either.
    r.comp_on = v[f::comp_ratio] > 1.001;
    return r;
}

PadChain::PadChain() {
    // NaN compares unequal to everything, so the first comparison in configure() finds a change
    // and the units get real values.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    trans_last_ = {nan, nan};
    comp_last_ = {nan, nan, nan, nan, nan};
    // Every key configure() looks up is inserted here. It dereferences find() without a check, so
    // a key added there must be added here too.
    for (const char* k : {"threshold_db", "ratio", "attack_ms", "release_ms", "makeup_db", "knee_db", "mix"})
        comp_params_[k] = 0;
    trans_params_["attack_db"] = 0;
    trans_params_["sustain_db"] = 0;
}

void PadChain::prepare(float rate) {
    comp_.prepare(8192, rate);
    transient_.prepare(8192, rate);
    eq_live_ = false;
    fresh_ = true;
    drive_ready_ = false;
    // The compressor's time constants follow the rate at its next configuration.
    if (!std::isnan(comp_last_[0])) comp_.set_params(comp_params_);
}

void PadChain::reset() noexcept {
    comp_.reset();
    transient_.reset();
    eq_live_ = false;
    fresh_ = true;
    drive_ready_ = false;
}

void PadChain::configure(const PadRt& rt) {
    // The remembered values change only together with the unit. Edits made while the compressor is
    // off therefore still count as a change when it is turned on.
    if (rt.comp_on && rt.comp != comp_last_) {
        comp_last_ = rt.comp;
        comp_params_.find("threshold_db")->second = rt.comp[0];
        comp_params_.find("ratio")->second = rt.comp[1];
        comp_params_.find("attack_ms")->second = rt.comp[2];
        comp_params_.find("release_ms")->second = rt.comp[3];
        comp_params_.find("makeup_db")->second = rt.comp[4];
        comp_params_.find("knee_db")->second = 4;
        comp_params_.find("mix")->second = 1;
        comp_.set_params(comp_params_);
    }
    if ((rt.trans[0] != 0 || rt.trans[1] != 0) && rt.trans != trans_last_) {
        trans_last_ = rt.trans;
        trans_params_.find("attack_db")->second = rt.trans[0];
        trans_params_.find("sustain_db")->second = rt.trans[1];
        transient_.set_params(trans_params_);
    }
}

// Works from the gliding values, not the targets, so run() has to call it again whenever a glide
// step moved them. Both channels get the same settings but keep separate filter memory.
void PadChain::design(float rate) noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        auto& s = ch == 0 ? eq_l_ : eq_r_;
        const auto& now = eq_.now;
        const float gains[4] = {now[1], now[3], now[6], now[9]};
        for (std::size_t band = 0; band < 4; ++band) {
            if (std::abs(gains[band]) < 0.005f) {
                pass(s[band]);
                continue;
            }
            switch (band) {
                case 0: s[0].set(FilterKind::low_shelf, rate, now[0], 0.7f, now[1]); break;
                case 1: peaking(s[1], rate, now[2], now[4], now[3]); break;
                case 2: peaking(s[2], rate, now[5], now[7], now[6]); break;
                default: s[3].set(FilterKind::high_shelf, rate, now[8], 0.7f, now[9]); break;
            }
        }
    }
}

float PadChain::run(const PadRt& rt, float rate, bool raw, std::span<float> left, std::span<float> right,
                    std::uint64_t frame, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    left = left.first(n);
    right = right.first(n);
    float gr = 0;

    // In raw mode this is false, yet an EQ that is still live keeps running below until its gains
    // have reached zero.
    const bool eq_on = rt.eq_on && !raw;
    if (eq_live_ || eq_on) {
        std::array<float, 10> target = rt.eq;
        // Only the four gains go to zero. Frequencies and Qs stay, so the bands shrink in place
        // instead of sweeping.
        if (raw) target[1] = target[3] = target[6] = target[9] = 0;
        if (!eq_live_) {
            std::array<float, 10> from = target;
            // A first run starts on the target, with nothing to glide. Otherwise the gains start
            // from 0 dB at the target's frequencies.
            if (!fresh_) from[1] = from[3] = from[6] = from[9] = 0;
            eq_.start(from, target, frame);
            for (auto& b : eq_l_) b.clear();
            for (auto& b : eq_r_) b.clear();
            design(rate);
        } else {
            eq_.aim(target, frame);
        }
        // The block is cut at the 32-frame ticks so that coefficients change only there. From
        // frame 100 with 100 frames, the pieces are 28, 32, 32 and 8.
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t at = frame + i;
            if (eq_.advance(at, rate)) design(rate);
            const std::size_t m = EqGlide<10>::span(at, n - i);
            for (const std::size_t end = i + m; i < end; ++i) {
                left[i] = run_sections(eq_l_, left[i]);
                right[i] = run_sections(eq_r_, right[i]);
            }
        }
        const auto& now = eq_.now;
        const bool flat = std::abs(now[1]) <= 0.005f && std::abs(now[3]) <= 0.005f && std::abs(now[6]) <= 0.005f &&
                          std::abs(now[9]) <= 0.005f;
        // An EQ that was switched off stays live until every gain has come down to 0.005 dB, so
        // dropping it makes no audible step.
        eq_live_ = eq_on || !flat;
        for (auto& b : eq_l_) settle(b);
        for (auto& b : eq_r_) settle(b);
    }
    // Cleared even when the EQ did not run, so an EQ turned on later glides in from flat.
    fresh_ = false;
    if (raw) {
        drive_ready_ = false;
        return 0;
    }

    if (rt.comp_on) {
        const float before = pad_peak_of(left, right);
        comp_.process(left, right, ctx);
        const float after = pad_peak_of(left, right);
        // Below this peak the block is as good as silent and the level ratio would mean nothing,
        // so the reduction stays 0.
        if (before > 1e-5f) {
            const float makeup = std::pow(10.0f, rt.comp[4] / 20.0f);
            // Make-up is divided out, or it would hide the reduction. A peak of 0.5 before and
            // after with 6 dB of make-up reads as 6 dB. A peak that rose reads as 0.
            gr = std::max(20.0f * std::log10(std::max(before, 1e-9f)) -
                              20.0f * std::log10(std::max(after / makeup, 1e-9f)),
                          0.0f);
        }
    }
    if (rt.trans[0] != 0 || rt.trans[1] != 0) transient_.process(left, right, ctx);

    if (rt.drive > 0.0005f) {
        // The first driven block after a pause clears the oversamplers and the DC blocker, so no
        // leftovers from earlier sound come out.
        if (!drive_ready_) {
            os_l_.set(2, rate);
            os_r_.set(2, rate);
            os_l_.clear();
            os_r_.clear();
            dc_ = {};
            drive_ready_ = true;
        }
        // Drive 0 to 1 raises the input gain from 1 to 8. The make-up takes back its square root,
        // so full drive scales the curve's output by about 0.354.
        const float k = 1.0f + 7.0f * rt.drive;
        const float makeup = 1.0f / std::sqrt(k);
        // The blocker's pole depends on the rate so that its corner frequency stays put: about
        // 0.99895 at 48 kHz.
        const float dc = 1.0f - 50.265484f / rate;
        const bool asymmetric = rt.sat_type == 1 || rt.sat_type == 2;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            auto& os = ch == 0 ? os_l_ : os_r_;
            auto io = ch == 0 ? left : right;
            float& prev_in = dc_[2 * ch];
            float& prev_out = dc_[2 * ch + 1];
            for (std::size_t i = 0; i < n; ++i) {
                float out = 0;
                // Each input sample makes two oversampled values and both must pass through down()
                // to keep its filter in step. Only the first result is kept as the output sample.
                for (int sub = 0; sub < 2; ++sub) {
                    const float u = os.up(io[i], sub != 0);
                    const float y = (1.0f - rt.drive) * u + rt.drive * makeup * curve(rt.sat_type, k * u);
                    const float d = os.down(y);
                    if (sub == 0) out = d;
                }
                if (asymmetric) {
                    // A one-pole DC blocker: the difference from the last input plus most of the
                    // last output. Its memory is per channel and carries over between blocks.
                    const float o = out - prev_in + dc * prev_out;
                    prev_in = out;
                    prev_out = o;
                    out = o;
                }
                io[i] = out;
            }
        }
    } else {
        drive_ready_ = false;
    }
    return gr;
}

}  // namespace dsp::gravlok::sampler
