// The "reverb" plug-in and the kit reverb the drum sampler embeds: algorithm 0 (classic) is the Freeverb
// network; 1 plate, 2 hall, 3 room, 4 chamber and 5 space share a pre-delayed, diffused eight-line feedback
// delay network with Householder feedback, per-line RT60 gains and damping and modulated lengths (space adds
// an all-pass in every loop). Around both: low and high cut, width, ducking under the dry signal, a fade
// through silence when the algorithm changes, and the dry/wet mix. Depends on dsp::freeverb::Network,
// dsp::Biquad, dsp::Ducker, tap::Traces and the vector forms of dsp/approx.h.
//
// Embedding: construct, prepare(frames, rate) on the main thread, then set_params / process / reset on the
// audio thread. A change of `algo` cross-fades through silence; `mix` blends dry and wet in place.
#pragma once

#include <array>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/duck.h"
#include "dsp/freeverb/network.h"
#include "dsp/held_nothing.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/space/rows.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::space {

class Reverb final : public TracedProcessor {
public:
    enum Algo : unsigned { classic = 0, plate = 1, hall = 2, room = 3, chamber = 4, space = 5 };

    // [main thread] Traces: input level, wet level. Plate until set_params says otherwise.
    Reverb();

    // [main thread] Allocates every line (0.26 s each) and both 2.2 s pre-delay buffers, zeroed.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] A missing `algo` (an empty map too) selects classic.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silence everywhere; the requested algorithm takes over at once.
    void reset() noexcept override;
    // [audio thread] Reset or prepared and fed only zeros since; set_params then lands every glide at once.
    bool holds_nothing() const noexcept override { return held_.now(); }

    // [audio thread] The algorithm playing (the requested one once a switch has faded out).
    unsigned active_algorithm() const noexcept { return active_; }

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters,
    // rate and tempo (in BPM, for a synced pre-delay): the pre-delay, the input diffusers' ring and the slowest
    // line's decay (its gain over its longest modulated pass, the space algorithm's loop all-pass at its
    // longest delay) from the level the network can build up to, or the last early reflection if it comes
    // later, then the output filters' ring. Classic: the comb network's own answer. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept;

private:
    // Frames are worked in chunks of at most this many, each stage over the whole chunk where it can.
    static constexpr std::size_t kChunk = 64;

    // The per-frame values of one chunk: the glides' steps, the output gain (fade and ducking), the wet signal.
    struct Chunk {
        std::array<float, kChunk> pre, size, mod_depth, early, width, mix, gain, wet_l, wet_r;
    };

    // What the lines' targets and the network's coefficients are made of.
    struct Tuning {
        unsigned algo = ~0u;
        float size = 0.0f, decay_s = 0.0f, damping = 0.0f, mod_rate = 0.0f;
        bool operator==(const Tuning&) const = default;
    };

    // The delay network's design for an algorithm, size, decay and damping at a rate: each line's length, its
    // loop all-pass delay (space), its gain per pass and damping; the loop all-passes' and input diffusers'
    // coefficients; the modulation depth in samples.
    struct Design {
        std::array<float, 8> len{}, extra{}, gain{}, damp{};
        float loop_g = 0.0f, diffusion = 0.0f, mod_samples = 0.0f;
    };
    static Design design(unsigned algo, float size, float decay_s, float damping, float rate) noexcept;

    void clear() noexcept;
    // Every glide on its target at once: the smoothers, the lines' lengths and gains, the algorithm.
    void land() noexcept;
    void block_setup(const ProcessCtx& ctx) noexcept;
    void tune() noexcept;
    // [audio thread] Steps the glides over up to `count` frames from `from` into `c`, ends the chunk where a
    // switch of algorithm or the input diffusers' shortest delay requires it, and works out the output gain.
    // Answers the frames the chunk holds (at least 1).
    std::size_t plan_chunk(std::span<const float> left, std::span<const float> right, std::size_t from,
                           std::size_t count, Chunk& c, const AlgoRow& row) noexcept;
    // [audio thread] The delay network over a chunk: pre-delay, early reflections, input diffusers, the eight
    // modulated lines; writes the chunk's wet signal after the low cut and width. Defined in
    // reverb_network_exact.cpp, whose multiply-adds are fused exactly where written.
    void network_chunk(std::span<const float> left, std::span<const float> right, std::size_t from,
                       std::size_t count, Chunk& c, const AlgoRow& row) noexcept;
    // [audio thread] The classic network's outputs through the low cut and width into the chunk's wet signal;
    // the delay network's line glides step on meanwhile.
    void classic_wet(const float* sl, const float* sr, std::size_t count, Chunk& c) noexcept;
    // [audio thread] High cut, output gain, meters and the dry/wet mix of a chunk, written over the input.
    void output_chunk(std::span<float> left, std::span<float> right, std::size_t from, std::size_t count,
                      Chunk& c) noexcept;

    freeverb::Network classic_;
    // The feedback lines and the loop all-passes hold line_len_ samples and, after them, a copy of the first
    // three, so the four samples around any read position lie side by side.
    std::array<std::vector<float>, 8> lines_;
    std::array<std::vector<float>, 8> loops_;
    std::array<std::array<std::vector<float>, 4>, 2> diffusers_;  // line_len_ samples each
    std::array<std::vector<float>, 2> predelay_;
    std::size_t line_len_ = 0;
    Smoother predelay_s_, size_s_, mod_depth_s_, early_s_, width_s_, mix_s_, duck_s_;
    unsigned active_ = plate;
    unsigned requested_ = plate;
    std::array<float, 8> damp_state_{};
    std::array<float, 8> len_{}, gain_{}, damp_{};                    // gliding line parameters
    std::array<float, 8> len_target_{}, gain_target_{}, damp_target_{};
    std::array<float, 8> pc_{}, ps_{};                                 // phasors
    std::size_t fdn_write_ = 0;
    std::size_t predelay_write_ = 0;
    std::array<PreciseBiquad, 2> low_cut_;  // 20 Hz lies too low against 705.6 kHz for 32 bits
    std::array<Biquad, 2> high_cut_;
    Ducker ducker_;
    float fade_ = 1.0f;
    float line_coef_ = 0.002f;
    unsigned phasor_count_ = 0;
    float sample_rate_ = 48000.0f;
    float predelay_target_ = 1.0f;
    float decay_s_ = 1.8f, damping_ = 0.4f, mod_rate_ = 0.6f, predelay_ms_ = 20.0f, predelay_sync_ = 0.0f;
    bool snap_ = false, started_ = false, high_cut_active_ = false;

    Tuning tuned_;  // what tune() last worked from
    HeldNothing held_;

    // Per-block values.
    float step_c_ = 1.0f, step_s_ = 0.0f, mod_samples_ = 0.0f, fade_step_ = 0.0f, loop_g_ = 0.6f, diffusion_ = 0.72f;
    float classic_feedback_ = 0.0f, classic_damp_ = 0.0f;
    std::size_t classic_predelay_ = 1;
};

}  // namespace dsp::space
