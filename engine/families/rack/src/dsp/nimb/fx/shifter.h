// The frequency shifter and ring modulator: a wide-band 90-degree all-pass pair per channel times a
// quadrature oscillator (single-sideband shift), or the input times a sine. Also the "shifter" plug-in's
// unit. Depends on the unit interface.
#pragma once

#include <array>

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: shift_hz, mode (above 0.5 ring), feedback, spread, mix.
class Shifter final : public Unit {
public:
    // [main thread] Designs the all-pass pair for the rate and clears state.
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, for this slice at this
    // rate: the feedback's repeats round the all-pass pair at its longest delay (near 0 Hz), after the pair's own
    // ring; in ring mode a sample per repeat. Allocates nothing.
    static double tail_seconds(std::span<const float> v, float sample_rate) noexcept;

private:
    // The two chains' section coefficients at one rate.
    struct Pair {
        std::array<float, 4> a, b;
    };
    static Pair pair_at(float sample_rate) noexcept;

    // Two past inputs and two past outputs of one section of y[n] = c (x[n] + y[n-2]) - x[n-2].
    struct Section {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    struct Channel {
        std::array<Section, 4> a;
        std::array<Section, 4> b;
        float a_before = 0.0f;
        float last = 0.0f;
    };
    Pair pair_ = pair_at(48000.0f);
    Channel chans_[2];
    float phase_ = 0.0f;
};

}  // namespace dsp::nimb::fx
