// The rack with its real units on the synthesizer's own row defaults: each slot holds its unit, and with
// every unit switched on a second of sound runs through the chain without allocating or blowing up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "dsp/nimb/fx/comp.h"
#include "dsp/nimb/fx/delay.h"
#include "dsp/nimb/fx/dist.h"
#include "dsp/nimb/fx/eq3.h"
#include "dsp/nimb/fx/hall.h"
#include "dsp/nimb/fx/modulation.h"
#include "dsp/nimb/fx/rack_units.h"
#include "dsp/nimb/fx/resonator.h"
#include "dsp/nimb/fx/rhythm.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/params.h"
#include "support/alloc_count.h"

namespace {

using namespace dsp::nimb::fx;

// Stands in for the two units that run on the voice filter.
struct Thru final : Unit {
    void reset() noexcept override {}
    void run(std::span<const float>, std::span<float>, std::span<float>, const UnitCtx&) noexcept override {}
};

std::array<float, kRackValues> row_defaults() {
    std::array<float, kRackValues> fx{};
    const auto rows = dsp::nimb::rows();
    for (std::size_t i = 0; i < kRackValues; ++i) fx[i] = float(rows[dsp::nimb::kRackRow + i].def);
    return fx;
}

TEST(RackChain, SlotsHoldTheirUnitsAndTheRowDefaultsGiveSlotOrder) {
    Units u = rack_units(std::make_unique<Thru>(), std::make_unique<Thru>());
    const std::type_info* expect[kNumSlots] = {
        &typeid(Dist),      &typeid(Thru),    &typeid(ModDelay), &typeid(Phaser),    &typeid(ModDelay), &typeid(Eq3),
        &typeid(Comp),      &typeid(Delay),   &typeid(Hall),     &typeid(Shimmer),   &typeid(Dimension),
        &typeid(Shifter),   &typeid(Resonator), &typeid(Gate),   &typeid(Tape),      &typeid(Thru),     &typeid(Pump)};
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
    Rack rack(rack_units(std::make_unique<Thru>(), std::make_unique<Thru>()));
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

}  // namespace
