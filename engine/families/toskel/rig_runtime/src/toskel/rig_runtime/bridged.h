// One amp channel behind a sample-rate bridge over a stretch of host samples, with the channel's block path.
// Depends on amp/chan and neural/infer/bridge.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "toskel/amp/chan.h"
#include "toskel/neural/infer/bridge.h"

namespace toskel::rig_runtime {

// [audio thread] n host samples of buf in place through `bridge` around `ch`, bit for bit what
// bridge.process() with one ch.tick() per model-rate sample gives: host samples go up through the bridge a
// stretch at a time, the model-rate samples they make due run through ch.process() with their host sample's
// input, cab_blend and level, and the results come back down. `at(i)` gives host sample i's parameters. A host
// sample that could make more model-rate samples due than a stretch holds runs on its own, tick by tick.
// Allocates nothing.
template <class At>
void run_bridged(neural::infer::Bridge& bridge, amp::Chan& ch, float* buf, std::size_t n, const At& at,
                 const Voicing& voicing) noexcept {
    constexpr std::size_t kHost = 4 * amp::Chan::kBlock;
    constexpr std::size_t kModel = 4 * amp::Chan::kBlock;
    std::array<float, kModel> x, input, blend, level;
    std::array<std::uint16_t, kHost> due;
    const std::size_t most = bridge.most_per_host();
    for (std::size_t i0 = 0; i0 < n;) {
        std::size_t h = 0;
        std::size_t m = 0;
        for (; i0 + h < n && h < kHost && m + most <= kModel; ++h) {
            const amp::ChanParams p = at(i0 + h);
            due[h] = std::uint16_t(bridge.up(buf[i0 + h], [&](float v) noexcept {
                x[m] = v;
                input[m] = p.input;
                blend[m] = p.cab_blend;
                level[m] = p.level;
                ++m;
            }));
        }
        if (h == 0) {
            const amp::ChanParams p = at(i0);
            buf[i0] = bridge.process(buf[i0], [&](float v) noexcept { return ch.tick(v, p, voicing); });
            ++i0;
            continue;
        }
        ch.process(x.data(), m, input.data(), blend.data(), level.data(), voicing);
        std::size_t k = 0;
        for (std::size_t j = 0; j < h; ++j) buf[i0 + j] = bridge.down(due[j], [&]() noexcept { return x[k++]; });
        i0 += h;
    }
}

}  // namespace toskel::rig_runtime
