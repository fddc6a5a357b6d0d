// The loudness and true-peak meter of a stereo output: K-weighted momentary (400 ms) and short-term (3 s)
// loudness in LUFS from 100 ms blocks, and a 4x-interpolated true peak. Fixed-size state; nothing here
// allocates. Depends on dsp/biquad.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace dsp::tap {

class Loudness {
public:
    static constexpr std::size_t kPhases = 4;
    static constexpr std::size_t kTaps = 12;
    static constexpr std::size_t kBlocks = 30;  // 3 s of 100 ms blocks
    static constexpr double kSilent = -120.0;   // the loudness readout of silence, in LUFS

    // [main thread] Builds the true-peak interpolator; the filters pass through until prepare, blocks are 4800
    // samples, both readouts -120 and both true peaks 0.
    Loudness();

    // [main thread] Designs the K-weighting for the rate, sets 100 ms blocks and clears all state.
    void prepare(float sample_rate) noexcept;

    // [audio thread] Clears filter states, block sums, histories and counters; readouts back to -120, true
    // peaks back to 0. The design and block length stay.
    void reset() noexcept;

    // [audio thread] Measures one stereo output sample: K-weighted power into the block (updating both
    // readouts when a block completes) and the true peak. The interpolation is skipped while the newest
    // twelve samples of a channel all stay below 0.6 times both true peaks (its output cannot reach them).
    void process(float left, float right) noexcept;

    // [audio thread] The same for n samples of each channel, with the same readouts and peaks as n calls of
    // process: the interpolations and the windows' largest samples are computed across the run's samples at
    // once, then each sample's skip is decided as process decides it.
    void process_run(const float* left, const float* right, std::size_t n) noexcept;

    // [audio thread] Largest magnitude of the four interpolation phases over the channel's history (0 left,
    // 1 right; 0 for any other): the peak between its newest samples.
    float interpolated_peak(std::size_t channel) const noexcept;

    // [any thread of the owner] Momentary and short-term loudness in LUFS, -120 for silence.
    double momentary() const noexcept { return momentary_; }
    double short_term() const noexcept { return short_term_; }

    // [audio thread] The decaying true peak (linear) and the one held since the last reset or prepare.
    float true_peak() const noexcept { return true_peak_; }
    float held_peak() const noexcept { return held_peak_; }
    // [audio thread] Multiplies the decaying true peak by gain (the owner's fall per block).
    void decay_true_peak(float gain) noexcept { true_peak_ *= gain; }

    // [any thread] The block length in samples.
    std::uint32_t block_len() const noexcept { return block_len_; }
    // [any thread] Tap j of phase p, tap 0 applying to the newest sample.
    float coefficient(std::size_t p, std::size_t j) const noexcept { return coef_[kTaps - 1 - j][p]; }

private:
    void end_block() noexcept;
    double mean_of_newest(std::size_t count) const noexcept;
    float phase_peak(const float* oldest) const noexcept;

    // coef_[m][p]: the tap of phase p on window sample m, the window running oldest first (m = 11 is the
    // newest sample, tap 0), so all four phases are straight dot products over the doubled history.
    alignas(16) float coef_[kTaps][kPhases];
    // Each channel's history written twice, at i and i + 12, so the newest twelve always lie contiguous, oldest
    // first, from index hist_pos_ (the next write position) on.
    alignas(16) float hist_[2][2 * kTaps];
    std::array<double, kBlocks> blocks_{};
    // The K-weighting's designs (their float coefficients); the filters run in doubles from these states, per
    // channel the shelf's two words, then the high-pass's.
    dsp::Biquad shelf_[2];
    dsp::Biquad high_pass_[2];
    double weighting_state_[4][2] = {};
    double block_sum_ = 0.0;
    std::size_t block_write_ = 0;
    std::size_t valid_blocks_ = 0;
    std::size_t hist_pos_ = 0;
    std::uint32_t block_count_ = 0;
    std::uint32_t block_len_ = 4800;
    double momentary_ = kSilent;
    double short_term_ = kSilent;
    float true_peak_ = 0.0f;
    float held_peak_ = 0.0f;
};

}  // namespace dsp::tap