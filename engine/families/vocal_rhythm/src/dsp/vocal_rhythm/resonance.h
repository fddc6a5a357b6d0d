// The "resonance" plug-in: a dynamic resonance suppressor. A short-time Fourier transform (periodic Hann, 75 %
// overlap, one frame of latency) carries both channels at once in the real and imaginary parts of one complex
// transform; each bin's smoothed level is compared with a smoothed picture of the spectrum, and the bins that
// stick out by more than the threshold get a time-smoothed cut, spread to their neighbours and weighted by the
// focus range. Linked stereo, or mid and side each on their own. Depends on dsp::Fft and tap::FxTap.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/processor.h"

namespace dsp::vocal_rhythm::resonance {

class Resonance final : public Processor {
public:
    static constexpr std::size_t kBands = 128;  // display bands, log-spaced from 20 Hz to the Nyquist frequency

    // [main thread] Prepared for 48 kHz with the record's defaults. The tap: ring 0 the input and ring 1 the
    // output (mono sum / 2, per sample), ring 2 the display bands' cuts (128 per frame); slot 0 the frame's
    // largest cut in dB, 1 the top frequency, 2 the frame size, 3 = 1 once a spectrum is ready.
    Resonance();

    // [any thread] The transform's frame size at a rate: 1024, or 2048 above 60 kHz.
    static std::size_t frame_size(float sample_rate) noexcept { return sample_rate > 60000.0f ? 2048 : 1024; }
    // [any thread] How long the output goes on past its frame of latency: one frame more (a cut spreads what a
    // frame holds over the whole frame).
    static double tail_seconds(float sample_rate) noexcept { return double(frame_size(sample_rate)) / sample_rate; }
    // [main thread] Frame size for the rate, plans, buffers and tables, then reset.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Rebuilds the focus tables in place when sharpness or the range moved.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; the context is not read.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Buffers and cuts to zero, power spectra to their floor, output gain on its target.
    void reset() noexcept override;
    // [audio thread] One frame.
    std::size_t latency() const noexcept override { return n_; }
    // [main thread]
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

private:
    using Complex = std::complex<float>;

    void set_params_coefficients() noexcept;
    void tables() noexcept;
    void frame() noexcept;
    void reduction(int channel) noexcept;

    std::shared_ptr<tap::FxTap> tap_;
    std::shared_ptr<const Fft<float>> fft_;

    // Settings.
    float depth_ = 6.0f;
    float sharpness_ = 0.6f;
    float threshold_ = 5.0f;
    float low_hz_ = 200.0f;
    float high_hz_ = 16000.0f;
    float attack_ms_ = 5.0f;
    float release_ms_ = 120.0f;
    float attack_c_ = 0.0f;
    float release_c_ = 0.0f;
    float power_c_ = 0.0f;
    float mix_ = 1.0f;
    float out_target_ = 1.0f;
    bool delta_ = false;
    std::uint8_t stereo_ = 0;  // 0 linked, 1 mid/side, 2 mid only, 3 side only

    // Frame geometry and running state.
    float sample_rate_ = 48000.0f;
    std::size_t n_ = 1024;  // frame size
    std::size_t h_ = 256;   // hop
    std::size_t b_ = 513;   // bins
    std::size_t p_ = 0;     // write position in the input buffers, N - H .. N
    float out_gain_ = 1.0f;
    // False from a reset until the first sample plays: a setting made then lands at once, as on a fresh instance.
    bool primed_ = false;
    float gain_c_ = 0.0f;

    std::vector<float> in_[2], out_[2], acc_[2];
    std::vector<float> dry_[2];  // the input of the last N samples, for the exact bypass at mix 0
    std::size_t dry_at_ = 0;
    std::size_t identity_frames_ = 0;  // frames in a row applied with every gain at 1 (mix 0, delta off)
    std::vector<float> window_;
    std::vector<Complex> spectrum_, scratch_;
    std::vector<float> power_[2], cut_[2];
    std::vector<float> level_, envelope_, reference_, raw_, spread_;
    std::vector<double> prefix_;
    std::vector<float> weight_;
    std::vector<std::uint16_t> smooth_width_, spread_width_;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> bands_;
};

}  // namespace dsp::vocal_rhythm::resonance
