/*
 * Runs a capture that is a plain FIR filter: each output is the bias plus the sum of the taps
 * times the latest samples. build_linear checks the config against the weights and fills a model
 * that is constant from then on, while the history and position belong to each Linear and change
 * with every tick.
 */
#include "toskel/nam/linear.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "toskel/nam/config_read.h"
#include "toskel/nam/weight_stream.h"

namespace toskel::nam {

struct Linear::Model {
    Floats taps;  // tap k multiplies the sample k steps old (the file's order reversed)
    float bias = 0.0f;
};

namespace {
constexpr std::uint64_t kMaxTaps = 65536;
}

Result<Linear> build_linear(const nlohmann::json& config, WeightStream& ws) {
    const auto taps = size_member(config, "receptive_field");
    if (!taps) return missing_size(config, "receptive_field");
    const bool bias = true_member(config, "bias");
    const std::uint64_t R = *taps;
    // The range is checked first, so R + 1 cannot overflow. The weights must be used up exactly:
    // the taps, then the bias if there is one.
    if (R < 1 || R > kMaxTaps || ws.remaining() != R + (bias ? 1 : 0))
        return Error{"this capture's Linear model does not match its weights"};

    auto model = std::make_shared<Linear::Model>();
    model->taps.resize(R);
    ws.take(R, model->taps.data());
    std::reverse(model->taps.begin(), model->taps.end());
    if (bias) model->bias = ws.next();
    return Linear(std::move(model));
}

Linear::Linear(std::shared_ptr<const Model> model)
    : model_(std::move(model)), history_(2 * model_->taps.size(), 0.0f) {}

void Linear::clear() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    pos_ = 0;
}

void Linear::copy_state_from(const Linear& other) noexcept {
    const std::size_t n = std::min(history_.size(), other.history_.size());
    std::copy_n(other.history_.data(), n, history_.data());
    // tick needs a position below R, since it writes at p + R in a history of 2R.
    pos_ = std::min(other.pos_, model_->taps.size() - 1);
}

float Linear::tick(float x) noexcept {
    const std::size_t R = model_->taps.size();
    // Steps downwards and wraps: with R = 4 from 0 it goes 3, 2, 1, 0. Writing each sample twice,
    // R apart, keeps the latest R in one unbroken run from h, newest first.
    const std::size_t p = (pos_ == 0 ? R : pos_) - 1;
    pos_ = p;
    float* h = history_.data() + p;
    h[0] = x;
    h[R] = x;

    // Eight independent partial sums, so the adds vectorise without reordering a single chain.
    typedef float V8 __attribute__((vector_size(32)));
    const float* taps = model_->taps.data();
    V8 acc{};
    std::size_t k = 0;
    for (; k + 8 <= R; k += 8) {
        V8 a, b;
        __builtin_memcpy(&a, taps + k, sizeof a);
        __builtin_memcpy(&b, h + k, sizeof b);
        acc += a * b;
    }
    float y = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; k < R; ++k) y += taps[k] * h[k];
    return model_->bias + y;
}

}  // namespace toskel::nam
