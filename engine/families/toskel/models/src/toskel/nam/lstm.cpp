// LSTM weights and the per-sample step. Each cell keeps its input and hidden state in one vector (xh) so its
// four gate sums come from a single product with a 4H x (I + H) matrix.
#include "toskel/nam/lstm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "toskel/nam/activation.h"
#include "toskel/nam/budget.h"
#include "toskel/nam/config_read.h"
#include "toskel/nam/kernels.h"
#include "toskel/nam/weight_stream.h"

namespace toskel::nam {

// One layer's sizes and the places of its data. Weights and running state are addressed by offset,
// not pointer: the weight arena may move while it grows during the build, and every copy of a
// network applies the same state offsets to its own buffer.
struct LstmCell {
    std::size_t input_size = 0;   // I
    std::size_t hidden_size = 0;  // H
    std::size_t w = 0;            // arena offset: I + H columns of 4H (gates input, forget, cell, output)
    std::size_t bias = 0;         // arena offset: 4H
    std::size_t h0 = 0;           // arena offset: H
    std::size_t c0 = 0;           // arena offset: H
    std::size_t xh = 0;           // state offset: I + H
    std::size_t c = 0;            // state offset: H
    std::size_t gates = 0;        // state offset: 4H
    // Picked for 4H rows, since one call produces all four gate sums.
    kernels::MvFn gates_fn = nullptr;
};

struct Lstm::Model {
    Floats w;
    std::vector<LstmCell> cells;
    std::size_t head_w = 0;  // arena offset: H
    float head_b = 0.0f;
    std::size_t state = 0;  // floats of running state
};

namespace {

constexpr std::uint64_t kMaxLayers = 8;
constexpr std::uint64_t kMaxHidden = 512;

// Growing the arena may reallocate it, so a pointer into it taken before this call is no longer
// valid. Callers keep the returned offset and ask for data() again afterwards.
std::size_t place(Floats& arena, std::size_t n) {
    const std::size_t at = round_to_line(arena.size());
    arena.resize(at + round_to_line(n), 0.0f);
    return at;
}

}  // namespace

// The weights are read in a fixed order: for each layer the gate matrix, gate bias, h0 and c0,
// then the head weights and the head bias. Each read is preceded by a check that the stream still
// holds enough, so a short file ends in an error.
Result<Lstm> build_lstm(const nlohmann::json& config, WeightStream& ws, std::uint64_t warmup) {
    const auto layers = size_member(config, "num_layers");
    if (!layers) return missing_size(config, "num_layers");
    const auto input = size_member(config, "input_size");
    if (!input) return missing_size(config, "input_size");
    // tick feeds a single float into the first cell, so no other input width can be run.
    if (*input != 1)
        return Error{"this capture takes extra control inputs (a parametric model); Toskel plays single-input "
                     "captures"};
    const auto hidden = size_member(config, "hidden_size");
    if (!hidden) return missing_size(config, "hidden_size");
    // Checked before the estimate below: with H at most 512, a layer's matrix term is at most 4 *
    // 512 * 1024 = 2097152, so the products cannot overflow.
    if (*layers < 1 || *layers > kMaxLayers || *hidden < 1 || *hidden > kMaxHidden)
        return Error{"this capture's LSTM has an unusable size"};
    // Estimated work per sample, starting with the head's H products. With H = 16 the first layer
    // adds 4 * 16 * 17 + 12 * 16 = 1280 and a later one 4 * 16 * 32 + 192 = 2240, each plus the
    // fixed overhead.
    std::uint64_t work = *hidden;
    for (std::uint64_t l = 0; l < *layers; ++l)
        work += 4 * *hidden * ((l == 0 ? 1 : *hidden) + *hidden) + 12 * *hidden + kLayerOverhead;
    if (sat_mul(warmup, work) > kMaxWarmupWork) return Error{"this capture's LSTM has an unusable size"};

    const std::size_t H = *hidden;
    auto model = std::make_shared<Lstm::Model>();
    Floats& w = model->w;
    std::size_t state = 0;
    for (std::size_t l = 0; l < *layers; ++l) {
        LstmCell cell;
        // Layers after the first take the previous layer's hidden state as input, hence H wide.
        const std::size_t I = l == 0 ? 1 : H;
        cell.input_size = I;
        cell.hidden_size = H;
        cell.gates_fn = kernels::pick_mv(4 * H);

        if (!ws.has(4 * H, I + H)) return Error{kFewerWeights};
        cell.w = place(w, 4 * H * (I + H));
        ws.mat(4 * H, I + H, w.data() + cell.w);
        if (!ws.has(4 * H)) return Error{kFewerWeights};
        cell.bias = place(w, 4 * H);
        ws.take(4 * H, w.data() + cell.bias);
        if (!ws.has(2 * H)) return Error{kFewerWeights};
        cell.h0 = place(w, H);
        ws.take(H, w.data() + cell.h0);
        cell.c0 = place(w, H);
        ws.take(H, w.data() + cell.c0);

        cell.xh = state;
        state += round_to_line(I + H);
        cell.c = state;
        state += round_to_line(H);
        cell.gates = state;
        state += round_to_line(4 * H);
        model->cells.push_back(cell);
    }
    if (!ws.has(H)) return Error{kFewerWeights};
    model->head_w = place(w, H);
    ws.take(H, w.data() + model->head_w);
    // Exactly one float must be left here, the head bias: none means too few weights, and anything
    // after it too many.
    if (ws.remaining() == 0) return Error{kFewerWeightsAtEnd};
    model->head_b = ws.next();
    if (ws.remaining() > 0) return Error{kMoreWeights};
    model->state = state;
    Lstm net(std::move(model));
    // The constructor only zeroes the state; this puts h0 and c0 in place.
    net.clear();
    return net;
}

// The size is read through model_, as the parameter has been moved from by then; this relies on
// model_ being declared before state_.
Lstm::Lstm(std::shared_ptr<const Model> model) : model_(std::move(model)), state_(model_->state, 0.0f) {}

// The gates are left alone because tick recomputes them before they are used.
void Lstm::clear() noexcept {
    const float* w = model_->w.data();
    float* s = state_.data();
    for (const LstmCell& cell : model_->cells) {
        std::fill_n(s + cell.xh, cell.input_size, 0.0f);
        std::copy_n(w + cell.h0, cell.hidden_size, s + cell.xh + cell.input_size);
        std::copy_n(w + cell.c0, cell.hidden_size, s + cell.c);
    }
}

void Lstm::copy_state_from(const Lstm& other) noexcept {
    const auto& mine = model_->cells;
    const auto& theirs = other.model_->cells;
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
        // Lengths always match within one build; across builds only the common part is taken.
        const std::size_t xh = std::min(mine[i].input_size + mine[i].hidden_size,
                                        theirs[i].input_size + theirs[i].hidden_size);
        const std::size_t c = std::min(mine[i].hidden_size, theirs[i].hidden_size);
        std::copy_n(other.state_.data() + theirs[i].xh, xh, state_.data() + mine[i].xh);
        std::copy_n(other.state_.data() + theirs[i].c, c, state_.data() + mine[i].c);
    }
}

// Different models answer false even if their weights are equal, so the offsets of one serve both
// buffers below. Gates are scratch and not compared.
bool Lstm::same_state(const Lstm& other) const noexcept {
    if (model_ != other.model_) return false;
    for (const LstmCell& cell : model_->cells) {
        if (std::memcmp(state_.data() + cell.xh, other.state_.data() + cell.xh,
                        (cell.input_size + cell.hidden_size) * sizeof(float)) != 0 ||
            std::memcmp(state_.data() + cell.c, other.state_.data() + cell.c, cell.hidden_size * sizeof(float)) != 0)
            return false;
    }
    return true;
}

float Lstm::tick(float x) noexcept {
    const Model& m = *model_;
    const float* w = m.w.data();
    float* s = state_.data();
    const float* prev_h = nullptr;
    std::size_t H = 0;
    for (const LstmCell& cell : m.cells) {
        float* xh = s + cell.xh;
        H = cell.hidden_size;
        // With H = 3, the first cell's xh is {x, h0, h1, h2} and a later cell's is three inputs
        // followed by its own three hidden values.
        if (prev_h)
            std::memcpy(xh, prev_h, H * sizeof(float));
        else
            xh[0] = x;
        float* gates = s + cell.gates;
        // Must run before the update below: the tail of xh still holds the previous sample's
        // hidden state, which the update replaces in place.
        cell.gates_fn(gates, w + cell.bias, w + cell.w, xh, cell.input_size + H, 4 * H);
        float* h = xh + cell.input_size;
        lstm_cell_update(gates, s + cell.c, h, H);
        prev_h = h;
    }
    const float* hw = w + m.head_w;
    float y = 0.0f;
    // prev_h now points at the last cell's new hidden state; the build guarantees at least one
    // cell.
    for (std::size_t j = 0; j < H; ++j) y += hw[j] * prev_h[j];
    return m.head_b + y;
}

}  // namespace toskel::nam
