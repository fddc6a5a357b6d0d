// The feed-forward, stereo-linked peak compressor: the "compressor" plug-in and the compressor block that the
// synthesizer rack and the drum sampler embed. Depends on dsp::Biquad and tap::Traces.
#pragma once

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

class Compressor final : public TracedProcessor {
public:
    // [main thread] Four traces (input peak, output peak, gain reduction, key level), no scopes.
    Compressor();

    // [main thread] Stores the rate and sets the trace periods; time constants follow at the next set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing; touches no filter state and no envelope.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the envelope and the key filters' state; make-up and mix stop gliding.
    void reset() noexcept override;

    // [any thread] Seconds the key filter rings for when the output is the key (key_listen with the key
    // high-pass in use), at those parameters and rate; 0 otherwise (the rest is gains and the tail rule's
    // constant). Allocates nothing.
    static double listened_key_seconds(const ParamMap& params, float sample_rate) noexcept;

    // [any thread] The present gain reduction in dB (0 or positive).
    float envelope() const noexcept { return envelope_; }

private:
    Biquad key_left_;
    Biquad key_right_;
    float sample_rate_ = 48000.0f;
    float threshold_db_ = -18.0f;
    float ratio_ = 3.0f;
    float knee_db_ = 6.0f;
    float attack_ = 0.0f;  // instant until the first set_params
    float release_ = 0.0f;
    static constexpr float kGlideSeconds = 0.01f;  // each of the glide's two stages
    SmoothGlide makeup_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    SmoothGlide mix_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    float envelope_ = 0.0f;
    float range_db_ = 60.0f;
    bool key_filter_ = false;
    bool key_listen_ = false;
};

}  // namespace dsp::builtin
