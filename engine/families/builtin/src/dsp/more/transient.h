// The level-independent transient shaper: the "transient" plug-in and the block the drum sampler runs in each
// pad chain. Three followers of the stereo peak level (fast, slow, hold) are compared in dB; their differences
// steer one smoothed gain shared by both channels. Depends on tap::Traces.
#pragma once

#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::more {

class Transient final : public TracedProcessor {
public:
    // [main thread] Three traces (input peak, output peak, applied gain in dB as a signed trace), no scopes;
    // both amounts 0 dB and every follower at 0.
    Transient();

    // [main thread] Stores the rate (the time constants follow from the next block on) and sets the trace
    // periods.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] `attack_db` and `sustain_db`; a missing key counts as 0 dB. Followers stay.
    void set_params(const ParamMap& params) override;
    // [any thread of the owner] The same amounts without a map, for embedding owners. Any value is used as given.
    void set_amounts(float attack_db, float sustain_db) noexcept {
        attack_db_ = attack_db;
        sustain_db_ = sustain_db;
    }
    // [audio thread] In place over the shorter of the two slices. The context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Sets the three followers and the smoothed gain to 0.
    void reset() noexcept override;

    // [any thread of the owner] The gain applied to the last frame, in dB.
    float gain_db() const noexcept { return gain_db_; }

private:
    float sample_rate_ = 48000.0f;
    float attack_db_ = 0.0f;
    float sustain_db_ = 0.0f;
    float fast_ = 0.0f;
    float slow_ = 0.0f;
    float hold_ = 0.0f;
    float gain_db_ = 0.0f;
};

}  // namespace dsp::more
