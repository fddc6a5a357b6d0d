/*
 * Builds a rig's two-channel network runtime or reports why its network cannot play. A NAM capture
 * takes precedence: if it fails to build, the rig is refused even when it also has a learned
 * network. Both paths make the channels, cabinet taps and bridges at the network's rate, then copy
 * the network into the first channel and move it into the second. Only the learned path is probed
 * for level before its runtime is built.
 */
#include "toskel/rig_runtime/learned_rt.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "toskel/cab/min_phase.h"
#include "toskel/rig/played.h"
#include "toskel/excite/probe.h"
#include "toskel/nam/net.h"
#include "toskel/neural/infer/rt.h"
#include "toskel/neural/model.h"

namespace toskel::rig_runtime {
namespace {

constexpr float kLearnedRate = 48000.0f;

std::array<amp::Chan, 2> channels(float rate, std::span<const float> cab) {
    std::array<amp::Chan, 2> chans{amp::Chan(rate), amp::Chan(rate)};
    for (amp::Chan& c : chans) {
        // Room is reserved before the taps are set, for at least one tap even when the cabinet is
        // empty.
        c.cab.reserve(std::max<std::size_t>(cab.size(), 1));
        c.cab.set_taps(cab);
        c.cab.clear();
    }
    return chans;
}

std::optional<std::array<neural::infer::Bridge, 2>> bridge_pair(float host, float model) {
    if (!neural::infer::Bridge::needed(host, model)) return std::nullopt;
    return std::array<neural::infer::Bridge, 2>{neural::infer::Bridge(host, model),
                                                neural::infer::Bridge(host, model)};
}

// The learned network's answer to silence (its settled offset) and to the loud test excitation, judged on a
// copy so the settled state stays as it is.
excite::Verdict loud_test(const neural::infer::Rt& net) {
    // Silence is judged first, so a network with a bad settled offset is refused without running
    // the probe.
    if (const excite::Verdict v = excite::judge(net.dc()); v != excite::Verdict::fine) return v;
    neural::infer::Rt copy = net;
    return excite::play_probe(kLearnedRate, [&copy](float x) { return copy.tick(std::span<const float>(&x, 1)); });
}

}  // namespace

std::optional<LearnedRt> LearnedRt::make(const rig::Rig& rig, float rate, std::string* why) {
    const auto refuse = [why](std::string reason) -> std::optional<LearnedRt> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (rig.nam) {
        auto net = nam::Net::build(*rig.nam);
        if (!net) return refuse(net.error());
        const float r_net = net->rate();
        // The capture decides the rate, so the taps are computed for r_net and not for the host's
        // rate.
        const std::vector<float> cab =
            cab::min_phase(rig::played::cab_db(rig.cab_db), cab::cab_len(rig.instrument == rig::Instrument::bass, r_net),
                           r_net);
        LearnedRt rt{channels(r_net, cab), bridge_pair(rate, r_net)};
        rt.chans[0].nam.emplace(*net);
        rt.chans[1].nam.emplace(std::move(*net));
        return rt;
    }
    if (rig.learned) {
        std::string reason;
        auto model = neural::Model::unpack(*rig.learned, &reason);
        if (!model) return refuse("the learned network cannot play: " + reason);
        neural::infer::Rt net(*model);
        // The test leaves net as it was, so both channels below start from the settled state and
        // not from the probe's tail.
        switch (loud_test(net)) {
            case excite::Verdict::not_finite:
                return refuse("the learned network's output is not a finite number");
            case excite::Verdict::too_loud:
                return refuse("the learned network's output is far too loud (more than 24 dB above a full-scale input)");
            case excite::Verdict::fine:
                break;
        }
        LearnedRt rt{channels(kLearnedRate, model->cab()), bridge_pair(rate, kLearnedRate)};
        rt.chans[0].learned.emplace(net);
        rt.chans[1].learned.emplace(std::move(net));
        return rt;
    }
    return std::nullopt;
}

}  // namespace toskel::rig_runtime
