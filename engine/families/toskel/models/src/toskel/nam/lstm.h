// The LSTM network of a NAM capture: stacked cells, then a linear head. Built by build_lstm; one instance per
// audio channel. Depends on the standard library and nlohmann's forward declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "toskel/nam/aligned.h"
#include "toskel/nam/result.h"

namespace toskel::nam {

class WeightStream;

class Lstm {
public:
    struct Model;  // weights and shapes, shared read-only between copies

    explicit Lstm(std::shared_ptr<const Model> model);

    // One sample through every cell and the head; the raw output, not guarded.  [audio thread]
    float tick(float x) noexcept;

    // Each cell back to its initial state from the file: hidden state h0, cell state c0, input zero.
    // [audio thread]
    void clear() noexcept;

    // Takes the cell states (input-and-hidden vector and cell state) of another LSTM, cell by cell.
    // [audio thread]
    void copy_state_from(const Lstm& other) noexcept;

    // Whether the running state equals another's bit for bit.  [any thread]
    bool same_state(const Lstm& other) const noexcept;

private:
    std::shared_ptr<const Model> model_;
    Floats state_;  // per cell: xh (I + H), c (H), gates (4H), each on its own cache line
};

// Reads an LSTM configuration and takes every weight from the stream, the final head bias included; refuses a
// network whose warm-up of `warmup` samples would exceed the work budget. Errors are the refusal texts of the
// format.  [any thread]
Result<Lstm> build_lstm(const nlohmann::json& config, WeightStream& weights, std::uint64_t warmup);

}  // namespace toskel::nam
