// The "opto" plug-in: a slow, program-dependent leveller after a light-dependent cell. A fast stage releases
// half the reduction within about 60 ms; a slow stage holds the other half with a 1 to 5 s tail that grows with
// how long and how hard the cell has worked (its history). A biased tanh stage adds mostly even harmonics.
// Depends on dsp::Smoother, tap::Traces and the shared dynamics pieces of the builtin layer.
#pragma once

#include "dsp/classic/dc_blocker.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::classic {

class Opto final : public TracedProcessor {
public:
    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the output
    // DC blocker lets go of the most its saturation stage can put out (at its least drive), through the gain
    // after it.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;
    // [main thread] Three traces (input peak, output peak, applied reduction), no scopes.
    Opto();

    // [main thread] Stores the rate, sets the 25 ms smoothers, the time coefficients and the DC blockers; the
    // next set_params settles the smoothers. Envelopes and history stay.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices; the context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the detector, both reduction stages, the history and the DC blockers.
    void reset() noexcept override;

private:
    DcBlocker dc_left_;
    DcBlocker dc_right_;
    float sample_rate_ = 48000.0f;
    Smoother threshold_{-14.8f, -14.8f};
    Smoother makeup_{1.0f, 1.0f};
    Smoother mix_{1.0f, 1.0f};
    Smoother warmth_{0.3f, 0.3f};
    Smoother limit_{0.0f, 0.0f};
    float detector_ = 0.0f;  // linear peak level
    float fast_ = 0.0f;      // dB
    float slow_ = 0.0f;      // dB
    float history_ = 0.0f;   // 0 to 1
    float applied_db_ = 0.0f;
    float detector_attack_ = 0.0f;
    float detector_release_ = 0.0f;
    float fast_attack_ = 0.0f;
    float fast_release_ = 0.0f;
    float slow_attack_ = 0.0f;
    float history_rise_ = 0.0f;
    float history_decay_ = 0.0f;
    bool applied_ = false;
};

}  // namespace dsp::classic
