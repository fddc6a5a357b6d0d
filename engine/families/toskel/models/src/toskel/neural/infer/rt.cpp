/*
 * Builds the network's buffers from the flat list of weights, runs it on silence until it settles,
 * and keeps that state so playback can return to it. The constructor must finish filling the
 * weights and sizes before its first step call, and takes the snapshot last. Afterwards tick
 * scales the input and steps the network, while reset and copy_state only overwrite buffers that
 * already have their final size.
 */
#include "toskel/neural/infer/rt.h"

#include <algorithm>
#include <bit>

namespace toskel::neural::infer {
namespace {

// A gru's state depends on its whole past, so unlike a tcn it has no finite window to fill; it
// gets a fixed number of steps.
constexpr std::uint64_t kGruSettle = 4096;

}  // namespace

Rt::Rt(const Model& model)
    : kind_(model.arch.kind),
      solo_(model.solo),
      inputs_(model.arch.inputs),
      width_(model.arch.width) {
    in_gain_.fill(1.0f);
    // Gains past the eighth are dropped, and slots without a gain keep 1.
    std::copy_n(model.in_gain.begin(), std::min(model.in_gain.size(), in_gain_.size()), in_gain_.begin());

    const std::span<const float> v = model.net();
    const std::size_t W = width_;
    const std::size_t I = inputs_;
    h_.assign(W, 0.0f);

    if (kind_ == net::Kind::gru) {
        // The gru keeps the weights in their packed order and only records where each block
        // starts. With W = 8 and I = 3 the hidden weights start at 72, the biases at 264, the
        // second candidate bias at 288, the head at 296 and the output bias at 304.
        values_.assign(v.begin(), v.end());
        off_wh_ = 3 * W * I;
        off_b_ = 3 * W * (I + W);
        off_bhn_ = off_b_ + 3 * W;
        off_head_ = off_b_ + 4 * W;
        off_out_ = off_b_ + 5 * W;
        h_next_.assign(W, 0.0f);
        settle_steps_ = kGruSettle;
    } else {
        const std::size_t K = model.arch.kernel;
        std::size_t at = 0;
        proj_.assign(v.begin(), v.begin() + W * I);
        at += W * I;
        in_bias_.assign(v.begin() + at, v.begin() + at + W);
        at += W;
        layers_.resize(model.arch.dilations.size());
        for (std::size_t l = 0; l < layers_.size(); ++l) {
            Layer& layer = layers_[l];
            const std::size_t d = model.arch.dilations[l];
            layer.delays.resize(K);
            for (std::size_t k = 0; k < K; ++k) layer.delays[k] = std::uint32_t((K - 1 - k) * d);
            // Blob order (c, j, k) becomes (c, k, j): each output channel's tap is one contiguous row.
            layer.conv.resize(W * K * W);
            for (std::size_t c = 0; c < W; ++c) {
                for (std::size_t j = 0; j < W; ++j) {
                    // With W = 2 and K = 3, the weight for c = 1, j = 0, k = 2 moves from index 8
                    // to index 10.
                    for (std::size_t k = 0; k < K; ++k) layer.conv[(c * K + k) * W + j] = v[at + (c * W + j) * K + k];
                }
            }
            at += W * W * K;
            layer.bias.assign(v.begin() + at, v.begin() + at + W);
            at += W;
            // The ring must reach back to the oldest tap and still hold the current row. K = 3 and
            // d = 4 need 9 rows, rounded up to 16 so that a mask can replace the modulo.
            const std::size_t slots = std::bit_ceil((K - 1) * d + 1);
            layer.ring.assign(slots * W, 0.0f);
            layer.mask = slots - 1;
        }
        // The head weights of all layers follow the last layer's bias, hence a second pass.
        for (Layer& layer : layers_) {
            layer.head.assign(v.begin() + at, v.begin() + at + W);
            at += W;
        }
        out_bias_ = v[at];
        z_.assign(W, 0.0f);
        taps_in_.assign(K * W, 0.0f);
        settle_steps_ = *model.arch.receptive() + 1;
    }

    // Settle on silence; the last output is the network's offset at rest.
    const std::array<float, 8> zeros{};
    float last = 0.0f;
    // Calls step rather than tick, because tick subtracts the offset that is being measured here.
    for (std::uint64_t n = 0; n < settle_steps_; ++n) last = step(zeros.data());
    dc_ = last;

    if (kind_ == net::Kind::gru) {
        snapshot_ = h_;
    } else {
        // Each layer's slots from the newest backwards, so reset can lay them out relative to t = 0.
        std::size_t total = 0;
        for (const Layer& layer : layers_) total += layer.ring.size();
        snapshot_.reserve(total);
        for (const Layer& layer : layers_) {
            const std::uint64_t slots = layer.mask + 1;
            for (std::uint64_t m = 0; m < slots; ++m) {
                // The unsigned difference may wrap below zero, but the mask still picks the right
                // row because the slot count is a power of two.
                const float* row = layer.ring.data() + ((t_ - m) & layer.mask) * W;
                snapshot_.insert(snapshot_.end(), row, row + W);
            }
        }
    }
}

float Rt::tick(std::span<const float> in) noexcept {
    std::array<float, 8> x{};
    // The local array has eight zeroed entries, so inputs beyond the live ones read 0 in the step.
    const std::size_t live = std::min({inputs_, kLiveInputs, in.size()});
    for (std::size_t i = 0; i < live; ++i) x[i] = in[i] * in_gain_[i];
    return step(x.data()) - dc_;
}

float Rt::step(const float* x) noexcept { return kind_ == net::Kind::gru ? step_gru(x) : step_tcn(x); }

void Rt::reset() noexcept {
    if (kind_ == net::Kind::gru) {
        std::copy(snapshot_.begin(), snapshot_.end(), h_.begin());
        return;
    }
    // The next step moves to t = 1 and overwrites slot 1, which the loop below fills with the
    // oldest row. h_ needs no restoring for a tcn, since each step recomputes it from the input.
    t_ = 0;
    const std::size_t W = width_;
    const float* src = snapshot_.data();
    for (Layer& layer : layers_) {
        const std::uint64_t slots = layer.mask + 1;
        // Newest settled vector into slot 0, the next older into slot S - 1, and so on.
        for (std::uint64_t m = 0; m < slots; ++m, src += W) {
            std::copy_n(src, W, layer.ring.data() + ((0 - m) & layer.mask) * W);
        }
    }
}

void Rt::copy_state(const Rt& other) noexcept {
    if (other.kind_ != kind_ || other.width_ != width_ || other.layers_.size() != layers_.size()) return;
    t_ = other.t_;
    std::copy(other.h_.begin(), other.h_.end(), h_.begin());
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        // A row's slot depends on the ring length, so rows carried over with t_ only line up
        // between rings of equal size.
        if (layers_[l].ring.size() == other.layers_[l].ring.size()) {
            std::copy(other.layers_[l].ring.begin(), other.layers_[l].ring.end(), layers_[l].ring.begin());
        }
    }
}

}  // namespace toskel::neural::infer
