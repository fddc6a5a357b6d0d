// The frequency shifter and ring modulator: a wide-band 90-degree all-pass pair per channel times a
// quadrature oscillator (single-sideband shift), or the input times a sine. Also the "shifter" plug-in's
// unit. Depends on the unit interface and dsp::Biquad / dsp::PreciseBiquad.
#pragma once

#include <array>

#include "dsp/biquad.h"

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: shift_hz, mode (above 0.5 ring), feedback, spread, mix.
class Shifter final : public Unit {
public:
    // [main thread] Sets the pair's stretch for the rate and clears state.
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, for this slice at this
    // rate: the feedback's repeats at the frequency that decays slowest round either chain of the pair and the
    // feedback's band, then the pair's and the band's own rings (without feedback, the pair's longest delay and
    // its ring); in ring mode a sample per repeat. Allocates nothing.
    static double tail_seconds(std::span<const float> v, float sample_rate) noexcept;

    // The pair is designed at 48 kHz, in samples: its sections run on every sample's neighbour two back and
    // chain A is read a sample late. Near 48 kHz (and below) it runs as designed; at a rate of about m x 48 kHz
    // every one of those delays is m samples long, so the pair keeps its band and delays in hertz and seconds.
    static constexpr std::size_t kMostStretch = 16;
    // [any thread] m for a rate: 1 up to 72 kHz, then the nearest whole multiple of 48 kHz, at most kMostStretch.
    static std::size_t stretch(float sample_rate) noexcept;

    // The feedback's band. The pair stands 90 degrees apart from about 20 Hz to 20 Hz short of half its own
    // rate (r = the rate over m); at 0 Hz and at r / 2 both chains give back their input's sign, so a level
    // there comes out on both sides of the shift at once, sqrt 2 louder, and the shift folds it back onto
    // itself: a loop that gains up to 3 dB a pass and grows at feedback above 0.7. A stretched pair's images
    // (above r / 2, up to half the rate) shift the other way and meet at r / 2, r, ... So the feedback runs
    // through a high-pass at 20 Hz x r / 48 kHz (10 Hz at the least; in 64 bits where its corner lies that low
    // against the rate) and a low-pass at 0.45 x r (0.4 x r for a stretched pair, below its first image); the
    // shifted sound itself keeps its whole band.
    struct Band {
        PreciseBiquad low_cut;
        Biquad high_cut;
    };
    // [any thread] The feedback's band for a rate.
    static Band band(float sample_rate) noexcept;

private:
    // The past inputs and outputs of one section of y[n] = c (x[n] + y[n-2m]) - x[n-2m], the last 2m of each.
    struct Section {
        std::array<float, 2 * kMostStretch> x{}, y{};
    };
    struct Channel {
        std::array<Section, 4> a;
        std::array<Section, 4> b;
        std::array<float, kMostStretch> a_before{};  // chain A's last m outputs
        float last = 0.0f;
        Band band;  // the feedback's band
    };
    Channel chans_[2];
    float phase_ = 0.0f;
    std::size_t stretch_ = 1;
    Band band_;  // its design
    std::size_t at_ = 0;  // the section histories' slot of this sample, below 2m (chain A's below m: at_ % m)
};

}  // namespace dsp::nimb::fx
