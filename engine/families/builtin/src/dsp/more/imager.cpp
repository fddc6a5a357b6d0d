/*
 * Splits each stereo sample into mid and side, scales the side by the width, and rebuilds left and
 * right under an output trim. With bass mono on, the side first runs through two high-pass
 * sections in series. The parameters arrive through set, which designs those sections from the
 * rate prepare stored, so a new rate reaches them only at the next set. Running averages gathered
 * in process feed the correlation and balance meters once a block.
 */
#include "dsp/more/imager.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::more {
namespace {

// Bass mono: on from 20 Hz up.
bool bass_mono(float mono_below_hz) noexcept { return mono_below_hz >= 20.0f; }

// One of the side's two high-pass sections below which the image is mono: its corner stays where it is asked at
// any rate (20 Hz is within 1/10000 of 768 kHz, too low for 32-bit coefficients).
void design_side(PreciseBiquad& s, float sample_rate, float mono_below_hz) noexcept {
    // The floor gives the design a usable corner even when bass mono is off: a request of 0 Hz is
    // designed at 20 Hz.
    s.set(FilterKind::high_pass, sample_rate, std::max(mono_below_hz, 20.0f), 0.707f, 0.0f);
}

}  // namespace

double Imager::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::imager().params;
    const float mono_below = float(row_value(params, rows, "mono_below"));
    // Without the side filters the output depends on the current input sample alone, so nothing
    // rings on.
    if (!bass_mono(mono_below)) return 0.0;
    ring::Cascade chain(sample_rate);
    PreciseBiquad s;
    design_side(s, sample_rate, mono_below);
    chain.biquad(s);
    chain.biquad(s);
    chain.gain(row_value(params, rows, "width"));
    chain.gain(std::pow(10.0, row_value(params, rows, "output_db") / 20.0));
    return chain.seconds();
}

Imager::Imager() : TracedProcessor(tap::Traces(0, 2)) {}

void Imager::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    width_.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    output_gain_.set_coefficient(Smoother::per_step(0.01f, sample_rate));
}

void Imager::set_params(const ParamMap& params) {
    const auto rows = records::imager().params;
    set(float(row_value(params, rows, "width")), float(row_value(params, rows, "mono_below")),
        float(row_value(params, rows, "output_db")));
}

void Imager::set(float width, float mono_below_hz, float output_db) noexcept {
    width_.set_target(width);
    output_gain_.set_target(std::pow(10.0f, output_db / 20.0f));
    mono_ = bass_mono(mono_below_hz);
    // Designed whether bass mono runs or not, so turning it on later needs no redesign.
    for (PreciseBiquad& s : side_hp_) design_side(s, sample_rate_, mono_below_hz);
}

void Imager::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    // One-pole step for a 150 ms average: about 0.00014 at 48 kHz.
    const float k = 1.0f - std::exp(-1.0f / (0.15f * sample_rate_));
    float peak_l = 0.0f;
    float peak_r = 0.0f;

    for (std::size_t i = 0; i < n; ++i) {
        // Width and output trim glide sample by sample, so automating them leaves no click.
        const float width = width_.step();
        const float output_gain = output_gain_.step();
        const float x = left[i];
        const float y = right[i];
        float side = (x - y) * 0.5f;
        const float mid = (x + y) * 0.5f;
        // The mid is left unfiltered, so below the corner both channels carry the same signal and
        // no bass is lost from the sum.
        if (mono_) side = side_hp_[1].process(side_hp_[0].process(side));
        // For left 1 and right 0, mid and side are both 0.5: width 0 gives 0.5 and 0.5, width 1
        // restores the input, width 2 gives 1.5 and -0.5.
        const float w = width * side;
        const float out_l = (mid + w) * output_gain;
        const float out_r = (mid - w) * output_gain;
        left[i] = out_l;
        right[i] = out_r;
        traces_.scope(0, out_l);
        traces_.scope(1, out_r);

        lr_ += k * (out_l * out_r - lr_);
        ll_ += k * (out_l * out_l - ll_);
        rr_ += k * (out_r * out_r - rr_);
        // Mid and side energies are taken before the trim, which would cancel in their ratio
        // anyway.
        mm_ += k * (mid * mid - mm_);
        side_ += k * (w * w - side_);
        peak_l = std::max(peak_l, std::abs(out_l));
        peak_r = std::max(peak_r, std::abs(out_r));
    }

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, correlation());
    hub.set_meter(1, balance_db());
    hub.set_meter(2, peak_l);
    hub.set_meter(3, peak_r);
}

float Imager::correlation() const noexcept {
    const float norm = std::sqrt(ll_ * rr_);
    // Near silence reads 0 instead of dividing by almost nothing; the clamp absorbs rounding past
    // ±1.
    return norm > 1e-12f ? std::clamp(lr_ / norm, -1.0f, 1.0f) : 0.0f;
}

float Imager::balance_db() const noexcept {
    // Side over mid energy: equal energies read 0 dB, and the floor on the side keeps the
    // logarithm finite at width 0.
    return mm_ > 1e-12f ? 10.0f * std::log10(std::max(side_, 1e-12f) / mm_) : -120.0f;
}

void Imager::reset() noexcept {
    for (PreciseBiquad& s : side_hp_) s.clear();
    lr_ = ll_ = rr_ = mm_ = side_ = 0.0f;
    width_.settle();
    output_gain_.settle();
}

}  // namespace dsp::more
