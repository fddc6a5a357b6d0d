// The WaveNet network of a NAM capture: layer arrays of dilated convolutions over rings of past inputs.
// Built by build_wavenet (wavenet_build.cpp); one instance per audio channel. Depends on the standard library
// and nlohmann's forward declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "toskel/nam/aligned.h"
#include "toskel/nam/result.h"

namespace toskel::nam {

class WeightStream;

class WaveNet {
public:
    struct Model;  // weights and shapes, shared read-only between copies

    explicit WaveNet(std::shared_ptr<const Model> model);

    // One sample through every array; the raw output, not guarded.  [audio thread]
    float tick(float x) noexcept;

    // n samples through every array, layer by layer over blocks of up to kBlockFrames samples: bit for bit
    // what n ticks give, however a stream is split into calls. y may be x.  [audio thread]
    void process(const float* x, float* y, std::size_t n) noexcept;

    // Two networks of one build (same_build) over n samples each, in one pass over the weights per block: bit
    // for bit what process gives each.  [audio thread]
    static void process_pair(WaveNet& a, WaveNet& b, const float* xa, const float* xb, float* ya, float* yb,
                             std::size_t n) noexcept;
    bool same_build(const WaveNet& other) const noexcept { return model_ == other.model_; }

    // Rings zeroed and the sample counter back to 0.  [audio thread]
    void clear() noexcept;

    // Takes the running state (rings whose lengths match, and the sample counter) of another WaveNet.
    // [audio thread]
    void copy_state_from(const WaveNet& other) noexcept;

    // 1 plus the sum of dilation x (kernel_size - 1) over all layers.
    std::uint64_t receptive_field() const noexcept;

private:
    struct BlockSide;
    void run_block(const float* x, float* y, std::size_t n, WaveNet* other, const float* xo, float* yo) noexcept;

    std::shared_ptr<const Model> model_;
    Floats rings_;    // every layer's ring (a row of slots per channel), one after another
    Floats scratch_;  // head sum and output, array input and output, two gate-wide vectors, two channel-wide
    Floats block_;    // the same per sample of a block, the block's input, the lane rows, two channel-wide
    std::uint64_t t_ = 0;
};

// Reads a WaveNet configuration and takes every weight from the stream, the final head scale included.
// Errors are the refusal texts of the format.  [any thread]
Result<WaveNet> build_wavenet(const nlohmann::json& config, WeightStream& weights);

}  // namespace toskel::nam
