// The rack with its real units on the synthesizer's own row defaults: each slot holds its unit, and with
// every unit switched on a second of sound runs through the chain without allocating or blowing up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <span>
#include <typeinfo>
#include <vector>

#include "dsp/nimb/fx/comp.h"
#include "dsp/nimb/fx/delay.h"
#include "dsp/nimb/fx/dist.h"
#include "dsp/nimb/fx/eq3.h"
#include "dsp/nimb/fx/hall.h"
#include "dsp/nimb/fx/modulation.h"
#include "dsp/nimb/fx/rack_filter.h"
#include "dsp/nimb/fx/rack_units.h"
#include "dsp/nimb/fx/resonator.h"
#include "dsp/nimb/fx/rhythm.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/fx/wah.h"
#include "dsp/nimb/params.h"
#include "support/alloc_count.h"

namespace {

using namespace dsp::nimb::fx;

std::array<float, kRackValues> row_defaults() {
    std::array<float, kRackValues> fx{};
    const auto rows = dsp::nimb::rows();
    for (std::size_t i = 0; i < kRackValues; ++i) fx[i] = float(rows[dsp::nimb::kRackRow + i].def);
    return fx;
}

TEST(RackChain, SlotsHoldTheirUnitsAndTheRowDefaultsGiveSlotOrder) {
    Units u = rack_units();
    const std::type_info* expect[kNumSlots] = {
        &typeid(Dist),      &typeid(RackFilter), &typeid(ModDelay), &typeid(Phaser),    &typeid(ModDelay), &typeid(Eq3),
        &typeid(Comp),      &typeid(Delay),   &typeid(Hall),     &typeid(Shimmer),   &typeid(Dimension),
        &typeid(Shifter),   &typeid(Resonator), &typeid(Gate),   &typeid(Tape),      &typeid(Wah),      &typeid(Pump)};
    for (std::size_t s = 0; s < kNumSlots; ++s) {
        ASSERT_NE(u[s], nullptr) << s;
        const Unit& unit = *u[s];
        EXPECT_EQ(typeid(unit), *expect[s]) << s;
    }
    const auto fx = row_defaults();
    Order identity{};
    for (std::size_t s = 0; s < kNumSlots; ++s) identity[s] = std::uint8_t(s);
    EXPECT_EQ(chain_order(fx), identity);
}

TEST(RackChain, EveryUnitOnRunsWithoutAllocating) {
    Rack rack(rack_units());
    auto fx = row_defaults();
    for (std::size_t s = 0; s < kNumSlots; ++s) fx[kSlotStart[s]] = 1.0f;
    rack.prepare(48000.0f);
    rack.configure(fx, chain_order(fx), false);

    const std::size_t n = 48000;
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i % 12000) / 48000.0;
        l[i] = r[i] = float(0.4 * std::exp(-8.0 * t) * std::sin(2 * M_PI * 220.0 * t));
    }
    const std::vector<float> in = l;
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    korvane_test::AllocScope allocs;
    for (std::size_t o = 0; o < n; o += 48) {
        ctx.position = o;
        rack.process(fx, std::span(l).subspan(o, 48), std::span(r).subspan(o, 48), ctx, 220.0f);
    }
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
        peak = std::max(peak, double(std::abs(l[i])));
        diff = std::max(diff, double(std::abs(l[i] - in[i])));
    }
    EXPECT_LT(peak, 4.0);
    EXPECT_GT(diff, 0.01);
    for (std::size_t s = 0; s < kNumSlots; ++s) EXPECT_EQ(rack.fade(s), 1.0f) << s;
}

// The distortion plays its input a few frames late; while it is off a plain delay of as much stands in, so the
// rack is as late whether it is on, off or fading, at every rate. At mix 0 the unit plays its delayed dry path:
// the rack's output is then the input exactly that late through every switch, the 8 ms fades included (clicks of
// random spacing, so that no other delay passes).
TEST(RackChain, TheRackIsAsLateWhetherItsDistortionIsOnOrOff) {
    constexpr std::size_t kDistMix = kSlotStart[0] + 2 + 3;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Rack rack(rack_units());
        auto fx = row_defaults();
        fx[kDistMix] = 0.0f;
        rack.prepare(rate);
        rack.configure(fx, chain_order(fx), false);
        const std::size_t late = rack.latency();
        EXPECT_GE(late, 4u) << rate;
        const std::size_t n = std::size_t(0.1f * rate);
        std::vector<float> in(n, 0.0f);
        std::mt19937 rng(11);
        for (std::size_t i = 0; i < n; i += std::uniform_int_distribution<std::size_t>(2, 50)(rng)) {
            in[i] = i % 2 ? 0.5f : -0.25f;
        }
        std::vector<float> l = in, r = in;
        dsp::ProcessCtx ctx;
        ctx.sample_rate = rate;
        for (std::size_t o = 0; o < n; o += 48) {
            // On and off again every 5 ms: each switch lands inside the fade of the one before.
            if (o % std::size_t(0.005f * rate) < 48) fx[kSlotStart[0]] = fx[kSlotStart[0]] > 0.5f ? 0.0f : 1.0f;
            EXPECT_EQ(rack.latency(), late);
            ctx.position = o;
            const std::size_t k = std::min<std::size_t>(48, n - o);
            rack.process(fx, std::span(l).subspan(o, k), std::span(r).subspan(o, k), ctx, 220.0f);
        }
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(l[i], i >= late ? in[i - late] : 0.0f, 1e-6f) << rate << ", frame " << i;
        }
    }
}

}  // namespace
