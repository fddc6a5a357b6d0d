#include "dsp/nimb/fx/shimmer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp/flush.h"
#include "dsp/loop_tail.h"

namespace dsp::nimb::fx {
namespace {

constexpr float kLines[8] = {1553, 1867, 2203, 2591, 3019, 3413, 3877, 4363};
constexpr float kRatios[4] = {2.0f, 1.5f, 4.0f, 0.5f};
constexpr float kDiffusers[4] = {211, 317, 419, 547};
// What the tail rule adds to the halo's return of the lowest mode to spare for the pitch shifter's crossfade,
// the soft clip and the rounding.
constexpr double kMargin = 1.05;

float wrap01(float x) noexcept { return x - std::floor(x); }

// The network's lines (delay in samples and gain per pass), the halo's gain into them, the modulation depth, the
// pitch shifter's window and ratio and the lines' damping pole for a slice at a rate.
struct Design {
    std::array<float, 8> d{}, g{};
    float halo_gain = 0.0f, depth = 0.0f, window = 0.0f, ratio = 1.0f, damping = 0.0f;
};

Design design_of(std::span<const float> v, float rate) noexcept {
    Design n;
    const float k = rate / 48000.0f;
    const float scale = k * (v[1] * 0.65f + 0.35f);
    float g_sum = 0.0f;
    for (std::size_t j = 0; j < 8; ++j) {
        n.d[j] = scale * kLines[j];
        n.g[j] = std::pow(10.0f, -3.0f * n.d[j] / (rate * std::max(v[0], 0.1f)));
        g_sum += n.g[j];
    }
    n.ratio = kRatios[choice(v[4], 3)];
    n.window = 0.09f * rate;
    n.halo_gain = v[3] * 1.2f * (1.0f - g_sum / 8.0f);
    n.depth = 14.0f * k * v[5];
    n.damping = std::clamp(v[2], 0.0f, 1.0f) * 0.7f;
    return n;
}

// The loop's mixing matrix: the Sylvester Hadamard matrix (sign (-1)^popcount(i & j)) over sqrt(8).
constexpr float kHadamard = 0.3535534f;
double hadamard(std::size_t i, std::size_t j) noexcept {
    return (__builtin_popcount(unsigned(i & j)) & 1 ? -1.0 : 1.0) * double(kHadamard);
}

// Solves m x = b in place (b becomes x) by elimination with partial pivoting; false when m is singular.
template <std::size_t N>
bool solve(std::array<std::array<double, N>, N>& m, std::array<double, N>& b) noexcept {
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < N; ++r) {
            if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
        }
        if (!(std::abs(m[p][c]) > 1e-12)) return false;
        std::swap(m[p], m[c]);
        std::swap(b[p], b[c]);
        for (std::size_t r = c + 1; r < N; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k < N; ++k) m[r][k] -= f * m[c][k];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t c = N; c-- > 0;) {
        for (std::size_t k = c + 1; k < N; ++k) b[c] -= m[c][k] * b[k];
        b[c] /= m[c][c];
    }
    return true;
}

// The gain of a one-pole smoother y += (1 - p) (x - y) for a level that changes by z a sample; infinity where the
// level falls as fast as the smoother's own memory or faster.
double one_pole_gain(double p, double z) noexcept {
    const double below = 1.0 - p / z;
    return below > 0.0 ? (1.0 - p) / below : std::numeric_limits<double>::infinity();
}

// The lines' response to a level fed into every line when each line's pass is stretched by e^(-sigma x its
// delay): x = (I - E G H)^-1 E 1, with E = diag(e^(-sigma (d_j + depth) / rate) x the damping's gain there). A
// level the pitch shifter passes unchanged comes round the halo as halo_gain / 4 x the sum of x (times what the
// shifter's delay, the halo's smoothing and the diffusers make of that rate of change, halo_return); a mode of
// growth sigma exists where that reaches 1 (sigma 0: the level holds). False where the lines alone hold such a
// mode (sigma at or below their own slowest decay).
bool response(const Design& n, double rate, double sigma, std::array<double, 8>& x) noexcept {
    std::array<std::array<double, 8>, 8> m{};
    const double damping = one_pole_gain(double(n.damping), std::exp(sigma / rate));
    if (!std::isfinite(damping)) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        const double e = std::exp(-sigma * (double(n.d[i]) + double(n.depth)) / rate) * damping;
        for (std::size_t j = 0; j < 8; ++j) m[i][j] = (i == j ? 1.0 : 0.0) - e * double(n.g[i]) * hadamard(i, j);
        x[i] = e;
    }
    return solve(m, x);
}

// What comes back from the pitch shifter's taps (at most a window and 2 samples late), the halo's smoothing and
// the four diffusers for a level that changes by e^(sigma / rate) a sample: 1 for a steady level, more for a
// falling one. Each diffuser is an all-pass (x - 0.6 v, v = its line) whose gain there is
// (u - 0.6) / (1 - 0.6 u) with u = e^(-sigma len / rate): for a slow fall it stands for four times its length.
// Infinity where a diffuser's own ring is as slow as the fall.
double halo_return(const Design& n, double rate, double sigma) noexcept {
    double gain = std::exp(-sigma * (double(n.window) + 2.0) / rate) * one_pole_gain(0.65, std::exp(sigma / rate));
    for (float len : kDiffusers) {
        const double u = std::exp(-sigma * std::floor(double(len) * rate / 48000.0) / rate);
        const double below = 1.0 - 0.6 * u;
        if (!(below > 0.0)) return std::numeric_limits<double>::infinity();
        gain *= (u - 0.6) / below;
    }
    return gain;
}

// The lines' response at z = e^((sigma + i w) / rate) to a level fed into every line, as the four lines each side
// sum it (the larger side): y = (I - E G H)^-1 E 1 with E = diag(z^-d_j x the damping's gain there), each line
// stretched for its longest modulated pass; solved as the real system of twice the size (real parts, then
// imaginary).
double side_response(const Design& n, double rate, double sigma, double w) noexcept {
    using C = std::complex<double>;
    const C z = std::polar(std::exp(sigma / rate), w);
    const double p = double(n.damping);
    const C damping = (1.0 - p) / (1.0 - p / z);
    std::array<std::array<double, 16>, 16> m{};
    std::array<double, 16> y{};
    for (std::size_t i = 0; i < 8; ++i) {
        const C e = std::polar(std::exp(-sigma * (double(n.d[i]) + double(n.depth)) / rate), -w * double(n.d[i])) *
                    damping;
        for (std::size_t j = 0; j < 8; ++j) {
            const C a = (i == j ? 1.0 : 0.0) - e * double(n.g[i]) * hadamard(i, j);
            m[i][j] = m[i + 8][j + 8] = a.real();
            m[i][j + 8] = -a.imag();
            m[i + 8][j] = a.imag();
        }
        y[i] = e.real();
        y[i + 8] = e.imag();
    }
    if (!solve(m, y)) return std::numeric_limits<double>::infinity();
    const auto side = [&](std::size_t first) {
        const C s(y[first] + y[first + 2] + y[first + 4] + y[first + 6],
                  y[first + 8] + y[first + 10] + y[first + 12] + y[first + 14]);
        return std::abs(s);
    };
    return std::max(side(0), side(1));
}

// The height at the output of the ripple the pitch shifter's crossfade puts on a level `level` in its input that
// falls by e^(sigma / rate) a sample: each tap reads the level from a delay that sweeps the window, so a falling
// level comes back larger from the far end of the window than from the near one. Over half a crossfade cycle
// (p from 0 to 0.5) the return is sin^2(pi p) u(p) + cos^2(pi p) u(p + 0.5) with u(p) = a e^(-b p),
// a = e^(-2 sigma / rate), b = sigma window / rate; with e = e^(-b / 2) its harmonic k (of 2 |1 - ratio| / window
// cycles a sample) is 2 |c_k| high, c_k = a (1 - e^2) (1 / (b + 4 pi k i) - 1/2 / (b + 2 pi (2k - 1) i) -
// 1/2 / (b + 2 pi (2k + 1) i)), falling as 1 / k^3 (so the harmonics from k on add up to at most k / 2 + 1 times
// the k-th). Each comes round the halo (its gain, its smoothing and the diffusers at their most for that fall)
// into the lines, and out through their response there and the low cut. Harmonics are followed one by one up to
// where the cut passes them whole (the first eight at least, kHarmonics at most); the rest count at the cut's
// peak and twice the lines' largest response below. Where a quick bound (every harmonic at the cut's peak and
// the lines' largest response anywhere, at most 2 sqrt(8) s / (1 - m) for the four lines a side sums, s the
// longest stretch of a pass and m the largest gain of one) is far below -90 dB, that bound is the answer.
double ripple_heard(const Design& n, double rate, double sigma, const Coefficients& low_cut, double level) noexcept {
    if (!(n.halo_gain > 0.0f) || n.ratio == 1.0f) return 0.0;
    using C = std::complex<double>;
    const double path = 0.5 * level * double(n.halo_gain) * halo_return(n, rate, sigma) *
                        std::exp(sigma * (double(n.window) + 2.0) / rate);  // the taps' own delay is in the ripple
    const double a = std::exp(-2.0 * sigma / rate), b = sigma * double(n.window) / rate, e = std::exp(-b / 2.0);
    const auto height = [&](int k) {
        const C c_k = a * (1.0 - e * e) *
                      (1.0 / C(b, 4.0 * M_PI * k) - 0.5 / C(b, 2.0 * M_PI * (2.0 * k - 1.0)) -
                       0.5 / C(b, 2.0 * M_PI * (2.0 * k + 1.0)));
        return 2.0 * std::abs(c_k);
    };
    const auto from = [&](int k) { return height(k) * (0.5 * double(k) + 1.0); };
    const double z = std::exp(sigma / rate);
    const double cut_most = loop_tail::peak_gain(low_cut);
    constexpr int kFirst = 8, kHarmonics = 48;
    double stretch = 0.0, m = 0.0;
    for (std::size_t j = 0; j < 8; ++j) {
        const double s = std::exp(-sigma * (double(n.d[j]) + double(n.depth)) / rate) *
                         one_pole_gain(double(n.damping), z);
        stretch = std::max(stretch, s);
        m = std::max(m, s * double(n.g[j]));
    }
    if (m < 1.0) {
        double heights = from(kFirst + 1);
        for (int k = 1; k <= kFirst; ++k) heights += height(k);
        const double quick = path * heights * 2.0 * std::sqrt(8.0) * stretch / (1.0 - m) * cut_most;
        if (quick < 0.1 * loop_tail::kSilent) return quick;
    }
    const double cycle = 2.0 * std::abs(1.0 - double(n.ratio)) / double(n.window);
    double heard = 0.0, lines_most = 0.0;
    for (int k = 1;; ++k) {
        const double w = 2.0 * M_PI * cycle * k;
        if (w >= M_PI) break;
        const double cut = ring::gain_at(low_cut, std::polar(z, w));
        if (k > kHarmonics || (k > kFirst && cut >= 0.99 * cut_most)) {
            heard += from(k) * 2.0 * lines_most * cut_most;
            break;
        }
        const double lines = side_response(n, rate, sigma, w);
        lines_most = std::max(lines_most, lines);
        heard += height(k) * lines * cut;
    }
    return path * heard;
}

double sum(const std::array<double, 8>& x) noexcept {
    double s = 0.0;
    for (double v : x) s += v;
    return s;
}

// The level the soft clip holds the lowest mode at where its loop gain at 0 Hz is `gain` (1 or more): the lines
// are fed u = 2 pade(gain u / 2), so w = gain u / 2 solves pade(w) = w / gain.
double clip_level(double gain) noexcept {
    double lo = 0.0, hi = 3.0;
    for (int i = 0; i < 48; ++i) {
        const double w = 0.5 * (lo + hi);
        (double(pade(float(w))) >= w / gain ? lo : hi) = w;
    }
    return 2.0 * lo / gain;
}

// The growth (per second) of the lowest mode when the halo's return at 0 Hz is `gain` x (its gain in the design):
// the sigma where c x halo_return x the lines' response reaches 1, positive where it rises; searched from the
// lines' own decay up to `top`. NaN where the return at `top` still reaches 1.
double mode_growth(const Design& n, double rate, double c, double sigma_lines, double top) noexcept {
    const auto returns = [&](double sigma) {
        std::array<double, 8> y{};
        return !response(n, rate, sigma, y) || c * halo_return(n, rate, sigma) * sum(y) >= 1.0;
    };
    if (returns(top)) return std::numeric_limits<double>::quiet_NaN();
    double lo = sigma_lines * (1.0 - 1e-9), hi = top;
    for (int i = 0; i < 48; ++i) {
        const double mid = 0.5 * (lo + hi);
        (returns(mid) ? lo : hi) = mid;
    }
    return std::max(lo, sigma_lines);
}

// How long a lowest mode that holds itself (its loop gain at 0 Hz, c x the sum of `x`, is 1 or more with
// kMargin) is heard, in seconds; infinity where that is not bounded. A steady level gives nothing through the low
// cut and, the two taps reading the same level, no crossfade ripple: only the level's changes are heard, and what
// they give (the level's own change through the cut and the ripple) grows with the change per second. From below
// the mode rises towards the level the clip holds it at, at most as fast as its small-signal growth, from any
// seed however small, so at any time: it must never be heard. From above (the lines fed 2 at most) it falls at
// most as fast as the loop whose gain at 0 Hz is the clip's at full drive, pade(gain) over the margin; the fall is
// monotone and covers at most 2, so the time it changes fast enough to be heard is at most 2 over the slowest
// change heard. Only for a loop that barely holds (gain from kLeast to kBarely by the model: one at 1 or just
// below settles at its small-signal rate, slowly, and plays meanwhile more than the ripple gives, 18 dB more at
// 0.967 with a 1 kHz low cut at 192 kHz; from 1.01 on it settles to the clip's level within seconds), in lines
// that lose 60 dB on their own
// within kLinesMost seconds (sigma_lines, per second): a stronger loop drives the clip hard and can ring on around
// its level, and longer lines gather the rounding of the held level's reads into a floor that stays (at the
// clip's level, low cut 1 kHz, 48 kHz: -127 dBFS with lines of 0.5 s, -116 of 2 s, -108 of 4 s, -100 of 8 s, -83
// and rising of 40 s). The rise is taken at 1 % above the model's gain (its growth, measured, is within 3 % of the
// model's), not at kMargin: the ripple bound is already 10 dB and more above what it plays.
double held_heard_seconds(const Design& n, double rate, double c, const std::array<double, 8>& x,
                          double sigma_lines, const Coefficients& low_cut) noexcept {
    constexpr double kEndless = std::numeric_limits<double>::infinity();
    constexpr double kLeast = 1.01, kBarely = 1.05, kRise = 1.01, kLinesMost = 2.0;
    const double gain = c * sum(x);
    if (!(gain >= kLeast && gain <= kBarely) || !(n.halo_gain > 0.0f)) return kEndless;
    if (!(sigma_lines * kLinesMost <= std::log(1e-3))) return kEndless;
    double held = 0.0;
    for (double xj : x) held += std::abs(xj);
    const auto heard = [&](const Design& d, double sigma, double level) {
        return 0.5 * held * level * loop_tail::gain_at_growth(low_cut, rate, sigma) +
               ripple_heard(d, rate, sigma, low_cut, sum(x) / 4.0 * level);
    };
    const double rise = mode_growth(n, rate, kRise * c, sigma_lines, 100.0);
    if (!(rise < 100.0) || !(heard(n, std::max(rise, 0.0), clip_level(std::max(kRise * gain, 1.0))) <
                             loop_tail::kSilent)) {
        return kEndless;
    }
    Design falling = n;
    const double top = double(pade(float(std::min(kMargin * gain, 3.0)))) / kMargin;
    falling.halo_gain = float(double(n.halo_gain) * top / gain);
    const double fall = mode_growth(falling, rate, c * top / gain, sigma_lines, 0.0);
    if (!(fall < 0.0)) return kEndless;
    const double loudest = heard(falling, fall, 2.0);
    return loudest > loop_tail::kSilent ? loudest / loop_tail::kSilent / -fall : 0.0;
}

}  // namespace

void Shimmer::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    const float k = sample_rate / 48000.0f;
    for (Line& l : lines_) l.size_samples(std::size_t(std::floor(4400.0f * k * 1.1f)) + 8);
    for (std::size_t i = 0; i < 4; ++i) diffusers_[i].buf.assign(std::size_t(std::floor(kDiffusers[i] * k)), 0.0f);
    predelay_.size_for(0.26f, sample_rate);
    shifter_.size_for(0.25f, sample_rate);
    high_pass_[0] = high_pass_[1] = Biquad{};
    low_cut_ = 0.0f;
    low_corner_.prepare(sample_rate);
    reset();
}

void Shimmer::reset() noexcept {
    for (Line& l : lines_) l.clear();
    for (Diffuser& d : diffusers_) std::fill(d.buf.begin(), d.buf.end(), 0.0f);
    predelay_.clear();
    shifter_.clear();
    damping_.fill(0.0f);
    for (WideStates& s : low_cut_states_) s.clear();
    halo_ = 0.0f;
    freeze_ = 0.0f;
    // Positions and phases start over too, so a reset plays as a freshly prepared unit does.
    counter_ = diff_counter_ = shift_write_ = 0;
    shift_phase_ = mod_phase_ = 0.0f;
    level_ = 0.0f;
}

void Shimmer::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                  const UnitCtx&) noexcept {
    if (lines_[0].empty()) return;
    const float rate = sample_rate_;
    const auto design = [&](float hz) {
        Biquad section;
        design_high_pass(section, rate, hz);
        take_coefficients(high_pass_[0], section);
        take_coefficients(high_pass_[1], section);
    };
    if (v[8] != low_cut_) {
        low_cut_ = v[8];
        low_corner_.set_target(low_cut_);
        design(low_corner_.now());
    }
    low_corner_.playing();
    const Design n = design_of(v, rate);
    const std::array<float, 8>& d = n.d;
    const std::array<float, 8>& g = n.g;
    const float damp = std::clamp(v[2], 0.0f, 1.0f);
    const float pre = std::clamp(rate * v[7] / 1000.0f, 1.0f, float(predelay_.size()) - 2.0f);
    const float window = n.window;
    const float phase_step = (1.0f - n.ratio) / window;
    const float freeze_step = (v[6] > 0.5f ? 1.0f : -1.0f) / (0.05f * rate);
    const float halo_gain = n.halo_gain;
    const float mod = v[5];
    const float depth = n.depth;
    const float mix = v[9];
    const std::size_t shift_mask = shifter_.size() - 1;
    // The output low cut on its stored coefficients, the states in 64 bits.
    const auto low_cut = [this](std::size_t c, float x) { return float(low_cut_states_[c].process(high_pass_[c], x)); };

    for (std::size_t i = 0; i < left.size(); ++i) {
        if (low_corner_.gliding()) design(low_corner_.step());
        const float in_l = left[i], in_r = right[i];
        freeze_ = std::clamp(freeze_ + freeze_step, 0.0f, 1.0f);
        const float open = 1.0f - freeze_;
        predelay_.at(std::size_t(counter_)) = 0.5f * (in_l + in_r);
        const float p = predelay_.read(std::size_t(counter_), pre);

        shift_phase_ = wrap01(shift_phase_ + phase_step);
        const float phase_b = wrap01(shift_phase_ + 0.5f);
        const float tap_a = shifter_.read(std::size_t(shift_write_), window * shift_phase_ + 2.0f);
        const float tap_b = shifter_.read(std::size_t(shift_write_), window * phase_b + 2.0f);
        const float sa = std::sin(float(M_PI) * shift_phase_), sb = std::sin(float(M_PI) * phase_b);
        halo_ += 0.35f * (sa * sa * tap_a + sb * sb * tap_b - halo_);

        float x = 2.0f * pade(std::clamp(0.5f * (open * p + open * halo_ * halo_gain), -3.0f, 3.0f));
        for (Diffuser& df : diffusers_) x = df.step(x, diff_counter_);
        ++diff_counter_;

        mod_phase_ = wrap01(mod_phase_ + 0.6f / rate);
        std::array<float, 8> y{};
        for (std::size_t j = 0; j < 8; ++j) {
            float e = d[j];
            if (mod > 0.0f) e += depth * std::sin(2.0f * float(M_PI) * (mod_phase_ + float(j) / 8.0f));
            e = std::max(e, 3.0f);
            float yj = lines_[j].read_cubic(std::size_t(counter_), e);
            yj += open * damp * 0.7f * (damping_[j] - yj);
            damping_[j] = yj;
            y[j] = yj;
        }
        // The Sylvester Hadamard product in natural order (sign (-1)^popcount(i & j)) as three butterfly
        // passes: 24 additions instead of 64 multiply-adds.
        std::array<float, 8> h = y;
        for (std::size_t span = 1; span < 8; span *= 2) {
            for (std::size_t i = 0; i < 8; i += 2 * span) {
                for (std::size_t j = i; j < i + span; ++j) {
                    const float a = h[j], b = h[j + span];
                    h[j] = a + b;
                    h[j + span] = a - b;
                }
            }
        }
        // What a line keeps is flushed to 0 below 1e-20 rather than offset by a constant: the halo gives a level
        // back unchanged by the pitch shift, and at a high halo the loop gains at 0 Hz, so a constant written
        // each pass would grow from digital silence into a full-scale level the low cut only hides.
        for (std::size_t r = 0; r < 8; ++r) {
            lines_[r].at(std::size_t(counter_)) = flushed(x + h[r] * kHadamard * (g[r] + (1.0f - g[r]) * freeze_));
        }
        const float tl = y[0] + y[2] + y[4] + y[6];
        const float tr = y[1] + y[3] + y[5] + y[7];
        shifter_.at(std::size_t(shift_write_)) = (tl + tr) / 4.0f;
        shift_write_ = (shift_write_ + 1) & shift_mask;
        ++counter_;
        const float wet_l = 0.5f * low_cut(0, tl);
        const float wet_r = 0.5f * low_cut(1, tr);
        level_ += 0.001f * (std::max(std::abs(wet_l), std::abs(wet_r)) - level_);
        left[i] = (1.0f - mix) * in_l + mix * wet_l;
        right[i] = (1.0f - mix) * in_r + mix * wet_r;
    }
}

double Shimmer::tail_seconds(std::span<const float> v, float sample_rate) noexcept {
    constexpr double kEndless = std::numeric_limits<double>::infinity();
    if (v[6] > 0.5f) return kEndless;
    const double rate = sample_rate;
    const Design n = design_of(v, sample_rate);
    const double c = double(n.halo_gain) / 4.0;
    // The slowest the lines decay on their own (per second): a line keeps g_j over a pass of up to d_j + depth.
    double sigma_lines = -std::numeric_limits<double>::infinity();
    double g_most = 0.0, d_mean = 0.0;
    for (std::size_t j = 0; j < 8; ++j) {
        sigma_lines = std::max(sigma_lines, rate * std::log(double(n.g[j])) / (double(n.d[j]) + double(n.depth)));
        g_most = std::max(g_most, double(n.g[j]));
        d_mean += double(n.d[j]) / 8.0;
    }
    // The halo's return of the lowest mode, with kMargin to spare: at 1 or more the mode holds itself.
    std::array<double, 8> x{};
    if (!response(n, rate, 0.0, x)) return kEndless;
    Biquad low_cut;
    design_high_pass(low_cut, sample_rate, v[8]);
    double low_mode = 0.0;
    if (kMargin * c * sum(x) >= 1.0) {
        low_mode = held_heard_seconds(n, rate, c, x, sigma_lines, low_cut.coefficients());
        if (!std::isfinite(low_mode)) return kEndless;
    } else {
        // The lowest mode's decay: the sigma at which the halo's return is 1.
        const double sigma_low = mode_growth(n, rate, c, sigma_lines, 0.0);
        // That mode plays through the output's low cut: its level is the lines' response to a steady input (the
        // halo's return included) over the wet's 0.5 per four lines, times the cut's gain at that rate of decay. A
        // full-scale input with the halo's return reaches the lines through the soft clip, which gives them 2 at
        // most.
        const double fed = std::min(1.0 / (1.0 - c * sum(x)), 2.0);
        double held = 0.0;
        for (double xj : x) held += std::abs(xj);
        held = 0.5 * held * fed;
        // The pitch shifter's crossfade puts a ripple on that level as the shifter takes it in (a quarter of the
        // lines' sum), whose harmonics the low cut passes more of.
        const double shifted = sum(x) / 4.0 * fed;
        const double heard = held * loop_tail::gain_at_growth(low_cut, rate, sigma_low) +
                             ripple_heard(n, rate, sigma_low, low_cut.coefficients(), shifted);
        low_mode = heard > loop_tail::kSilent ? std::log(heard / loop_tail::kSilent) / -sigma_low : 0.0;
    }

    // The network's own decay alpha, from its peak (four lines at 1 / (1 - g) over two), with the halo feeding
    // back up to twice its gain on every pass of the mean line: each pitched generation k plays at
    // (beta t)^k / k! e^(-alpha t), for as many generations as the interval takes a partial across the band
    // (from 1 Hz up to the Nyquist frequency, or down).
    const double alpha = -sigma_lines;
    const double beta = 2.0 * double(n.halo_gain) * rate / d_mean;
    const double step = std::abs(std::log(double(n.ratio)));
    const int generations = int(std::ceil(std::log(0.5 * rate) / step));
    const double peak = 2.0 / (1.0 - g_most);
    const auto level = [&](double t) {
        double term = 1.0, total = 1.0;
        for (int k = 1; k <= generations; ++k) {
            term *= beta * t / double(k);
            total += term;
        }
        return peak * std::exp(-alpha * t) * total;
    };
    double t_hi = std::log(peak / loop_tail::kSilent) / alpha;
    for (int i = 0; i < 64 && level(t_hi) > loop_tail::kSilent; ++i) t_hi *= 2.0;
    double t_lo = 0.0;
    for (int i = 0; i < 48; ++i) {
        const double mid = 0.5 * (t_lo + t_hi);
        (level(mid) > loop_tail::kSilent ? t_lo : t_hi) = mid;
    }
    const double network = t_hi;

    // The input reaches the lines through the pre-delay and the four 0.6 diffusers, which ring on into them.
    double diffusers = 0.0;
    for (float len : kDiffusers) diffusers += double(len) / 48000.0 * std::log(loop_tail::kSilent) / std::log(0.6);
    return double(v[7]) / 1000.0 + diffusers + std::max(network, low_mode) + loop_tail::ring_seconds(low_cut, rate);
}

void Shimmer::meters(std::span<float, 8> out) const noexcept {
    out[0] = level_;
    out[1] = freeze_;
}

}  // namespace dsp::nimb::fx
