// The cabinet FIR of an amp channel, without latency: its first kHead taps run directly over a doubled history
// (each dot product reads its samples contiguously); the taps after them run as a uniformly partitioned
// convolution in the frequency domain, one real FFT of 2 x kHead points in and one out per kHead samples.
// Depends on dsp/fft.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace dsp {
template <typename T>
class Fft;
}

namespace toskel::amp {

class Fir {
public:
    // Taps run directly, and the length of each partition of the rest.
    static constexpr std::size_t kHead = 64;

    // [main thread] A unit impulse: one tap of 1.0, history [0, 0].
    Fir();

    // [main thread] Makes room for installs of up to n taps (the head's history, the taps' capacity, the
    // partitions' spectra), so later installs up to that length do not allocate.
    void reserve(std::size_t n);

    // [audio thread] Installs a new response, newest-sample tap first (at least one tap; an empty one installs
    // a unit impulse). Allocates only beyond the reserved room. A change of length clears the history.
    void set_taps(std::span<const float> taps);

    // [audio thread] Writes the next sample into the history. Every kHead samples this runs the partitions'
    // transforms for the next kHead outputs.
    void push(float y) noexcept {
        if (fill_ == kHead) flush_block();
        if (parts_ > 0) segment_[kHead + fill_] = y;
        ++fill_;
        pos_ = (pos_ == 0 ? head_ : pos_) - 1;
        history_[pos_] = y;
        history_[pos_ + head_] = y;
    }

    // [audio thread] Sum over k < n of taps[k] x the sample k steps old.
    float dot() const noexcept;

    // [audio thread] Zeroes the history; position 0.
    void clear() noexcept;

    // [audio thread] Continues `src` when both have the same length and room for it.
    void copy_state(const Fir& src) noexcept;

    std::size_t size() const noexcept { return n_; }
    std::span<const float> taps() const noexcept { return {taps_.data(), n_}; }

private:
    static constexpr std::size_t kBins = kHead + 1;  // of a real FFT of 2 x kHead points
    using Complex = std::complex<float>;

    // The transforms due at a block's end: the newest input block's spectrum into the ring, then the next
    // block's share of every partition but the head.
    void flush_block() noexcept;
    // The partitions' share of the next kHead outputs from the spectra in the ring.
    void tail_from_ring() noexcept;
    // Real FFT of 2 x kHead points (bins 0..kHead) and its inverse (unscaled), through a complex one of kHead.
    void real_forward(const float* in, float* re, float* im) noexcept;
    void real_inverse(const float* re, const float* im, float* out) noexcept;

    std::vector<float> taps_;
    std::vector<float> history_;  // the head's doubled history, 2 x head_ values
    std::size_t n_ = 1;
    std::size_t head_ = 1;  // min(n, kHead)
    std::size_t pos_ = 0;

    const dsp::Fft<float>* fft_;          // kHead points, shared by every channel
    std::size_t parts_ = 0;               // partitions after the head
    std::vector<float> part_re_, part_im_;  // their spectra, kBins each
    std::vector<float> ring_re_, ring_im_;  // the latest parts_ input spectra, kBins each
    std::size_t ring_at_ = 0;             // the slot of the newest
    std::array<float, 2 * kHead> segment_{};  // the previous input block, then the current one
    std::size_t fill_ = 0;  // samples of the current block pushed
    std::array<float, kHead> tail_{};  // the partitions' share of the current block's outputs
    std::array<Complex, kHead> work_a_{}, work_b_{};
    std::array<float, kBins> acc_re_{}, acc_im_{};
};

}  // namespace toskel::amp
