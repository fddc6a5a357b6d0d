// The rack's modulation units: the chorus/flanger delay (two voices or one), the all-pass phaser, the
// four-tap dimension thickener and the tape stop. Depends on the unit interface.
#pragma once

#include <array>

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: rate_hz, depth_ms, delay_ms, feedback, mix. Two voices half a cycle apart for the chorus, one for
// the flanger.
class ModDelay final : public Unit {
public:
    explicit ModDelay(std::size_t voices) : voices_(voices) {}
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    Line line_[2];
    std::uint64_t write_ = 0;
    std::size_t voices_;
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
};

// Slice: rate_hz, depth, center_hz, feedback, mix, stages (2 to 8).
class Phaser final : public Unit {
public:
    void prepare(float sample_rate) override { sample_rate_ = sample_rate; }
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    std::array<float, 8> state_[2] = {};
    float memory_[2] = {};
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
};

// Slice: amount, rate_hz, mix.
class Dimension final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    Line line_[2];
    std::uint64_t write_ = 0;
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
};

// Slice: stop (0..1). The read head slows by (1 - stop)^2 while the write head runs on.
class Tape final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

    // [any thread] How far the read head trails the write head, in samples.
    float lag() const noexcept { return lag_; }
    std::size_t line_length() const noexcept { return line_[0].size(); }

private:
    Line line_[2];
    std::uint64_t write_ = 0;
    float sample_rate_ = 48000.0f;
    float lag_ = 0.0f;
    float engaged_ = 0.0f;
};

}  // namespace dsp::nimb::fx
