#include "dsp/space/reverb.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/loop_tail.h"
#include "dsp/records.h"
#include "dsp/space/rows.h"

namespace dsp::space {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

const AlgoRow& row_of(unsigned algo) noexcept { return kRows[algo == 0 ? 0 : std::min(algo, 5u) - 1]; }

}  // namespace

Reverb::Reverb() : TracedProcessor(tap::Traces(2, 0)) { pc_.fill(1.0f); }

void Reverb::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    tuned_ = Tuning{};
    const float r = sample_rate;
    classic_.prepare(r);
    line_len_ = std::size_t(std::max(0.26f * r, 0.0f)) + 8;
    for (std::vector<float>& l : lines_) std::vector<float>(line_len_ + 3, 0.0f).swap(l);
    for (std::vector<float>& l : loops_) std::vector<float>(line_len_ + 3, 0.0f).swap(l);
    for (auto& group : diffusers_) {
        for (std::vector<float>& l : group) std::vector<float>(line_len_, 0.0f).swap(l);
    }
    const std::size_t pre_len = std::max<std::size_t>(std::size_t(std::max(2.2f * r, 0.0f)), 4);
    for (std::vector<float>& l : predelay_) std::vector<float>(pre_len, 0.0f).swap(l);
    fdn_write_ = 0;
    predelay_write_ = 0;
    predelay_s_.coefficient = 1.0f - std::exp(-1.0f / (0.15f * r));
    size_s_.coefficient = 1.0f - std::exp(-1.0f / (0.25f * r));
    const float c30 = 1.0f - std::exp(-1.0f / (0.03f * r));
    for (Smoother* s : {&mod_depth_s_, &early_s_, &width_s_, &mix_s_, &duck_s_}) s->coefficient = c30;
    line_coef_ = c30;
    ducker_.prepare(r);
    for (std::size_t k = 0; k < 8; ++k) {
        pc_[k] = float(std::cos(0.77 * double(k)));
        ps_[k] = float(std::sin(0.77 * double(k)));
    }
    traces_.prepare(r);
}

void Reverb::set_params(const ParamMap& params) {
    const auto rows = records::reverb().params;
    const double algo = std::round(row_value(params, rows, "algo"));
    requested_ = algo > 0.0 ? unsigned(std::min(algo, 5.0)) : 0u;  // NaN gives classic
    if (!started_) active_ = requested_;
    size_s_.set_target(float(row_value(params, rows, "size")));
    damping_ = float(row_value(params, rows, "damping"));
    decay_s_ = std::max(float(row_value(params, rows, "decay_s")), 0.05f);
    predelay_ms_ = float(row_value(params, rows, "predelay_ms"));
    predelay_sync_ = float(row_value(params, rows, "predelay_sync"));
    width_s_.set_target(float(row_value(params, rows, "width")));
    mix_s_.set_target(float(row_value(params, rows, "mix")));
    mod_depth_s_.set_target(float(row_value(params, rows, "mod_depth")));
    mod_rate_ = float(row_value(params, rows, "mod_rate"));
    early_s_.set_target(float(row_value(params, rows, "early")));
    duck_s_.set_target(float(row_value(params, rows, "duck")));
    const float high_cut = float(row_value(params, rows, "high_cut"));
    high_cut_active_ = high_cut < 19990.0f;
    const float low_cut = float(row_value(params, rows, "low_cut"));
    for (PreciseBiquad& b : low_cut_) b.set(FilterKind::high_pass, sample_rate_, low_cut, 0.707f, 0.0f);
    for (Biquad& b : high_cut_) b.set(FilterKind::low_pass, sample_rate_, high_cut, 0.707f, 0.0f);
    // Nothing sounds that a jump could click: the new values hold from the next frame, as if set before.
    if (held_.now()) land();
}

void Reverb::land() noexcept {
    active_ = requested_;
    fade_ = 1.0f;
    snap_ = true;
    for (Smoother* s : {&predelay_s_, &size_s_, &mod_depth_s_, &early_s_, &width_s_, &mix_s_, &duck_s_}) s->settle();
    predelay_s_.restart();
}

void Reverb::block_setup(const ProcessCtx& ctx) noexcept {
    const float r = sample_rate_;
    started_ = true;
    const double seconds = predelay_sync_ > 0.0f ? double(predelay_sync_) * 60.0 / ctx.tempo : predelay_ms_ / 1000.0;
    const float most = 0.7f * float(predelay_[0].size());
    const float wanted = float(double(r) * seconds);
    predelay_target_ = std::isnan(wanted) ? std::min(most, 1.0f) : std::clamp(wanted, 1.0f, most);
    predelay_s_.set_target(predelay_target_);

    if (requested_ != active_ && fade_ >= 1.0f) fade_ = 0.999f;

    // The lines' targets and the network's coefficients (a few dozen powers and roots) are worked out again
    // only when what they are made of has changed.
    const Tuning tuning{active_, size_s_.target, decay_s_, damping_, mod_rate_};
    if (!(tuning == tuned_)) {
        tuned_ = tuning;
        tune();
    }
    if (len_[0] == 0.0f || snap_) {
        snap_ = false;
        len_ = len_target_;
        gain_ = gain_target_;
        damp_ = damp_target_;
    }
    fade_step_ = 1.0f / (0.015f * r);
    classic_feedback_ = size_s_.target * 0.28f + 0.7f;
    classic_damp_ = damping_ * 0.4f;
    const float pre_len = float(predelay_[0].size());
    if (predelay_sync_ > 0.0f) {
        classic_predelay_ = std::size_t(predelay_target_);
    } else {
        const float whole = std::trunc(predelay_ms_ * 0.001f * r);
        classic_predelay_ = std::size_t(std::clamp(std::isnan(whole) ? 1.0f : whole, 1.0f, pre_len - 1.0f));
    }
}

// [audio thread] The lines' lengths, RT60 gains and damping, the modulation step and depth, and the loop
// all-pass and diffuser coefficients of the playing algorithm.
Reverb::Design Reverb::design(unsigned algo, float size, float decay_s, float damping, float r) noexcept {
    Design d;
    const AlgoRow& row = row_of(algo);
    const float s = std::clamp(size, 0.0f, 1.0f);
    const float k = s + 0.5f;
    const float kmin = std::min(k, 1.0f);
    const float t60 = r * decay_s;
    const float hf = 1.0f / (1.0f - 0.85f * std::min(damping, 1.0f));
    const float cw = std::cos(kTwoPi * std::min(0.45f * r, 8000.0f) / r);
    for (std::size_t i = 0; i < 8; ++i) {
        const float length = std::min(row.line_ms[i] * k * 0.001f * r, 0.26f * r - 200.0f);
        const float extra = algo == space ? row.extra_ms * (0.8f + 0.05f * float(i)) * kmin * 0.001f * r : 0.0f;
        const float passes = -3.0f * (length + extra) / t60;
        d.len[i] = length;
        d.extra[i] = extra;
        d.gain[i] = std::pow(10.0f, passes);
        float a = 0.0f;
        if (!(damping < 0.001f)) {
            const float g = std::clamp(std::pow(10.0f, (hf - 1.0f) * passes), 1e-4f, 0.99999f);
            const float q = g * g;
            const float b = 1.0f - q * cw;
            a = std::clamp((b - std::sqrt(std::max(b * b - (1.0f - q) * (1.0f - q), 0.0f))) / (1.0f - q), 0.0f, 0.999f);
        }
        d.damp[i] = a;
    }
    d.mod_samples = r * row.mod_depth_ms * 0.001f;
    // The space algorithm's loop all-passes ring on their own (0.6 over a 15-22 ms loop: about a quarter
    // second). Their ring is held under an eighth of the decay, so a short decay_s is not stretched by it;
    // from about 1.2 s on they keep 0.6.
    const float loop_samples = row.extra_ms * 1.15f * kmin * 0.001f * r;
    d.loop_g = std::min(0.6f, std::pow(10.0f, -3.0f * loop_samples / (0.125f * t60)));
    // The input diffusers likewise: the longest one's ring is held under a quarter of the decay (the space
    // algorithm's 0.75 over 26 ms rings for 0.6 s, and made a decay_s of 0.5 s read 0.8 s).
    const float diffuser_samples = row.diffuser_ms[3] * k * 1.071f * 0.001f * r;
    d.diffusion = std::min(row.diffusion, std::pow(10.0f, -3.0f * diffuser_samples / (0.25f * t60)));
    return d;
}

void Reverb::tune() noexcept {
    const float r = sample_rate_;
    const Design d = design(active_, size_s_.target, decay_s_, damping_, r);
    len_target_ = d.len;
    gain_target_ = d.gain;
    damp_target_ = d.damp;
    if (active_ == classic) {
        step_c_ = 1.0f;
        step_s_ = 0.0f;
    } else {
        const float w = kTwoPi * mod_rate_ / r;
        step_c_ = std::cos(w);
        step_s_ = std::sin(w);
    }
    mod_samples_ = d.mod_samples;
    loop_g_ = d.loop_g;
    diffusion_ = d.diffusion;
}

std::size_t Reverb::plan_chunk(std::span<const float> left, std::span<const float> right, std::size_t from,
                               std::size_t count, Chunk& c, const AlgoRow& row) noexcept {
    // A switch of algorithm lands on the frame whose fade-out step reaches zero: the frames before it make a
    // chunk of their own, and that frame starts the next one with the new algorithm, its lines cleared.
    bool switched = false;
    if (fade_ < 1.0f && requested_ != active_) {
        float f = fade_;
        std::size_t before = 0;
        for (; before < count; ++before) {
            f -= fade_step_;
            if (f <= 0.0f) break;
        }
        if (before == 0) {
            fade_ = 0.0f;
            active_ = requested_;
            clear();
            snap_ = true;
            switched = true;
        } else {
            count = before;
        }
    }

    // A glide whose step no longer moves its value never moves again: its value fills the chunk.
    auto glide = [](Smoother& s, std::array<float, kChunk>& out, std::size_t frames) {
        Smoother next = s;
        if (next.step() == s.value) {
            std::fill_n(out.begin(), frames, s.value);
        } else {
            for (std::size_t k = 0; k < frames; ++k) out[k] = s.step();
        }
    };
    {
        Smoother size = size_s_, mod_depth = mod_depth_s_;
        glide(size, c.size, count);
        glide(mod_depth, c.mod_depth, count);
    }
    if (active_ != classic) {
        // The network works each stage over the whole chunk: every delay must reach back past the chunk's
        // start. The input diffusers' delays grow with the size, so the chunk's smallest size sets the
        // shortest; a line's delay stays within 1.3 x the modulation depth of its length.
        const float smallest = *std::min_element(c.size.begin(), c.size.begin() + long(count));
        const float kk = std::clamp(smallest, 0.0f, 1.0f) + 0.5f;
        const float ms = kk * 0.001f * sample_rate_;
        const float most = float(line_len_) - 2.0f;
        float shortest = most;
        for (std::size_t m = 0; m < 4; ++m) {
            const float d = ms * row.diffuser_ms[m];
            shortest = std::min({shortest, std::clamp(d, 1.0f, most), std::clamp(d * 1.071f, 1.0f, most)});
        }
        float deepest = 0.0f;
        for (std::size_t k = 0; k < count; ++k) deepest = std::max(deepest, std::abs(c.mod_depth[k]));
        float line = most;
        for (std::size_t j = 0; j < 8; ++j) line = std::min({line, len_[j], len_target_[j]});
        // A line's read takes the sample after floor(delay) too: one more frame of reach.
        const float reach = std::min(shortest, line - 1.3f * mod_samples_ * deepest - 2.0f);
        count = std::clamp(std::size_t(std::max(std::floor(reach), 1.0f)), std::size_t(1), count);
    }
    size_s_.value = c.size[count - 1];
    mod_depth_s_.value = c.mod_depth[count - 1];

    glide(predelay_s_, c.pre, count);
    glide(early_s_, c.early, count);
    glide(width_s_, c.width, count);
    glide(mix_s_, c.mix, count);
    std::array<float, kChunk> duck;
    glide(duck_s_, duck, count);

    // The output gain: the fade and the ducking under the dry signal.
    for (std::size_t k = 0; k < count; ++k) {
        if (fade_ < 1.0f && !(switched && k == 0)) {
            if (requested_ == active_) {
                fade_ = std::min(fade_ + fade_step_, 1.0f);
            } else {
                fade_ -= fade_step_;
            }
        }
        const float level = std::max(std::abs(left[from + k]), std::abs(right[from + k]));
        const float duck_db = ducker_.step(level, duck[k]);
        c.gain[k] = std::min(fade_, 1.0f) * (duck_db > 0.0f ? std::pow(10.0f, -duck_db / 20.0f) : 1.0f);
    }
    return count;
}

void Reverb::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    if (predelay_[0].empty()) return;
    const std::size_t n = std::min(left.size(), right.size());
    held_.take(left.first(n), right.first(n));
    block_setup(ctx);
    // The block's row holds to its end, also past a switch of algorithm within it.
    const AlgoRow& row = row_of(active_);
    const std::size_t pre_len = predelay_[0].size();
    Chunk c;
    for (std::size_t i = 0; i < n;) {
        const std::size_t count = plan_chunk(left, right, i, std::min(kChunk, n - i), c, row);
        if (active_ == classic) {
            std::array<float, kChunk> sl, sr;
            std::vector<float>& feed = predelay_[0];
            for (std::size_t k = 0; k < count; ++k) {
                feed[predelay_write_] = (left[i + k] + right[i + k]) * freeverb::kInputGain;
                std::size_t at = predelay_write_ + pre_len - std::min(classic_predelay_, pre_len - 1);
                if (at >= pre_len) at -= pre_len;
                const auto [l, r] = classic_.process(feed[at], classic_feedback_, classic_damp_);
                sl[k] = l;
                sr[k] = r;
                if (++predelay_write_ == pre_len) predelay_write_ = 0;
                if (++fdn_write_ == line_len_) fdn_write_ = 0;
            }
            classic_wet(sl.data(), sr.data(), count, c);
        } else {
            network_chunk(left, right, i, count, c, row);
        }
        output_chunk(left, right, i, count, c);
        i += count;
    }

    for (PreciseBiquad& b : low_cut_) settle(b);
    for (Biquad& b : high_cut_) settle(b);
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, ducker_.db());
    hub.set_meter(1, std::atan2(ps_[0], pc_[0]) / kTwoPi + 0.5f);
    hub.set_meter(2, float(active_));
    hub.set_meter(3, active_ == classic
                         ? freeverb::reverb_rt60(std::clamp(size_s_.target, 0.0f, 1.0f), damping_, sample_rate_, 500.0f)
                         : decay_s_);
}

double Reverb::tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept {
    const auto rows = records::reverb().params;
    const double r = sample_rate;
    const double algo_value = std::round(row_value(params, rows, "algo"));
    const unsigned algo = algo_value > 0.0 ? unsigned(std::min(algo_value, 5.0)) : 0u;  // as set_params reads it
    const float size = float(row_value(params, rows, "size"));
    const float damping = float(row_value(params, rows, "damping"));
    const float decay_s = std::max(float(row_value(params, rows, "decay_s")), 0.05f);
    // The pre-delay as block_setup sets it (synced: beats at the tempo), up to 0.7 of its 2.2 s line.
    const double sync = row_value(params, rows, "predelay_sync");
    const double most = 0.7 * double(std::max<std::size_t>(std::size_t(std::max(2.2f * sample_rate, 0.0f)), 4)) / r;
    const double predelay =
        std::clamp(sync > 0.0 ? sync * 60.0 / tempo : row_value(params, rows, "predelay_ms") / 1000.0, 0.0, most);

    // The output's low and high cut ring once after everything else.
    PreciseBiquad low_cut;
    Biquad high_cut;
    low_cut.set(FilterKind::high_pass, sample_rate, float(row_value(params, rows, "low_cut")), 0.707f, 0.0f);
    const double high_hz = row_value(params, rows, "high_cut");
    if (high_hz < 19990.0) high_cut.set(FilterKind::low_pass, sample_rate, float(high_hz), 0.707f, 0.0f);
    const double filters = loop_tail::ring_seconds(low_cut, r) + loop_tail::ring_seconds(high_cut, r);
    // Width can lift one side up to the sum of its two weights.
    constexpr double kWidth = 2.0;

    if (algo == classic) {
        return predelay + freeverb::tail_seconds(size, sample_rate, 2.0 * freeverb::kInputGain * kWidth) + filters;
    }
    const AlgoRow& row = row_of(algo);
    const Design d = design(algo, size, decay_s, damping, sample_rate);
    const double depth = double(d.mod_samples) * std::max(std::abs(row_value(params, rows, "mod_depth")), 0.0);
    // A line's slowest decay per second: its gain over its longest pass, the read swept up to 1.25 x the depth
    // past its length, and in space the loop all-pass at the delay it has at its resonances,
    // (1 + g) / (1 - g) times its own. The damping passes 0 Hz at 1 and the Householder feedback keeps the
    // level: the slowest line bounds the network.
    const double stretch = (1.0 + double(d.loop_g)) / (1.0 - double(d.loop_g));
    double sigma = -std::numeric_limits<double>::infinity(), g_most = 0.0;
    for (std::size_t j = 0; j < 8; ++j) {
        const double extra = algo == space ? (double(d.extra[j]) + 0.3 * depth) * stretch : 0.0;
        const double pass = double(d.len[j]) + 1.25 * depth + extra;
        sigma = std::max(sigma, r * std::log(double(d.gain[j])) / pass);
        g_most = std::max(g_most, double(d.gain[j]));
    }
    // The late sound sums the eight lines, each of which a steady input can build up to 1 / (1 - g).
    const double peak = 8.0 * double(row.output_gain) * kWidth / (1.0 - g_most);
    const double late = peak > loop_tail::kSilent ? std::log(peak / loop_tail::kSilent) / -sigma : 0.0;
    // The input diffusers ring into the lines first: each all-pass keeps `diffusion` over its delay.
    const float k = std::clamp(size, 0.0f, 1.0f) + 0.5f;
    double diffusers = 0.0;
    if (d.diffusion > 0.0f) {
        for (float ms : row.diffuser_ms) {
            diffusers += double(ms * k * 1.071f) * 0.001 * std::log(loop_tail::kSilent) / std::log(double(d.diffusion));
        }
    }
    // The early reflections are taps past the pre-delay, up to the longest, whose cross tap reads 1.07 times as
    // far back (the pre-delay included), and a sample for its interpolation.
    double early = 0.0;
    if (row.early_level > 0.0f) {
        const float most_ms = *std::max_element(row.early_ms.begin(), row.early_ms.end());
        early = 1.07 * (predelay + double(k) * double(most_ms) * 0.001) + 1.0 / r;
    }
    return std::max(predelay + diffusers + late, early) + filters;
}

void Reverb::clear() noexcept {
    classic_.clear();
    for (std::vector<float>& l : lines_) std::fill(l.begin(), l.end(), 0.0f);
    for (std::vector<float>& l : loops_) std::fill(l.begin(), l.end(), 0.0f);
    for (auto& group : diffusers_) {
        for (std::vector<float>& l : group) std::fill(l.begin(), l.end(), 0.0f);
    }
    damp_state_ = {};
    for (PreciseBiquad& b : low_cut_) b.clear();
    for (Biquad& b : high_cut_) b.clear();
}

void Reverb::reset() noexcept {
    clear();
    for (std::vector<float>& l : predelay_) std::fill(l.begin(), l.end(), 0.0f);
    ducker_.clear();
    fdn_write_ = 0;
    predelay_write_ = 0;
    damp_ = {};
    for (std::size_t k = 0; k < 8; ++k) {
        pc_[k] = float(std::cos(0.77 * double(k)));
        ps_[k] = float(std::sin(0.77 * double(k)));
    }
    phasor_count_ = 0;
    land();
    held_.cleared();
}

}  // namespace dsp::space
