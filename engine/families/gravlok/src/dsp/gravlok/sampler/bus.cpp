// The kit bus: EQ, parallel compression, glue, room, 4x drive and the output level with its meters.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/gravlok/sampler/gravlok.h"

namespace dsp::gravlok::sampler {
namespace {

namespace k = state::kit_row;

// Runs a stereo chunk in place through a fixed chain: four-band EQ, an added compressed copy,
// glue, room, oversampled drive and output level. design() turns a band and a gain into filter
// coefficients, and design_bus_eq() writes them for both channels whenever the gain glide moves.
// Raw mode takes the settings of the first five stages out, while the output level still applies.
// Filter memory, the glide, the room's countdown and the last output gain carry over between
// calls, so chunks must come in order.
struct Band {
    int kind;  // 0 low shelf, 1 bell, 2 high shelf
    double hz;
    double q;
};
// Entry i takes its gain from row k::bus_low_db + i, so the order here must follow those rows.
constexpr Band kBands[4] = {{0, 90, 0.7}, {1, 450, 0.9}, {1, 3500, 0.8}, {2, 10000, 0.7}};

void design(Biquad& b, const Band& band, double rate, double gain_db) noexcept {
    // Replaces the whole filter, its memory included.
    if (std::abs(gain_db) < 0.005) {
        b = Biquad{};
        return;
    }
    // Keeps the corner below half the rate: at 16000 Hz the 10000 Hz shelf moves to 7840.
    double f = std::min(band.hz, 0.49 * rate);
    // Held above the corners too low against the rate for 32-bit coefficients (fits_32_bits).
    b.store(held_design(f, 0.49 * rate, [&](double at) -> Coefficients {
        const double w = 2.0 * std::numbers::pi * at / rate;
        // Divided by 40, not 20, because the bell's centre gain is a squared: 6 dB gives a of
        // about 1.41 and a gain of about 2.
        const double a = std::pow(10.0, gain_db / 40.0);
        const double alpha = std::sin(w) / (2.0 * band.q);
        const double c = std::cos(w), sa = 2.0 * std::sqrt(a) * alpha;
        double b0, b1, b2, a0, a1, a2;
        if (band.kind == 0) {
            b0 = a * ((a + 1) - (a - 1) * c + sa);
            b1 = 2 * a * ((a - 1) - (a + 1) * c);
            b2 = a * ((a + 1) - (a - 1) * c - sa);
            a0 = (a + 1) + (a - 1) * c + sa;
            a1 = -2 * ((a - 1) + (a + 1) * c);
            a2 = (a + 1) + (a - 1) * c - sa;
        } else if (band.kind == 2) {
            b0 = a * ((a + 1) + (a - 1) * c + sa);
            b1 = -2 * a * ((a - 1) + (a + 1) * c);
            b2 = a * ((a + 1) + (a - 1) * c - sa);
            a0 = (a + 1) - (a - 1) * c + sa;
            a1 = 2 * ((a - 1) - (a + 1) * c);
            a2 = (a + 1) - (a - 1) * c - sa;
        } else {
            b0 = 1 + alpha * a;
            b1 = -2 * c;
            b2 = 1 - alpha * a;
            a0 = 1 + alpha / a;
            a1 = -2 * c;
            a2 = 1 - alpha / a;
        }
        // Dividing by a0 here spares the sample loop that term.
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }));
}

float peak_of(std::span<const float> l, std::span<const float> r) noexcept {
    float p = 0;
    for (float v : l) p = std::max(p, std::abs(v));
    for (float v : r) p = std::max(p, std::abs(v));
    return p;
}

}  // namespace

void Gravlok::design_bus_eq() noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        // Filters 0 to 3 are the left channel and 4 to 7 the right: same coefficients, separate
        // memory. The gliding gain is used, not the target.
        design(bus_eq_[i], kBands[i], rate_, bus_eq_glide_.now[i]);
        design(bus_eq_[4 + i], kBands[i], rate_, bus_eq_glide_.now[i]);
    }
}

void Gravlok::kit_bus(std::span<float> left, std::span<float> right, std::uint64_t frame, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    // Also protects the division by n in the level ramp. The send and parallel buffers hold kChunk
    // frames, so a call may bring no more.
    if (n == 0) return;

    // 1. EQ: a processor starts at its settings, later changes glide in time.
    std::array<float, 4> target{};
    for (std::size_t i = 0; i < 4; ++i) target[i] = raw_ ? 0.0f : kit_vals_[k::bus_low_db + i];
    if (bus_eq_fresh_) {
        bus_eq_fresh_ = false;
        bus_eq_glide_.start(target, target, frame);
        for (auto& b : bus_eq_) b.clear();
        design_bus_eq();
    } else {
        bus_eq_glide_.aim(target, frame);
    }
    bool run = false;
    for (std::size_t i = 0; i < 4; ++i) {
        // A band set back to 0 dB keeps the EQ running until its glide has arrived there.
        run = run || std::abs(target[i]) > 0.005f || std::abs(bus_eq_glide_.now[i]) > 0.005f;
    }
    if (run) {
        for (std::size_t i = 0; i < n;) {
            if (bus_eq_glide_.advance(frame + i, rate_)) design_bus_eq();
            // Coefficients stay fixed for these m frames, and both channels pass through them
            // before the next redesign.
            const std::size_t m = EqGlide<4>::span(frame + i, n - i);
            for (std::size_t ch = 0; ch < 2; ++ch) {
                auto io = ch == 0 ? left : right;
                Biquad* s = &bus_eq_[4 * ch];
                for (std::size_t j = i; j < i + m; ++j) {
                    float x = io[j];
                    for (std::size_t b = 0; b < 4; ++b) {
                        const float y = s[b].b0 * x + s[b].s1;
                        // Needs the old s2, so s1 must be updated before s2.
                        s[b].s1 = s[b].b1 * x - s[b].a1 * y + s[b].s2;
                        s[b].s2 = s[b].b2 * x - s[b].a2 * y;
                        x = y;
                    }
                    io[j] = x;
                }
            }
            i += m;
        }
        for (auto& b : bus_eq_) settle(b);
    } else {
        bus_eq_glide_.tick = (frame + n) / EqGlide<4>::kTick;  // a flat EQ passes no time for a later glide
    }

    // 2. Parallel compression.
    const float p = raw_ ? 0.0f : kit_vals_[k::parallel];
    if (p > 0.0005f) {
        // The compressor works on a copy, so the dry signal stays whole; at full setting half of
        // the compressed copy is added on top.
        std::copy_n(left.begin(), n, par_l_.begin());
        std::copy_n(right.begin(), n, par_r_.begin());
        parallel_.process({par_l_.data(), n}, {par_r_.data(), n}, unit_ctx_);
        const float g = p * 0.5f;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] += par_l_[i] * g;
            right[i] += par_r_[i] * g;
        }
    }

    // 3. Glue.
    const float glue = kit_vals_[k::glue];
    float gr = 0;
    if (!raw_ && glue > 0.001f) {
        const float before = peak_of(left, right);
        glue_.process(left.first(n), right.first(n), unit_ctx_);
        const float after = peak_of(left, right);
        if (before > 1e-4f) {
            // Must match the 5 dB per unit of glue that apply_params() sets as makeup. With glue
            // at 0.6 that is 3 dB, so equal peaks before and after read as 3 dB of reduction.
            const float makeup = std::pow(10.0f, glue * 5.0f / 20.0f);
            gr = std::min(20.0f * std::log10(std::max(after / makeup, 1e-9f)) - 20.0f * std::log10(std::max(before, 1e-9f)),
                          0.0f);
        }
    }
    // The meter takes reduction as a positive number; the test avoids a negative zero.
    tap_->set_meter(0, gr == 0 ? 0.0f : -gr);

    // 4. Room, with six seconds of tail after it is turned down.
    const float r = raw_ ? 0.0f : kit_vals_[k::room];
    // Read before the countdown, so the chunk in which the count reaches zero still runs the room.
    const bool tail = room_tail_ > 0;
    if (r > 0.0005f) room_tail_ = std::uint32_t(rate_ * 6.0f);
    else if (room_tail_ > 0) room_tail_ -= std::min<std::uint32_t>(room_tail_, std::uint32_t(n));
    if (r > 0.0005f || tail) {
        // Overwrites the sends with the room's output, so they must be filled for this chunk
        // beforehand.
        room_.process({room_send_l_.data(), n}, {room_send_r_.data(), n}, unit_ctx_);
        const float g = r * 0.8f;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] += room_send_l_[i] * g;
            right[i] += room_send_r_[i] * g;
        }
    }

    // 5. Drive, 4x oversampled.
    const float d = raw_ ? 0.0f : kit_vals_[k::bus_drive];
    if (d > 0.0005f) {
        // Clears the oversamplers whenever drive comes back on, or samples from its last use would
        // sound.
        if (!bus_drive_ready_) {
            bus_os_l_.set(4, rate_);
            bus_os_r_.set(4, rate_);
            bus_os_l_.clear();
            bus_os_r_.clear();
            bus_drive_ready_ = true;
        }
        // Quiet signals keep their level, since tanh(kk * u) / kk is close to u there; the ceiling
        // is 1 / kk, a quarter at full drive.
        const float kk = 1.0f + 3.0f * d;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            auto& os = ch == 0 ? bus_os_l_ : bus_os_r_;
            auto io = ch == 0 ? left : right;
            for (std::size_t i = 0; i < n; ++i) {
                float out = 0;
                for (int sub = 0; sub < 4; ++sub) {
                    const float u = os.up(io[i], sub != 0);
                    const float y = os.down(std::tanh(kk * u) / kk);
                    // down() is fed all four sub-samples, and its first result becomes the frame's
                    // output.
                    if (sub == 0) out = y;
                }
                io[i] = out;
            }
        }
    } else {
        bus_drive_ready_ = false;
    }

    // 6. Output level, ramped across the chunk, and the output meters.
    const float target_gain = std::pow(10.0f, kit_vals_[k::level_db] / 20.0f);
    const float step = (target_gain - out_gain_) / float(n);
    float g = out_gain_;
    float peak_l = 0, peak_r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Stepping first makes the last frame land on the target: from 1 to 0.5 over 4 frames
        // gives 0.875, 0.75, 0.625, 0.5.
        g += step;
        left[i] *= g;
        right[i] *= g;
        peak_l = std::max(peak_l, std::abs(left[i]));
        peak_r = std::max(peak_r, std::abs(right[i]));
    }
    // Set exactly, so rounding in the ramp does not add up over chunks.
    out_gain_ = target_gain;
    // Only a higher peak is written; nothing here lowers the meters.
    if (peak_l > tap_->meter(1)) tap_->set_meter(1, peak_l);
    if (peak_r > tap_->meter(2)) tap_->set_meter(2, peak_r);
}

}  // namespace dsp::gravlok::sampler
