// The rack-unit interface of the flagship synthesizer's effects rack, the context every unit receives and the
// small helpers all units share: the synced-length table, the direct low/high-pass design, power-of-two delay
// lines and one-pole coefficients. Depends on the processor interface and dsp::Biquad.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/delay_read.h"
#include "dsp/processor.h"

namespace dsp::nimb::fx {

// Most frames a unit's run ever receives.
inline constexpr std::size_t kMaxRun = 64;

// Beats of a quarter note per synced length; the index is a sync, rate or cycle-length value (0 = off).
inline constexpr std::array<float, 16> kSyncBeats = {0.0f,         16.0f, 8.0f,  4.0f,   2.0f,         4.0f / 3.0f,
                                                     1.5f,         1.0f,  2.0f / 3.0f, 0.75f, 0.5f, 1.0f / 3.0f,
                                                     0.375f,       0.25f, 1.0f / 6.0f, 0.125f};

struct UnitCtx {
    const ProcessCtx& ctx;
    float sample_rate = 48000.0f;
    float note_hz = 220.0f;  // what the resonator tunes to
};

class Unit {
public:
    virtual ~Unit() = default;
    // [main thread] Sizes buffers for the rate and clears state; may allocate.
    virtual void prepare(float sample_rate) { (void)sample_rate; }
    // [audio thread] Clears all audio state without allocating.
    virtual void reset() noexcept = 0;
    // [audio thread] Settings from a whole-parameter update; may allocate only the first time a unit builds
    // an embedded processor's parameter map.
    virtual void configure(std::span<const float> values) { (void)values; }
    // [audio thread] In place on at most kMaxRun frames; right holds at least as many frames as left.
    virtual void run(std::span<const float> values, std::span<float> left, std::span<float> right,
                     const UnitCtx& uc) noexcept = 0;
    // [audio thread] Up to eight readouts for the standalone wrapper's meters; out is zero on entry.
    virtual void meters(std::span<float, 8> out) const noexcept { (void)out; }
    // [any thread] How many frames late the unit plays its input, once prepared.
    virtual std::size_t latency() const noexcept { return 0; }
};

// [any thread] The direct second-order designs (alpha = sin(w) / 1.414), the frequency clamped into
// [10 Hz, 0.49 x rate]. States are left alone.
void design_low_pass(Biquad& b, float sample_rate, float freq) noexcept;
void design_high_pass(Biquad& b, float sample_rate, float freq) noexcept;

// [any thread] exp(-1 / (seconds x rate)): a one-pole smoother's coefficient.
inline float one_pole(float seconds, float sample_rate) noexcept {
    return std::exp(-1.0f / (seconds * sample_rate));
}

// [any thread] An enumerated value as an index: truncated, negative values and NaN give 0, values above
// last give last.
inline std::size_t choice(float v, std::size_t last) noexcept {
    const float t = std::trunc(v);
    if (!(t >= 1.0f)) return 0;
    return t >= float(last) ? last : std::size_t(t);
}

// [any thread] Index of the synced-length table for a rate value: truncated, 0 counts as 1, above 15 as 15.
inline std::size_t rate_index(float v) noexcept {
    const float t = std::trunc(v);
    if (!(t >= 1.0f)) return 1;
    return t >= 15.0f ? 15 : std::size_t(t);
}

// A circular delay line with a power-of-two length and a mask; empty until sized.
class Line {
public:
    // [main thread] At least floor(seconds x rate) + 8 samples, rounded up to a power of two; zeroed.
    void size_for(float seconds, float sample_rate);
    // [main thread] Exactly the next power of two at least n samples; zeroed.
    void size_samples(std::size_t n);
    // [audio thread]
    void clear() noexcept;
    bool empty() const noexcept { return buf_.empty(); }
    std::size_t size() const noexcept { return buf_.size(); }
    float& at(std::size_t i) noexcept { return buf_[i & mask_]; }
    // [audio thread] Linear read d samples behind position w.
    float read(std::size_t w, float d) const noexcept { return read_from<Blend::lerp, Wrap::mask>(buf_, w & mask_, d); }
    // [audio thread] Catmull-Rom read d samples behind position w (d at least 3, so every sample it reads was
    // written before this frame): inside a feedback loop it loses far less of the highs per pass.
    float read_cubic(std::size_t w, float d) const noexcept {
        return read_from<Blend::cubic, Wrap::mask>(buf_, w & mask_, d);
    }

private:
    std::vector<float> buf_;
    std::size_t mask_ = 0;
};

// A fixed-length buffer for an all-pass diffuser (length need not be a power of two); empty allowed.
struct Diffuser {
    std::vector<float> buf;
    // [audio thread] a = v - 0.6 x; buffer = x + 0.6 a; answers a.
    float step(float x, std::uint64_t counter) noexcept {
        if (buf.empty()) return x;
        float& slot = buf[counter % buf.size()];
        const float a = slot - 0.6f * x;
        slot = x + 0.6f * a;
        return a;
    }
};

// [any thread] z (z^2 + 27) / (9 z^2 + 27), the soft limiter that is unity for small z.
inline float pade(float z) noexcept { return z * (z * z + 27.0f) / (9.0f * z * z + 27.0f); }

}  // namespace dsp::nimb::fx
