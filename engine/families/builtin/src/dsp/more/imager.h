// The mid/side stereo imager: the "imager" plug-in and a width block other processors can hold. Scales the
// side signal, can take the side's low end away (bass mono) and trims the output; measures the correlation and
// the side-to-mid balance of what it plays. Depends on dsp::Biquad and tap::Traces.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::more {

class Imager final : public TracedProcessor {
public:
    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the side's
    // high-pass sections of bass mono as designed, through the width and the output trim; none without bass
    // mono.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;
    // [main thread] No decimated traces, two scope rings (left and right output); width 1, bass mono off,
    // output 0 dB.
    Imager();

    // [main thread] Stores the rate and passes it to the traces; the side high-pass follows at the next
    // set_params (or set).
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] `width` (missing: 1), `mono_below` in Hz (missing: 0, off), `output_db`
    // (missing: 0). Filter states and statistics stay.
    void set_params(const ParamMap& params) override;
    // [any thread of the owner] The same settings without a map: bass mono runs from 20 Hz of mono_below_hz up,
    // at max(mono_below_hz, 20).
    void set(float width, float mono_below_hz, float output_db) noexcept;
    // [audio thread] In place over the shorter of the two slices. The context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the side high-pass and the five statistics.
    void reset() noexcept override;

    // [any thread of the owner] The smoothed readings of the output: correlation in [-1, 1] (0 for silence)
    // and side-to-mid balance in dB (-120 when the mid is silent).
    float correlation() const noexcept;
    float balance_db() const noexcept;

private:
    std::array<PreciseBiquad, 2> side_hp_{};
    float sample_rate_ = 48000.0f;
    SmoothGlide width_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    SmoothGlide output_gain_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    float lr_ = 0.0f;  // smoothed left × right
    float ll_ = 0.0f;
    float rr_ = 0.0f;
    float mm_ = 0.0f;    // smoothed mid power, before the output gain
    float side_ = 0.0f;  // smoothed power of the widened side
    bool mono_ = false;
};

}  // namespace dsp::more
