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
    for (auto& words : weighting_state_) words[0] = words[1] = 0.0;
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

void Loudness::process(float left, float right) noexcept { process_run(&left, &right, 1); }

void Loudness::process_run(const float* left, const float* right, std::size_t n) noexcept {
    constexpr std::size_t kRun = 64;
    constexpr std::size_t kBefore = kTaps - 1;
    for (std::size_t at = 0; at < n; at += kRun) {
        const std::size_t m = std::min(kRun, n - at);
        // Per channel the eleven samples before the run (the ring's newest eleven), then the run's own: the
        // window of run sample i is [i, i + 12).
        alignas(32) float x[2][kBefore + kRun + 8];
        for (std::size_t c = 0; c < 2; ++c) {
            std::memcpy(x[c], &hist_[c][hist_pos_ + 1], kBefore * sizeof(float));
            std::fill(x[c] + kBefore + m, x[c] + kBefore + m + 8, 0.0f);
        }
        float* x_left = x[0];
        float* x_right = x[1];
        // The K-weighting in doubles (in floats its 38 Hz high-pass rounds the readout by up to 0.0002 dB), both
        // channels in the lanes of a vector and the states in registers. Each section steps as y = b0 x + s1,
        // s1' = (b1 - a1 b0) x + s2 - a1 s1, s2' = (b2 - a2 b0) x - a2 s1: the transposed direct form with y put
        // in, so a state waits on one multiply-add per sample, not two.
        using F2 = double __attribute__((vector_size(16)));
        const auto lanes = [](const dsp::Biquad* f, auto field) noexcept { return F2{field(f[0]), field(f[1])}; };
        const auto b0 = [](const dsp::Biquad& f) { return double(f.b0); };
        const auto e1 = [](const dsp::Biquad& f) { return double(f.b1) - double(f.a1) * double(f.b0); };
        const auto e2 = [](const dsp::Biquad& f) { return double(f.b2) - double(f.a2) * double(f.b0); };
        const auto a1 = [](const dsp::Biquad& f) { return double(f.a1); };
        const auto a2 = [](const dsp::Biquad& f) { return double(f.a2); };
        const F2 sb0 = lanes(shelf_, b0), se1 = lanes(shelf_, e1), se2 = lanes(shelf_, e2);
        const F2 sa1 = lanes(shelf_, a1), sa2 = lanes(shelf_, a2);
        const F2 hb0 = lanes(high_pass_, b0), he1 = lanes(high_pass_, e1), he2 = lanes(high_pass_, e2);
        const F2 ha1 = lanes(high_pass_, a1), ha2 = lanes(high_pass_, a2);
        const auto state = [this](std::size_t j) noexcept {
            return F2{weighting_state_[j][0], weighting_state_[j][1]};
        };
        F2 ss1 = state(0), ss2 = state(1), hs1 = state(2), hs2 = state(3);
        double sum = block_sum_;
        std::uint32_t count = block_count_;
        const std::uint32_t block_len = block_len_;
        for (std::size_t i = 0; i < m; ++i) {
            const float l = left[at + i];
            const float r = right[at + i];
            const F2 x{double(l), double(r)};
            const F2 ys = sb0 * x + ss1;
            const F2 ss1_next = (se1 * x + ss2) - sa1 * ss1;
            ss2 = se2 * x - sa2 * ss1;
            ss1 = ss1_next;
            const F2 k = hb0 * ys + hs1;
            const F2 hs1_next = (he1 * ys + hs2) - ha1 * hs1;
            hs2 = he2 * ys - ha2 * hs1;
            hs1 = hs1_next;
            sum += k[0] * k[0] + k[1] * k[1];
            if (++count >= block_len) {
                block_sum_ = sum;
                block_count_ = count;
                end_block();
                sum = block_sum_;
                count = block_count_;
            }
            x_left[kBefore + i] = l;
            x_right[kBefore + i] = r;
        }
        for (std::size_t c = 0; c < 2; ++c) {
            weighting_state_[0][c] = ss1[c];
            weighting_state_[1][c] = ss2[c];
            weighting_state_[2][c] = hs1[c];
            weighting_state_[3][c] = hs2[c];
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
        // Each window's largest magnitude and the largest of its four interpolation phases, with the samples in
        // vector lanes; then, sample by sample, the peaks that process would have taken (it skips a window whose
        // samples all lie below 0.6 times both peaks). The interpolator is symmetric (phase 3 - p is phase p with
        // its taps reversed), so with u = w[m] + w[11 - m] and v = w[m] - w[11 - m] over the window's halves, the
        // pair's sum S and difference D take six multiply-adds each, and the larger of the two phases is
        // (|S| + |D|) / 2.
        alignas(32) float peak[2][kRun + 8], largest[2][kRun + 8];
        using V8 = approx::Floats8;
        constexpr std::size_t kLanes = 8;
        constexpr std::size_t kHalf = kTaps / 2;
        float sum_coef[2][kHalf], diff_coef[2][kHalf];
        for (std::size_t p = 0; p < 2; ++p) {
            for (std::size_t k = 0; k < kHalf; ++k) {
                sum_coef[p][k] = coef_[k][p] + coef_[kTaps - 1 - k][p];
                diff_coef[p][k] = coef_[k][p] - coef_[kTaps - 1 - k][p];
            }
        }
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < m; i += kLanes) {
                // Lanes past the run read the zeros padding the buffer; their results are not used.
                const auto load = [&](std::size_t k) noexcept {
                    V8 w;
                    std::memcpy(&w, &x[c][i + k], sizeof w);
                    return w;
                };
                V8 u[kHalf], v[kHalf];
                V8 pk = {}, big = {};
                for (std::size_t k = 0; k < kHalf; ++k) {
                    const V8 early = load(k), late = load(kTaps - 1 - k);
                    u[k] = early + late;
                    v[k] = early - late;
                    big = approx::max(big, approx::max(approx::abs(early), approx::abs(late)));
                }
                for (std::size_t p = 0; p < 2; ++p) {
                    V8 sum_pair = {}, diff_pair = {};
                    for (std::size_t k = 0; k < kHalf; ++k) {
                        sum_pair += sum_coef[p][k] * u[k];
                        diff_pair += diff_coef[p][k] * v[k];
                    }
                    pk = approx::max(pk, 0.5f * (approx::abs(sum_pair) + approx::abs(diff_pair)));
                }
                std::memcpy(&peak[c][i], &pk, sizeof pk);
                std::memcpy(&largest[c][i], &big, sizeof big);
            }
        }
        // Without branches: whether a window counts changes from sample to sample in loud music.
        float true_peak = true_peak_, held_peak = held_peak_;
        for (std::size_t i = 0; i < m; ++i) {
            const float floor = 0.6f * std::min(true_peak, held_peak);
            for (std::size_t c = 0; c < 2; ++c) {
                const bool counts = !(largest[c][i] < floor);
                true_peak = counts ? std::max(true_peak, peak[c][i]) : true_peak;
                held_peak = counts ? std::max(held_peak, peak[c][i]) : held_peak;
            }
        }
        true_peak_ = true_peak;
        held_peak_ = held_peak;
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