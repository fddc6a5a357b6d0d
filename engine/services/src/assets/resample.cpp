#include "assets/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>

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

    // Takes `frames` frames of every channel (in[c] points at them) and appends the outputs they complete.
    void process(const float* const* in, std::size_t frames, Channels& out) {
        for (std::size_t c = 0; c < history_.size(); ++c) history_[c].insert(history_[c].end(), in[c], in[c] + frames);
        received_ += static_cast<std::int64_t>(frames);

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

struct Resampler::Converter : SincConverter {
    explicit Converter(SincConverter c) : SincConverter(std::move(c)) {}
};

std::unique_ptr<Resampler> Resampler::make(double from_rate, double to_rate, std::size_t channels) {
    if (std::abs(from_rate - to_rate) < 0.5) return nullptr;
    auto converter = SincConverter::make(to_rate / from_rate, channels);
    if (!converter) return nullptr;
    std::unique_ptr<Resampler> r(new Resampler());
    r->from_ = from_rate;
    r->to_ = to_rate;
    r->converter_ = std::make_unique<Converter>(std::move(*converter));
    r->made_.resize(channels);
    return r;
}

Resampler::~Resampler() = default;

std::uint64_t Resampler::output_length(std::uint64_t frames, double from_rate, double to_rate) {
    return static_cast<std::uint64_t>(std::round(static_cast<double>(frames) * to_rate / from_rate));
}

void Resampler::hand_over(Channels& out, std::uint64_t limit) {
    // The converter's first outputs are its delay: they lie before time 0.
    const std::size_t made = made_.front().size();
    const std::size_t skip = std::min<std::uint64_t>(made, delay_left_);
    delay_left_ -= skip;
    const std::size_t take = std::min<std::uint64_t>(made - skip, limit - std::min(limit, given_));
    for (std::size_t c = 0; c < made_.size(); ++c) {
        auto& from = made_[c];
        out[c].insert(out[c].end(), from.begin() + static_cast<std::ptrdiff_t>(skip),
                      from.begin() + static_cast<std::ptrdiff_t>(skip + take));
        from.clear();
    }
    given_ += take;
}

void Resampler::push(const float* const* in, std::size_t frames, Channels& out) {
    if (delay_left_ == kUnset) delay_left_ = converter_->output_delay();
    std::vector<const float*> at(in, in + made_.size());
    // In chunks, so that the converter's history stays short however much arrives at once.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kChunk, frames - done);
        converter_->process(at.data(), n, made_);
        for (auto& p : at) p += n;
        done += n;
        pushed_ += n;
        hand_over(out, UINT64_MAX);
    }
}

void Resampler::finish(Channels& out) {
    if (delay_left_ == kUnset) delay_left_ = converter_->output_delay();
    const std::uint64_t target = output_length(pushed_, from_, to_);
    // Silence after the end completes the outputs the last input samples reach.
    const std::vector<float> silence(kChunk, 0.0f);
    const std::vector<const float*> zeros(made_.size(), silence.data());
    while (given_ < target) {
        converter_->process(zeros.data(), kChunk, made_);
        hand_over(out, target);
    }
}

Channels resample(Channels channels, double from_rate, double to_rate) {
    if (channels.empty()) return channels;
    auto converter = Resampler::make(from_rate, to_rate, channels.size());
    if (!converter) return channels;

    const std::size_t length = channels.front().size();
    const double ratio = to_rate / from_rate;
    // A shorter channel lacks samples that count as 0.
    for (auto& c : channels) c.resize(length, 0.0f);
    Channels out(channels.size());
    const auto target = static_cast<std::size_t>(Resampler::output_length(length, from_rate, to_rate));
    for (auto& c : out) c.reserve(target + static_cast<std::size_t>(std::ceil(kChunk * ratio)) + 1);
    std::vector<const float*> in;
    for (const auto& c : channels) in.push_back(c.data());
    converter->push(in.data(), length, out);
    converter->finish(out);
    return out;
}

}  // namespace assets
