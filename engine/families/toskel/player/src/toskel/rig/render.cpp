/*
 * Renders a whole signal by one of two paths, chosen when a Renderer is built. If LearnedRt::make
 * yields a runtime for the rig, every call plays through that runtime's first channel. Otherwise
 * each call makes a fresh channel and convolves its output with a cabinet response computed once
 * in the constructor. Both paths take goal values worked out per call from the rig, the knobs and
 * the cut. Only the runtime carries state from one call to the next.
 */
#include "toskel/rig/render.h"

#include <algorithm>
#include <array>

#include "toskel/amp/chan.h"
#include "toskel/cab/convolve.h"
#include "toskel/cab/min_phase.h"
#include "toskel/rig/played.h"
#include "toskel/rig_runtime/bridged.h"
#include "toskel/rig_runtime/learned_rt.h"

namespace toskel::rig {
namespace {

// At or below this blend the channel bypasses its cabinet; rendering does the same.
constexpr float kBlendOff = 0.0005f;

std::vector<float> through_runtime(rig_runtime::LearnedRt& rt, const amp::ChanParams& goal, const Voicing& voicing,
                                   bool bass, std::span<const float> input) {
    amp::Chan& chan = rt.chans[0];
    const std::size_t lat = rt.latency();
    // Whole blocks, bit for bit what ticks give; behind a bridge, the model-rate samples each stretch of host
    // samples makes due.
    chan.configure(goal, voicing, bass);
    // A working copy, since the channel or bridge overwrites x in place. The zeros added at the
    // end push out the delayed tail: with 1000 input samples and a latency of 64, 1064 are run and
    // the last 1000 returned.
    std::vector<float> x(input.begin(), input.end());
    x.resize(input.size() + lat, 0.0f);
    if (!rt.bridges) {
        // The goal stays fixed for the whole render, so the per-sample ramps are constant and are
        // filled once for all blocks.
        std::array<float, amp::Chan::kBlock> in_ramp, blend_ramp, level_ramp;
        in_ramp.fill(goal.input);
        blend_ramp.fill(goal.cab_blend);
        level_ramp.fill(goal.level);
        for (std::size_t i = 0; i < x.size(); i += amp::Chan::kBlock) {
            const std::size_t n = std::min(amp::Chan::kBlock, x.size() - i);
            chan.process(x.data() + i, n, in_ramp.data(), blend_ramp.data(), level_ramp.data(), voicing);
        }
    } else {
        rig_runtime::run_bridged((*rt.bridges)[0], chan, x.data(), x.size(),
                                 [&](std::size_t) noexcept { return goal; }, voicing);
    }
    return {x.begin() + std::ptrdiff_t(lat), x.end()};
}

std::vector<float> through_channel(const amp::ChanParams& goal, const Voicing& voicing, bool bass,
                                   std::span<const float> input, std::span<const float> h, float rate) {
    amp::Chan chan(rate);
    chan.configure(goal, voicing, bass);
    // Up to the tone stack: the channel's own cabinet is bypassed and its level left at unity.
    amp::ChanParams dry_params = goal;
    dry_params.cab_blend = 0.0f;
    dry_params.level = 1.0f;
    std::vector<float> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = chan.tick(input[i], dry_params, voicing);

    const float blend = goal.cab_blend;
    // A blend of 0.25 mixes a quarter cabinet with three quarters dry signal. The loop reads wet
    // at every index of out, so the convolution must return at least that many samples.
    if (blend > kBlendOff) {
        const std::vector<float> wet = cab::convolve(out, h);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = blend * wet[i] + (1.0f - blend) * out[i];
    }
    // Applied after the blend so that it scales the dry and cabinet parts alike, and only once,
    // the channel having run at unity.
    for (float& y : out) y *= goal.level;
    return out;
}

}  // namespace

// The rig is held by reference, not copied, so it must outlive the Renderer.
Renderer::Renderer(const Rig& rig, float rate)
    : rig_(rig), rate_(rate), rt_(rig_runtime::LearnedRt::make(rig, rate)) {
    if (!rt_) {
        cab_ = cab::min_phase(rig::played::cab_db(rig.cab_db), cab::cab_len(rig.instrument == Instrument::bass, rate),
                              rate);
    }
}

std::vector<float> Renderer::operator()(std::span<const float, rig_runtime::kToneKnobs> knobs,
                                        std::span<const float> input, double cut_db) {
    const Voicing& voicing = rig_.voicing_row();
    const bool bass = rig_.instrument == Instrument::bass;
    const amp::ChanParams goal = rig_runtime::goal_params(rig_, knobs, cut_db);
    if (!rt_) return through_channel(goal, voicing, bass, input, cab_, rate_);
    // A runtime just built needs no clearing; later calls would otherwise start with the previous
    // input's state.
    if (used_) rt_->clear(true);
    used_ = true;
    return through_runtime(*rt_, goal, voicing, bass, input);
}

std::vector<float> render(const Rig& rig, std::span<const float, rig_runtime::kToneKnobs> knobs,
                          std::span<const float> input, float rate, double cut_db) {
    return Renderer(rig, rate)(knobs, input, cut_db);
}

}  // namespace toskel::rig
