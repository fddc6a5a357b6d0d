/*
 * Splits each channel into two bands, follows the louder of the two high bands with one envelope
 * and adds the high bands back at a shared gain, so both sides are turned down alike. set_params
 * takes a new split frequency as a target and process moves the filters towards it frame by frame,
 * so the design in use can lag behind the parameter. prepare must come before set_params, which
 * designs at the stored rate.
 */
#include "dsp/builtin/deesser.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::builtin {

DeEsser::DeEsser() : TracedProcessor(tap::Traces(2, 2)) {}

void DeEsser::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    split_.prepare(sample_rate);
}

void DeEsser::design(float freq) noexcept {
    Biquad low, high;
    low.set(FilterKind::low_pass, sample_rate_, freq, 0.707f, 0.0f);
    high.set(FilterKind::high_pass, sample_rate_, freq, 0.707f, 0.0f);
    // Relies on the order of Section: the low-pass stages are 0 to 3, the high-pass stages 4 to 7.
    for (int s = lp1_l; s <= lp2_r; ++s) take_coefficients(sections_[s], low);
    for (int s = hp1_l; s <= hp2_r; ++s) take_coefficients(sections_[s], high);
}

void DeEsser::set_params(const ParamMap& params) {
    const auto rows = records::deesser().params;
    const float freq = float(row_value(params, rows, "freq"));
    split_.set_target(freq);
    // Designs at the glide's present place rather than at freq, so the corner does not jump;
    // process carries it the rest of the way.
    design(split_.now());
    threshold_db_ = float(row_value(params, rows, "threshold_db"));
    amount_db_ = float(row_value(params, rows, "amount_db"));
}

void DeEsser::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = block_frames(left, right);
    split_.playing();
    // Time constants of 0.5 ms and, below, 40 ms: 24 and 1920 samples at 48 kHz.
    const float attack = std::exp(-1.0f / (sample_rate_ * 0.0005f));
    const float release = std::exp(-1.0f / (sample_rate_ * 0.04f));
    Biquad* f = sections_;

    for (std::size_t i = 0; i < n; ++i) {
        if (split_.gliding()) design(split_.step());
        const float l = left[i];
        const float r = right[i];
        const float low_l = f[lp2_l].process(f[lp1_l].process(l));
        const float low_r = f[lp2_r].process(f[lp1_r].process(r));
        const float high_l = f[hp2_l].process(f[hp1_l].process(l));
        const float high_r = f[hp2_r].process(f[hp1_r].process(r));

        const float d = std::max(std::abs(high_l), std::abs(high_r));
        const float c = d > envelope_ ? attack : release;
        envelope_ = d + c * (envelope_ - d);

        const float over = 20.0f * std::log10(std::max(envelope_, 1e-9f)) - threshold_db_;
        // With a threshold of -30 and an amount of 8, an envelope at -26 dB asks for 4 dB; one at
        // -10 dB asks for 20 and is held to 8.
        const float target = std::min(std::max(over, 0.0f), amount_db_);
        // A second smoothing, about 200 samples long, rounds off the steps of the target before it
        // becomes a gain.
        reduction_db_ = target + 0.995f * (reduction_db_ - target);
        const float g = std::pow(10.0f, -reduction_db_ / 20.0f);

        traces_.scope(0, (l + r) * 0.5f);
        // The two bands of the crossover are in phase at every frequency and their magnitudes add to one, so
        // turning the upper one down never cuts deeper than the gain nor below the split's neighbourhood; at
        // g = 1 the bands sum to an all-pass: the level of every frequency comes back unchanged.
        const float out_l = low_l + g * high_l;
        const float out_r = low_r + g * high_r;
        left[i] = out_l;
        right[i] = out_r;
        traces_.scope(1, (out_l + out_r) * 0.5f);
        traces_.feed(0, reduction_db_);
        traces_.feed(1, envelope_);
    }
    traces_.hub().set_meter(0, reduction_db_);
    traces_.hub().set_meter(1, 20.0f * std::log10(std::max(envelope_, 1e-9f)));
}

void DeEsser::reset() noexcept {
    envelope_ = 0.0f;
    reduction_db_ = 0.0f;
    for (Biquad& s : sections_) s.clear();
}

}  // namespace dsp::builtin
