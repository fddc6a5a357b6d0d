// Meter rings, hubs and trace decimation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/tap/fx_tap.h"
#include "dsp/tap/tap_ring.h"
#include "dsp/tap/traces.h"

namespace {

TEST(TapRing, LengthIsAPowerOfTwoAtLeastTwo) {
    struct Case {
        std::size_t asked, len;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}};
    for (const Case c : cases) EXPECT_EQ(dsp::tap::TapRing(c.asked).size(), c.len) << c.asked;
}

std::vector<float> latest(const dsp::tap::TapRing& ring, std::size_t n) {
    std::vector<float> out(n, -1.0f);
    ring.latest(out);
    return out;
}

TEST(TapRing, LatestIsOldestFirstAndPadsWithZeros) {
    dsp::tap::TapRing ring(8);
    EXPECT_EQ(latest(ring, 3), (std::vector<float>{0, 0, 0}));
    for (int v = 1; v <= 10; ++v) ring.push(float(v));
    EXPECT_EQ(ring.written(), 10u);
    EXPECT_EQ(latest(ring, 4), (std::vector<float>{7, 8, 9, 10}));
    EXPECT_EQ(latest(ring, 12), (std::vector<float>{0, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(latest(ring, 0), (std::vector<float>{}));
}

// Before the ring has been filled once, positions counted back from `written` read the initial zeros.
TEST(TapRing, FewerWrittenThanAsked) {
    dsp::tap::TapRing ring(8);
    ring.push(5);
    ring.push(-6);
    EXPECT_EQ(latest(ring, 4), (std::vector<float>{0, 0, 5, -6}));
    EXPECT_EQ(latest(ring, 10), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 5, -6}));
}

// A run pushed at once leaves the ring as pushing its values one by one does, across the wrap and longer than
// the ring alike.
TEST(TapRing, RunsMatchSinglePushes) {
    dsp::tap::TapRing by_run(8), by_push(8);
    std::vector<float> values;
    for (int v = 1; v <= 30; ++v) values.push_back(float(v) * 0.5f);
    std::size_t at = 0;
    for (std::size_t n : {3, 0, 6, 1, 11, 9}) {
        by_run.push_run(std::span<const float>(values.data() + at, n));
        for (std::size_t i = 0; i < n; ++i) by_push.push(values[at + i]);
        at += n;
        EXPECT_EQ(by_run.written(), by_push.written());
        EXPECT_EQ(latest(by_run, 8), latest(by_push, 8)) << "after " << at;
    }
}

TEST(TapRing, KeepsFloatBitsExactly) {
    dsp::tap::TapRing ring(2);
    const float values[] = {-0.0f, 1e-40f, -INFINITY};
    for (const float v : values) {
        ring.push(v);
        const std::vector<float> out = latest(ring, 1);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0]), std::bit_cast<std::uint32_t>(v));
    }
}

TEST(FxTap, StartsZeroedAt48k) {
    const auto hub = dsp::tap::FxTap::make(3, 100);
    ASSERT_EQ(hub->ring_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(hub->ring(i).size(), 128u);
        EXPECT_EQ(hub->ring(i).written(), 0u);
    }
    EXPECT_EQ(hub->sr(), 48000.0f);
    EXPECT_EQ(hub->trace_rate(), 0.0f);
    for (std::size_t s = 0; s < dsp::tap::FxTap::kMeterSlots; ++s) EXPECT_EQ(hub->meter(s), 0.0f);
}

TEST(FxTap, MeterSlotsAndRates) {
    dsp::tap::FxTap hub(0, 2);
    hub.set_meter(0, -6.5f);
    hub.set_meter(47, 3.25f);
    hub.set_meter(48, 9.0f);  // past the last slot: ignored
    EXPECT_EQ(hub.meter(0), -6.5f);
    EXPECT_EQ(hub.meter(47), 3.25f);
    EXPECT_EQ(hub.meter(48), 0.0f);
    hub.set_rates(44100, 119.83696f);
    EXPECT_EQ(hub.sr(), 44100.0f);
    EXPECT_EQ(hub.trace_rate(), 119.83696f);
}

TEST(Traces, RingsAreTracesThenScopes) {
    const dsp::tap::Traces traces(2, 3);
    const auto hub = traces.tap();
    ASSERT_EQ(hub->ring_count(), 5u);
    EXPECT_EQ(hub->ring(0).size(), 1024u);
    EXPECT_EQ(hub->ring(1).size(), 1024u);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(hub->ring(i).size(), 8192u);
    EXPECT_EQ(traces.trace_count(), 2u);
    EXPECT_EQ(traces.period(0), 400u);
}

TEST(Traces, PrepareSetsThePeriodAndRates) {
    struct Case {
        float rate;
        std::uint32_t every;
        float trace_rate;
    };
    const Case cases[] = {{48000, 400, 120}, {44100, 368, 119.84f}, {96000, 800, 120}, {60, 1, 60}, {30, 1, 30}};
    for (const Case& c : cases) {
        dsp::tap::Traces traces(2, 1);
        traces.prepare(c.rate);
        EXPECT_EQ(traces.period(0), c.every) << c.rate;
        EXPECT_EQ(traces.period(1), c.every) << c.rate;
        EXPECT_EQ(traces.hub().sr(), c.rate);
        EXPECT_NEAR(traces.hub().trace_rate(), c.trace_rate, 0.005) << c.rate;
    }
}

// Three-sample periods (360 Hz / 120): the value each kind of trace pushes for the same input.
TEST(Traces, WhatEachTracePushes) {
    dsp::tap::Traces traces(3, 0);
    traces.make_signed(1).keep_smallest(2);
    traces.prepare(360);
    const float input[] = {5, -3, 2, /* next period */ -1, -4, -2, /* partial */ 7};
    for (const float v : input) {
        for (std::size_t i = 0; i < 3; ++i) traces.feed(i, v);
    }
    const auto hub = traces.tap();
    EXPECT_EQ(latest(hub->ring(0), 2), (std::vector<float>{5, 0}));    // largest, restarting from 0
    EXPECT_EQ(latest(hub->ring(1), 2), (std::vector<float>{2, -2}));   // the last of each period
    EXPECT_EQ(latest(hub->ring(2), 2), (std::vector<float>{-3, -4}));  // smallest, restarting from 0
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hub->ring(i).written(), 2u);
}

TEST(Traces, ScopesTakeEverySampleAndStrayIndicesAreIgnored) {
    dsp::tap::Traces traces(1, 2);
    traces.prepare(48000);
    for (int i = 0; i < 5; ++i) {
        traces.scope(1, float(i));
        traces.scope(2, 99.0f);     // no third scope
        traces.feed(1, 99.0f);      // no second trace
    }
    const auto hub = traces.tap();
    EXPECT_EQ(hub->ring(0).written(), 0u);
    EXPECT_EQ(hub->ring(1).written(), 0u);
    EXPECT_EQ(latest(hub->ring(2), 3), (std::vector<float>{2, 3, 4}));
}

// The editor keeps the hub after the processor's traces are gone, and a processor keeps writing to a hub
// that its readers dropped.
TEST(Traces, HubOutlivesEitherSide) {
    std::shared_ptr<dsp::tap::FxTap> kept;
    {
        dsp::tap::Traces traces(1, 0);
        traces.prepare(120);  // one-sample periods
        kept = traces.tap();
        traces.feed(0, 0.5f);
    }
    EXPECT_EQ(latest(kept->ring(0), 1), (std::vector<float>{0.5f}));

    dsp::tap::Traces traces(1, 0);
    traces.prepare(120);
    traces.tap().reset();
    traces.feed(0, 0.25f);
    EXPECT_EQ(traces.hub().ring(0).written(), 1u);
}

}  // namespace
