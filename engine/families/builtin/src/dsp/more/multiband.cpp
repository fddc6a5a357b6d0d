/*
 * Splits each stereo frame at two crossovers, turns each band's level, or the key's, into a gain
 * and sums the bands in place. set_params needs the rate from prepare for its designs and time
 * constants; it hands targets to the corners and make-up gains, and process moves them there frame
 * by frame. Each band's envelope carries over between blocks and feeds both its gain and its
 * meter.
 */
#include "dsp/more/multiband.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::more {

void Crossover::design(float sample_rate, float hz) noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t st = 0; st < 2; ++st) {
            low[ch][st].set(FilterKind::low_pass, sample_rate, hz, 0.7071f, 0.0f);
            high[ch][st].set(FilterKind::high_pass, sample_rate, hz, 0.7071f, 0.0f);
        }
    }
}

void Crossover::take(const Biquad& low_design, const Biquad& high_design) noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t st = 0; st < 2; ++st) {
            take_coefficients(low[ch][st], low_design);
            take_coefficients(high[ch][st], high_design);
        }
    }
}

void Crossover::clear() noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t st = 0; st < 2; ++st) {
            low[ch][st].clear();
            high[ch][st].clear();
        }
    }
}

Multiband::Multiband() : TracedProcessor(tap::Traces(6, 2)) {}

void Multiband::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    for (Band& b : bands_) b.makeup.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    low_corner_.prepare(sample_rate);
    high_corner_.prepare(sample_rate);
}

// One design per corner, shared by every section at it: a glide redesigns them every frame.
void Multiband::design_low(float hz) noexcept {
    Biquad lp, hp;
    lp.set(FilterKind::low_pass, sample_rate_, hz, 0.7071f, 0.0f);
    hp.set(FilterKind::high_pass, sample_rate_, hz, 0.7071f, 0.0f);
    split_low_.take(lp, hp);
    key_low_.take(lp, hp);
}

// low_allpass_ must move together with split_high_: at another corner the low band's phase would
// part from mid plus high, and the sum would no longer be flat.
void Multiband::design_high(float hz) noexcept {
    Biquad lp, hp;
    lp.set(FilterKind::low_pass, sample_rate_, hz, 0.7071f, 0.0f);
    hp.set(FilterKind::high_pass, sample_rate_, hz, 0.7071f, 0.0f);
    split_high_.take(lp, hp);
    low_allpass_.take(lp, hp);
    key_high_.take(lp, hp);
}

void Multiband::set_params(const ParamMap& params) {
    const auto rows = records::multiband().params;
    const float low_hz = float(row_value(params, rows, "low_freq"));
    // Keeps the corner targets in order and apart: 400 Hz and 500 Hz asked for become 400 and 600.
    const float high_hz = std::max(float(row_value(params, rows, "high_freq")), 1.5f * low_hz);
    low_corner_.set_target(low_hz);
    high_corner_.set_target(high_hz);
    // Designed at the corner's present value, so a running glide goes on without a jump. process
    // redesigns only while a corner glides, so a resting corner gets a new sample rate into its
    // filters here.
    design_low(low_corner_.now());
    design_high(high_corner_.now());

    static constexpr const char* kKeys[kBands][3] = {
        {"low_threshold_db", "low_ratio", "low_gain_db"},
        {"mid_threshold_db", "mid_ratio", "mid_gain_db"},
        {"high_threshold_db", "high_ratio", "high_gain_db"},
    };
    for (std::size_t b = 0; b < kBands; ++b) {
        bands_[b].threshold_db = float(row_value(params, rows, kKeys[b][0]));
        // A ratio below 1 counts as 1, which keeps the slope in process from 0 up to 1.
        bands_[b].ratio = std::max(float(row_value(params, rows, kKeys[b][1])), 1.0f);
        bands_[b].makeup.set_target(builtin::db_to_gain(row_value(params, rows, kKeys[b][2])));
    }
    attack_ = builtin::time_coefficient(row_value(params, rows, "attack_ms"), sample_rate_);
    release_ = builtin::time_coefficient(row_value(params, rows, "release_ms"), sample_rate_);
}

void Multiband::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    low_corner_.playing();
    high_corner_.playing();
    const bool keyed = builtin::key_in_use(ctx, n);
    float slope[kBands];
    // The share of the overshoot to remove: ratio 4 gives 0.75, so 12 dB over the threshold is cut
    // by 9 dB.
    for (std::size_t b = 0; b < kBands; ++b) slope[b] = 1.0f - 1.0f / bands_[b].ratio;
    float block_peak[kBands] = {0.0f, 0.0f, 0.0f};

    for (std::size_t i = 0; i < n; ++i) {
        if (low_corner_.gliding()) design_low(low_corner_.step());
        if (high_corner_.gliding()) design_high(high_corner_.step());
        const float x[2] = {left[i], right[i]};
        traces_.scope(0, (x[0] + x[1]) / 2.0f);

        float band[kBands][2];  // [band][channel]
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float raw_low = split_low_.low_pass(ch, x[ch]);
            const float upper = split_low_.high_pass(ch, x[ch]);
            band[1][ch] = split_high_.low_pass(ch, upper);
            band[2][ch] = split_high_.high_pass(ch, upper);
            // Low-pass plus high-pass at one corner leaves the level flat and turns only the
            // phase, just as the high split does to mid plus high.
            band[0][ch] = low_allpass_.low_pass(ch, raw_low) + low_allpass_.high_pass(ch, raw_low);
        }

        float detector[kBands];
        // The key bands need no all-pass, since they are only measured and not summed. In blocks
        // without a key these filters stand still and keep their states.
        if (keyed) {
            float key[kBands][2];
            const float k[2] = {ctx.sidechain->left[i], ctx.sidechain->right[i]};
            for (std::size_t ch = 0; ch < 2; ++ch) {
                key[0][ch] = key_low_.low_pass(ch, k[ch]);
                const float upper = key_low_.high_pass(ch, k[ch]);
                key[1][ch] = key_high_.low_pass(ch, upper);
                key[2][ch] = key_high_.high_pass(ch, upper);
            }
            for (std::size_t b = 0; b < kBands; ++b) detector[b] = std::max(std::abs(key[b][0]), std::abs(key[b][1]));
        } else {
            // Measured before the band's gain. The louder channel sets one gain for both, so
            // compression does not shift the stereo image.
            for (std::size_t b = 0; b < kBands; ++b) {
                detector[b] = std::max(std::abs(band[b][0]), std::abs(band[b][1]));
            }
        }

        float out[2] = {0.0f, 0.0f};
        for (std::size_t b = 0; b < kBands; ++b) {
            Band& bd = bands_[b];
            const float d = detector[b];
            block_peak[b] = std::max(block_peak[b], d);
            traces_.feed(3 + b, d);
            // The 1e-9 floor keeps the logarithm finite in silence (-180 dB). At threshold -20 and
            // ratio 2, a level of 0.5 (-6 dB) is 14 dB over, so the target is 7 dB.
            const float over = std::max(20.0f * std::log10(std::max(d, 1e-9f)) - bd.threshold_db, 0.0f);
            const float target = over * slope[b];
            // The envelope is a reduction in dB: it grows at the attack factor and shrinks at the
            // release factor.
            const float c = target > bd.envelope ? attack_ : release_;
            bd.envelope = target + c * (bd.envelope - target);
            // The band's gain glides sample by sample, so automating it leaves no click.
            const float g = bd.makeup.step() * std::pow(10.0f, -bd.envelope / 20.0f);
            traces_.feed(b, bd.envelope);
            out[0] += band[b][0] * g;
            out[1] += band[b][1] * g;
        }
        left[i] = out[0];
        right[i] = out[1];
        traces_.scope(1, (out[0] + out[1]) / 2.0f);
    }

    tap::FxTap& hub = traces_.hub();
    for (std::size_t b = 0; b < kBands; ++b) {
        // Meters show the last frame's reduction but the whole block's peak; an empty block reads
        // -180 dB.
        hub.set_meter(b, bands_[b].envelope);
        hub.set_meter(3 + b, 20.0f * std::log10(std::max(block_peak[b], 1e-9f)));
    }
}

// The filter designs and the corner glides are left as they are.
void Multiband::reset() noexcept {
    for (Crossover* x : {&split_low_, &split_high_, &low_allpass_, &key_low_, &key_high_}) x->clear();
    for (Band& b : bands_) {
        b.envelope = 0.0f;
        b.makeup.settle();
    }
}

}  // namespace dsp::more
