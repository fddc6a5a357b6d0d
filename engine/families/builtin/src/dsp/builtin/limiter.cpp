#include "dsp/builtin/limiter.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::builtin {
namespace {

float to_db(float v) { return 20.0f * std::log10(std::max(v, 1e-9f)); }

}  // namespace

Limiter::Limiter() : TracedProcessor(tap::Traces(3, 0)) {}

void Limiter::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float samples = sample_rate * 0.005f;
    lookahead_ = samples > 0.0f ? std::uint64_t(samples) : 0;
    delay_left_.assign(lookahead_, 0.0f);
    delay_right_.assign(lookahead_, 0.0f);
    min_gain_.assign(lookahead_, 1.0f);
    min_at_.assign(lookahead_, 0);
    min_first_ = min_count_ = 0;
    write_ = 0;
    sample_ = 0;
    gain_ = 1.0f;
    traces_.prepare(sample_rate);
    loudness_.prepare(sample_rate);
}

void Limiter::set_params(const ParamMap& params) {
    const auto rows = records::limiter().params;
    input_gain_ = db_to_gain(row_value(params, rows, "gain_db"));
    ceiling_ = db_to_gain(row_value(params, rows, "ceiling_db"));
    release_ = time_coefficient(row_value(params, rows, "release_ms"), sample_rate_);
}

void Limiter::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t la = std::size_t(lookahead_);
    // Below 200 Hz the look-ahead is empty (and before prepare there are no buffers): pass through.
    if (la == 0 || min_gain_.size() != la) return;
    const std::size_t n = block_frames(left, right);
    const float fall = std::exp(-1.0f / (sample_rate_ * 0.0012f));
    float* dl = delay_left_.data();
    float* dr = delay_right_.data();
    float* mins = min_gain_.data();
    std::uint64_t* ats = min_at_.data();
    std::size_t first = min_first_;
    std::size_t count = min_count_;
    std::size_t w = std::size_t(write_);
    std::uint64_t now = sample_;
    const auto wrap = [la](std::size_t k) { return k >= la ? k - la : k; };  // k below twice the look-ahead

    // The three traces keep the largest value of each period, so a run of samples inside one period gives the
    // point of its largest input peak, largest output peak and smallest applied gain (the reduction in dB falls
    // as the gain rises): gathered here and fed once per run, with one conversion to dB.
    for (std::size_t i = 0; i < n;) {
        const std::size_t run = std::min<std::size_t>(
            n - i, std::min({traces_.room(0), traces_.room(1), traces_.room(2)}));
        float in_peak = 0.0f, out_peak = 0.0f, least_gain = 1.0f;
        for (const std::size_t end = i + run; i < end; ++i, ++now) {
            const float a = left[i] * input_gain_;
            const float b = right[i] * input_gain_;
            const float p = std::max(std::abs(a), std::abs(b));
            const float q = p > ceiling_ ? ceiling_ / p : 1.0f;

            // The running minimum over this sample and the look-ahead - 1 before it: the oldest entry leaves
            // once the window has passed it (one a sample at most), and entries no smaller than q can never be
            // the minimum again.
            if (count > 0 && ats[first] + la <= now) {
                first = first + 1 == la ? 0 : first + 1;
                --count;
            }
            while (count > 0 && mins[wrap(first + count - 1)] >= q) --count;
            const std::size_t slot = wrap(first + count);
            mins[slot] = q;
            ats[slot] = now;
            ++count;
            const float m = std::min(1.0f, mins[first]);

            // One fused multiply-add (as the compiler has always contracted it), written out so that the
            // sound does not hang on the compiler's choice.
            const float c = m < gain_ ? fall : release_;
            gain_ = std::fma(c, gain_ - m, m);

            const float del_l = dl[w];
            const float del_r = dr[w];
            dl[w] = a;
            dr[w] = b;
            w = w + 1 == la ? 0 : w + 1;

            // A new peak takes effect at once, the whole look-ahead before it leaves the delay; the recovery
            // follows the smoothed gain, and the clamp catches what the smoothing misses.
            const float g = std::min(m, gain_);
            const float out_l = std::clamp(g * del_l, -ceiling_, ceiling_);
            const float out_r = std::clamp(g * del_r, -ceiling_, ceiling_);
            left[i] = out_l;
            right[i] = out_r;
            if (p > in_peak) in_peak = p;
            out_peak = std::max(out_peak, std::max(std::abs(out_l), std::abs(out_r)));
            if (g < least_gain) least_gain = g;
        }
        loudness_.process_run(left.data() + (i - run), right.data() + (i - run), run);
        const auto samples = std::uint32_t(run);
        traces_.feed_run(0, in_peak, samples);
        traces_.feed_run(1, out_peak, samples);
        traces_.feed_run(2, least_gain < 1.0f ? -to_db(least_gain) : 0.0f, samples);
    }
    write_ = w;
    min_first_ = first;
    min_count_ = count;
    sample_ = now;

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, -to_db(gain_));
    hub.set_meter(1, to_db(loudness_.true_peak()));
    hub.set_meter(2, float(loudness_.momentary()));
    hub.set_meter(3, float(loudness_.short_term()));
    hub.set_meter(4, to_db(loudness_.held_peak()));
    loudness_.decay_true_peak(std::pow(10.0f, -float(n) / sample_rate_));
}

void Limiter::reset() noexcept {
    std::fill(delay_left_.begin(), delay_left_.end(), 0.0f);
    std::fill(delay_right_.begin(), delay_right_.end(), 0.0f);
    min_first_ = min_count_ = 0;
    sample_ = 0;
    gain_ = 1.0f;
    write_ = 0;
    loudness_.reset();
}

}  // namespace dsp::builtin
