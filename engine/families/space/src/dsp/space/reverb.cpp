#include "dsp/space/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/delay_read.h"
#include "dsp/flush.h"
#include "dsp/records.h"
#include "dsp/space/rows.h"

namespace dsp::space {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

const AlgoRow& row_of(unsigned algo) noexcept { return kRows[algo == 0 ? 0 : std::min(algo, 5u) - 1]; }

}  // namespace

float Reverb::Line::read(std::size_t w, float d) const noexcept {
    return read_behind(buf, w, std::clamp(d, 1.0f, float(buf.size()) - 2.0f));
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

    for (std::size_t i = 0; i < n; ++i) {
        const float in_l = left[i];
        const float in_r = right[i];
        const float pre = predelay_s_.step();
        const float size = size_s_.step();
        for (std::size_t j = 0; j < 8; ++j) {
            len_[j] += (len_target_[j] - len_[j]) * 0.12f * line_coef_;
            gain_[j] += (gain_target_[j] - gain_[j]) * line_coef_;
            damp_[j] += (damp_target_[j] - damp_[j]) * line_coef_;
        }
        const float mod_depth = mod_depth_s_.step();
        const float early = early_s_.step();
        const float width = width_s_.step();
        const float mix = mix_s_.step();
        const float duck = duck_s_.step();

        if (fade_ < 1.0f) {
            if (requested_ == active_) {
                fade_ = std::min(fade_ + fade_step_, 1.0f);
            } else {
                fade_ -= fade_step_;
                if (fade_ <= 0.0f) {
                    fade_ = 0.0f;
                    active_ = requested_;
                    clear();
                    snap_ = true;
                }
            }
        }

        const float wa = 0.5f + width / 2.0f;
        const float wb = 0.5f - width / 2.0f;
        float wet_l, wet_r;
        if (active_ == classic) {
            std::vector<float>& feed = predelay_[0].buf;
            feed[predelay_write_] = (in_l + in_r) * freeverb::kInputGain;
            const float x = feed[(predelay_write_ + pre_len - std::min(classic_predelay_, pre_len - 1)) % pre_len];
            const auto [sl, sr] = classic_.process(x, classic_feedback_, classic_damp_);
            const float l = low_cut_[0].process(sl);
            const float rr = low_cut_[1].process(sr);
            wet_l = 3.0f * (wa * l + wb * rr);
            wet_r = 3.0f * (wb * l + wa * rr);
        } else {
            predelay_[0].buf[predelay_write_] = in_l;
            predelay_[1].buf[predelay_write_] = in_r;
            const float l = predelay_[0].read(predelay_write_, pre);
            const float rr = predelay_[1].read(predelay_write_, pre);
            const float kk = std::clamp(size, 0.0f, 1.0f) + 0.5f;
            const float ms = kk * 0.001f * r;

            float early_l = 0.0f, early_r = 0.0f;
            if (row.early_level > 0.0f) {
                for (std::size_t j = 0; j < 8; ++j) {
                    const float u = pre + ms * row.early_ms[j];
                    const float g = row.early_gain[j];
                    if (j % 2 == 0) {
                        early_l += g * predelay_[0].read(predelay_write_, u);
                        early_r += 0.6f * g * predelay_[1].read(predelay_write_, 1.07f * u);
                    } else {
                        early_r += g * predelay_[1].read(predelay_write_, u);
                        early_l += 0.6f * g * predelay_[0].read(predelay_write_, 1.07f * u);
                    }
                }
            }

            float diffused[2] = {l, rr};
            const float a = row.diffusion;
            for (int c = 0; c < 2; ++c) {
                float x = diffused[c];
                for (std::size_t m = 0; m < 4; ++m) {
                    Line& line = diffusers_[c][m];
                    const float delay = ms * row.diffuser_ms[m] * (c == 0 ? 1.0f : 1.071f);
                    const float v = line.read(fdn_write_, delay);
                    const float stored = flushed(x + a * v);
                    line.buf[fdn_write_] = stored;
                    x = v - a * stored;
                }
                diffused[c] = x;
            }

            const float depth = mod_samples_ * mod_depth;
            const bool looped = active_ == space;
            const float kmin = std::min(kk, 1.0f);
            std::array<float, 8> o;
            float sum = 0.0f;
            for (std::size_t j = 0; j < 8; ++j) {
                float x = lines_[j].read(fdn_write_, len_[j] + depth * ps_[j] * (1.0f + 0.25f * pc_[j]));
                if (looped) {
                    Line& loop = loops_[j];
                    const float delay =
                        depth * 0.3f * pc_[j] + row.extra_ms * (0.8f + 0.05f * float(j)) * kmin * 0.001f * r;
                    const float v = loop.read(fdn_write_, delay);
                    const float stored = flushed(x + 0.6f * v);
                    loop.buf[fdn_write_] = stored;
                    x = v - 0.6f * stored;
                }
                damp_state_[j] = flushed(x * (1.0f - damp_[j]) + damp_[j] * damp_state_[j]);
                o[j] = gain_[j] * damp_state_[j];
                sum += o[j];
            }
            const float mean = 0.25f * sum;
            for (std::size_t j = 0; j < 8; ++j) {
                lines_[j].buf[fdn_write_] = flushed((j % 2 == 0 ? diffused[0] : diffused[1]) + o[j] - mean);
            }
            const float late_l = o[0] + o[1] - o[2] + o[3] - o[4] - o[5] + o[6] - o[7];
            const float late_r = o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7];
            const float early_gain = std::min(2.0f * early, 1.0f) * row.early_level;
            const float late_gain = std::min(2.0f * (1.0f - early), 1.0f) * row.output_gain;
            float wl = 0.5f * late_gain * late_l + 0.5f * row.output_gain * early_gain * early_l;
            float wr = 0.5f * late_gain * late_r + 0.5f * row.output_gain * early_gain * early_r;
            wl = low_cut_[0].process(wl);
            wr = low_cut_[1].process(wr);
            wet_l = wa * wl + wb * wr;
            wet_r = wb * wl + wa * wr;

            for (std::size_t j = 0; j < 8; j += 2) {
                const float x = pc_[j], y = ps_[j];
                pc_[j] = step_c_ * x - step_s_ * y;
                ps_[j] = step_s_ * x + step_c_ * y;
            }
            for (std::size_t j = 1; j < 8; j += 2) {
                const float x = pc_[j], y = ps_[j];
                pc_[j] = step_c_ * x - 1.13f * step_s_ * y;
                ps_[j] = step_c_ * y + 1.13f * step_s_ * x;
            }
            if (++phasor_count_ % 256 == 0) {
                for (std::size_t j = 0; j < 8; ++j) {
                    const float m = std::max(std::hypot(pc_[j], ps_[j]), 1e-6f);
                    pc_[j] /= m;
                    ps_[j] /= m;
                }
            }
        }
        if (++predelay_write_ == pre_len) predelay_write_ = 0;
        if (++fdn_write_ == fdn_len) fdn_write_ = 0;
        if (high_cut_active_) {
            wet_l = high_cut_[0].process(wet_l);
            wet_r = high_cut_[1].process(wet_r);
        }

        const float level = std::max(std::abs(in_l), std::abs(in_r));
        const float duck_db = ducker_.step(level, duck);
        const float g = std::min(fade_, 1.0f) * (duck_db > 0.0f ? std::pow(10.0f, -duck_db / 20.0f) : 1.0f);
        wet_l = flushed(wet_l * g);
        wet_r = flushed(wet_r * g);
        traces_.feed(0, level);
        traces_.feed(1, std::max(std::abs(wet_l), std::abs(wet_r)));
        left[i] = (1.0f - mix) * in_l + mix * wet_l;
        right[i] = (1.0f - mix) * in_r + mix * wet_r;
    }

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
