// Instruments built in memory for the voice and profile tests: constant-level or sine samples at 48 kHz.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "dsp/sampled/load.h"

namespace sampled_test {

namespace ld = dsp::sampled::load;

inline std::shared_ptr<const ld::Pcm> level_pcm(float level, std::size_t frames) {
    return std::make_shared<const ld::Pcm>(ld::Pcm::encode({std::vector<float>(frames, level)}, 48000.0f));
}

inline std::shared_ptr<const ld::Pcm> sine_pcm(double hz, std::size_t frames, float amplitude = 0.5f) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
    return std::make_shared<const ld::Pcm>(ld::Pcm::encode({x}, 48000.0f));
}

inline ld::Smp smp(std::shared_ptr<const ld::Pcm> pcm, std::optional<std::pair<double, double>> loop = std::nullopt) {
    ld::Smp s;
    s.end = double(pcm->frames);
    s.pcm[0] = std::move(pcm);
    s.loop_range = loop;
    return s;
}

inline ld::Layer layer(int lo, int hi, std::vector<ld::Smp> rr, std::uint16_t id) {
    ld::Layer l;
    l.vel_lo = std::uint8_t(lo);
    l.vel_hi = std::uint8_t(hi);
    l.rr = std::move(rr);
    l.id = id;
    return l;
}

inline ld::Zone zone(int root, int lo, int hi, std::vector<ld::Layer> layers, int string = -1, int from = -1) {
    ld::Zone z;
    z.root = std::uint8_t(root);
    z.lo = std::uint8_t(lo);
    z.hi = std::uint8_t(hi);
    z.layers = std::move(layers);
    z.string = std::int8_t(string);
    z.from = std::int16_t(from);
    return z;
}

inline ld::Art art(ld::Kind kind, std::vector<ld::Zone> zones, ld::On on = ld::On::none, ld::Via via = ld::Via::any) {
    ld::Art a;
    a.kind = kind;
    a.zones = std::move(zones);
    a.on = on;
    a.via = via;
    return a;
}

// Fills the playable lists as the loader does: every legato, release and noise articulation serves all.
inline void finish(ld::Inst& inst) {
    const std::size_t n = inst.arts.size();
    inst.main.clear();
    inst.legato = {};
    inst.releases = {};
    inst.noises = {};
    for (ld::Served* served : {&inst.legato, &inst.releases, &inst.noises}) served->named.assign(n, {});
    inst.keyswitch.fill(-1);
    for (std::size_t j = 0; j < n; ++j) {
        const auto k = inst.arts[j].kind;
        if (k == ld::Kind::sustain || k == ld::Kind::oneshot) inst.main.push_back(j);
        if (k == ld::Kind::legato) inst.legato.every.push_back(j);
        if (k == ld::Kind::release) inst.releases.every.push_back(j);
        if (k == ld::Kind::noise) inst.noises.every.push_back(j);
    }
}

}  // namespace sampled_test
