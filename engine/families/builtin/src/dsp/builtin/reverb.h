// The Freeverb-style stereo reverb the synthesizer rack's hall embeds (no plug-in of its own): a pre-delayed
// mono feed into the shared comb/all-pass network, a low cut on each wet channel, stereo width and a
// (1 - mix) dry + 3 x mix x wet blend. Depends on dsp::freeverb::Network, dsp::Biquad and tap::Traces.
#pragma once

#include <vector>

#include "dsp/biquad.h"
#include "dsp/freeverb/network.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

using freeverb::reverb_rt60;

class Reverb final : public TracedProcessor {
public:
    // [main thread] Traces: input level, wet level. Nothing sounds before prepare.
    Reverb();

    // [main thread] Rebuilds the network and the quarter-second pre-delay at the rate (the old tail is dropped);
    // the pre-delay length, low cut and parameters follow at the next set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] size, damping, width, mix, predelay_ms, low_cut; no clamping.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Zeroes every buffer and filter state; lengths, positions and parameters stay.
    void reset() noexcept override;

    // [any thread] The network, for its lengths.
    const freeverb::Network& network() const noexcept { return network_; }
    std::size_t predelay_samples() const noexcept { return predelay_; }

private:
    freeverb::Network network_;
    std::vector<float> predelay_buffer_;
    std::size_t predelay_write_ = 0;
    std::size_t predelay_ = 1;
    Biquad low_cut_left_;
    Biquad low_cut_right_;
    float sample_rate_ = 48000.0f;
    float size_ = 0.6f;
    float damping_ = 0.4f;
    float width_ = 1.0f;
    float mix_ = 0.2f;
};

}  // namespace dsp::builtin
