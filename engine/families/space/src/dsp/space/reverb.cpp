#include "dsp/space/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/records.h"
#include "dsp/space/rows.h"

namespace dsp::space {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

const AlgoRow& row_of(unsigned algo) noexcept { return kRows[algo == 0 ? 0 : std::min(algo, 5u) - 1]; }

}  // namespace

// read_behind's arithmetic with the wrap as one conditional subtraction: with d held within [1, length - 2] and w
// below the length, w + length - floor(d) lies below twice the length, and a division per read cost more than
// the rest of the network.
[[gnu::always_inline]] inline float Reverb::Line::read(std::size_t w, float d) const noexcept {
    const std::size_t n = buf.size();
    const float held = std::clamp(d, 1.0f, float(n) - 2.0f);
    const float whole = std::floor(held);
    const float f = held - whole;
    std::size_t at = w + n - std::size_t(whole);
    if (at >= n) at -= n;
    const std::size_t before = at == 0 ? n - 1 : at - 1;
    const float a = buf[at];
    return a + f * (buf[before] - a);
}

// Catmull-Rom between the samples floor(d) and floor(d) + 1 behind w, with the sample either side; d held within
// [2, length - 3], so the newer neighbour was written before this frame. Inside the feedback loops it loses far
// less of the highs per pass than a straight line between two samples (at 2 kHz about 0.001 dB against up to
// 0.07 dB), which over a long tail shortened the upper octaves' decay by a quarter.
[[gnu::always_inline]] inline float Reverb::Line::read_cubic(std::size_t w, float d) const noexcept {
    const std::size_t n = buf.size();
    const float held = std::clamp(d, 2.0f, float(n) - 3.0f);
    const float whole = std::floor(held);
    const float f = held - whole;
    std::size_t at = w + n - std::size_t(whole);
    if (at >= n) at -= n;
    const std::size_t newer = at + 1 == n ? 0 : at + 1;
    const std::size_t older = at == 0 ? n - 1 : at - 1;
    const std::size_t oldest = older == 0 ? n - 1 : older - 1;
    const float p0 = buf[newer], p1 = buf[at], p2 = buf[older], p3 = buf[oldest];
    return p1 + 0.5f * f *
                    ((p2 - p0) + f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + f * (3.0f * (p1 - p2) + p3 - p0)));
}

Reverb::Reverb() : TracedProcessor(tap::Traces(2, 0)) { pc_.fill(1.0f); }

void Reverb::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float r = sample_rate;
    classic_.prepare(r);
    const std::size_t line_len = std::size_t(std::max(0.26f * r, 0.0f)) + 8;
    for (Line& l : lines_) std::vector<float>(line_len, 0.0f).swap(l.buf);
    for (Line& l : loops_) std::vector<float>(line_len, 0.0f).swap(l.buf);
    for (auto& group : diffusers_) {
        for (Line& l : group) std::vector<float>(line_len, 0.0f).swap(l.buf);
    }
    const std::size_t pre_len = std::max<std::size_t>(std::size_t(std::max(2.2f * r, 0.0f)), 4);
    for (Line& l : predelay_) std::vector<float>(pre_len, 0.0f).swap(l.buf);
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
    for (Biquad& b : low_cut_) b.set(FilterKind::high_pass, sample_rate_, low_cut, 0.707f, 0.0f);
    for (Biquad& b : high_cut_) b.set(FilterKind::low_pass, sample_rate_, high_cut, 0.707f, 0.0f);
}

void Reverb::block_setup(const ProcessCtx& ctx) noexcept {
    const float r = sample_rate_;
    started_ = true;
    const double seconds = predelay_sync_ > 0.0f ? double(predelay_sync_) * 60.0 / ctx.tempo : predelay_ms_ / 1000.0;
    const float most = 0.7f * float(predelay_[0].buf.size());
    const float wanted = float(double(r) * seconds);
    predelay_target_ = std::isnan(wanted) ? std::min(most, 1.0f) : std::clamp(wanted, 1.0f, most);
    predelay_s_.set_target(predelay_target_);

    if (requested_ != active_ && fade_ >= 1.0f) fade_ = 0.999f;

    const AlgoRow& row = row_of(active_);
    const float s = std::clamp(size_s_.target, 0.0f, 1.0f);
    const float k = s + 0.5f;
    const float kmin = std::min(k, 1.0f);
    const float t60 = r * decay_s_;
    const float hf = 1.0f / (1.0f - 0.85f * std::min(damping_, 1.0f));
    const float cw = std::cos(kTwoPi * std::min(0.45f * r, 8000.0f) / r);
    for (std::size_t i = 0; i < 8; ++i) {
        const float length = std::min(row.line_ms[i] * k * 0.001f * r, 0.26f * r - 200.0f);
        const float extra = active_ == space ? row.extra_ms * (0.8f + 0.05f * float(i)) * kmin * 0.001f * r : 0.0f;
        const float passes = -3.0f * (length + extra) / t60;
        len_target_[i] = length;
        gain_target_[i] = std::pow(10.0f, passes);
        float a = 0.0f;
        if (!(damping_ < 0.001f)) {
            const float g = std::clamp(std::pow(10.0f, (hf - 1.0f) * passes), 1e-4f, 0.99999f);
            const float q = g * g;
            const float b = 1.0f - q * cw;
            a = std::clamp((b - std::sqrt(std::max(b * b - (1.0f - q) * (1.0f - q), 0.0f))) / (1.0f - q), 0.0f, 0.999f);
        }
        damp_target_[i] = a;
    }
    if (len_[0] == 0.0f || snap_) {
        snap_ = false;
        len_ = len_target_;
        gain_ = gain_target_;
        damp_ = damp_target_;
    }
    if (active_ == classic) {
        step_c_ = 1.0f;
        step_s_ = 0.0f;
    } else {
        const float w = kTwoPi * mod_rate_ / r;
        step_c_ = std::cos(w);
        step_s_ = std::sin(w);
    }
    mod_samples_ = r * row.mod_depth_ms * 0.001f;
    // The space algorithm's loop all-passes ring on their own (0.6 over a 15-22 ms loop: about a quarter
    // second). Their ring is held under an eighth of the decay, so a short decay_s is not stretched by it;
    // from about 1.2 s on they keep 0.6.
    const float loop_samples = row.extra_ms * 1.15f * kmin * 0.001f * r;
    loop_g_ = std::min(0.6f, std::pow(10.0f, -3.0f * loop_samples / (0.125f * t60)));
    // The input diffusers likewise: the longest one's ring is held under a quarter of the decay (the space
    // algorithm's 0.75 over 26 ms rings for 0.6 s, and made a decay_s of 0.5 s read 0.8 s).
    const float diffuser_samples = row.diffuser_ms[3] * k * 1.071f * 0.001f * r;
    diffusion_ = std::min(row.diffusion, std::pow(10.0f, -3.0f * diffuser_samples / (0.25f * t60)));
    fade_step_ = 1.0f / (0.015f * r);
    classic_feedback_ = size_s_.target * 0.28f + 0.7f;
    classic_damp_ = damping_ * 0.4f;
    const float pre_len = float(predelay_[0].buf.size());
    if (predelay_sync_ > 0.0f) {
        classic_predelay_ = std::size_t(predelay_target_);
    } else {
        const float whole = std::trunc(predelay_ms_ * 0.001f * r);
        classic_predelay_ = std::size_t(std::clamp(std::isnan(whole) ? 1.0f : whole, 1.0f, pre_len - 1.0f));
    }
}

void Reverb::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    if (predelay_[0].buf.empty()) return;
    const std::size_t n = std::min(left.size(), right.size());
    block_setup(ctx);
    const float r = sample_rate_;
    const AlgoRow& row = row_of(active_);
    const std::size_t pre_len = predelay_[0].buf.size();
    const std::size_t fdn_len = lines_[0].buf.size();

    // The block works on local copies of the per-line state, written back at its end: stores into the delay
    // lines cannot then be taken for stores into these, which kept every value in memory between samples.
    std::array<float, 8> len = len_, gain = gain_, damp = damp_, state = damp_state_, pc = pc_, ps = ps_;
    const std::array<float, 8> len_target = len_target_, gain_target = gain_target_, damp_target = damp_target_;
    const float line_coef = line_coef_;
    const float step_c = step_c_, step_s = step_s_, mod_samples = mod_samples_, loop_g = loop_g_;
    std::size_t fdn_write = fdn_write_, predelay_write = predelay_write_;
    std::array<float*, 8> line_out;
    for (std::size_t j = 0; j < 8; ++j) line_out[j] = lines_[j].buf.data();
    Smoother predelay_s = predelay_s_, size_s = size_s_, mod_depth_s = mod_depth_s_, early_s = early_s_,
             width_s = width_s_, mix_s = mix_s_, duck_s = duck_s_;
    std::array<Biquad, 2> low_cut = low_cut_, high_cut = high_cut_;
    float fade = fade_;
    Ducker ducker = ducker_;
    float* const pre_l = predelay_[0].buf.data();
    float* const pre_r = predelay_[1].buf.data();

    // Once the size and the pre-delay have stopped gliding (a glide that no longer moves its value never will
    // again), the pre-delay and the input diffusers read at fixed distances. When each of those distances is at
    // least a chunk long, the chunk's diffused input is worked out ahead, stage by stage over the whole chunk,
    // with the arithmetic of the sample loop; the loop then takes it from there.
    constexpr std::size_t kChunk = 64;
    std::array<std::array<float, kChunk>, 2> ahead;
    auto stalled = [](const Smoother& sm) {
        Smoother next = sm;
        return next.step() == sm.value;
    };
    auto diffuse_ahead = [&](std::size_t from, std::size_t count) {
        if (active_ == classic || requested_ != active_ || fade < 1.0f || !stalled(size_s) || !stalled(predelay_s)) {
            return false;
        }
        const float kk = std::clamp(size_s.value, 0.0f, 1.0f) + 0.5f;
        const float ms = kk * 0.001f * r;
        std::array<std::array<std::size_t, 4>, 2> whole;
        std::array<std::array<float, 4>, 2> frac;
        for (int c = 0; c < 2; ++c) {
            for (std::size_t m = 0; m < 4; ++m) {
                const float delay = ms * row.diffuser_ms[m] * (c == 0 ? 1.0f : 1.071f);
                const float held = std::clamp(delay, 1.0f, float(fdn_len) - 2.0f);
                const float w = std::floor(held);
                if (w < float(count)) return false;
                whole[c][m] = std::size_t(w);
                frac[c][m] = held - w;
            }
        }
        const float pre = predelay_s.value;
        std::size_t pw = predelay_write;
        for (std::size_t k = 0; k < count; ++k) {
            pre_l[pw] = left[from + k];
            pre_r[pw] = right[from + k];
            if (++pw == pre_len) pw = 0;
        }
        pw = predelay_write;
        for (std::size_t k = 0; k < count; ++k) {
            ahead[0][k] = predelay_[0].read(pw, pre);
            ahead[1][k] = predelay_[1].read(pw, pre);
            if (++pw == pre_len) pw = 0;
        }
        const float a = diffusion_;
        std::array<float, kChunk> at_v, before_v, stored_v;
        for (int c = 0; c < 2; ++c) {
            std::array<float, kChunk>& x = ahead[std::size_t(c)];
            for (std::size_t m = 0; m < 4; ++m) {
                float* const buf = diffusers_[std::size_t(c)][m].buf.data();
                const std::size_t back = whole[std::size_t(c)][m];
                const float f = frac[std::size_t(c)][m];
                std::size_t w = fdn_write;
                for (std::size_t k = 0; k < count; ++k) {
                    std::size_t at = w + fdn_len - back;
                    if (at >= fdn_len) at -= fdn_len;
                    const std::size_t before = at == 0 ? fdn_len - 1 : at - 1;
                    at_v[k] = buf[at];
                    before_v[k] = buf[before];
                    if (++w == fdn_len) w = 0;
                }
                for (std::size_t k = 0; k < count; ++k) {
                    const float v = at_v[k] + f * (before_v[k] - at_v[k]);
                    const float stored = flushed(x[k] + a * v);
                    stored_v[k] = stored;
                    x[k] = v - a * stored;
                }
                w = fdn_write;
                for (std::size_t k = 0; k < count; ++k) {
                    buf[w] = stored_v[k];
                    if (++w == fdn_len) w = 0;
                }
            }
        }
        return true;
    };

    bool is_ahead = false, gliding = true;
    std::size_t chunk_start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % kChunk == 0) {
            chunk_start = i;
            // The line glides stop where a step no longer moves any value; their targets hold for the block.
            gliding = false;
            for (std::size_t j = 0; j < 8; ++j) {
                gliding = gliding || len[j] + (len_target[j] - len[j]) * 0.12f * line_coef != len[j] ||
                          gain[j] + (gain_target[j] - gain[j]) * line_coef != gain[j] ||
                          damp[j] + (damp_target[j] - damp[j]) * line_coef != damp[j];
            }
            is_ahead = diffuse_ahead(i, std::min(kChunk, n - i));
        }
        const float in_l = left[i];
        const float in_r = right[i];
        const float pre = predelay_s.step();
        const float size = size_s.step();
        if (gliding) {
            for (std::size_t j = 0; j < 8; ++j) {
                len[j] += (len_target[j] - len[j]) * 0.12f * line_coef;
                gain[j] += (gain_target[j] - gain[j]) * line_coef;
                damp[j] += (damp_target[j] - damp[j]) * line_coef;
            }
        }
        const float mod_depth = mod_depth_s.step();
        const float early = early_s.step();
        const float width = width_s.step();
        const float mix = mix_s.step();
        const float duck = duck_s.step();

        if (fade < 1.0f) {
            if (requested_ == active_) {
                fade = std::min(fade + fade_step_, 1.0f);
            } else {
                fade -= fade_step_;
                if (fade <= 0.0f) {
                    fade = 0.0f;
                    active_ = requested_;
                    clear();
                    state = {};
                    for (Biquad& f : low_cut) f.clear();
                    for (Biquad& f : high_cut) f.clear();
                    snap_ = true;
                }
            }
        }

        const float wa = 0.5f + width / 2.0f;
        const float wb = 0.5f - width / 2.0f;
        float wet_l, wet_r;
        if (active_ == classic) {
            std::vector<float>& feed = predelay_[0].buf;
            feed[predelay_write] = (in_l + in_r) * freeverb::kInputGain;
            std::size_t at = predelay_write + pre_len - std::min(classic_predelay_, pre_len - 1);
            if (at >= pre_len) at -= pre_len;
            const float x = feed[at];
            const auto [sl, sr] = classic_.process(x, classic_feedback_, classic_damp_);
            const float l = low_cut[0].process(sl);
            const float rr = low_cut[1].process(sr);
            wet_l = 3.0f * (wa * l + wb * rr);
            wet_r = 3.0f * (wb * l + wa * rr);
        } else {
            if (!is_ahead) {
                pre_l[predelay_write] = in_l;
                pre_r[predelay_write] = in_r;
            }
            const float kk = std::clamp(size, 0.0f, 1.0f) + 0.5f;
            const float ms = kk * 0.001f * r;

            float early_l = 0.0f, early_r = 0.0f;
            if (row.early_level > 0.0f) {
                for (std::size_t j = 0; j < 8; ++j) {
                    const float u = pre + ms * row.early_ms[j];
                    const float g = row.early_gain[j];
                    if (j % 2 == 0) {
                        early_l += g * predelay_[0].read(predelay_write, u);
                        early_r += 0.6f * g * predelay_[1].read(predelay_write, 1.07f * u);
                    } else {
                        early_r += g * predelay_[1].read(predelay_write, u);
                        early_l += 0.6f * g * predelay_[0].read(predelay_write, 1.07f * u);
                    }
                }
            }

            float diffused[2];
            if (is_ahead) {
                diffused[0] = ahead[0][i - chunk_start];
                diffused[1] = ahead[1][i - chunk_start];
            } else {
                diffused[0] = predelay_[0].read(predelay_write, pre);
                diffused[1] = predelay_[1].read(predelay_write, pre);
            }
            const float a = diffusion_;
            for (int c = 0; c < 2 && !is_ahead; ++c) {
                float x = diffused[c];
                for (std::size_t m = 0; m < 4; ++m) {
                    Line& line = diffusers_[c][m];
                    const float delay = ms * row.diffuser_ms[m] * (c == 0 ? 1.0f : 1.071f);
                    const float v = line.read(fdn_write, delay);
                    const float stored = flushed(x + a * v);
                    line.buf[fdn_write] = stored;
                    x = v - a * stored;
                }
                diffused[c] = x;
            }

            const float depth = mod_samples * mod_depth;
            const bool looped = active_ == space;
            const float kmin = std::min(kk, 1.0f);
            std::array<float, 8> o, x;
            std::array<float, 8> delay;
            for (std::size_t j = 0; j < 8; ++j) delay[j] = len[j] + depth * ps[j] * (1.0f + 0.25f * pc[j]);
            for (std::size_t j = 0; j < 8; ++j) x[j] = lines_[j].read_cubic(fdn_write, delay[j]);
            if (looped) {
                for (std::size_t j = 0; j < 8; ++j) {
                    Line& loop = loops_[j];
                    const float loop_delay =
                        depth * 0.3f * pc[j] + row.extra_ms * (0.8f + 0.05f * float(j)) * kmin * 0.001f * r;
                    const float v = loop.read_cubic(fdn_write, loop_delay);
                    const float stored = flushed(x[j] + loop_g * v);
                    loop.buf[fdn_write] = stored;
                    x[j] = v - loop_g * stored;
                }
            }
            for (std::size_t j = 0; j < 8; ++j) {
                state[j] = flushed(x[j] * (1.0f - damp[j]) + damp[j] * state[j]);
                o[j] = gain[j] * state[j];
            }
            float sum = 0.0f;
            for (std::size_t j = 0; j < 8; ++j) sum += o[j];
            const float mean = 0.25f * sum;
            for (std::size_t j = 0; j < 8; ++j) {
                line_out[j][fdn_write] = flushed((j % 2 == 0 ? diffused[0] : diffused[1]) + o[j] - mean);
            }
            const float late_l = o[0] + o[1] - o[2] + o[3] - o[4] - o[5] + o[6] - o[7];
            const float late_r = o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7];
            const float early_gain = std::min(2.0f * early, 1.0f) * row.early_level;
            const float late_gain = std::min(2.0f * (1.0f - early), 1.0f) * row.output_gain;
            float wl = 0.5f * late_gain * late_l + 0.5f * row.output_gain * early_gain * early_l;
            float wr = 0.5f * late_gain * late_r + 0.5f * row.output_gain * early_gain * early_r;
            wl = low_cut[0].process(wl);
            wr = low_cut[1].process(wr);
            wet_l = wa * wl + wb * wr;
            wet_r = wb * wl + wa * wr;

            for (std::size_t j = 0; j < 8; j += 2) {
                const float x = pc[j], y = ps[j];
                pc[j] = step_c * x - step_s * y;
                ps[j] = step_s * x + step_c * y;
            }
            for (std::size_t j = 1; j < 8; j += 2) {
                const float x = pc[j], y = ps[j];
                pc[j] = step_c * x - 1.13f * step_s * y;
                ps[j] = step_c * y + 1.13f * step_s * x;
            }
            if (++phasor_count_ % 256 == 0) {
                for (std::size_t j = 0; j < 8; ++j) {
                    const float m = std::max(std::hypot(pc[j], ps[j]), 1e-6f);
                    pc[j] /= m;
                    ps[j] /= m;
                }
            }
        }
        if (++predelay_write == pre_len) predelay_write = 0;
        if (++fdn_write == fdn_len) fdn_write = 0;
        if (high_cut_active_) {
            wet_l = high_cut[0].process(wet_l);
            wet_r = high_cut[1].process(wet_r);
        }

        const float level = std::max(std::abs(in_l), std::abs(in_r));
        const float duck_db = ducker.step(level, duck);
        const float g = std::min(fade, 1.0f) * (duck_db > 0.0f ? std::pow(10.0f, -duck_db / 20.0f) : 1.0f);
        wet_l = flushed(wet_l * g);
        wet_r = flushed(wet_r * g);
        traces_.feed(0, level);
        traces_.feed(1, std::max(std::abs(wet_l), std::abs(wet_r)));
        left[i] = (1.0f - mix) * in_l + mix * wet_l;
        right[i] = (1.0f - mix) * in_r + mix * wet_r;
    }

    predelay_s_ = predelay_s;
    size_s_ = size_s;
    mod_depth_s_ = mod_depth_s;
    early_s_ = early_s;
    width_s_ = width_s;
    mix_s_ = mix_s;
    duck_s_ = duck_s;
    low_cut_ = low_cut;
    high_cut_ = high_cut;
    fade_ = fade;
    ducker_ = ducker;
    len_ = len;
    gain_ = gain;
    damp_ = damp;
    damp_state_ = state;
    pc_ = pc;
    ps_ = ps;
    fdn_write_ = fdn_write;
    predelay_write_ = predelay_write;

    for (Biquad& b : low_cut_) settle(b);
    for (Biquad& b : high_cut_) settle(b);
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, ducker_.db());
    hub.set_meter(1, std::atan2(ps_[0], pc_[0]) / kTwoPi + 0.5f);
    hub.set_meter(2, float(active_));
    hub.set_meter(3, active_ == classic
                         ? freeverb::reverb_rt60(std::clamp(size_s_.target, 0.0f, 1.0f), damping_, r, 500.0f)
                         : decay_s_);
}

void Reverb::clear() noexcept {
    classic_.clear();
    for (Line& l : lines_) std::fill(l.buf.begin(), l.buf.end(), 0.0f);
    for (Line& l : loops_) std::fill(l.buf.begin(), l.buf.end(), 0.0f);
    for (auto& group : diffusers_) {
        for (Line& l : group) std::fill(l.buf.begin(), l.buf.end(), 0.0f);
    }
    damp_state_ = {};
    for (Biquad& b : low_cut_) b.clear();
    for (Biquad& b : high_cut_) b.clear();
}

void Reverb::reset() noexcept {
    clear();
    for (Line& l : predelay_) std::fill(l.buf.begin(), l.buf.end(), 0.0f);
    ducker_.clear();
    fdn_write_ = 0;
    predelay_write_ = 0;
    damp_ = {};
    active_ = requested_;
    fade_ = 1.0f;
    snap_ = true;
    for (std::size_t k = 0; k < 8; ++k) {
        pc_[k] = float(std::cos(0.77 * double(k)));
        ps_[k] = float(std::sin(0.77 * double(k)));
    }
    phasor_count_ = 0;
    for (Smoother* s : {&predelay_s_, &size_s_, &mod_depth_s_, &early_s_, &width_s_, &mix_s_, &duck_s_}) s->settle();
    predelay_s_.restart();
}

}  // namespace dsp::space
