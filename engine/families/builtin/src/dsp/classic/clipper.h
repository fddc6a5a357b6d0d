// The 4x oversampled clipper: the "clipper" plug-in. A knee from hard to soft below a ceiling that the output
// never exceeds, a short look-ahead that pulls the filters' overshoot back under it, and a delta switch that
// plays only what is clipped off. A constant 48 samples of latency. Depends on dsp::Smoother and tap::Traces.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::classic {

// [any thread] The 129-tap Kaiser-windowed sinc (beta 7.9) at one eighth of the oversampled rate, normalised
// to unity gain at DC; designed in 64 bits, stored in 32.
std::array<float, 129> clipper_prototype() noexcept;

// [any thread] One oversampled value clipped at ceiling c (positive) with knee shape s in [0, 1]: hard below a
// knee width of 1e-6, else a tanh knee of width c × s below the ceiling.
float clipper_curve(float u, float c, float s) noexcept;

class Clipper final : public TracedProcessor {
public:
    static constexpr std::size_t kLatency = 48;  // 16 interpolator + 16 decimator + 16 look-ahead

    // [main thread] Designs the filter; three traces (input peak, output peak, clip amount), no scopes.
    Clipper();

    // [main thread] Sets the smoothing, recovery and meter time constants for the rate and clears every
    // history; the next set_params snaps the smoothers to their targets.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Sets the smoothers' targets; allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices; the output is the input delayed by 48
    // samples, clipped. The context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the histories, the look-ahead and the meter envelopes; smoothers stay.
    void reset() noexcept override;
    std::size_t latency() const noexcept override { return kLatency; }

private:
    // The four interpolated values of the newest input of one channel (in time order), from its history.
    void interpolate(const float* newest33, float out[4]) const noexcept;
    // The decimator's output over 129 oversampled values, oldest first.
    float decimate(const float* window) const noexcept;
    // Interpolation taps of each phase by history position (oldest of the 33 first): the phase-p value is the
    // sum over j of interp_[p][j] × history[j].
    std::array<std::array<float, 33>, 4> interp_{};
    std::array<float, 128> in_hist_[2]{};   // 64 inputs, each written twice
    std::array<float, 512> over_hist_[2]{};  // 256 oversampled values, each written twice
    std::array<float, 64> dry_[2]{};
    // Look-ahead gains, 32 each written twice, so the 17 newest always lie in one run.
    std::array<float, 64> required_{};
    std::array<float, 64> smoothed_{};
    std::array<float, 32> delayed_[2]{};
    std::array<float, 129> h_{};
    std::size_t in_pos_ = 0;
    std::size_t over_pos_ = 0;
    std::size_t dry_pos_ = 0;
    std::size_t look_pos_ = 0;
    float gain_ = 1.0f;
    float recovery_ = 0.99f;
    float env_in_ = 0.0f;
    float env_out_ = 0.0f;
    float env_decay_ = 0.999f;
    Smoother input_{1.0f, 1.0f};
    Smoother output_{1.0f, 1.0f};
    Smoother ceiling_{0.8912509f, 0.8912509f};
    Smoother shape_{0.3f, 0.3f};
    Smoother delta_{0.0f, 0.0f};
    bool applied_ = false;
};

}  // namespace dsp::classic
