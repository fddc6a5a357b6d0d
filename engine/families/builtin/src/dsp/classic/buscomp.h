// The "buscomp" plug-in and the glue compressor that the drum sampler runs on its kit bus: a feed-forward,
// stereo-linked VCA-style compressor with stepped ratio, attack and release, a program-dependent auto release
// (a fast envelope for hits, a slow one that holds under sustained compression), a high-pass on what the
// detector hears and an optional sidechain key. Depends on dsp::Biquad, dsp::Smoother, tap::Traces and the
// shared dynamics pieces of the builtin layer.
#pragma once

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::classic {

class BusComp final : public TracedProcessor {
public:
    // [main thread] Four traces (input peak, output peak, applied reduction, key level), no scopes.
    BusComp();

    // [main thread] Stores the rate, sets the 20 ms smoothers and the auto-release coefficients and asks the
    // next set_params to redesign the key filter. Envelopes and filter state stay.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Snaps the stepped values itself; redesigns the key filter only when its frequency
    // moved. Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices; keyed by the context's sidechain pair when it
    // covers the block.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears both envelopes and the key filters' state.
    void reset() noexcept override;

private:
    Biquad key_left_;
    Biquad key_right_;
    float sample_rate_ = 48000.0f;
    Smoother threshold_{-10.0f, -10.0f};
    Smoother slope_{0.75f, 0.75f};
    Smoother makeup_{1.0f, 1.0f};
    Smoother mix_{1.0f, 1.0f};
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float fast_release_ = 0.0f;  // auto release: 0.1 s
    float slow_release_ = 0.0f;  // auto release: 1.2 s
    float slow_attack_ = 0.0f;   // auto release: 0.4 s
    float key_hz_ = 20.0f;       // the key filter frequency last designed
    float fast_ = 0.0f;          // envelope A, dB
    float slow_ = 0.0f;          // envelope B, dB
    bool auto_release_ = true;
    bool key_filter_ = false;
    bool applied_ = false;

    float applied_reduction() const noexcept;
};

}  // namespace dsp::classic
