// The Linear network of a NAM capture: a finite impulse response over the last R input samples plus a bias.
// Depends on the standard library and nlohmann's forward declarations.
#pragma once

#include <cstddef>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "toskel/nam/aligned.h"
#include "toskel/nam/result.h"

namespace toskel::nam {

class WeightStream;

class Linear {
public:
    struct Model;  // taps and bias, shared read-only between copies

    explicit Linear(std::shared_ptr<const Model> model);

    // One sample in, bias plus the taps over the last R samples out; not guarded.  [audio thread]
    float tick(float x) noexcept;

    // History zeroed, write position back to its start.  [audio thread]
    void clear() noexcept;

    // Takes the history and write position of another Linear network.  [audio thread]
    void copy_state_from(const Linear& other) noexcept;

private:
    std::shared_ptr<const Model> model_;
    Floats history_;      // 2R: every sample written twice, so the last R always lie contiguous from pos_
    std::size_t pos_ = 0;  // cycles, ..., 0
};

// Reads a Linear configuration; the weights must be exactly the taps and, with "bias", one more.  [any thread]
Result<Linear> build_linear(const nlohmann::json& config, WeightStream& weights);

}  // namespace toskel::nam
