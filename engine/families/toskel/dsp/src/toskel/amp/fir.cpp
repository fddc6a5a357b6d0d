/*
 * Convolves a signal with a cabinet response without added delay, by splitting the response in
 * two. The first kHead taps are applied directly in dot(); later taps are cut into partitions of
 * kHead and applied through FFTs. flush_block() turns a finished block of input into a spectrum in
 * a ring, and tail_from_ring() multiplies the ring with the partitions to get the tail for the
 * whole next block. That works ahead of time because those taps reach back at least kHead samples,
 * to input already complete.
 */
#include "toskel/amp/fir.h"

#include <algorithm>
#include <numbers>

#include <Eigen/Core>

#include "dsp/fft.h"

namespace toskel::amp {
namespace {

constexpr std::size_t kM = Fir::kHead;  // complex points behind each real FFT of 2 x kHead

// The plan every cabinet shares; made on the first construction, on the main thread.
const dsp::Fft<float>& shared_plan() {
    static const dsp::Fft<float> plan(kM);
    return plan;
}

// e^(-i pi k / kM) for k = 0..kM: the twiddles that join the even and odd halves.
struct Twiddles {
    std::array<std::complex<float>, kM + 1> w;
    Twiddles() {
        for (std::size_t k = 0; k <= kM; ++k) {
            const double a = -std::numbers::pi * double(k) / double(kM);
            w[k] = {float(std::cos(a)), float(std::sin(a))};
        }
    }
};
const Twiddles& twiddles() {
    static const Twiddles t;
    return t;
}

// Rounds up the taps beyond the head: kM + 1 taps need one partition, 2 x kM still one, 2 x kM + 1
// two. The test keeps n = 0 from wrapping around.
std::size_t partitions(std::size_t n) { return n > kM ? (n - kM + kM - 1) / kM : 0; }

}  // namespace

// Calling twiddles() here builds the table during construction, so the first transform does not
// have to.
Fir::Fir() : taps_{1.0f}, history_(2, 0.0f), fft_(&shared_plan()) { twiddles(); }

void Fir::reserve(std::size_t n) {
    const std::size_t head = std::min(n, kHead);
    // Growing the history also zeroes it. Together with the capacity reserved below, this lets
    // set_taps take up to n taps without allocating.
    if (history_.size() < 2 * head) history_.assign(2 * head, 0.0f);
    taps_.reserve(n);
    const std::size_t floats = partitions(n) * kBins;
    for (auto* v : {&part_re_, &part_im_, &ring_re_, &ring_im_}) v->reserve(floats);
}

// An empty response becomes a single tap of 1.0, which passes the input through. The span must not
// point into taps_, which is overwritten from it.
void Fir::set_taps(std::span<const float> taps) {
    static constexpr float kUnit[] = {1.0f};
    if (taps.empty()) taps = kUnit;
    const std::size_t n = taps.size();
    taps_.assign(taps.begin(), taps.end());
    const std::size_t head = std::min(n, kHead);
    if (history_.size() < 2 * head) history_.resize(2 * head);
    const std::size_t parts = partitions(n);
    for (auto* v : {&part_re_, &part_im_, &ring_re_, &ring_im_}) v->resize(parts * kBins);
    // Compared before n_ is overwritten. With an equal length the past input still fits, so the
    // new response continues on it; another length changes the ring's layout and clears
    // everything.
    const bool same = n == n_;
    n_ = n;
    head_ = head;
    parts_ = parts;
    for (std::size_t q = 0; q < parts_; ++q) {
        std::array<float, 2 * kHead> padded{};
        // Partition 0 starts at tap kHead because dot() covers those before it. The zeros in the
        // upper half of the frame leave room for overlap-save.
        const std::size_t from = (q + 1) * kHead;
        std::copy(taps_.begin() + std::ptrdiff_t(from), taps_.begin() + std::ptrdiff_t(std::min(n, from + kHead)),
                  padded.begin());
        real_forward(padded.data(), part_re_.data() + q * kBins, part_im_.data() + q * kBins);
    }
    if (!same) {
        clear();
    } else if (parts_ > 0) {
        tail_from_ring();  // the current block's share with the new partitions
    }
}

float Fir::dot() const noexcept {
    using Vec = Eigen::Map<const Eigen::VectorXf>;
    // Tap 0 meets history_[pos_], so the history must run from the newest sample at pos_ to older
    // ones without a break.
    const float head = Vec(taps_.data(), Eigen::Index(head_)).dot(Vec(history_.data() + pos_, Eigen::Index(head_)));
    // fill_ counts the current block's samples, so the first one reads tail_[0].
    return parts_ > 0 && fill_ > 0 ? head + tail_[fill_ - 1] : head;
}

void Fir::flush_block() noexcept {
    fill_ = 0;
    if (parts_ == 0) return;
    ring_at_ = ring_at_ + 1 == parts_ ? 0 : ring_at_ + 1;
    real_forward(segment_.data(), ring_re_.data() + ring_at_ * kBins, ring_im_.data() + ring_at_ * kBins);
    // The block just transformed becomes the older half of the next frame, so this move must
    // follow the transform.
    std::copy_n(segment_.begin() + kHead, kHead, segment_.begin());
    tail_from_ring();
}

void Fir::tail_from_ring() noexcept {
    acc_re_.fill(0.0f);
    acc_im_.fill(0.0f);
    // The newest spectrum meets partition 0 and older ones meet later partitions: with three parts
    // and ring_at_ = 1, the slots go 1, 0, 2.
    std::size_t slot = ring_at_;
    for (std::size_t q = 0; q < parts_; ++q) {
        const float* xr = ring_re_.data() + slot * kBins;
        const float* xi = ring_im_.data() + slot * kBins;
        const float* hr = part_re_.data() + q * kBins;
        const float* hi = part_im_.data() + q * kBins;
        for (std::size_t k = 0; k < kBins; ++k) {
            acc_re_[k] += xr[k] * hr[k] - xi[k] * hi[k];
            acc_im_[k] += xr[k] * hi[k] + xi[k] * hr[k];
        }
        slot = slot == 0 ? parts_ - 1 : slot - 1;
    }
    std::array<float, 2 * kHead> out;
    real_inverse(acc_re_.data(), acc_im_.data(), out.data());
    // Overlap-save: the second half is the linear part.
    constexpr float kScale = 1.0f / float(kM);
    for (std::size_t t = 0; t < kHead; ++t) tail_[t] = out[kHead + t] * kScale;
}

void Fir::real_forward(const float* in, float* re, float* im) noexcept {
    // Packs even samples as real and odd as imaginary parts, so one FFT of kM points serves 2 x kM
    // real values. The loop below separates the two spectra by conjugate symmetry; at k = 0 they
    // are the real and imaginary parts of the first point, and bin kM is their difference.
    for (std::size_t n = 0; n < kM; ++n) work_a_[n] = {in[2 * n], in[2 * n + 1]};
    fft_->forward(work_a_.data(), work_b_.data());
    const auto& w = twiddles().w;
    for (std::size_t k = 0; k <= kM; ++k) {
        const Complex z = work_b_[k % kM];
        const Complex zc = std::conj(work_b_[(kM - k) % kM]);
        const Complex even = 0.5f * (z + zc);
        const Complex odd = Complex(0.0f, -0.5f) * (z - zc);
        const Complex x = even + w[k] * odd;
        re[k] = x.real();
        im[k] = x.imag();
    }
}

void Fir::real_inverse(const float* re, const float* im, float* out) noexcept {
    const auto& w = twiddles().w;
    for (std::size_t k = 0; k < kM; ++k) {
        const Complex x{re[k], im[k]};
        const Complex xc{re[kM - k], -im[kM - k]};
        const Complex even = 0.5f * (x + xc);
        // The twiddles have magnitude 1, so the conjugate undoes the forward rotation.
        const Complex odd = 0.5f * (x - xc) * std::conj(w[k]);
        work_a_[k] = even + Complex(0.0f, 1.0f) * odd;
    }
    fft_->inverse(work_a_.data(), work_b_.data());
    for (std::size_t n = 0; n < kM; ++n) {
        out[2 * n] = work_b_[n].real();
        out[2 * n + 1] = work_b_[n].imag();
    }
}

void Fir::clear() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    pos_ = 0;
    for (auto* v : {&ring_re_, &ring_im_}) std::fill(v->begin(), v->end(), 0.0f);
    ring_at_ = 0;
    segment_.fill(0.0f);
    tail_.fill(0.0f);
    fill_ = 0;
}

void Fir::copy_state(const Fir& src) noexcept {
    // Equal lengths mean equal partition counts, so the ring copies fit; otherwise this filter
    // keeps its own state. The copied tail_ comes from the source's taps and lasts until the next
    // block or set_taps.
    if (src.n_ != n_ || history_.size() < 2 * head_ || src.history_.size() < 2 * head_) return;
    std::copy_n(src.history_.begin(), 2 * head_, history_.begin());
    pos_ = src.pos_;
    std::copy(src.ring_re_.begin(), src.ring_re_.end(), ring_re_.begin());
    std::copy(src.ring_im_.begin(), src.ring_im_.end(), ring_im_.begin());
    ring_at_ = src.ring_at_;
    segment_ = src.segment_;
    tail_ = src.tail_;
    fill_ = src.fill_;
}

}  // namespace toskel::amp
