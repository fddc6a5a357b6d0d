// The flat weight list of a capture, read front to back by the network builders. Depends on the standard
// library only.
#pragma once

#include <cstddef>
#include <span>

namespace toskel::nam {

// What a builder says when the list runs out inside a matrix or vector.
inline constexpr const char* kFewerWeights =
    "the capture has fewer weights than its architecture needs (a damaged or unsupported file)";
// ... when nothing is left for the final head scale or head bias.
inline constexpr const char* kFewerWeightsAtEnd = "the capture has fewer weights than its architecture needs";
// ... when weights are left over at the end.
inline constexpr const char* kMoreWeights =
    "the capture has more weights than its architecture uses (a damaged or unsupported file)";

class WeightStream {
public:
    explicit WeightStream(std::span<const float> weights) noexcept : w_(weights) {}

    std::size_t remaining() const noexcept { return w_.size() - pos_; }

    // Whether rows x cols weights remain (false as well when the product overflows).
    bool has(std::size_t rows, std::size_t cols = 1) const noexcept;

    // Copies the next n weights to out. Check `has` first.
    void take(std::size_t n, float* out) noexcept;

    // Reads rows x cols weights listed row by row and writes them column by column, column c at
    // out + c * rows. Check `has` first.
    void mat(std::size_t rows, std::size_t cols, float* out) noexcept;

    // The next weight. Check `has` first.
    float next() noexcept { return w_[pos_++]; }

private:
    std::span<const float> w_;
    std::size_t pos_ = 0;
};

}  // namespace toskel::nam
