// The split-band de-esser: the "deesser" plug-in. A fourth-order Linkwitz-Riley crossover (two Butterworth
// sections a side) splits each channel at `freq`; only the band above it is turned down when its envelope
// crosses the threshold. Depends on dsp::Biquad and tap::Traces.
#pragma once

#include "dsp/biquad.h"
#include "dsp/corner_glide.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

class DeEsser final : public TracedProcessor {
public:
    // [main thread] Two traces (reduction in dB, sibilance envelope) and two scopes (input mid, output mid).
    DeEsser();

    // [main thread] Stores the rate and sets the trace periods; the crossover follows at the next set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Redesigns the crossover at the stored rate; filter states stay.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices. The context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the envelope, the reduction and the crossover's state.
    void reset() noexcept override;

    // [any thread] The smoothed reduction in dB (0 or positive) and the sibilance envelope (linear).
    float reduction() const noexcept { return reduction_db_; }
    float envelope() const noexcept { return envelope_; }

private:
    void design(float freq) noexcept;
    // Index into sections_: low-pass stages 1 and 2 left, then right, then the same for the high-pass.
    enum Section { lp1_l, lp2_l, lp1_r, lp2_r, hp1_l, hp2_l, hp1_r, hp2_r, section_count };
    Biquad sections_[section_count];
    CornerGlide split_;  // a new split frequency glides there, one design per frame
    float sample_rate_ = 48000.0f;
    float threshold_db_ = -30.0f;
    float amount_db_ = 8.0f;
    float envelope_ = 0.0f;
    float reduction_db_ = 0.0f;
};

}  // namespace dsp::builtin
