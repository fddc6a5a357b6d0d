// The shimmer reverb: an eight-line Hadamard feedback network behind four diffusers, a two-tap pitch shifter
// on the tail fed back into the network (the halo), slow line modulation and a freeze that holds the tail.
// Also the "shimmer" plug-in's unit. Depends on the unit interface.
#pragma once

#include <array>

#include "dsp/corner_glide.h"
#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: decay_s, size, damping, shimmer, pitch, mod, freeze, predelay_ms, low_cut, mix.
class Shimmer final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [output level, freeze amount]
    void meters(std::span<float, 8> out) const noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, for this slice at this
    // rate; infinity where the tail can keep itself going. Frozen, it holds for ever. Otherwise the halo makes
    // the network's lowest mode (a level the pitch shift leaves where it is) its own source: where that loop,
    // with a margin, gives back as much as a pass loses, the mode holds a level, and the tail never ends unless
    // the loop barely holds in short lines and the level's rise and fall are worked out below -90 dB through the
    // low cut or for a bounded time (the level itself passes no cut). Below, the tail is the longer of
    // that mode's decay (the diffusers, smoothers and damping on its way round counted) through the output's low
    // cut, with the ripple the shifter's crossfade puts on it, and the network's decay with as many pitched
    // generations of the halo as the band holds. Allocates nothing.
    static double tail_seconds(std::span<const float> v, float sample_rate) noexcept;

private:
    std::array<Line, 8> lines_;
    std::array<Diffuser, 4> diffusers_;
    Line predelay_;
    Line shifter_;
    std::uint64_t counter_ = 0;
    std::array<float, 8> damping_{};
    std::uint64_t diff_counter_ = 0;
    // The output low cut's coefficients; its states run in 64 bits (low_cut_states_). The wet holds the network's
    // lowest mode, a level far above full scale at times that falls for tens of seconds: 32-bit states at a corner
    // low against the rate (the 1 + a1 + a2 they are divided by is 5e-4 at 180 Hz and 48 kHz, 9e-6 at 384 kHz)
    // turn that slow fall into rounding noise of -70 dBFS and more that lasts as long as the level does.
    Biquad high_pass_[2];
    std::array<WideStates, 2> low_cut_states_{};
    std::uint64_t shift_write_ = 0;
    float sample_rate_ = 48000.0f;
    float low_cut_ = 0.0f;
    CornerGlide low_corner_;  // a new low cut glides there, one design per frame
    float shift_phase_ = 0.0f;
    float halo_ = 0.0f;
    float mod_phase_ = 0.0f;
    float freeze_ = 0.0f;
    float level_ = 0.0f;
};

}  // namespace dsp::nimb::fx
