// The "fet" plug-in: a fast character compressor with a fixed -10 dBFS threshold driven by the input gain, four
// stepped ratios and an "all ratios" mode, and an asymmetric saturating output stage whose colour rises with the
// gain reduction. Depends on dsp::Smoother, tap::Traces and the shared dynamics pieces of the builtin layer.
#pragma once

#include "dsp/classic/dc_blocker.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::classic {

class Fet final : public TracedProcessor {
public:
    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the output
    // DC blocker lets go of the most its saturation stage can put out (at its least drive), through the gain
    // after it.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;
    // [main thread] Three traces (input peak after the input gain, output peak, gain reduction), no scopes.
    Fet();

    // [main thread] Stores the rate, sets the 20 ms smoothers, the DC blockers and the envelope coefficients;
    // the next set_params settles the smoothers on their targets. The envelope stays.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Snaps the ratio itself; allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices; the context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the envelope and the DC blockers; smoothers and parameters stay.
    void reset() noexcept override;

private:
    DcBlocker dc_left_;
    DcBlocker dc_right_;
    float sample_rate_ = 48000.0f;
    Smoother input_{2.0f, 2.0f};
    Smoother output_{1.0f, 1.0f};
    Smoother mix_{1.0f, 1.0f};
    Smoother slope_{0.75f, 0.75f};
    Smoother knee_{6.0f, 6.0f};
    Smoother all_{0.0f, 0.0f};
    float attack_us_ = 200.0f;
    float release_ms_ = 250.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float all_attack_ = 0.0f;
    float all_release_ = 0.0f;
    float envelope_ = 0.0f;  // gain reduction in dB
    bool applied_ = false;

    void compute_time_coefficients() noexcept;
};

}  // namespace dsp::classic
