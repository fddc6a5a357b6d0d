// The two tempo-synced volume units: the pattern gate and the pump (seven duck shapes per cycle, or keyed
// by the sidechain). Both follow the song position while the transport plays and run on their own clock
// while it is stopped. Also the "gater" and "pump" plug-ins' units. Depends on the unit interface and the
// tempo map.
#pragma once

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Beat position of a call's first frame and the beats per frame, from the song position or the own clock.
struct BeatClock {
    double start = 0.0;
    double inc = 0.0;
    double bps = 2.0;
    // On the song position without a tempo map a frame's beat is its song frame times inc, computed from the
    // whole frame number rather than summed from the call's start, so the same frame gets the same beat
    // however the host cuts its blocks.
    bool by_frame = false;
    std::uint64_t frame0 = 0;

    double at(std::size_t i) const noexcept {
        return by_frame ? double(frame0 + i) * inc : start + double(i) * inc;
    }
};

// [audio thread] The clock for a call of n frames; advances own (the stopped transport's clock) past it, or
// sets it to 0 while the transport plays.
BeatClock beat_clock(const UnitCtx& uc, std::size_t n, double& own) noexcept;

// Slice: rate, pattern, depth, smooth, mix.
class Gate final : public Unit {
public:
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [gain]
    void meters(std::span<float, 8> out) const noexcept override { out[0] = gain_; }

private:
    double own_ = 0.0;
    float gain_ = 0.0f;
};

// Slice: rate, shape, depth, smooth, mix, trigger (above 0.5 follows the sidechain).
class Pump final : public Unit {
public:
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [gain, 1 when keyed by the sidechain]
    void meters(std::span<float, 8> out) const noexcept override;

private:
    double own_ = 0.0;
    float gain_ = 0.0f;
    float key_ = 0.0f;
    bool keyed_ = false;
};

}  // namespace dsp::nimb::fx
