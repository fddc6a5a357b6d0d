// The per-sample WaveNet step. Every layer of every array sees the same sample counter t; a layer's ring
// slot for t is t AND mask, and tap k reads the slot dilation x (kernel_size - 1 - k) samples back.
#include <algorithm>

#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {

WaveNet::WaveNet(std::shared_ptr<const Model> model)
    : model_(std::move(model)), rings_(model_->ring_floats, 0.0f), scratch_(7 * model_->scratch, 0.0f) {}

std::uint64_t WaveNet::receptive_field() const noexcept { return model_->receptive_field; }

std::uint64_t WaveNet::work_per_sample() const noexcept { return model_->work; }

void WaveNet::clear() noexcept {
    std::fill(rings_.begin(), rings_.end(), 0.0f);
    t_ = 0;
}

void WaveNet::copy_state_from(const WaveNet& other) noexcept {
    if (model_ == other.model_) {
        std::copy(other.rings_.begin(), other.rings_.end(), rings_.begin());
    } else {
        const auto& mine = model_->arrays;
        const auto& theirs = other.model_->arrays;
        for (std::size_t a = 0; a < std::min(mine.size(), theirs.size()); ++a) {
            const std::size_t n = std::min(mine[a].layer_count, theirs[a].layer_count);
            for (std::size_t l = 0; l < n; ++l) {
                const WaveNetLayer& to = model_->layers[mine[a].first_layer + l];
                const WaveNetLayer& from = other.model_->layers[theirs[a].first_layer + l];
                if (to.ring_len == from.ring_len)
                    std::copy_n(other.rings_.data() + from.ring, from.ring_len, rings_.data() + to.ring);
            }
        }
    }
    t_ = other.t_;
}

// The newest tap, the activation and the 1x1 mix form a chain from layer to layer; everything else of a layer
// (bias, input mixer, the older taps) is computed while the previous layer's chain runs. Each layer's input
// is written straight into its ring slot for t, where its producer (the rechannel or the previous layer's
// mix) puts it.
float WaveNet::tick(float x) noexcept {
    const Model& m = *model_;
    const float* w = m.w.data();
    float* rings = rings_.data();
    const std::size_t len = m.scratch;
    float* gate = scratch_.data();
    float* partial[2] = {gate + len, gate + 2 * len};
    float* head_sum = gate + 3 * len;
    float* head_out = gate + 4 * len;
    float* array_in = gate + 5 * len;
    float* array_out = gate + 6 * len;
    const float* slots[64];

    const std::uint64_t t = t_++;
    auto slot = [&](const WaveNetLayer& L, std::uint64_t at, std::size_t C) {
        return rings + L.ring + (at & L.mask) * C;
    };
    auto start_partial = [&](const WaveNetLayer& L, std::size_t C, std::size_t G, float* out) {
        const std::size_t K = L.kernel_size;
        for (std::size_t k = 0; k + 1 < K; ++k) slots[k] = slot(L, t - L.dilation * (K - 1 - k), C);
        L.partial_fn(out, w + L.conv, slots, K - 1, C, x, G);
    };

    array_in[0] = x;
    std::size_t n = 1;
    bool first = true;
    for (const WaveNetArray& A : m.arrays) {
        const std::size_t C = A.channels;
        const std::size_t G = A.gate;
        const WaveNetLayer* layers = m.layers.data() + A.first_layer;

        start_partial(layers[0], C, G, partial[0]);
        A.rechannel_fn(slot(layers[0], t, C), nullptr, w + A.rechannel, array_in, std::min(A.input_size, n), C);
        if (first)
            std::fill_n(head_sum, C, 0.0f);
        else
            std::swap(head_sum, head_out);  // the previous array's head output starts this one's sum

        for (std::size_t l = 0; l < A.layer_count; ++l) {
            const WaveNetLayer& L = layers[l];
            const bool last = l + 1 == A.layer_count;
            if (!last) start_partial(layers[l + 1], C, G, partial[(l + 1) & 1]);

            const float* residual = slot(L, t, C);
            L.newest_fn(gate, partial[l & 1], w + L.newest, residual, C, G);
            if (A.gated)
                gated_activation(A.act, gate, C);
            else
                Act::apply(A.act, gate, C);
            float* out = last ? array_out : slot(layers[l + 1], t, C);
            A.mix_fn(out, w + L.mix, residual, gate, head_sum, C);
        }

        A.head_fn(head_out, w + A.head_b, w + A.head_w, head_sum, C, A.head_size);
        std::swap(array_in, array_out);
        n = C;
        first = false;
    }
    return m.head_scale * head_out[0];
}

}  // namespace toskel::nam
