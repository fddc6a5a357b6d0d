// The amp-capture player's processor: plays the installed rig through two amp channels (its own, or those of
// the rig's network runtime behind rate bridges), swaps rigs with a fade out and in, smooths parameter
// changes, processes a mono input once and offers an A/B switch to the rig's target section. Depends on the
// processor interface, dsp/tap, amp/chan and rig_runtime.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "toskel/amp/chan.h"
#include "toskel/amp/chan_params.h"
#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/goal.h"
#include "toskel/rig_runtime/learned_rt.h"
#include "toskel/rig_runtime/prepared.h"
#include "toskel/rig_runtime/targets.h"

namespace toskel::proc {

class Toskel final : public dsp::Processor {
public:
    // Meter slots of the tap, written after every block that has samples.
    static constexpr std::size_t kMeterInPeak = 0, kMeterDrivePeak = 1, kMeterOutPeak = 2, kMeterSagDb = 3,
                                 kMeterTargetProgress = 4, kMeterAbMix = 5;

    // [main thread] The "Crunch guitar" starter rig, two channels at 48000 Hz until prepared, parameters at
    // their defaults.
    Toskel();
    ~Toskel() override;

    // [main thread] Rebuilds the channels for a new rate, reserves them for the longest cabinet at that rate
    // and installs the rig to play (a pending one, else the present one) at once, without a fade.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main thread] The ten parameters; a missing key takes its default.
    void set_params(const dsp::ParamMap& params) override;
    // [main thread] A rig document. The same text again changes nothing; a rig that plays the same network,
    // cabinet and voicing is retargeted in place; any other is prepared here and, before the first block,
    // installed at once, so a new processor starts on its own rig; once playing it is left pending and the
    // audio thread swaps it in behind a 6 ms fade out and in. A text that does not read plays the "Crunch
    // guitar" rig.
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] Why the last rig text did not read, or why its network does not play.
    std::optional<std::string> state_error() const override { return state_error_; }
    // [audio thread] Parameter i (0..9) clamped to its row; false for an index the processor lacks.
    bool set_param_real(std::size_t index, double value) noexcept override;
    // [audio thread] Allocates only in the block that installs a pending bundle whose cabinet is longer than
    // what prepare reserved; frees only the bundle retired by an earlier install on this thread.
    void process(std::span<float> left, std::span<float> right, const dsp::ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the channels' running state, the target loop position, the mono count and the
    // followed loudness.
    void reset() noexcept override;
    // [audio thread] The bridge delay of a rig that waits for the restart (it needs more than the held
    // latency), else of the pending rig when one waits, else of the installed rig.
    std::size_t latency() const noexcept override;
    // [main or audio thread] From here on the output plays exactly `frames` late: a rig whose bridge delays less
    // has its input delayed by the rest; a rig that needs more waits for the next activation (latency() asks for
    // it) while the rig played before plays on, handed over from the processor this one replaces (until then,
    // and without one, the rig's channels play without its network, delayed to the held latency).
    void hold_latency(std::size_t frames) noexcept override;
    // [audio thread] Takes a dsp::Handover of the same stream from another Toskel at the same rate only while
    // its own rig waits for the restart: it then carries on exactly what the other plays (rig, network, running
    // states, the delay of its input), and the other holds what this one had, to be freed off the audio thread.
    bool install_prebuilt(dsp::Prebuilt& object) noexcept override;
    // [main thread]
    std::shared_ptr<dsp::tap::FxTap> tap() override;

    // [audio thread, or main thread inside prepare] Swaps the bundle in: rig, voicing row, cabinet taps,
    // target section and runtime; clears every running state and takes the goal values without a glide.
    // Afterwards `bundle` holds what was swapped out.
    void install(rig_runtime::Prepared& bundle);
    // [any thread that owns the processor] Recomputes the channel goal and the A/B goal.
    void retarget() noexcept;

    // Read-outs for the editor's tests and diagnostics.
    const rig::Rig& rig() const noexcept { return rig_; }
    double cut_db() const noexcept { return cut_db_; }
    bool pending() const noexcept { return pending_ != nullptr; }
    bool has_runtime() const noexcept { return runtime_ != nullptr; }
    const rig_runtime::LearnedRt* runtime() const noexcept { return runtime_.get(); }
    bool mono() const noexcept { return mono_; }
    float swap_fade() const noexcept { return swap_fade_; }
    float ab_mix() const noexcept { return ab_mix_; }
    std::size_t playhead() const noexcept { return playhead_; }
    const amp::ChanParams& goal() const noexcept { return goal_; }
    const amp::ChanParams& smoothed() const noexcept { return smoothed_; }
    float param(std::size_t index) const noexcept { return index < rig_runtime::kKnobCount ? params_[index] : 0.0f; }
    float sample_rate() const noexcept { return rate_; }
    const std::optional<std::string>& last_state() const noexcept { return last_state_; }

private:
    amp::Chan& chan(std::size_t c) noexcept { return runtime_ ? runtime_->chans[c] : chans_[c]; }
    void smooth(std::size_t n) noexcept;
    void run_channel(std::size_t c, float* buf, std::size_t n, const amp::ChanParams& from) noexcept;
    // Both channels in step (and their bridges, when they have them), so two copies of one NAM capture share
    // their networks' passes over the weights.
    void run_pair(float* l, float* r, std::size_t n, const amp::ChanParams& from) noexcept;
    void leave_mono() noexcept;
    void play_target(float* left, float* right, std::size_t n) noexcept;
    // The input's delay ahead of the installed rig's bridge, so that both together make the held latency.
    void fit_pad() noexcept;
    // n samples of both channels in place through the input delay.
    void pad(float* l, float* r, std::size_t n) noexcept;

    static constexpr std::size_t kNotHeld = ~std::size_t(0);

    std::array<amp::Chan, 2> chans_;
    rig::Rig rig_;
    double cut_db_ = 0.0;  // what holds the installed rig's level (rig/bound.h)
    std::unique_ptr<rig_runtime::Prepared> pending_;
    std::unique_ptr<rig_runtime::Prepared> retired_;
    dsp::tap::Traces traces_;
    std::optional<std::string> last_state_;
    std::optional<std::string> state_error_;
    const Voicing* voicing_;
    std::unique_ptr<rig_runtime::LearnedRt> runtime_;
    std::array<float, rig_runtime::kKnobCount> params_;
    std::uint64_t mono_count_ = 0;
    std::shared_ptr<const rig_runtime::TargetAudio> target_;
    std::size_t playhead_ = 0;
    float rate_ = 48000.0f;
    float swap_fade_ = 1.0f;
    float swap_fade_end_ = 1.0f;  // where channel 0's fade ended in the present block
    amp::ChanParams smoothed_;
    amp::ChanParams goal_;
    float ab_goal_ = 0.0f;
    float ab_mix_ = 0.0f;
    float played_ms_ = 0.0f;
    bool snap_ = true;
    bool mono_ = false;
    bool playing_ = false;
    bool started_ = false;  // a block has been processed since construction
    std::size_t held_ = kNotHeld;  // the latency the output keeps
    std::array<std::vector<float>, 2> pad_lines_;  // the input, as long as the longest bridge delay at the rate
    std::size_t pad_write_ = 0;
    std::size_t pad_ = 0;  // frames the input is delayed by ahead of the installed rig
    std::unique_ptr<rig_runtime::LearnedRt> waiting_;  // a rig's network that needs more than the held latency
};

}  // namespace toskel::proc