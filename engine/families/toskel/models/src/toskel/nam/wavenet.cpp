// The per-sample WaveNet step and its block form. Every layer of every array sees the same sample counter t; a
// layer's ring holds one row of slots per channel, its slot for t is t AND mask, and tap k reads the slot
// dilation x (kernel_size - 1 - k) samples back.
#include <algorithm>
#include <optional>

#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {

WaveNet::WaveNet(std::shared_ptr<const Model> model)
    : model_(std::move(model)),
      rings_(model_->ring_floats, 0.0f),
      scratch_(8 * model_->scratch, 0.0f),
      block_(6 * kBlockFrames * model_->scratch + kBlockFrames + model_->lanes + 2 * model_->scratch, 0.0f) {}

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
    step.temp = head_sum + 6 * len;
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
        A.runs.tick(A, m.layers.data() + A.first_layer, step);
        A.head_fn(head_out, step.w + A.head_b, step.w + A.head_w, head_sum, A.channels, A.head_size);
        std::swap(array_in, array_out);
        step.n = A.channels;
    }
    return m.head_scale * head_out[0];
}

void WaveNet::process(const float* x, float* y, std::size_t n) noexcept {
    while (n > 0) {
        const std::size_t f = std::min(n, kBlockFrames);
        run_block(x, y, f, nullptr, nullptr, nullptr);
        x += f;
        y += f;
        n -= f;
    }
}

void WaveNet::process_pair(WaveNet& a, WaveNet& b, const float* xa, const float* xb, float* ya, float* yb,
                           std::size_t n) noexcept {
    while (n > 0) {
        const std::size_t f = std::min(n, kBlockFrames);
        a.run_block(xa, ya, f, &b, xb, yb);
        xa += f;
        xb += f;
        ya += f;
        yb += f;
        n -= f;
    }
}

// One network's side of a block: its buffers, in tick's roles.
struct WaveNet::BlockSide {
    float* head_sum;
    float* head_out;
    float* array_in;
    float* array_out;
    float* input;
    ArrayBlock b;

    BlockSide(WaveNet& net, const float* x, std::size_t n) {
        const Model& m = *net.model_;
        const std::size_t len = m.scratch;
        const std::size_t span = kBlockFrames * len;
        head_sum = net.block_.data();
        head_out = head_sum + span;
        array_in = head_sum + 2 * span;
        array_out = head_sum + 3 * span;
        input = head_sum + 6 * span;  // x may be y: the layers' input mixers read a copy
        std::copy_n(x, n, input);
        for (std::size_t i = 0; i < n; ++i) array_in[i * len] = input[i];
        b.w = m.w.data();
        b.rings = net.rings_.data();
        b.t = net.t_;
        b.frames = n;
        b.stride = len;
        b.x = input;
        b.scratch = head_sum + 4 * span;  // two vectors per sample
        b.lanes = input + kBlockFrames;
        b.temp = b.lanes + m.lanes;
        b.n = 1;
    }
};

// tick's steps, each over the whole block (of one network, or of two sharing the weights): the arrays' runs take
// a layer over every sample before the next layer, and the heads run sample by sample with the same products.
void WaveNet::run_block(const float* x, float* y, std::size_t n, WaveNet* other, const float* xo,
                        float* yo) noexcept {
    const Model& m = *model_;
    const std::size_t len = m.scratch;
    BlockSide one(*this, x, n);
    std::optional<BlockSide> two;
    if (other) {
        two.emplace(*other, xo, n);
        one.b.pair = &two->b;
    }
    for (std::size_t a = 0; a < m.arrays.size(); ++a) {
        const WaveNetArray& A = m.arrays[a];
        for (BlockSide* side : {&one, two ? &*two : nullptr}) {
            if (!side) continue;
            if (a == 0) {
                for (std::size_t i = 0; i < n; ++i) std::fill_n(side->head_sum + i * len, A.channels, 0.0f);
            } else {
                std::swap(side->head_sum, side->head_out);
            }
            side->b.in = side->array_in;
            side->b.head_sum = side->head_sum;
            side->b.out = side->array_out;
        }
        A.runs.block(A, m.layers.data() + A.first_layer, one.b);
        for (BlockSide* side : {&one, two ? &*two : nullptr}) {
            if (!side) continue;
            for (std::size_t i = 0; i < n; ++i)
                A.head_fn(side->head_out + i * len, side->b.w + A.head_b, side->b.w + A.head_w,
                          side->head_sum + i * len, A.channels, A.head_size);
            std::swap(side->array_in, side->array_out);
            side->b.n = A.channels;
        }
    }
    for (std::size_t i = 0; i < n; ++i) y[i] = m.head_scale * one.head_out[i * len];
    t_ += n;
    if (two) {
        for (std::size_t i = 0; i < n; ++i) yo[i] = m.head_scale * two->head_out[i * len];
        other->t_ += n;
    }
}

}  // namespace toskel::nam
