#include "toskel/amp/fir.h"

#include <algorithm>

#include <Eigen/Core>

namespace toskel::amp {

Fir::Fir() : taps_{1.0f}, history_(2, 0.0f) {}

void Fir::reserve(std::size_t n) {
    if (history_.size() < 2 * n) history_.assign(2 * n, 0.0f);
    taps_.reserve(n);
}

void Fir::set_taps(std::span<const float> taps) {
    static constexpr float kUnit[] = {1.0f};
    if (taps.empty()) taps = kUnit;
    const std::size_t n = taps.size();
    taps_.assign(taps.begin(), taps.end());
    if (history_.size() < 2 * n) history_.resize(2 * n);
    if (n != n_) {
        std::fill(history_.begin(), history_.begin() + 2 * n, 0.0f);
        pos_ = 0;
    }
    n_ = n;
}

float Fir::dot() const noexcept {
    using Vec = Eigen::Map<const Eigen::VectorXf>;
    return Vec(taps_.data(), Eigen::Index(n_)).dot(Vec(history_.data() + pos_, Eigen::Index(n_)));
}

void Fir::clear() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    pos_ = 0;
}

void Fir::copy_state(const Fir& src) noexcept {
    if (src.n_ != n_ || history_.size() < 2 * n_ || src.history_.size() < 2 * n_) return;
    std::copy_n(src.history_.begin(), 2 * n_, history_.begin());
    pos_ = src.pos_;
}

}  // namespace toskel::amp