// The stereo-linked look-ahead brickwall limiter: the "limiter" plug-in. A fixed 5 ms look-ahead, an input gain,
// an output ceiling, a release on the recovery and a loudness / true-peak meter on its output. Depends on
// tap::Traces and tap::Loudness.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/processor.h"
#include "dsp/tap/loudness.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

class Limiter final : public TracedProcessor {
public:
    // [main thread] Three traces (input peak, output peak, reduction in dB), no scopes; no look-ahead buffers
    // until prepare.
    Limiter();

    // [main thread] Sizes the look-ahead (5 ms of samples) and clears the delay, the window and the meter.
    // The only operation that allocates.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices. The output is the input delayed
    // by latency() samples, limited. The context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Empties the delay and the window and clears the meter; nothing is reallocated.
    void reset() noexcept override;
    std::size_t latency() const noexcept override { return std::size_t(lookahead_); }

    // [any thread of the owner] The smoothed gain (linear) and the output meter.
    float smoothed_gain() const noexcept { return gain_; }
    const tap::Loudness& loudness() const noexcept { return loudness_; }

private:
    std::vector<float> delay_left_;
    std::vector<float> delay_right_;
    // The smallest gain the last look-ahead samples required, from blocks of look-ahead length counted from
    // prepare or reset: the smallest of the current block so far (block_least_), and for each position of the
    // block before it the smallest from that position to its end (later_least_, one more slot holding 1 for
    // "none"). A window of look-ahead length always spans the end of the one and the start of the other.
    // block_gains_ keeps the current block's gains until it ends.
    std::vector<float> block_gains_;
    std::vector<float> later_least_;
    float block_least_ = 1.0f;
    std::size_t block_at_ = 0;
    float fall_ = 0.0f;  // the attack's factor per sample
    // The true peak's fall over a block of decay_frames_ samples (0: none computed yet).
    std::size_t decay_frames_ = 0;
    float decay_ = 1.0f;
    std::uint64_t lookahead_ = 240;
    std::uint64_t write_ = 0;
    tap::Loudness loudness_;
    float sample_rate_ = 48000.0f;
    float input_gain_ = 1.0f;
    float ceiling_ = 0.89f;
    float release_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace dsp::builtin
