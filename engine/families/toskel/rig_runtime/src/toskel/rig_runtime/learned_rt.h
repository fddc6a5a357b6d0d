// A rig's network runtime: two amp channels of its own (left and right), each with its own copy of the rig's
// NAM capture or learned network, running at the network's rate behind a pair of rate bridges when the host
// runs at another rate. Built off the audio thread. Depends on amp/chan, neural/infer/bridge and rig/rig.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "toskel/amp/chan.h"
#include "toskel/neural/infer/bridge.h"
#include "toskel/rig/rig.h"

namespace toskel::rig_runtime {

struct LearnedRt {
    std::array<amp::Chan, 2> chans;  // left, right; each runs the whole channel chain at the network's rate
    std::optional<std::array<neural::infer::Bridge, 2>> bridges;  // only when the rates are more than 0.5 Hz apart

    // [any thread but the audio thread] The runtime of a rig at host rate `rate`: none for a rig with neither a
    // NAM capture nor a learned network, or whose network cannot be built or unpacked, or answers silence or
    // the loud test excitation (excite/probe.h) with a number that is not finite or beyond +24 dBFS; `why`,
    // when given, then gets the reason (it stays untouched for a rig without a network). Allocates everything
    // it will use.
    static std::optional<LearnedRt> make(const rig::Rig& rig, float rate, std::string* why = nullptr);

    // Delay in host samples added by the bridges; 0 without them.
    std::uint32_t latency() const noexcept { return bridges ? (*bridges)[0].latency() : 0; }

    // The rate the channels run at.
    float net_rate() const noexcept { return chans[0].rate(); }

    // [audio thread too] Clears the running state of both channels and the bridges, so the next block plays as
    // from a fresh start; with `invalidate` the channels also take their next settings whole. Allocates nothing.
    void clear(bool invalidate = false) noexcept {
        for (amp::Chan& c : chans) {
            c.reset();
            if (invalidate) c.invalidate();
        }
        if (bridges) {
            for (auto& b : *bridges) b.clear();
        }
    }
};

}  // namespace toskel::rig_runtime