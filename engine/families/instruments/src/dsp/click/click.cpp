/*
 * Finds the next tick of the transport's grid as an absolute sample number and starts a
 * synthesized click when the block reaches it. process() searches again from the context's
 * position in each block, so no tick is carried over and a jump or tempo change is followed at the
 * next block. start() copies pitch, gain and sound into one of two alternating voices, which
 * Voice::next() then renders sample by sample. Because of that copy, set_params() changes later
 * clicks and not one already sounding.
 */
#include "dsp/click/click.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/records.h"
#include "dsp/tap/fx_tap.h"
#include "tempo/tempo_map.h"

namespace dsp::click {
namespace {

struct SoundRow {
    float downbeat_hz, beat_hz, subdivision_hz;
    double length_s;
};

// Rows are indexed by sound_ and must keep the order of the cases in Voice::next().
constexpr SoundRow kSounds[4] = {
    {1600, 1000, 1250, 0.03},  // beep
    {2350, 1800, 1500, 0.06},  // wood
    {4200, 3200, 2600, 0.02},  // tick
    {760, 560, 480, 0.25},     // bell
};

constexpr float kSubdivisionGain = 0.39810717f;  // -8 dB
constexpr int kCandidates = 4;

// Dropping the whole cycles before the sine keeps its argument within one turn.
double osc(double t, double hz) noexcept {
    const double x = t * hz;
    return std::sin(2.0 * std::numbers::pi * (x - std::floor(x)));
}

// Rounds up to the first sample not before the tick. The millionth of a sample taken off first
// keeps a rounding error from pushing a tick that lies on sample 4800 to 4801.
std::uint64_t sample_of(double seconds, double rate) noexcept {
    return std::uint64_t(std::max(std::ceil(seconds * rate - 1e-6), 0.0));
}

// The fixed-grid search of a context without a tempo map.
Tick grid_tick(std::uint32_t sub, const ProcessCtx& ctx, std::uint64_t position, double rate) noexcept {
    const std::uint64_t num = std::max(ctx.time_sig.num, 1u);
    const double den = std::max(ctx.time_sig.den, 1u);
    const double tempo = ctx.tempo >= 1.0 ? ctx.tempo : 1.0;  // NaN counts as 1 too
    // Seconds per tick: at tempo 120 in 4/4 with two ticks per beat, 60 / 120 * 4 / 4 / 2 = 0.25.
    const double tick = 60.0 / tempo * 4.0 / den / double(sub);
    double k = std::max(std::ceil(double(position) / rate / tick - 1e-7), 0.0);
    for (int c = 0; c < kCandidates; ++c) {
        const double t = tick * k;
        const std::uint64_t s = sample_of(t, rate);
        if (s >= position) {
            const auto index = std::uint64_t(k);
            // Ticks are counted from sample 0, so the index alone gives the kind. In 4/4 with two
            // ticks per beat, index 8 is a downbeat, 2 a beat and 3 a subdivision.
            const std::uint8_t kind = index % (num * sub) == 0 ? downbeat : index % sub == 0 ? beat : subdivision_tick;
            return {s, kind};
        }
        // The tolerance above can pick a tick whose sample falls just before the position, so the
        // search resumes a microsecond past it.
        k = std::max(std::ceil((t + 1e-6) / tick - 1e-7), 0.0);
    }
    return {};
}

Tick map_tick(std::uint32_t sub, const tempo::TempoMap& map, std::uint64_t position, double rate) noexcept {
    tempo::Tick t = map.next_tick(sub, double(position) / rate);
    for (int c = 0; c < kCandidates; ++c) {
        const std::uint64_t s = sample_of(t.sec, rate);
        // The map's level is used directly as the tick kind, so both must number downbeat, beat
        // and subdivision alike.
        if (s >= position) return {s, std::uint8_t(t.level)};
        t = map.next_tick(sub, t.sec + 1e-6);
    }
    return {};
}

}  // namespace

float Voice::next(float sample_rate) noexcept {
    const std::uint32_t r_left = remaining;
    if (r_left == 0) return 0.0f;
    const double t = double(elapsed) / double(sample_rate);
    const double f = frequency;
    double a;
    switch (sound) {
        case 0: {
            const double fall = double(r_left) / double(length);
            a = fall * fall * osc(t, f);
            break;
        }
        case 1: a = std::exp(-t / 0.009) * (osc(t, f) + 0.55 * osc(t, 1.58 * f)) * 0.8; break;
        case 2:
            noise = noise * 1664525u + 1013904223u;
            a = std::exp(-t / 0.0025) * osc(t, f);
            // A noise burst that fades to nothing in 1.5 ms sharpens the attack. The generator's
            // top 23 bits are scaled to the range from -1 up to but not including 1.
            if (t < 0.0015) a += (1.0 - t / 0.0015) * (double(noise >> 9) / 8388608.0 * 2.0 - 1.0) * 0.6;
            break;
        default: a = std::exp(-t / 0.055) * std::tanh((osc(t, f) + 0.8 * osc(t, 1.504 * f)) * 1.6) * 0.75; break;
    }
    --remaining;
    ++elapsed;
    // The last half millisecond fades out linearly.
    const double tail = std::min(double(r_left) / (double(sample_rate) * 0.0005), 1.0);
    return float(tail * a * double(gain));
}

Click::Click()
    : level_(float(std::pow(10.0, param_row(records::click().params, "level_db").def / 20.0))),
      tap_(std::make_shared<tap::FxTap>(std::vector<tap::TapRing>{})) {}

void Click::prepare(std::size_t, float sample_rate) { sample_rate_ = sample_rate >= 1.0f ? sample_rate : 1.0f; }

void Click::set_params(const ParamMap& params) {
    const auto rows = records::click().params;
    // Values are clamped into the row's range.
    const auto value = [&](std::string_view key) {
        const ParamSpec& row = param_row(rows, key);
        return std::clamp(row_number(params, rows, key), row.min, row.max);
    };
    // Rounds before clamping, so a choice of 1.6 becomes 2.
    const auto stepped = [&](std::string_view key) {
        const ParamSpec& row = param_row(rows, key);
        return std::clamp(std::round(row_number(params, rows, key)), row.min, row.max);
    };
    sound_ = std::uint8_t(stepped("sound"));
    accent_ = row_value(params, rows, "accent") >= 0.5;
    accent_db_ = float(value("accent_db"));
    subdivision_ = std::uint32_t(stepped("subdivision"));
    level_ = float(std::pow(10.0, value("level_db") / 20.0));
}

Tick Click::tick_at_or_after(std::uint32_t subdivision, const ProcessCtx& ctx, std::uint64_t position,
                             float sample_rate) noexcept {
    const std::uint32_t sub = std::max(subdivision, 1u);
    const double rate = sample_rate >= 1.0f ? sample_rate : 1.0f;
    return ctx.tempo_map ? map_tick(sub, *ctx.tempo_map, position, rate) : grid_tick(sub, ctx, position, rate);
}

void Click::start(std::uint8_t kind) noexcept {
    const SoundRow& row = kSounds[std::min<std::uint8_t>(sound_, 3)];
    const bool accented = kind == downbeat && accent_;
    float hz, gain;
    if (accented) {
        hz = row.downbeat_hz;
        gain = level_ * std::pow(10.0f, accent_db_ / 20.0f);
    } else if (kind == subdivision_tick) {
        // With the accent off, a downbeat falls through to the last branch and sounds like any
        // other beat.
        hz = row.subdivision_hz;
        gain = level_ * kSubdivisionGain;
    } else {
        hz = row.beat_hz;
        gain = level_;
    }
    tap_->set_meter(0, float(kind));
    tap_->set_meter(1, gain);
    Voice& v = voices_[next_voice_];
    v.length = std::uint32_t(row.length_s * double(sample_rate_));
    v.remaining = v.length;
    v.elapsed = 0;
    v.gain = gain;
    v.frequency = hz;
    v.noise = Voice::kNoiseSeed;
    v.sound = sound_;
    // Alternating the voices lets the previous click ring on under the new one; a third click
    // replaces the older of the two.
    next_voice_ ^= 1;
}

void Click::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    Tick next;
    if (ctx.playing) next = tick_at_or_after(subdivision_, ctx, ctx.position, sample_rate_);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = ctx.position + i;
        if (next.sample && *next.sample == at) {
            start(next.kind);
            // Searching from the following sample is what moves on; from the same one the tick
            // just started would be found again.
            next = tick_at_or_after(subdivision_, ctx, at + 1, sample_rate_);
        }
        const float out = voices_[0].next(sample_rate_) + voices_[1].next(sample_rate_);
        left[i] += out;
        right[i] += out;
    }
}

void Click::reset() noexcept {
    for (Voice& v : voices_) v = Voice{};
}

}  // namespace dsp::click
