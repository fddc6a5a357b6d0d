// One WaveNet layer array run for one sample, or for a block of consecutive samples layer by layer. Both give
// every value with the same operations in the same order, so they agree bit for bit. Depends on the standard
// library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toskel::nam {

struct WaveNetArray;
struct WaveNetLayer;

// Samples a block run takes at most: every ring holds this many slots beyond its layer's reach, so a layer can
// write its whole block before its taps read the oldest value they need.
inline constexpr std::size_t kBlockFrames = 64;

// Floats after each ring row: its first kBlockFrames slots repeated, so a block's stretch of a row, wherever it
// starts, is one piece of memory (every writer of a slot below kBlockFrames writes its repeat too).
inline constexpr std::size_t kRingRowPad = kBlockFrames;

// What an array run reads and writes besides the weights.
struct ArrayStep {
    const float* w = nullptr;  // the weight arena
    float* rings = nullptr;    // every layer's ring
    std::uint64_t t = 0;       // the sample counter
    float x = 0.0f;            // the network's input sample (every layer's input mixer takes it)
    const float* in = nullptr;  // the array's input, n values
    std::size_t n = 0;
    float* head_sum = nullptr;  // C values, holding the sum the array starts from
    float* out = nullptr;       // C values: the array's output (its last layer's residual)
    float* scratch = nullptr;   // 2 x gate width floats, for the general path
    float* temp = nullptr;      // 2 x C floats, for the general path
};

// The same for `frames` consecutive samples from t on (1..kBlockFrames). Per-sample vectors sit `stride`
// floats apart.
struct ArrayBlock {
    const float* w = nullptr;
    float* rings = nullptr;
    std::uint64_t t = 0;       // the first sample's counter
    std::size_t frames = 0;
    std::size_t stride = 0;    // floats from one sample's vector to the next in in, head_sum, out and scratch
    const float* x = nullptr;  // the network's input samples
    const float* in = nullptr;  // per sample, n values
    std::size_t n = 0;
    float* head_sum = nullptr;  // per sample, C values
    float* out = nullptr;       // per sample, C values
    float* scratch = nullptr;   // per sample, 2 x stride floats (stride is at least the gate width)
    float* lanes = nullptr;     // lane_floats(array) floats for the lane runs
    float* temp = nullptr;      // 2 x C floats, for the general runs
    // A second network of the same weights run in the same pass (its own rings, counter, input and outputs;
    // the same frame count and stride), or null.
    const ArrayBlock* pair = nullptr;
};

// The per-sample run sums the newest tap's and the 1x1 mix's products as a balanced tree, splitting columns
// lo..hi-1 at lo + (hi - lo) / 2. The block runs compute its subtrees of at most kTreeGroup columns whole and
// keep their sums for kTreeTileRows output rows at most.
inline constexpr std::size_t kTreeGroup = 3;
inline constexpr std::size_t kTreeTileRows = 6;

// Subtrees of at most kTreeGroup columns in that split of columns lo..hi-1.
constexpr std::size_t tree_groups(std::size_t lo, std::size_t hi) noexcept {
    return hi - lo <= kTreeGroup ? 1 : tree_groups(lo, lo + (hi - lo) / 2) + tree_groups(lo + (hi - lo) / 2, hi);
}

// Scratch floats the block run of an array needs: rows of kBlockFrames lanes for the gate, the head sums, the
// residual, the input samples, and the subtree sums (unrolled runs) or the array's inputs (the run for any
// width).  [any thread]
std::size_t lane_floats(std::size_t channels, std::size_t gate, std::size_t inputs) noexcept;

// Rechannels the input into the first layer's ring slot for t, then runs every layer: the dilated convolution,
// the activation, the head sum and the 1x1 mix into the next layer's ring slot (the last layer's into out).
// [audio thread]
using ArrayFn = void (*)(const WaveNetArray& array, const WaveNetLayer* layers, const ArrayStep& step) noexcept;

// The same over a block: each layer runs over every sample of the block before the next layer starts.
// [audio thread]
using BlockFn = void (*)(const WaveNetArray& array, const WaveNetLayer* layers, const ArrayBlock& block) noexcept;

struct ArrayRuns {
    ArrayFn tick = nullptr;
    BlockFn block = nullptr;
};

// An unrolled version for the common channel counts; for the others, the general loops for one sample and a
// block run for any width that keeps their order (built for AVX-512 too, like the unrolled ones, and chosen when
// the processor has it).  [any thread]
ArrayRuns pick_array(std::size_t channels, bool gated) noexcept;

// Whether pick_array may choose the AVX-512 versions (true unless switched off, as tests do to check the
// baseline ones on any machine).  [main thread]
void allow_avx512(bool allowed) noexcept;

// The AVX-512 versions: the unrolled ones, or the block run alone (no tick) for another channel count; nulls in
// a build whose baseline has AVX-512. Call only on a processor with AVX-512 (F, VL, BW and DQ).  [any thread]
ArrayRuns pick_array_avx512(std::size_t channels, bool gated) noexcept;

}  // namespace toskel::nam
