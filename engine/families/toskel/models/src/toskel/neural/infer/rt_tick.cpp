// The per-sample steps of the learned networks.
#include "toskel/neural/infer/fast_tanh.h"
#include "toskel/neural/infer/rt.h"

#include <algorithm>

namespace toskel::neural::infer {
namespace {

// Eight independent partial sums: lets the compiler use vector registers without reassociating one sum.
inline float dot(const float* a, const float* b, std::size_t n) noexcept {
    // The sums are combined in a fixed order after the blocks, and the remaining n mod 8 products
    // are added one by one: n = 19 takes two blocks and three single products.
    float acc[8] = {};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        for (std::size_t l = 0; l < 8; ++l) acc[l] += a[j + l] * b[j + l];
    }
    float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; j < n; ++j) s += a[j] * b[j];
    return s;
}

// Hidden values smaller than this become exactly zero, so a decaying state doesn't linger in the
// subnormal range, where arithmetic can be much slower.
constexpr float kHiddenFloor = 1e-18f;

}  // namespace

// Projects the input to W channels, then lets each layer add its tanh output both to the running
// vector and, through its head weights, to the output sample.
float Rt::step_tcn(const float* x) noexcept {
    const std::size_t W = width_;
    const std::size_t I = inputs_;
    float* h = h_.data();
    for (std::size_t c = 0; c < W; ++c) h[c] = in_bias_[c] + dot(proj_.data() + c * I, x, I);

    const std::uint64_t t = ++t_;
    float y = out_bias_;
    float* z = z_.data();
    for (Layer& layer : layers_) {
        float* ring = layer.ring.data();
        // The row must be stored before the taps are gathered, because the newest tap has delay 0
        // and reads it back.
        std::copy_n(h, W, ring + (t & layer.mask) * W);
        // The K ring rows this sample's taps read, side by side: each output channel is then one dot product
        // of K x W contiguous weights.
        const std::size_t K = layer.delays.size();
        float* taps_in = taps_in_.data();
        for (std::size_t k = 0; k < K; ++k) {
            std::copy_n(ring + ((t - layer.delays[k]) & layer.mask) * W, W, taps_in + k * W);
        }
        const float* w = layer.conv.data();
        for (std::size_t c = 0; c < W; ++c, w += K * W) {
            z[c] = fast_tanh(layer.bias[c] + dot(w, taps_in, K * W));
            y += layer.head[c] * z[c];
        }
        // The residual is added only after every channel is computed; the sum is what the next
        // layer stores in its own ring.
        for (std::size_t c = 0; c < W; ++c) h[c] += z[c];
    }
    return y;
}

// Each unit computes a reset gate r, an update gate zg and a candidate n from the input and the
// previous hidden state. The rows of the three weight blocks are stacked in that order, W rows
// each.
float Rt::step_gru(const float* x) noexcept {
    const std::size_t W = width_;
    const std::size_t I = inputs_;
    const float* v = values_.data();
    const float* wi = v;
    const float* wh = v + off_wh_;
    const float* b = v + off_b_;
    const float* bhn = v + off_bhn_;
    const float* head = v + off_head_;
    const float* h = h_.data();
    float* next = h_next_.data();

    float y = v[off_out_];
    for (std::size_t u = 0; u < W; ++u) {
        const std::size_t rr = u, rz = W + u, rn = 2 * W + u;
        const float r = fast_sigmoid(b[rr] + dot(wi + rr * I, x, I) + dot(wh + rr * W, h, W));
        const float zg = fast_sigmoid(b[rz] + dot(wi + rz * I, x, I) + dot(wh + rz * W, h, W));
        // The reset gate scales the finished recurrent product together with its own bias, not the
        // hidden values going into it.
        const float n = fast_tanh(b[rn] + dot(wi + rn * I, x, I) + r * (bhn[u] + dot(wh + rn * W, h, W)));
        // zg near 1 keeps the old state and zg near 0 takes the candidate.
        float hn = (1.0f - zg) * n + zg * h[u];
        if (hn < kHiddenFloor && hn > -kHiddenFloor) hn = 0.0f;
        next[u] = hn;
        y += head[u] * hn;
    }
    // Every unit has to read the old state, so new values go to a second buffer; swapping
    // exchanges the storage without copying or allocating.
    h_.swap(h_next_);
    return y;
}

}  // namespace toskel::neural::infer
