// The learned amp network at run time: a tcn (dilated causal convolutions with residuals) or a gru (one gated
// recurrent layer), built and settled off the audio thread, then ticked one sample at a time at 48000 Hz.
// Depends on neural/model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toskel/neural/arch.h"
#include "toskel/neural/model.h"

namespace toskel::neural::infer {

// One tcn convolution layer.
struct Layer {
    std::vector<std::uint32_t> delays;  // K values: delays[k] = (K - 1 - k) x dilation; tap K - 1 is the newest
    std::vector<float> conv;            // W x K x W, conv[(c x K + k) x W + j]: each (c, k) a contiguous row
    std::vector<float> bias;            // W
    std::vector<float> head;            // W
    std::vector<float> ring;            // S x W: slot s holds the layer input written at a time t with t mod S = s
    std::uint64_t mask = 0;             // S - 1, S a power of two of at least (K - 1) x dilation + 1
};

class Rt {
public:
    // Input features that ever carry signal; the rest of a record's inputs read 0.
    static constexpr std::size_t kLiveInputs = 3;

    // [main thread] Builds the runtime from a playable model (Model::unpack guarantees it) and settles it on
    // silence: gru 4096 steps, tcn the receptive field plus one; the last settling output becomes `dc`.
    // Allocates every buffer it will ever use.
    explicit Rt(const Model& model);

    // [audio thread] One sample. Reads min(I, 3, in.size()) input values (features the caller does not give
    // read 0), scales them by in_gain and returns the network output minus `dc`. Allocates nothing.
    float tick(std::span<const float> in) noexcept;

    // [audio thread] Back to the settled state captured at build time. Allocates nothing.
    void reset() noexcept;

    // [audio thread] Continues `other`'s running state when both have the same kind, width and number of
    // layers (the time counter, h, and every paired layer ring of equal length); otherwise does nothing.
    void copy_state(const Rt& other) noexcept;

    net::Kind kind() const noexcept { return kind_; }
    bool solo() const noexcept { return solo_; }
    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t width() const noexcept { return width_; }
    float dc() const noexcept { return dc_; }
    std::size_t layer_count() const noexcept { return layers_.size(); }
    const Layer& layer(std::size_t i) const noexcept { return layers_[i]; }
    // Settling steps taken at build time.
    std::uint64_t settle_steps() const noexcept { return settle_steps_; }

private:
    float step(const float* x) noexcept;
    float step_tcn(const float* x) noexcept;
    float step_gru(const float* x) noexcept;

    net::Kind kind_;
    bool solo_;
    std::size_t inputs_;
    std::size_t width_;
    std::array<float, 8> in_gain_;
    float dc_ = 0.0f;
    std::vector<float> snapshot_;
    std::uint64_t settle_steps_ = 0;

    // tcn
    std::vector<float> proj_;     // W x I, row-major by channel
    std::vector<float> in_bias_;  // W
    std::vector<Layer> layers_;
    float out_bias_ = 0.0f;
    std::vector<float> z_;        // W, scratch
    std::vector<float> taps_in_;  // K x W, scratch: the ring rows one sample's taps read
    std::uint64_t t_ = 0;

    // tcn: the running vector; gru: the hidden state.
    std::vector<float> h_;

    // gru
    std::vector<float> values_;  // the P network values
    std::size_t off_wh_ = 0, off_b_ = 0, off_bhn_ = 0, off_head_ = 0, off_out_ = 0;
    std::vector<float> h_next_;  // W
};

}  // namespace toskel::neural::infer
