/*
 * Measures the louder channel of the key (the sidechain when in use, else the input), high-passed
 * if asked, and turns what exceeds the threshold into a smoothed reduction in dB that both
 * channels share. set_params works out the time constants and key filters at the rate prepare
 * stored, so a new rate needs prepare first and then set_params. The envelope and the filter
 * states carry over from block to block until reset.
 */
#include "dsp/builtin/compressor.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/knee.h"
#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::builtin {

namespace {

// Designs the key's high-pass at key_hz and says whether it is on: at 20.5 Hz and below the key is not filtered.
bool design_key(Biquad& filter, float sample_rate, float key_hz) noexcept {
    filter.set(FilterKind::high_pass, sample_rate, key_hz, 0.707f, 0.0f);
    return key_hz > 20.5f;
}

}  // namespace

Compressor::Compressor() : TracedProcessor(tap::Traces(4, 0)) {}

void Compressor::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    makeup_.set_coefficient(Smoother::per_step(kGlideSeconds, sample_rate));
    mix_.set_coefficient(Smoother::per_step(kGlideSeconds, sample_rate));
}

double Compressor::listened_key_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::compressor().params;
    if (!(row_value(params, rows, "key_listen") > 0.5)) return 0.0;
    Biquad key;
    // design_key gives the same on/off answer here as in set_params, so a listened key with its
    // corner at 20.5 Hz or below counts as unfiltered and rings for 0 seconds.
    if (!design_key(key, sample_rate, float(row_value(params, rows, "key_hpf_hz")))) return 0.0;
    ring::Cascade chain(sample_rate);
    chain.biquad(key);
    return chain.seconds();
}

void Compressor::set_params(const ParamMap& params) {
    const auto rows = records::compressor().params;
    threshold_db_ = float(row_value(params, rows, "threshold_db"));
    // Keeps the slope that process derives from the ratio at 0 or above; a ratio under 1 would
    // make it negative.
    ratio_ = std::max(float(row_value(params, rows, "ratio")), 1.0f);
    knee_db_ = float(row_value(params, rows, "knee_db"));
    attack_ = time_coefficient(row_value(params, rows, "attack_ms"), sample_rate_);
    release_ = time_coefficient(row_value(params, rows, "release_ms"), sample_rate_);
    makeup_.set_target(db_to_gain(row_value(params, rows, "makeup_db")));
    mix_.set_target(float(row_value(params, rows, "mix")));
    range_db_ = std::max(float(row_value(params, rows, "range_db")), 0.0f);
    const float key_hz = float(row_value(params, rows, "key_hpf_hz"));
    key_filter_ = design_key(key_left_, sample_rate_, key_hz);
    design_key(key_right_, sample_rate_, key_hz);
    key_listen_ = row_value(params, rows, "key_listen") > 0.5;
}

void Compressor::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = block_frames(left, right);
    const bool keyed = key_in_use(ctx, n);
    // The dB taken off per dB over the threshold: ratio 4 gives 0.75, so past the knee 12 dB over
    // asks for 9 dB.
    const float s = 1.0f - 1.0f / ratio_;

    for (std::size_t i = 0; i < n; ++i) {
        const float l = left[i];
        const float r = right[i];
        float kl = keyed ? ctx.sidechain->left[i] : l;
        float kr = keyed ? ctx.sidechain->right[i] : r;
        if (key_filter_) {
            kl = key_left_.process(kl);
            kr = key_right_.process(kr);
        }
        traces_.feed(0, std::max(std::abs(l), std::abs(r)));
        const float e = std::max(std::abs(kl), std::abs(kr));
        traces_.feed(3, keyed ? e : 0.0f);

        // The floor of 1e-9 (-180 dB) keeps the logarithm finite on silence.
        const float over = 20.0f * std::log10(std::max(e, 1e-9f)) - threshold_db_;
        // The range caps the target before the smoothing, so the envelope settles at the cap and
        // starts to release as soon as the target falls below it.
        const float g = std::min(soft_knee(over, s, knee_db_), range_db_);
        const float c = g > envelope_ ? attack_ : release_;
        // A one-pole step in dB: with c = 0.9, g = 6 and an envelope of 0 it moves to 0.6; c = 0
        // jumps straight to g.
        envelope_ = g + c * (envelope_ - g);

        // Make-up and mix glide sample by sample, so automating them leaves no click.
        const float makeup = makeup_.step();
        // Both glides are stepped even while the key is heard, so they have moved on by the time
        // listening ends.
        const float mix = mix_.step();
        float out_l, out_r, peak;
        if (!key_listen_) {
            const float dry = 1.0f - mix;
            const float gain = makeup * std::pow(10.0f, -envelope_ / 20.0f);
            out_l = dry * l + mix * (l * gain);
            out_r = dry * r + mix * (r * gain);
            peak = std::max(std::abs(out_l), std::abs(out_r));
        } else {
            out_l = kl;
            out_r = kr;
            peak = e;
        }
        left[i] = out_l;
        right[i] = out_r;
        traces_.feed(1, peak);
        traces_.feed(2, envelope_);
    }
    traces_.hub().set_meter(0, envelope_);
    traces_.hub().set_meter(1, keyed ? 1.0f : 0.0f);
}

void Compressor::reset() noexcept {
    envelope_ = 0.0f;
    makeup_.settle();
    mix_.settle();
    key_left_.clear();
    key_right_.clear();
}

}  // namespace dsp::builtin
