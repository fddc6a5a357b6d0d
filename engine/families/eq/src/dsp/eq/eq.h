// The 24-band parametric and dynamic EQ: the "eq" plug-in. Every change of a band glides or cross-fades, so
// automation never clicks; type, slope and placement changes fade the old filter out before the new one fades
// in. Zero latency. Depends on the band design and dsp::tap::FxTap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "dsp/eq/band_params.h"
#include "dsp/eq/design.h"
#include "dsp/held_nothing.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::eq {

// One band's running filter: its configurations, fades, dynamic state and sections.
struct Band {
    // states[channel][section]: channel 0 is A (left or mid), 1 is B (right or side).
    std::array<std::array<SectionState, kMaxSections>, 2> states{};
    std::array<SectionState, 2> detector_states{};
    double mix = 0;  // fade level, 0 to 1
    std::size_t count = 0;
    double designed_freq = 0;
    double designed_gain = 0;
    double designed_q = 0;
    bool designed_dynamic = false;
    double envelope = 0;  // detector level, linear
    double offset = 0;    // dynamic gain offset in dB
    double activity = 0;  // 0 to 1
    double c_det = 0;     // detector release factor per sample
    std::uint32_t designs = 0;  // counts redesigns, so a chain knows its copy of the sections still holds
    std::array<Section, kMaxSections> sections{};
    Section detector;
    // The gain in dB glides sample by sample (two stages, 12 ms in all); while it moves, the sections of a bell,
    // shelf or tilt are redesigned every sample at the warped frequency g_warp.
    SmoothGlide gain_glide;
    bool gain_moving = false;
    double g_warp = 0;
    BandCfg target;
    BandCfg active;

    // [audio thread] Designs the sections from the active configuration with scale x gain + offset (no gain
    // for cuts, notches and band-passes), and the detector of a dynamic band. Clears no state.
    void redesign(double rate, double scale) noexcept;
};

// [any thread] The loudness change in dB that the bands that are on cause on a flat spectrum: their mean power
// gain over 40 points from 40 Hz to 12 kHz (a band on one channel counts half).
double curve_loudness_db(const BandCfg* configs, std::size_t count, double rate, double scale) noexcept;

// [any thread] How long the EQ's output rings on after its input stops, at these parameters (keys the map lacks
// read as their rows' defaults) and rate: the sections its bands design (a dynamic band's at the end of its
// range that rings longer), the solo filter, through the output trim and the automatic gain. Allocates nothing.
double tail_seconds(const ParamMap& params, double rate) noexcept;

class Eq final : public Processor {
public:
    static constexpr std::size_t kChunk = 16;  // designs happen at most once per chunk
    // Chunks in which no band moves run through the chain together, up to this many samples at once.
    static constexpr std::size_t kSpan = 256;

    // [main thread] 24 default bands, a hub of two 8192-value scope rings (input and output mid), 48 kHz.
    Eq();

    // [main thread] Stores the rate; the next set_params applies everything at once.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Sets the targets; allocates nothing, takes no lock.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Every present value jumps to its target; states and dynamics cleared.
    void reset() noexcept override;
    // [audio thread] Reset or prepared and fed only zeros since; set_params then applies everything at once.
    bool holds_nothing() const noexcept override { return held_.now(); }
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    // [any thread of the owner] For inspection: a band's running state, the automatic gain in dB.
    const Band& band(std::size_t i) const noexcept { return bands_[i]; }
    double auto_gain_db() const noexcept { return auto_gain_db_; }

private:
    void apply_all() noexcept;
    // Answers whether the band is at rest: every value on its target and its sections designed from them.
    bool update_band(Band& b, std::size_t m, double e12, double e1) noexcept;
    void run_band(Band& b, double* l, double* r, std::size_t m, double fade_step) noexcept;
    void gliding_gain(Band& b, double* y, double* yb, bool on_a, bool on_b, std::size_t m) noexcept;
    void run_solo(const double* dry_l, const double* dry_r, double* l, double* r, std::size_t m,
                  double fade_step) noexcept;

    std::array<SectionState, 2> solo_states_{};
    double rate_ = 48000;
    double trim_db_ = 0;
    double auto_gain_db_ = 0;
    double scale_target_ = 1;
    double scale_ = 1;
    double out_gain_ = 1;
    std::size_t solo_target_ = 0;
    std::size_t solo_active_ = 0;
    double solo_mix_ = 0;
    std::unique_ptr<Band[]> bands_;
    // The bands of the steady chain as loaded, with their redesign counts; quiet_ while they are the only bands
    // and all at rest, so that a chunk has nothing to update (until set_params or reset).
    std::unique_ptr<SteadyChain> steady_;
    std::array<Band*, kBands> steady_bands_{};
    std::array<std::uint32_t, kBands> steady_designs_{};
    std::size_t steady_count_ = 0;
    bool quiet_ = false;
    // Factors of the rate and the output level, computed when those change.
    double constants_rate_ = 0;
    double c_out_ = 0;
    double e12_full_ = 0;
    double e1_full_ = 0;
    double out_db_ = std::numeric_limits<double>::quiet_NaN();
    double out_target_ = 1;
    std::shared_ptr<tap::FxTap> tap_;
    Section solo_filter_;
    bool auto_gain_ = false;
    bool initialised_ = false;
    HeldNothing held_;
};

}  // namespace dsp::eq
