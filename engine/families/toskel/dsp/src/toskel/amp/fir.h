// The cabinet FIR of an amp channel: a direct-form convolution over a doubled history, so every dot product
// reads its n samples contiguously. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace toskel::amp {

class Fir {
public:
    // A unit impulse: one tap of 1.0, history [0, 0].
    Fir();

    // [main thread] Makes room for installs of up to n taps: a history shorter than 2n becomes 2n zeros and
    // the taps' capacity grows to at least n (their length stays).
    void reserve(std::size_t n);

    // [audio thread] Installs a new response, newest-sample tap first (at least one tap; an empty one installs
    // a unit impulse). Allocates only beyond the reserved room. A change of length clears the history.
    void set_taps(std::span<const float> taps);

    // [audio thread] Writes the next sample into the history (twice, n apart).
    void push(float y) noexcept {
        pos_ = (pos_ == 0 ? n_ : pos_) - 1;
        history_[pos_] = y;
        history_[pos_ + n_] = y;
    }

    // [audio thread] Sum over k < n of taps[k] x the sample k steps old.
    float dot() const noexcept;

    // [audio thread] Zeroes the history; position 0.
    void clear() noexcept;

    // [audio thread] Continues `src` when both have the same length and room for it: copies the first 2n
    // history values and the position.
    void copy_state(const Fir& src) noexcept;

    std::size_t size() const noexcept { return n_; }
    std::size_t pos() const noexcept { return pos_; }
    std::span<const float> taps() const noexcept { return {taps_.data(), n_}; }
    std::span<const float> history() const noexcept { return history_; }

private:
    std::vector<float> taps_;
    std::vector<float> history_;
    std::size_t n_ = 1;
    std::size_t pos_ = 0;
};

}  // namespace toskel::amp