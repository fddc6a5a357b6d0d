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
    // The gains the last look-ahead samples required, as a running minimum: the entries that can still be the
    // window's smallest, oldest first and each larger than the one before, with the sample count at which
    // each was required. A ring of look-ahead slots; the window's minimum is the first entry.
    std::vector<float> min_gain_;
    std::vector<std::uint64_t> min_at_;
    std::size_t min_first_ = 0;
    std::size_t min_count_ = 0;
    std::uint64_t lookahead_ = 240;
    std::uint64_t write_ = 0;
    std::uint64_t sample_ = 0;  // samples since prepare or reset
    tap::Loudness loudness_;
    float sample_rate_ = 48000.0f;
    float input_gain_ = 1.0f;
    float ceiling_ = 0.89f;
    float release_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace dsp::builtin
