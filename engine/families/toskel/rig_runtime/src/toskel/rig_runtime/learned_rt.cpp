#include "toskel/rig_runtime/learned_rt.h"

#include <algorithm>
#include <span>
#include <vector>

#include "toskel/cab/min_phase.h"
#include "toskel/nam/net.h"
#include "toskel/neural/infer/rt.h"
#include "toskel/neural/model.h"

namespace toskel::rig {
namespace {

constexpr float kLearnedRate = 48000.0f;

std::array<Chan, 2> channels(float rate, std::span<const float> cab) {
    std::array<Chan, 2> chans{Chan(rate), Chan(rate)};
    for (Chan& c : chans) {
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

}  // namespace

std::optional<LearnedRt> LearnedRt::make(const Rig& rig, float rate) {
    if (rig.nam) {
        auto net = nam::Net::build(*rig.nam);
        if (!net) return std::nullopt;
        const float r_net = net->rate();
        const std::vector<float> cab =
            cab::min_phase(rig.cab_db, cab::cab_len(rig.instrument == Instrument::bass, r_net), r_net);
        LearnedRt rt{channels(r_net, cab), bridge_pair(rate, r_net)};
        rt.chans[0].nam.emplace(*net);
        rt.chans[1].nam.emplace(std::move(*net));
        return rt;
    }
    if (rig.learned) {
        auto model = neural::Model::unpack(*rig.learned);
        if (!model) return std::nullopt;
        LearnedRt rt{channels(kLearnedRate, model->cab()), bridge_pair(rate, kLearnedRate)};
        rt.chans[0].learned.emplace(*model);
        rt.chans[1].learned.emplace(*model);
        return rt;
    }
    return std::nullopt;
}

}  // namespace toskel::rig
