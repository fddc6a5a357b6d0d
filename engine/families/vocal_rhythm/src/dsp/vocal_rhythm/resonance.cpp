/*
 * Finds narrow spectral peaks in a stereo stream and turns them down by overlap-add. process()
 * stores input one sample at a time while playing the hop made by the previous frame; once the
 * write position reaches the end of the buffer it calls frame(), which transforms, smooths the bin
 * powers, has reduction() turn them into cuts in dB, applies the gains and adds the result to the
 * accumulator. prepare() sizes the buffers that the other methods index without checks, so it has
 * to run first. The working arrays inside reduction() are shared by both channels, and a channel's
 * result lasts from frame to frame in cut_.
 */
#include "dsp/vocal_rhythm/resonance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/records.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::vocal_rhythm::resonance {
namespace {

constexpr float kPowerFloor = 1e-24f;  // about -240 dB: levels in dB stay finite
constexpr std::size_t kOverlap = 4;    // frames that overlap in every output sample

// NaN is tested first because std::clamp would hand it straight back; here it becomes the lower
// bound.
float clamped(double v, float lo, float hi) noexcept { return std::isnan(v) ? lo : std::clamp(float(v), lo, hi); }

long round_away(double v) noexcept { return std::lround(v); }  // halves away from zero

}  // namespace

// prepare() goes first because set_params() may call tables(), which writes arrays that prepare()
// sizes. The tables are then already built from the member defaults, so set_params() builds them
// again only if the record's values differ.
Resonance::Resonance() : tap_(tap::FxTap::make(3, 8192)) {
    prepare(1024, 48000.0f);
    set_params(default_params(records::resonance()));
}

void Resonance::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    n_ = frame_size(sample_rate);
    // The geometry comes first since everything below derives from it: a frame of 1024 gives a hop
    // of 256 and 513 bins, counting both 0 Hz and the Nyquist bin.
    h_ = n_ / 4;
    b_ = n_ / 2 + 1;
    fft_ = std::make_shared<const Fft<float>>(n_);

    window_.resize(n_);
    // Dividing by N rather than N - 1 makes the window periodic, which is what lets the overlapped
    // squared windows sum to a constant in frame().
    for (std::size_t i = 0; i < n_; ++i) {
        window_[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n_)));
    }
    for (int c = 0; c < 2; ++c) {
        in_[c].assign(n_, 0.0f);
        out_[c].assign(n_, 0.0f);
        acc_[c].assign(n_, 0.0f);
        dry_[c].assign(n_, 0.0f);
        power_[c].assign(b_, kPowerFloor);
        cut_[c].assign(b_, 0.0f);
    }
    spectrum_.assign(n_, Complex{});
    scratch_.assign(n_, Complex{});
    for (auto* v : {&level_, &envelope_, &reference_, &raw_, &spread_}) v->assign(b_, 0.0f);
    prefix_.assign(b_ + 1, 0.0);
    weight_.assign(b_, 1.0f);
    spread_width_.assign(b_, 1);
    smooth_width_.resize(b_);
    for (std::size_t k = 0; k < b_; ++k) {
        // Half-width of the averaging window in reduction(), about half an octave above the bin:
        // bin 100 gets 41 and so reaches bin 141. The lower limit keeps a usable mean at the
        // lowest bins, and the upper one is reached from bin 965 on, so it matters only to the
        // 2048 frame.
        smooth_width_[k] = std::uint16_t(std::clamp<long>(round_away(0.41421354 * double(k)), 4, 400));
    }

    const double ny = double(sample_rate) / 2.0;
    const double r = ny / 20.0;
    bands_.resize(kBands);
    for (std::size_t i = 0; i < kBands; ++i) {
        // Band i covers half a step to either side of its centre on a logarithmic scale, and the
        // outer two are cut off at 20 Hz and Nyquist. At 48 kHz a bin is 46.9 Hz wide, so band 0
        // (20 to 20.6 Hz) rounds to bin 0 at both ends; low bands can share a bin, and since hi is
        // never below lo, none is empty.
        const double f_lo = 20.0 * std::pow(r, std::max(double(i) - 0.5, 0.0) / 127.0);
        const double f_hi = 20.0 * std::pow(r, std::min(double(i) + 0.5, 127.0) / 127.0);
        const long last = long(b_) - 1;
        const long lo = std::min(round_away(f_lo * double(n_) / double(sample_rate)), last);
        const long hi = std::min(std::max(round_away(f_hi * double(n_) / double(sample_rate)), lo), last);
        bands_[i] = {std::uint16_t(lo), std::uint16_t(hi)};
    }

    tap_->set_rates(sample_rate, sample_rate / float(h_));
    tap_->set_meter(1, sample_rate / 2.0f);
    tap_->set_meter(2, float(n_));
    // One-pole factor per sample for a 20 ms glide of the output gain, about 0.00104 at 48 kHz.
    gain_c_ = 1.0f - std::exp(-1.0f / std::max(0.02f * sample_rate, 1.0f));
    // These three calls need the new rate and sizes, so they stay after the buffers are set up.
    set_params_coefficients();
    tables();
    reset();
}

void Resonance::set_params_coefficients() noexcept {
    // The detector runs once per hop, so its time constants are counted in frames, not samples. At
    // 48 kHz there are 187.5 frames per second: 5 ms is 0.94 frames and gives a factor of 0.66,
    // 120 ms is 22.5 frames and gives 0.043. The 0.1 ms minimum keeps the divisor above zero.
    const float frames_per_second = sample_rate_ / float(std::max<std::size_t>(h_, 1));
    auto per_frame = [&](float ms) { return 1.0f - std::exp(-1.0f / (std::fmax(ms, 0.1f) * 0.001f * frames_per_second)); };
    attack_c_ = per_frame(attack_ms_);
    release_c_ = per_frame(release_ms_);
    power_c_ = per_frame(40.0f);
}

void Resonance::set_params(const ParamMap& params) {
    const auto rows = records::resonance().params;
    const float sharpness = clamped(row_value(params, rows, "sharpness"), 0.0f, 1.0f);
    const float low = clamped(row_value(params, rows, "low_hz"), 20.0f, 20000.0f);
    const float high = clamped(row_value(params, rows, "high_hz"), 20.0f, 20000.0f);
    // Compared with the old values before they are overwritten. The tables cost several logarithms
    // per bin, so a change of any other setting leaves them alone.
    const bool rebuild = std::abs(sharpness - sharpness_) > 1e-6f || std::abs(low - low_hz_) > 0.001f ||
                         std::abs(high - high_hz_) > 0.001f;
    sharpness_ = sharpness;
    low_hz_ = low;
    high_hz_ = high;
    depth_ = clamped(row_value(params, rows, "depth_db"), 0.0f, 30.0f);
    // Selectivity 0 to 1 becomes a threshold of 1 to 9 dB above the reference.
    threshold_ = 1.0f + 8.0f * clamped(row_value(params, rows, "selectivity"), 0.0f, 1.0f);
    stereo_ = std::uint8_t(std::round(clamped(row_value(params, rows, "stereo"), 0.0f, 3.0f)));
    delta_ = row_value(params, rows, "delta") > 0.5;
    mix_ = clamped(row_value(params, rows, "mix"), 0.0f, 1.0f);
    out_target_ = std::pow(10.0f, float(row_value(params, rows, "output_db")) / 20.0f);
    // Before the first sample there is nothing to click, so the gain jumps to its target;
    // afterwards process() glides it.
    if (!primed_) out_gain_ = out_target_;
    attack_ms_ = float(row_value(params, rows, "attack_ms"));
    release_ms_ = float(row_value(params, rows, "release_ms"));
    set_params_coefficients();
    if (rebuild) tables();
}

void Resonance::tables() noexcept {
    // The two ends of the range may be set in either order.
    const double lo = std::min(low_hz_, high_hz_), hi = std::max(low_hz_, high_hz_);
    // Spread as a fraction of the bin number: 0.02 octave at sharpness 1, 0.32 octave at 0.
    // Sharpness 0.6 gives 2^0.14 - 1 = 0.102, so bin 100 spreads over 10 bins to each side.
    const double g = std::exp2((1.0 - double(sharpness_)) * 0.3 + 0.02) - 1.0;
    const double third_octave = std::numbers::ln2 / 3.0;
    for (std::size_t k = 0; k < b_; ++k) {
        // The 1 Hz minimum keeps the logarithms finite at bin 0.
        const double f = std::max(double(k) * double(sample_rate_) / double(n_), 1.0);
        // u falls from 1 at hi to 0 a third of an octave above it, and v rises from 0 a third of
        // an octave below lo to 1 at lo. The cubic below rounds off both ramps: with lo at 200 Hz
        // the weight is 0 at 159 Hz, 0.5 at 178 Hz and 1 from 200 Hz up to hi.
        const double u = std::clamp(1.0 - std::log(f / hi) / third_octave, 0.0, 1.0);
        const double v = std::clamp(1.0 + std::log(f / lo) / third_octave, 0.0, 1.0);
        weight_[k] = float(std::min(v * v * (3.0 - 2.0 * v), u * u * (3.0 - 2.0 * u)));
        spread_width_[k] = std::uint16_t(std::clamp<long>(round_away(g * double(k)), 1, 160));
    }
}

void Resonance::reset() noexcept {
    for (int c = 0; c < 2; ++c) {
        for (auto* v : {&in_[c], &out_[c], &acc_[c], &dry_[c], &cut_[c]}) std::fill(v->begin(), v->end(), 0.0f);
        std::fill(power_[c].begin(), power_[c].end(), kPowerFloor);
    }
    // New samples fill just the last hop of the frame; the N - H zeros ahead of them stand for the
    // past.
    p_ = n_ - h_;
    dry_at_ = 0;
    identity_frames_ = kOverlap;  // silence in every buffer is what the identity would have made
    out_gain_ = out_target_;
    primed_ = false;
}

void Resonance::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    primed_ = true;
    const std::size_t frames = std::min(left.size(), right.size());
    tap::TapRing& in_ring = tap_->ring(0);
    tap::TapRing& out_ring = tap_->ring(1);
    for (std::size_t i = 0; i < frames; ++i) {
        // The inputs are copied before left and right are overwritten, as processing is in place.
        const float l = left[i], r = right[i];
        in_[0][p_] = l;
        in_[1][p_] = r;
        // Snapping to the target ends the glide exactly instead of approaching it without end.
        if (std::abs(out_target_ - out_gain_) < 1e-7f) {
            out_gain_ = out_target_;
        } else {
            const float next = out_gain_ + (out_target_ - out_gain_) * gain_c_;
            out_gain_ = next == out_gain_ ? out_target_ : next;  // a step too small to move lands
        }
        // At mix 0 the transform gives the input back only to within rounding; once every frame still sounding
        // was applied as the identity, the input delayed by one frame plays exactly instead.
        const bool bypass = mix_ == 0.0f && !delta_ && identity_frames_ >= kOverlap;
        // Both reads come before anything replaces them: the dry slot still holds the sample from
        // N samples ago, and the output hop was made by the last frame(). The two paths therefore
        // have the same delay, and leaving the bypass continues the same signal.
        const float wl = bypass ? dry_[0][dry_at_] : out_[0][p_ - (n_ - h_)];
        const float wr = bypass ? dry_[1][dry_at_] : out_[1][p_ - (n_ - h_)];
        dry_[0][dry_at_] = l;
        dry_[1][dry_at_] = r;
        dry_at_ = dry_at_ + 1 == n_ ? 0 : dry_at_ + 1;
        left[i] = wl * out_gain_;
        right[i] = wr * out_gain_;
        in_ring.push(0.5f * (l + r));
        out_ring.push(0.5f * (left[i] + right[i]));
        // frame() moves p_ back to N - H, so the output index above stays within one hop.
        if (++p_ == n_) frame();
    }
}

void Resonance::frame() noexcept {
    const std::size_t n = n_, half = n_ / 2;
    const bool linked = stereo_ == 0;

    // Both channels through one complex transform: channel A in the real part, channel B in the imaginary.
    for (std::size_t i = 0; i < n; ++i) {
        const float l = in_[0][i], r = in_[1][i];
        // Mid and side are halved here so that their plain sum and difference in the overlap-add
        // restore left and right.
        const float a = linked ? l : 0.5f * (l + r);
        const float b = linked ? r : 0.5f * (l - r);
        spectrum_[i] = {a * window_[i], b * window_[i]};
    }
    fft_->forward(spectrum_.data(), scratch_.data());
    Complex* z = scratch_.data();

    // Separates the two real signals by symmetry: the spectrum of a real signal at N - k is the
    // conjugate of that at k, so the half sum yields channel A and the half difference, turned by
    // -i/2, channel B. The modulo pairs bin 0 with itself.
    auto split = [&](std::size_t k, Complex& x, Complex& y) {
        const Complex zk = z[k], zj = std::conj(z[(n - k) % n]);
        x = (zk + zj) * 0.5f;
        y = (zk - zj) * Complex(0.0f, -0.5f);
    };
    for (std::size_t k = 0; k <= half; ++k) {
        Complex x, y;
        split(k, x, y);
        const float pa = std::norm(x), pb = std::norm(y);
        // Linked channels share the mean of their powers, so both get the same cut and the stereo
        // image does not shift.
        const float ta = linked ? 0.5f * (pa + pb) : pa;
        const float tb = linked ? 0.5f * (pa + pb) : pb;
        // Both powers are kept up in the mid-only and side-only modes too, so a switch between the
        // two finds a settled level.
        power_[0][k] = std::fmax(power_[0][k] + power_c_ * (ta - power_[0][k]), kPowerFloor);
        power_[1][k] = std::fmax(power_[1][k] + power_c_ * (tb - power_[1][k]), kPowerFloor);
    }

    switch (stereo_) {
        case 0:
            reduction(0);
            std::copy(cut_[0].begin(), cut_[0].end(), cut_[1].begin());
            break;
        case 1:
            reduction(0);
            reduction(1);
            break;
        case 2:
            reduction(0);
            // A zero cut means gain 1, so the part left out passes unchanged, or is silent when
            // delta is on.
            std::fill(cut_[1].begin(), cut_[1].end(), 0.0f);
            break;
        default:
            std::fill(cut_[0].begin(), cut_[0].end(), 0.0f);
            reduction(1);
            break;
    }

    float peak = 0.0f;
    // Rewriting z in place is possible because bins k and N - k are read together by split() and
    // written in the same pass, and no later pass reads them.
    for (std::size_t k = 0; k <= half; ++k) {
        Complex x, y;
        split(k, x, y);
        float g[2];
        for (int c = 0; c < 2; ++c) {
            peak = std::fmax(peak, cut_[c][k]);
            float gc = std::pow(10.0f, -cut_[c][k] / 20.0f);
            // Mix scales the gain's distance from 1. A 6 dB cut is a gain of 0.50; at mix 0.5 that
            // becomes 0.75, and delta plays the remaining 0.25. The meters read the cut before
            // mix.
            gc = 1.0f - mix_ * (1.0f - gc);
            g[c] = delta_ ? 1.0f - gc : gc;
        }
        const Complex ga = g[0] * x, gb = g[1] * y;
        const Complex i1(0.0f, 1.0f);
        z[k] = ga + i1 * gb;
        // The mirrored bin keeps both spectra conjugate-symmetric, so the inverse returns channel
        // A as the real part and B as the imaginary part. Bins 0 and N/2 are their own mirrors and
        // are written once.
        if (k > 0 && k < n - k) z[n - k] = std::conj(ga) + i1 * std::conj(gb);
    }
    // Any frame with a real gain restarts the count, since its tail still sounds in the next three
    // hops.
    identity_frames_ = mix_ == 0.0f && !delta_ ? std::min(identity_frames_ + 1, kOverlap) : 0;

    fft_->inverse(scratch_.data(), spectrum_.data());
    // 1/N for the unscaled inverse, 1/1.5 for the Hann-squared sum at 75 % overlap.
    const float s = 1.0f / (1.5f * float(n));
    for (std::size_t i = 0; i < n; ++i) {
        const Complex v = spectrum_[i] * (window_[i] * s);
        if (linked) {
            acc_[0][i] += v.real();
            acc_[1][i] += v.imag();
        } else {
            acc_[0][i] += v.real() + v.imag();  // mid + side
            acc_[1][i] += v.real() - v.imag();  // mid - side
        }
    }
    const std::size_t hop = h_;
    for (int c = 0; c < 2; ++c) {
        // The first hop has now received all four frames it overlaps with, so it can be played.
        // The rest moves down and the freed end is cleared for the next frame to add to. The input
        // moves down as well; its last hop keeps old samples until process() overwrites them.
        std::copy_n(acc_[c].begin(), hop, out_[c].begin());
        std::copy(acc_[c].begin() + std::ptrdiff_t(hop), acc_[c].end(), acc_[c].begin());
        std::fill(acc_[c].end() - std::ptrdiff_t(hop), acc_[c].end(), 0.0f);
        std::copy(in_[c].begin() + std::ptrdiff_t(hop), in_[c].end(), in_[c].begin());
    }

    tap::TapRing& bands = tap_->ring(2);
    for (const auto& [lo, hi] : bands_) {
        float m = 0.0f;
        for (std::size_t k = lo; k <= hi; ++k) m = std::fmax(m, std::fmax(cut_[0][k], cut_[1][k]));
        bands.push(m);
    }
    tap_->set_meter(0, peak);
    tap_->set_meter(3, 1.0f);
    p_ = n_ - h_;
}

// Turns power_[c] into an updated cut_[c]: level in dB, peak envelope, reference curve, excess
// over the threshold, spread to neighbours, then smoothing in time.
void Resonance::reduction(int c) noexcept {
    const std::size_t last = n_ / 2;  // K
    const std::vector<float>& power = power_[c];
    for (std::size_t k = 0; k <= last; ++k) level_[k] = 10.0f * std::log10(power[k]);

    // Peak envelope: the largest level within 190 Hz (or 1/24 of the bin number, whichever is wider).
    const long base = std::max(round_away(190.0 * double(n_) / double(sample_rate_)), 2L);
    for (std::size_t k = 0; k <= last; ++k) {
        const auto h = std::size_t(std::max(base, long(k / 24)));
        const std::size_t a = k > h ? k - h : 0, b = std::min(k + h, last);
        float m = level_[a];
        for (std::size_t j = a + 1; j <= b; ++j) m = std::fmax(m, level_[j]);
        envelope_[k] = m;
    }

    // The reference: a windowed mean of the envelope, then the same mean over the envelope clipped 3 dB above
    // the first, so that the peaks themselves do not lift it.
    auto windowed_mean = [&](std::size_t k) {
        const std::size_t s = smooth_width_[k];
        const std::size_t a = k > s ? k - s : 0, b = std::min(k + s, last);
        return float((prefix_[b + 1] - prefix_[a]) / double(b - a + 1));
    };
    prefix_[0] = 0.0;
    for (std::size_t k = 0; k <= last; ++k) prefix_[k + 1] = prefix_[k] + double(envelope_[k]);
    for (std::size_t k = 0; k <= last; ++k) reference_[k] = windowed_mean(k);
    // Reads the first mean while replacing the sums, so reference_ may be overwritten only after
    // this loop is done. With a first mean of -60 dB, a -40 dB peak counts as -57.
    for (std::size_t k = 0; k <= last; ++k) {
        prefix_[k + 1] = prefix_[k] + double(std::fmin(envelope_[k], reference_[k] + 3.0f));
    }
    for (std::size_t k = 0; k <= last; ++k) reference_[k] = windowed_mean(k);

    bool any = false;
    for (std::size_t k = 0; k <= last; ++k) {
        const float x = level_[k] - reference_[k] - threshold_;
        // The cut grows 2 dB for each dB of excess, up to the depth. A level of -30 dB over a
        // reference of -40 with a threshold of 5 leaves 5 dB, which asks for 10 and gets 6 at a
        // depth of 6.
        raw_[k] = x > 0.0f ? weight_[k] * std::fmin(2.0f * x, depth_) : 0.0f;
        any = any || raw_[k] > 0.0f;
    }

    std::fill(spread_.begin(), spread_.end(), 0.0f);
    if (any) {
        for (std::size_t k = 0; k <= last; ++k) {
            if (!(raw_[k] > 0.01f)) continue;
            const std::size_t w = spread_width_[k];
            const std::size_t a = k > w ? k - w : 0, b = std::min(k + w, last);
            // The extra 1 keeps the outermost bins above zero: with a width of 1 the neighbours
            // get 1 - 0.25 = 0.75 of the cut. Overlapping spreads take the larger value instead of
            // adding up, so the depth is not exceeded.
            const float span = float(w + 1);
            for (std::size_t j = a; j <= b; ++j) {
                const float d = float(j > k ? j - k : k - j) / span;
                spread_[j] = std::fmax(spread_[j], (1.0f - d * d) * raw_[k]);
            }
        }
    }

    std::vector<float>& cut = cut_[c];
    for (std::size_t k = 0; k <= last; ++k) {
        float target = spread_[k];
        if (k > 0 && k < last) {
            // Smooths across bins but keeps at least 90 % of a peak. A lone 6 dB cut with 4.5 dB
            // on both sides averages to 5.25, so the floor of 5.4 wins.
            target = std::fmax(0.25f * spread_[k - 1] + 0.5f * spread_[k] + 0.25f * spread_[k + 1], 0.9f * spread_[k]);
        }
        cut[k] += (target > cut[k] ? attack_c_ : release_c_) * (target - cut[k]);
        // Ends the release at exactly zero, where the gain is exactly 1.
        if (cut[k] < 1e-4f) cut[k] = 0.0f;
    }
}

}  // namespace dsp::vocal_rhythm::resonance
