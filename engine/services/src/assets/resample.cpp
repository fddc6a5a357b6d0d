#include "assets/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>

namespace assets {
namespace {

constexpr std::size_t kTaps = 128;       // sinc length
constexpr std::size_t kPhases = 128;     // table points per input sample
constexpr std::size_t kChunk = 4096;     // input frames per converter call
constexpr double kCutoff = 0.95;         // of the lower rate's Nyquist frequency
constexpr double kMinRatio = 1.0 / 256;  // beyond these the kernel or the output would be absurd
constexpr double kMaxRatio = 256;

double sinc(double x) {
    if (std::abs(x) < 1e-12) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Four-term Blackman-Harris over x in [0, 1], squared: sidelobes far below 16-bit quantisation.
double window(double x) {
    const double w = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * x) +
                     0.14128 * std::cos(4 * std::numbers::pi * x) - 0.01168 * std::cos(6 * std::numbers::pi * x);
    return w * w;
}

// A streaming windowed-sinc converter with a fixed ratio. Output sample j (counted from the first output of
// the first chunk) is the input interpolated at time (j - delay) / ratio; inputs before time 0 are silence.
// An output is made as soon as the last input sample it needs has arrived.
class SincConverter {
public:
    static std::optional<SincConverter> make(double ratio, std::size_t channels) {
        if (!std::isfinite(ratio) || ratio < kMinRatio || ratio > kMaxRatio || channels == 0) return std::nullopt;
        return SincConverter(ratio, channels);
    }

    std::size_t output_delay() const { return delay_; }

    // Takes kChunk frames of every channel and appends the outputs they complete.
    void process(const Channels& chunk, Channels& out) {
        for (std::size_t c = 0; c < history_.size(); ++c)
            history_[c].insert(history_[c].end(), chunk[c].begin(), chunk[c].end());
        received_ += static_cast<std::int64_t>(kChunk);

        for (;;) {
            const double t = (static_cast<double>(next_) - static_cast<double>(delay_)) / ratio_;
            const double whole = std::floor(t);
            const auto n = static_cast<std::int64_t>(whole);
            if (n + static_cast<std::int64_t>(kTaps / 2) >= received_) break;
            fill_coefficients(t - whole);
            const auto first = static_cast<std::size_t>(n - static_cast<std::int64_t>(kTaps / 2 - 1) - base_);
            for (std::size_t c = 0; c < history_.size(); ++c) out[c].push_back(dot(history_[c].data() + first));
            ++next_;
        }

        // Keep only what the next output needs: from its first tap on.
        const double t = (static_cast<double>(next_) - static_cast<double>(delay_)) / ratio_;
        const std::int64_t keep_from =
            static_cast<std::int64_t>(std::floor(t)) - static_cast<std::int64_t>(kTaps / 2 - 1);
        if (keep_from > base_) {
            // A large step down in rate can put the next first tap beyond what has arrived: drop what is there.
            const auto drop = std::min(static_cast<std::size_t>(keep_from - base_), history_.front().size());
            for (auto& h : history_) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(drop));
            base_ += static_cast<std::int64_t>(drop);
        }
    }

private:
    SincConverter(double ratio, std::size_t channels)
        : ratio_(ratio),
          delay_(static_cast<std::size_t>(static_cast<double>(kTaps) * ratio / 2)),
          table_((kPhases + 1) * kTaps),
          coefficients_(kTaps),
          history_(channels) {
        build_table(kCutoff * std::min(1.0, ratio));
        // The first output's first tap: everything from there up to time 0 is silence.
        const double t0 = -static_cast<double>(delay_) / ratio_;
        base_ = static_cast<std::int64_t>(std::floor(t0)) - static_cast<std::int64_t>(kTaps / 2 - 1);
        for (auto& h : history_) {
            h.reserve(kChunk + 2 * kTaps + static_cast<std::size_t>(-base_));
            h.assign(static_cast<std::size_t>(-base_), 0.0f);
        }
    }

    // Row p holds the kernel at fractional offset p / kPhases for each tap, taps in input order, so that one
    // output reads two neighbouring rows and blends them. The kernel is centred between taps 63 and 64:
    // tap i weights input floor(t) - 63 + i at distance u = frac + 63 - i.
    void build_table(double cutoff) {
        const double half = static_cast<double>(kTaps) / 2;
        double sum = 0;
        for (std::size_t p = 0; p <= kPhases; ++p) {
            for (std::size_t i = 0; i < kTaps; ++i) {
                const double u =
                    static_cast<double>(p) / kPhases + static_cast<double>(kTaps / 2 - 1) - static_cast<double>(i);
                const double h = cutoff * sinc(cutoff * u) * window((u + half) / static_cast<double>(kTaps));
                table_[p * kTaps + i] = static_cast<float>(h);
                if (p < kPhases) sum += h;
            }
        }
        // Unity gain at DC, averaged over the phases.
        const auto scale = static_cast<float>(static_cast<double>(kPhases) / sum);
        for (auto& v : table_) v *= scale;
    }

    void fill_coefficients(double frac) {
        const double position = frac * kPhases;
        const auto row = std::min(static_cast<std::size_t>(position), kPhases - 1);
        const auto a = static_cast<float>(position - static_cast<double>(row));
        const float* lo = table_.data() + row * kTaps;
        const float* hi = lo + kTaps;
        for (std::size_t i = 0; i < kTaps; ++i) coefficients_[i] = lo[i] + a * (hi[i] - lo[i]);
    }

    // Eight running sums so that the compiler can keep them in vector lanes.
    float dot(const float* x) const {
        const float* k = coefficients_.data();
        float acc[8] = {};
        for (std::size_t i = 0; i < kTaps; i += 8) {
            for (std::size_t l = 0; l < 8; ++l) acc[l] += k[i + l] * x[i + l];
        }
        return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }

    double ratio_;
    std::size_t delay_;
    std::vector<float> table_;
    std::vector<float> coefficients_;
    Channels history_;
    std::int64_t base_ = 0;      // input index of history_[c][0]
    std::int64_t received_ = 0;  // input frames taken so far
    std::uint64_t next_ = 0;     // index of the next output
};

}  // namespace

Channels resample(Channels channels, double from_rate, double to_rate) {
    if (std::abs(from_rate - to_rate) < 0.5 || channels.empty()) return channels;
    auto converter = SincConverter::make(to_rate / from_rate, channels.size());
    if (!converter) return channels;

    const std::size_t length = channels.front().size();
    const double exact = static_cast<double>(length) * to_rate / from_rate;
    const auto target = static_cast<std::size_t>(std::round(exact));
    const std::size_t delay = converter->output_delay();
    const double ratio = to_rate / from_rate;

    Channels out(channels.size());
    for (auto& c : out) c.reserve(delay + target + static_cast<std::size_t>(std::ceil(kChunk * ratio)) + 1);
    Channels chunk(channels.size(), std::vector<float>(kChunk));
    for (std::size_t position = 0; out.front().size() < delay + target; position += kChunk) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const auto& in = channels[c];
            const std::size_t end = std::min(position + kChunk, std::min(length, in.size()));
            const std::size_t n = end > position ? end - position : 0;
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(std::min(position, in.size())), n, chunk[c].begin());
            std::fill(chunk[c].begin() + static_cast<std::ptrdiff_t>(n), chunk[c].end(), 0.0f);
        }
        converter->process(chunk, out);
    }
    for (auto& c : out) {
        c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(delay));
        c.resize(target);
    }
    return out;
}

}  // namespace assets
