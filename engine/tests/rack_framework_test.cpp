// The rack's chain order, its 8 ms unit fades and its 4 ms order-change dip, measured on simple test units
// whose effect on a constant input is known exactly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "support/alloc_count.h"
#include "dsp/nimb/fx/rack.h"

namespace {

using dsp::nimb::fx::kNumSlots;
using dsp::nimb::fx::kRackValues;
using dsp::nimb::fx::kSlotStart;
using dsp::nimb::fx::Order;
using dsp::nimb::fx::Rack;

// y = (x + add) x mul; counts its resets.
struct TestUnit final : dsp::nimb::fx::Unit {
    // The defaults make a unit an identity, (x + 0) x 1, so in each test only the units given
    // other values can change the signal, even when switched on.
    float add = 0.0f;
    float mul = 1.0f;
    int resets = 0;
    int configures = 0;
    // Frames of the latest run; a test sets it to 0 beforehand to tell a skipped unit from one
    // that ran.
    std::size_t last_frames = 0;
    void reset() noexcept override { ++resets; }
    void configure(std::span<const float>) override { ++configures; }
    void run(std::span<const float>, std::span<float> l, std::span<float> r,
             const dsp::nimb::fx::UnitCtx&) noexcept override {
        last_frames = l.size();
        for (float& v : l) v = (v + add) * mul;
        for (float& v : r) v = (v + add) * mul;
    }
};

// Owns a rack filled with test units and keeps raw pointers to them, which stay valid as long as
// the rack holds the units. The pointer array must be declared before the rack: make() fills it
// while the rack is being constructed, and a later declaration would null it again.
struct Bench {
    std::array<TestUnit*, kNumSlots> units{};
    Rack rack;
    std::array<float, kRackValues> fx{};
    dsp::ProcessCtx ctx;

    static dsp::nimb::fx::Units make(std::array<TestUnit*, kNumSlots>& raw) {
        dsp::nimb::fx::Units u;
        for (std::size_t s = 0; s < kNumSlots; ++s) {
            auto t = std::make_unique<TestUnit>();
            // The raw pointer has to be taken before the move, which leaves t null.
            raw[s] = t.get();
            u[s] = std::move(t);
        }
        return u;
    }
    Bench() : rack(make(units)) {
        // A slot's second value is its position. Positions 1 to 17 give slot order, and the first
        // values stay 0, so a new bench has every unit off.
        for (std::size_t s = 0; s < kNumSlots; ++s) fx[kSlotStart[s] + 1] = float(s + 1);
        // The frame counts in the tests rest on this rate: 8 ms is 384 frames and 4 ms is 192.
        rack.prepare(48000.0f);
    }
    // Only writes the value; the rack sees the switch when the next block hands it fx.
    void on(std::size_t slot, bool v) { fx[kSlotStart[slot]] = v ? 1.0f : 0.0f; }
    std::array<float, 128> l{}, r{};
    // One block of a constant input; answers the left channel.
    std::span<const float> block(std::size_t n, float in = 1.0f) {
        // The rack works in place, so the input is written afresh for each block. n may be at most
        // 128, the size of the buffers.
        std::fill_n(l.begin(), n, in);
        std::fill_n(r.begin(), n, in);
        rack.process(fx, std::span(l).first(n), std::span(r).first(n), ctx, 220.0f);
        // A view of the bench's own buffer: the next call overwrites it, so results must be
        // checked before then.
        return std::span(l).first(n);
    }
};

Order with_positions(std::initializer_list<std::pair<std::size_t, float>> changes) {
    std::array<float, kRackValues> fx{};
    for (std::size_t s = 0; s < kNumSlots; ++s) fx[kSlotStart[s] + 1] = float(s + 1);
    for (auto [slot, pos] : changes) fx[kSlotStart[slot] + 1] = pos;
    return dsp::nimb::fx::chain_order(fx);
}

TEST(RackOrder, SortsByPositionWithTiesInSlotOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::initializer_list<std::pair<std::size_t, float>> positions;
        Order expect;
    };
    // Equal positions fall back to slot order: slot 8 moved to 1 ties with slot 0 and comes right
    // after it. In the second NaN case slot 0 at 7 ties with slot 6 and goes before it, while slot
    // 5 keeps its place after slot 4.
    const Case cases[] = {
        {"defaults", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"hall at 1 follows the distortion", {{8, 1.0f}}, {0, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"2.5 sorts between 2 and 3", {{16, 2.5f}}, {0, 1, 16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"negative and far positions are only compared", {{3, -4.0f}, {0, 100.0f}},
         {3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}},
        {"a NaN stays among its neighbours", {{5, nan}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"a NaN beside moved units", {{5, nan}, {0, 7.0f}, {15, 0.0f}},
         {15, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}},
        {"all equal keep slot order", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                       {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) EXPECT_EQ(with_positions(c.positions), c.expect) << c.what;
}

TEST(RackFade, SwitchingOnRampsOver8msFromAResetUnit) {
    Bench b;
    b.units[4]->mul = 0.0f;  // fully wet = silence, so the output is 1 - fade
    b.on(4, true);
    const int resets_before = b.units[4]->resets;
    // Counting starts after the bench is built, since creating its units allocates.
    korvane_test::AllocScope allocs;
    // 8 ms at 48 kHz is 384 frames: 24 blocks of 16, each ramping linearly.
    for (int blk = 0; blk < 24; ++blk) {
        const auto out = b.block(16);
        for (std::size_t k = 0; k < 16; ++k) {
            // The + 1 means the first frame has already moved: g runs from 1/384 in the first
            // frame to 384/384 in the last, where the output reaches 0.
            const float g = float(blk * 16 + int(k) + 1) / 384.0f;
            ASSERT_NEAR(out[k], 1.0f - g, 1e-4f) << "block " << blk << " frame " << k;
        }
    }
    EXPECT_FLOAT_EQ(b.rack.fade(4), 1.0f);
    for (float v : b.block(16)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(b.units[4]->resets, resets_before + 1) << "reset once when switched on from fully off";
    EXPECT_EQ(allocs.count(), 0u);
}

TEST(RackFade, SwitchingOffLetsTheUnitRunWhileItFadesThenSkipsIt) {
    Bench b;
    b.units[2]->add = 1.0f;  // wet = dry + 1
    b.on(2, true);
    // 480 frames, more than the 384 of the fade, so the unit is fully on before it is switched
    // off.
    for (int i = 0; i < 30; ++i) b.block(16);
    EXPECT_FLOAT_EQ(b.block(16)[0], 2.0f);
    b.on(2, false);
    const auto first = b.block(64);
    // Fading from 1 over 384 frames: the wet share after frame k is 1 - (k + 1) / 384.
    EXPECT_NEAR(first[0], 1.0f + (1.0f - 1.0f / 384.0f), 1e-5f);
    EXPECT_NEAR(first[63], 1.0f + (1.0f - 64.0f / 384.0f), 1e-5f);
    // With the 64 frames above this makes 384, exactly the length of the fade.
    for (int i = 0; i < 5; ++i) b.block(64);
    EXPECT_EQ(b.rack.fade(2), 0.0f);
    b.units[2]->last_frames = 0;
    EXPECT_EQ(b.block(64)[0], 1.0f) << "off and faded: dry";
    EXPECT_EQ(b.units[2]->last_frames, 0u) << "a fully faded unit does not run";
    const int resets = b.units[2]->resets;
    b.on(2, true);
    b.block(16);
    EXPECT_EQ(b.units[2]->resets, resets + 1) << "switching on again starts from a cleared state";
}

TEST(RackOrderChange, DipsThroughSilenceAndSwapsAtTheSilentPoint) {
    Bench b;
    b.units[0]->add = 1.0f;  // slot 0 then slot 1: (0 + 1) x 2 = 2; slot 1 then slot 0: 0 x 2 + 1 = 1
    b.units[1]->mul = 2.0f;
    b.on(0, true);
    b.on(1, true);
    for (int i = 0; i < 30; ++i) b.block(16, 0.0f);
    EXPECT_FLOAT_EQ(b.block(16, 0.0f)[15], 2.0f);

    // b.fx keeps its old positions. The order handed to configure is the one that takes effect,
    // and the blocks that follow do not derive it from fx again.
    const Order swapped = with_positions({{0, 2.0f}, {1, 1.0f}});
    b.rack.configure(b.fx, swapped, true);
    EXPECT_TRUE(b.rack.pending());
    EXPECT_EQ(b.units[0]->configures, 1) << "configure reaches every unit";
    // 4 ms is 192 frames: 12 blocks of 16 down (old order), then 12 up (new order).
    for (int blk = 0; blk < 12; ++blk) {
        const auto out = b.block(16, 0.0f);
        for (std::size_t k = 0; k < 16; ++k) {
            // Reaches 0 at frame 192, the last of block 11, so the swap from a level of 2 to a
            // level of 1 happens where nothing is heard.
            const float g = 1.0f - float(blk * 16 + int(k) + 1) / 192.0f;
            ASSERT_NEAR(out[k], 2.0f * g, 1e-4f) << "down, block " << blk;
        }
    }
    EXPECT_FALSE(b.rack.pending());
    EXPECT_EQ(b.rack.order(), swapped);
    for (int blk = 0; blk < 12; ++blk) {
        const auto out = b.block(16, 0.0f);
        for (std::size_t k = 0; k < 16; ++k) {
            const float g = float(blk * 16 + int(k) + 1) / 192.0f;
            ASSERT_NEAR(out[k], 1.0f * g, 1e-4f) << "up, block " << blk;
        }
    }
    EXPECT_FLOAT_EQ(b.block(16, 0.0f)[0], 1.0f);
}

TEST(RackOrderChange, WaitingOrdersAndImmediateOrders) {
    const Order identity = with_positions({});
    const Order second = with_positions({{0, 2.0f}, {1, 1.0f}});
    // Position 20 lies beyond slot 16's 17, so slot 0 goes to the end of the chain.
    const Order third = with_positions({{0, 20.0f}});

    Bench b;
    b.rack.configure(b.fx, second, true);
    b.rack.configure(b.fx, third, true);
    // No block has run yet, so the chain has not reached the silent point and the old order is
    // still in force.
    EXPECT_EQ(b.rack.order(), identity);
    b.rack.configure(b.fx, identity, true);  // equal to the order in force: the waiting one stays
    EXPECT_TRUE(b.rack.pending());
    // 192 frames, just enough to reach the silent point where the waiting order is taken.
    for (int i = 0; i < 12; ++i) b.block(16);
    EXPECT_EQ(b.rack.order(), third) << "a newer order replaces the waiting one";

    Bench direct;
    direct.rack.configure(direct.fx, second, false);
    EXPECT_EQ(direct.rack.order(), second);
    EXPECT_FALSE(direct.rack.pending());
    // All units are off and the input is 1, so a dip would show as a value below 1.
    for (float v : direct.block(16)) EXPECT_EQ(v, 1.0f) << "no dip without the fade flag";

    Bench reset;
    reset.rack.configure(reset.fx, second, true);
    reset.rack.reset();
    EXPECT_EQ(reset.rack.order(), second) << "reset applies a waiting order at once";
    EXPECT_EQ(reset.rack.gain(), 1.0f);
}

TEST(RackRuns, ABlockLongerThan64ProcessesOnlyTheFirst64) {
    Bench b;
    b.units[7]->add = 1.0f;
    b.on(7, true);
    // 640 frames, well past the fade, so the unit adds its full 1.
    for (int i = 0; i < 10; ++i) b.block(64);
    const auto out = b.block(100);
    EXPECT_EQ(b.units[7]->last_frames, 64u);
    EXPECT_FLOAT_EQ(out[63], 2.0f);
    // From frame 64 on the buffer still holds the input of 1; a processed frame would read 2.
    EXPECT_FLOAT_EQ(out[64], 1.0f);
    EXPECT_FLOAT_EQ(out[99], 1.0f);
}

}  // namespace
