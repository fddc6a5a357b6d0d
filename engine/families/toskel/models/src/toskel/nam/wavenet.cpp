// The per-sample WaveNet step. Every layer of every array sees the same sample counter t; a layer's ring
// slot for t is t AND mask, and tap k reads the slot dilation x (kernel_size - 1 - k) samples back.
#include <algorithm>

#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {

WaveNet::WaveNet(std::shared_ptr<const Model> model)
    : model_(std::move(model)),
      rings_(model_->ring_floats, 0.0f),
      scratch_(6 * model_->scratch, 0.0f) {}

std::uint64_t WaveNet::receptive_field() const noexcept { return model_->receptive_field; }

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

float WaveNet::tick(float x) noexcept {
    const Model& m = *model_;
    const std::size_t len = m.scratch;
    float* head_sum = scratch_.data();
    float* head_out = head_sum + len;
    float* array_in = head_sum + 2 * len;
    float* array_out = head_sum + 3 * len;
    float* gate = head_sum + 4 * len;  // two vectors' worth

    ArrayStep step;
    step.w = m.w.data();
    step.rings = rings_.data();
    step.t = t_++;
    step.x = x;
    step.scratch = gate;
    array_in[0] = x;
    step.n = 1;
    for (std::size_t a = 0; a < m.arrays.size(); ++a) {
        const WaveNetArray& A = m.arrays[a];
        if (a == 0)
            std::fill_n(head_sum, A.channels, 0.0f);
        else
            std::swap(head_sum, head_out);  // the previous array's head output starts this one's sum
        step.in = array_in;
        step.head_sum = head_sum;
        step.out = array_out;
        A.run(A, m.layers.data() + A.first_layer, step);
        A.head_fn(head_out, step.w + A.head_b, step.w + A.head_w, head_sum, A.channels, A.head_size);
        std::swap(array_in, array_out);
        step.n = A.channels;
    }
    return m.head_scale * head_out[0];
}

}  // namespace toskel::nam
