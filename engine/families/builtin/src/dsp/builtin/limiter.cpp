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
    block_gains_.assign(lookahead_, 1.0f);
    later_least_.assign(lookahead_ + 1, 1.0f);
    block_least_ = 1.0f;
    block_at_ = 0;
    fall_ = std::exp(-1.0f / (sample_rate_ * 0.0012f));
    decay_frames_ = 0;
    write_ = 0;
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
    if (la == 0 || later_least_.size() != la + 1) return;
    const std::size_t n = block_frames(left, right);
    const float fall = fall_;
    float* dl = delay_left_.data();
    float* dr = delay_right_.data();
    float* gains = block_gains_.data();
    float* later = later_least_.data();
    float least = block_least_;
    std::size_t at = block_at_;
    std::size_t w = std::size_t(write_);
    float gain = gain_;
    using Lane = float __attribute__((vector_size(16)));

    // The three traces keep the largest value of each period, so a run of samples inside one period gives the
    // point of its largest input peak, largest output peak and smallest applied gain (the reduction in dB falls
    // as the gain rises): gathered here and fed once per run, with one conversion to dB. A run goes in pieces
    // of up to kPiece samples: the gains each sample requires first, then the smoothing sample by sample, then
    // the delay and the output.
    constexpr std::size_t kPiece = 64;
    for (std::size_t i = 0; i < n;) {
        const std::size_t run = std::min<std::size_t>(
            n - i, std::min({traces_.room(0), traces_.room(1), traces_.room(2)}));
        float in_peak = 0.0f, out_peak = 0.0f, least_gain = 1.0f;
        for (const std::size_t end = i + run; i < end;) {
            const std::size_t m = std::min(kPiece, end - i);
            float a[kPiece], b[kPiece], g[kPiece];
            for (std::size_t k = 0; k < m; ++k) {
                a[k] = left[i + k] * input_gain_;
                b[k] = right[i + k] * input_gain_;
                const float p = std::max(std::abs(a[k]), std::abs(b[k]));
                g[k] = p > ceiling_ ? ceiling_ / p : 1.0f;
                in_peak = std::max(in_peak, p);
            }
            for (std::size_t k = 0; k < m; ++k) {
                // The window's smallest required gain: this block's so far and the rest of the block before.
                const float q = g[k];
                gains[at] = q;
                least = std::min(least, q);
                const float mq = std::min(least, later[at + 1]);
                if (++at == la) {
                    // The block is complete: it becomes the block before, as its suffix minima.
                    float rest = 1.0f;
                    for (std::size_t j = la; j-- > 0;) later[j] = rest = std::min(rest, gains[j]);
                    least = 1.0f;
                    at = 0;
                }
                // One fused multiply-add (as the compiler has always contracted it), written out so that the
                // sound does not hang on the compiler's choice. The factor is chosen by a lane mask, not a branch:
                // attack and release alternate unpredictably on loud music.
                const Lane c = Lane{mq} < Lane{gain} ? Lane{fall} : Lane{release_};
                gain = std::fma(c[0], gain - mq, mq);
                // A new peak takes effect at once, the whole look-ahead before it leaves the delay; the recovery
                // follows the smoothed gain, and the clamp catches what the smoothing misses.
                g[k] = std::min(mq, gain);
            }
            for (std::size_t k = 0; k < m; ++k) {
                const float del_l = dl[w];
                const float del_r = dr[w];
                dl[w] = a[k];
                dr[w] = b[k];
                w = w + 1 == la ? 0 : w + 1;
                const float out_l = std::clamp(g[k] * del_l, -ceiling_, ceiling_);
                const float out_r = std::clamp(g[k] * del_r, -ceiling_, ceiling_);
                left[i + k] = out_l;
                right[i + k] = out_r;
                out_peak = std::max(out_peak, std::max(std::abs(out_l), std::abs(out_r)));
                least_gain = std::min(least_gain, g[k]);
            }
            i += m;
        }
        loudness_.process_run(left.data() + (i - run), right.data() + (i - run), run);
        const auto samples = std::uint32_t(run);
        traces_.feed_run(0, in_peak, samples);
        traces_.feed_run(1, out_peak, samples);
        traces_.feed_run(2, least_gain < 1.0f ? -to_db(least_gain) : 0.0f, samples);
    }
    write_ = w;
    gain_ = gain;
    block_least_ = least;
    block_at_ = at;

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, -to_db(gain_));
    hub.set_meter(1, to_db(loudness_.true_peak()));
    hub.set_meter(2, float(loudness_.momentary()));
    hub.set_meter(3, float(loudness_.short_term()));
    hub.set_meter(4, to_db(loudness_.held_peak()));
    if (n != decay_frames_) {
        decay_frames_ = n;
        decay_ = std::pow(10.0f, -float(n) / sample_rate_);
    }
    loudness_.decay_true_peak(decay_);
}

void Limiter::reset() noexcept {
    std::fill(delay_left_.begin(), delay_left_.end(), 0.0f);
    std::fill(delay_right_.begin(), delay_right_.end(), 0.0f);
    std::fill(later_least_.begin(), later_least_.end(), 1.0f);
    block_least_ = 1.0f;
    block_at_ = 0;
    gain_ = 1.0f;
    write_ = 0;
    loudness_.reset();
}

}  // namespace dsp::builtin
