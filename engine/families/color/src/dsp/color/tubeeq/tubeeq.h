// The "tubeeq" plug-in: a passive-style program equaliser (low boost and cut shelves, a high bell and a high
// cut shelf) with a tube stage of mostly even harmonics, a 10 Hz DC high-pass and an output level. Curve
// changes glide at a control rate of one step per 32 samples. Depends on dsp::Biquad, dsp::Smoother and
// tap::Traces.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::color::tubeeq {

// The eight values that describe the equaliser, in Hz, dB and 0..1.
struct Curve {
    float low_hz = 60.0f;
    float low_boost_db = 3.0f;
    float low_cut_db = 2.0f;
    float high_hz = 10000.0f;
    float high_boost_db = 2.0f;
    float high_width = 0.6f;
    float cut_hz = 20000.0f;
    float cut_db = 0.0f;

    // [any thread] Each key on its own; a missing key takes the row's default. Enumerated keys are rounded
    // half away from zero and clamped into their frequency tables; the width is clamped to [0, 1].
    static Curve from_params(const ParamMap& params) noexcept;
};

class TubeEq final : public TracedProcessor {
public:
    // [main thread] Two scope rings: the input and the output, each as the mean of the two channels.
    TubeEq();

    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the curve's
    // four sections as designed, the most the tube stage adds, the 10 Hz high-pass and the output level.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

    // [main thread] Sets the smoothing rates, designs the DC high-passes and the EQ as the smoothers stand.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] New targets; the first call lands at once, later ones glide.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place, over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the ten sections' states; the smoothers stay.
    void reset() noexcept override;

    // [any thread] The smoothed curve as the filters were last designed from (frequencies in Hz).
    Curve designed() const noexcept;

private:
    static constexpr std::size_t kChunk = 32;
    // Low boost, low cut, high bell, high cut, 10 Hz high-pass; precise, as a 10 Hz corner at 768 kHz lies too
    // low for 32-bit coefficients.
    using Chain = std::array<PreciseBiquad, 5>;

    // [audio thread] One control-rate step of the curve smoothers; redesigns when a value moved (or always,
    // with force).
    void update_filters(bool force) noexcept;
    float run_channel(Chain& chain, float x, float drive, float gain, float& added) noexcept;
    std::array<Smoother, 8> curve_{};  // frequencies as log2 Hz
    Smoother drive_;
    Smoother gain_;
    Chain left_{};
    Chain right_{};
    std::array<float, 8> designed_;
    float rate_ = 48000.0f;
};

}  // namespace dsp::color::tubeeq
