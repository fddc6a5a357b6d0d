#include "dsp/tap/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/approx.h"

namespace dsp::tap {
namespace {

// The ITU-R BS.1770 K-weighting as two cookbook sections: the head's high shelf, then the high-pass.
// The standard's shelf has its corner at 1681.97 Hz in the form (Vh s^2 + Vb s / Q + 1) / (s^2 + s / Q + 1);
// the cookbook's shelf of gain A^2 is that form at a corner sqrt(A) higher. Designed at 1681.97 Hz it would
// read 0.22 dB low at 1 kHz (a -23 dBFS stereo sine would show -23.25 LUFS), so the corner handed to the
// cookbook is moved down by sqrt(A) in prewarped frequency (1500.3 Hz at 48 kHz), which matches the
// standard's 48 kHz filter within 0.002 dB.
constexpr double kShelfHz = 1681.97;
constexpr float kShelfQ = 0.7072f;
constexpr float kShelfDb = 4.0f;
constexpr float kHighPassHz = 38.135f;
constexpr float kHighPassQ = 0.5003f;

// Below this a mean square counts as silence.
constexpr double kSilentPower = 1e-12;

double sinc(double t) {
    if (std::fabs(t) < 0.000001) return 1.0;
    return std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
}

}  // namespace

Loudness::Loudness() {
    // A 48-tap Hann-windowed sinc at a quarter-sample spacing, split into four 12-tap phases, each scaled to
    // unity gain at DC.
    constexpr std::size_t kLen = kPhases * kTaps;
    double h[kLen];
    for (std::size_t k = 0; k < kLen; ++k) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (double(k) + 0.5) / double(kLen));
        h[k] = sinc((double(k) - 23.5) / 4.0) * window;
    }
    for (std::size_t p = 0; p < kPhases; ++p) {
        double sum = 0.0;
        for (std::size_t j = 0; j < kTaps; ++j) sum += h[kPhases * j + p];
        for (std::size_t j = 0; j < kTaps; ++j) coef_[kTaps - 1 - j][p] = float(h[kPhases * j + p] / sum);
    }
    std::fill(&hist_[0][0], &hist_[0][0] + 2 * 2 * kTaps, 0.0f);
}

namespace {

float cookbook_shelf_hz(float sample_rate) noexcept {
    const double rate = sample_rate;
    if (!(rate > 2.0 * kShelfHz)) return float(kShelfHz);  // no such corner below the Nyquist frequency
    const double sqrt_a = std::pow(10.0, double(kShelfDb) / 80.0);
    return float(rate / std::numbers::pi * std::atan(std::tan(std::numbers::pi * kShelfHz / rate) / sqrt_a));
}

}  // namespace

void Loudness::prepare(float sample_rate) noexcept {
    const float shelf_hz = cookbook_shelf_hz(sample_rate);
    for (std::size_t c = 0; c < 2; ++c) {
        shelf_[c].set(dsp::FilterKind::high_shelf, sample_rate, shelf_hz, kShelfQ, kShelfDb);
        high_pass_[c].set(dsp::FilterKind::high_pass, sample_rate, kHighPassHz, kHighPassQ, 0.0f);
    }
    const double len = std::floor(0.1 * double(sample_rate));
    block_len_ = len >= 1.0 ? std::uint32_t(len) : 1u;
    reset();
}

void Loudness::reset() noexcept {
    for (std::size_t c = 0; c < 2; ++c) {
        shelf_[c].clear();
        high_pass_[c].clear();
    }
    std::fill(&hist_[0][0], &hist_[0][0] + 2 * 2 * kTaps, 0.0f);
    blocks_.fill(0.0);
    block_sum_ = 0.0;
    block_write_ = 0;
    valid_blocks_ = 0;
    hist_pos_ = 0;
    block_count_ = 0;
    momentary_ = kSilent;
    short_term_ = kSilent;
    true_peak_ = 0.0f;
    held_peak_ = 0.0f;
}

void Loudness::process(float left, float right) noexcept {
    const float kl = high_pass_[0].process(shelf_[0].process(left));
    const float kr = high_pass_[1].process(shelf_[1].process(right));
    block_sum_ += double(kl) * double(kl) + double(kr) * double(kr);
    if (++block_count_ >= block_len_) end_block();

    hist_[0][hist_pos_] = hist_[0][hist_pos_ + kTaps] = left;
    hist_[1][hist_pos_] = hist_[1][hist_pos_ + kTaps] = right;
    hist_pos_ = hist_pos_ + 1 == kTaps ? 0 : hist_pos_ + 1;

    const float floor = 0.6f * std::min(true_peak_, held_peak_);
    for (std::size_t c = 0; c < 2; ++c) {
        const float* window = &hist_[c][hist_pos_];
        // All twelve below the floor is the largest below it; a branch-free maximum costs far less than a
        // loop that stops early.
        float largest = 0.0f;
        for (std::size_t m = 0; m < kTaps; ++m) largest = std::max(largest, std::fabs(window[m]));
        if (largest < floor) continue;
        const float peak = phase_peak(window);
        true_peak_ = std::max(true_peak_, peak);
        held_peak_ = std::max(held_peak_, peak);
    }
}

void Loudness::process_run(const float* left, const float* right, std::size_t n) noexcept {
    constexpr std::size_t kRun = 64;
    constexpr std::size_t kBefore = kTaps - 1;
    for (std::size_t at = 0; at < n; at += kRun) {
        const std::size_t m = std::min(kRun, n - at);
        // Per channel the eleven samples before the run (the ring's newest eleven), then the run's own: the
        // window of run sample i is [i, i + 12).
        alignas(32) float x[2][kBefore + kRun + 8] = {};
        for (std::size_t c = 0; c < 2; ++c) std::memcpy(x[c], &hist_[c][hist_pos_ + 1], kBefore * sizeof(float));
        // The block's sum in a local, so its running addition stays in a register. (The filters stay members:
        // the same statements as in process, so the compiler fuses the same multiply-adds in them.)
        double sum = block_sum_;
        std::uint32_t count = block_count_;
        for (std::size_t i = 0; i < m; ++i) {
            const float l = left[at + i];
            const float r = right[at + i];
            const float kl = high_pass_[0].process(shelf_[0].process(l));
            const float kr = high_pass_[1].process(shelf_[1].process(r));
            sum += double(kl) * double(kl) + double(kr) * double(kr);
            if (++count >= block_len_) {
                block_sum_ = sum;
                block_count_ = count;
                end_block();
                sum = block_sum_;
                count = block_count_;
            }
            x[0][kBefore + i] = l;
            x[1][kBefore + i] = r;
        }
        block_sum_ = sum;
        block_count_ = count;
        // The history ring takes the run's newest twelve (the older ones would be overwritten).
        const std::size_t keep = std::min(m, kTaps);
        std::size_t pos = (hist_pos_ + (m - keep)) % kTaps;
        for (std::size_t i = m - keep; i < m; ++i) {
            hist_[0][pos] = hist_[0][pos + kTaps] = x[0][kBefore + i];
            hist_[1][pos] = hist_[1][pos + kTaps] = x[1][kBefore + i];
            pos = pos + 1 == kTaps ? 0 : pos + 1;
        }
        hist_pos_ = pos;
        // Each phase's dot product in tap order, one fused multiply-add a tap as phase_peak does it, and each
        // window's largest magnitude, with the samples in vector lanes; then, sample by sample, the peaks that
        // process would have taken (it skips a window whose samples all lie below 0.6 times both peaks).
        alignas(32) float peak[2][kRun + 8], largest[2][kRun + 8];
        using V8 = approx::Floats8;
        constexpr std::size_t kLanes = 8;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < m; i += kLanes) {
                // Lanes past the run read the zeros padding the buffer; their results are not used.
                V8 window[kTaps];
                for (std::size_t k = 0; k < kTaps; ++k) std::memcpy(&window[k], &x[c][i + k], sizeof(V8));
                V8 pk = {}, big = {};
                for (std::size_t p = 0; p < kPhases; ++p) {
                    // Tap by tap from zero, each product added as one fused multiply-add, as phase_peak does.
                    V8 y = {};
                    for (std::size_t k = 0; k < kTaps; ++k) y += coef_[k][p] * window[k];
                    pk = approx::max(pk, approx::abs(y));
                }
                for (std::size_t k = 0; k < kTaps; ++k) big = approx::max(big, approx::abs(window[k]));
                std::memcpy(&peak[c][i], &pk, sizeof pk);
                std::memcpy(&largest[c][i], &big, sizeof big);
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            const float floor = 0.6f * std::min(true_peak_, held_peak_);
            for (std::size_t c = 0; c < 2; ++c) {
                if (largest[c][i] < floor) continue;
                true_peak_ = std::max(true_peak_, peak[c][i]);
                held_peak_ = std::max(held_peak_, peak[c][i]);
            }
        }
    }
}

float Loudness::interpolated_peak(std::size_t channel) const noexcept {
    return channel < 2 ? phase_peak(&hist_[channel][hist_pos_]) : 0.0f;
}

float Loudness::phase_peak(const float* oldest) const noexcept {
    // The four phases advance together, one vector lane each: every lane adds its products in tap order, as a
    // scalar loop would, while the compiler left alone vectorises across taps and sums the lanes serially.
    using Lanes = float __attribute__((vector_size(kPhases * sizeof(float))));
    static_assert(sizeof(Lanes) == sizeof(coef_[0]));
    Lanes y = {};
    for (std::size_t m = 0; m < kTaps; ++m) {
        Lanes c;
        std::memcpy(&c, coef_[m], sizeof c);
        y += c * oldest[m];
    }
    float peak = 0.0f;
    for (std::size_t p = 0; p < kPhases; ++p) peak = std::max(peak, std::fabs(y[p]));
    return peak;
}

void Loudness::end_block() noexcept {
    blocks_[block_write_] = block_sum_ / double(block_count_);
    block_write_ = block_write_ + 1 == kBlocks ? 0 : block_write_ + 1;
    valid_blocks_ = std::min(valid_blocks_ + 1, kBlocks);
    block_sum_ = 0.0;
    block_count_ = 0;

    const auto loudness = [](double mean) { return mean > kSilentPower ? 10.0 * std::log10(mean) - 0.691 : kSilent; };
    momentary_ = loudness(mean_of_newest(4));
    short_term_ = loudness(mean_of_newest(kBlocks));
}

double Loudness::mean_of_newest(std::size_t count) const noexcept {
    const std::size_t n = std::min(valid_blocks_, count);
    if (n == 0) return 0.0;
    double sum = 0.0;
    std::size_t i = block_write_;
    for (std::size_t k = 0; k < n; ++k) {
        i = i == 0 ? kBlocks - 1 : i - 1;
        sum += blocks_[i];
    }
    return sum / double(n);
}

}  // namespace dsp::tap