// Beats and seconds through tempo ramps, meter bounds and metronome ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tempo/tempo_map.h"

namespace {

constexpr double kNoRamp = std::numeric_limits<double>::infinity();

tempo::TempoMap constant(double bpm) {
    tempo::TempoMap map;
    map.tempo = {{0, 0, bpm, bpm, kNoRamp}};
    map.meter = {{0, 0, 4, 4}};
    return map;
}

// 100 bpm ramping to 200 bpm over the first 8 beats, then 200 bpm from beat 8 on (the ramp's end, at
// (60 / 12.5) ln 2 s).
tempo::TempoMap ramp_then_constant() {
    const double ramp_end = 60.0 / 12.5 * std::log(2.0);
    tempo::TempoMap map;
    map.tempo = {{0, 0, 100, 200, 8}, {8, ramp_end, 200, 200, NAN}};
    map.meter = {{0, 0, 4, 4}};
    return map;
}

TEST(TempoMap, BeatsAndSeconds) {
    struct Case {
        const char* what;
        tempo::TempoMap map;
        double beat, sec;
    };
    const double ramp_end = 60.0 / 12.5 * std::log(2.0);  // about 3.327 s
    tempo::TempoMap two_tempi = constant(120);
    two_tempi.tempo.push_back({8, 4, 60, 60, kNoRamp});
    const Case cases[] = {
        {"120 bpm", constant(120), 4, 2},
        {"120 bpm, start", constant(120), 0, 0},
        {"120 bpm, before the start", constant(120), -2, -1},
        {"90 bpm", constant(90), 3, 2},
        {"ramp, end", ramp_then_constant(), 8, ramp_end},
        // bpm(x) = 100 + 12.5 x: seconds = (60 / 12.5) ln((100 + 12.5 x) / 100)
        {"ramp, middle", ramp_then_constant(), 4, 60.0 / 12.5 * std::log(1.5)},
        {"after the ramp", ramp_then_constant(), 12, ramp_end + 4 * 60.0 / 200},
        {"second segment", two_tempi, 10, 6},
        {"first segment", two_tempi, 6, 3},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.map.beat_to_sec(c.beat), c.sec, 1e-9) << c.what;
        EXPECT_NEAR(c.map.sec_to_beat(c.sec), c.beat, 1e-9) << c.what;
    }
    EXPECT_NEAR(ramp_end, 3.327, 0.0005);
}

// A ramp that ends before its segment does: past the ramp both directions go on at end_bpm, and they stay
// each other's inverse.
TEST(TempoMap, RampEndingInsideItsSegment) {
    tempo::TempoMap map;
    map.tempo = {{0, 0, 120, 60, 4}};
    const double ramp_secs = (60.0 / -15.0) * std::log(60.0 / 120.0);
    EXPECT_NEAR(map.beat_to_sec(4), ramp_secs, 1e-12);
    EXPECT_NEAR(map.beat_to_sec(10), ramp_secs + 6.0, 1e-12);  // 6 beats at 60 bpm
    for (const double beat : {0.5, 2.0, 3.999, 4.0, 4.001, 7.0, 100.0}) {
        EXPECT_NEAR(map.sec_to_beat(map.beat_to_sec(beat)), beat, 1e-9) << beat;
    }
}

// Ramps whose tempi differ by 1e-9 bpm or less, or whose length is not finite, are constant tempo.
TEST(TempoMap, FlatRampsAreConstant) {
    for (const tempo::TempoSegment s : {tempo::TempoSegment{0, 0, 120, 120 + 1e-10, 4},
                                        tempo::TempoSegment{0, 0, 120, 180, NAN},
                                        tempo::TempoSegment{0, 0, 120, 180, -kNoRamp}}) {
        tempo::TempoMap map;
        map.tempo = {s};
        EXPECT_NEAR(map.beat_to_sec(8), 4.0, 1e-12);
        EXPECT_NEAR(map.sec_to_beat(4), 8.0, 1e-12);
    }
}

TEST(TempoMap, MeterBounds) {
    tempo::TempoMap map = constant(120);
    map.meter = {{0, 0.5, 4, 4}, {0, 10, 3, 4}, {0, 16, 6, 8}};
    struct Case {
        double beat;
        double start;
        std::optional<double> next;
    };
    const Case cases[] = {
        {0, 0.5, 10},  // before the first segment: the first
        {0.5, 0.5, 10},
        {9.9999999995, 10, 16},  // within 1e-9 of the next start counts as in it
        {9.99, 0.5, 10},
        {12, 10, 16},
        {16, 16, std::nullopt},
        {1000, 16, std::nullopt},
    };
    for (const Case& c : cases) {
        const tempo::MeterBounds b = map.meter_bounds(c.beat);
        EXPECT_EQ(b.start, c.start) << c.beat;
        EXPECT_EQ(b.next, c.next) << c.beat;
    }
}

// The ticks met walking forward from time 0: each next tick is asked for just after the previous one.
std::vector<tempo::Tick> walk(const tempo::TempoMap& map, std::uint32_t subdivision, std::size_t count) {
    std::vector<tempo::Tick> ticks;
    double t = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ticks.push_back(map.next_tick(subdivision, t));
        t = ticks.back().sec + 1e-6;
    }
    return ticks;
}

TEST(TempoMap, TickLevels) {
    struct Case {
        const char* what;
        std::uint32_t num, den, subdivision;
        double step_sec;  // at 120 bpm
        std::vector<std::uint32_t> levels;
    };
    const Case cases[] = {
        {"3/4, two per beat", 3, 4, 2, 0.25, {0, 2, 1, 2, 1, 2, 0, 2, 1}},
        {"4/4, one per beat", 4, 4, 1, 0.5, {0, 1, 1, 1, 0, 1}},
        {"4/4, subdivision 0 counts as 1", 4, 4, 0, 0.5, {0, 1, 1, 1, 0}},
        {"6/8: a beat is an eighth note", 6, 8, 1, 0.25, {0, 1, 1, 1, 1, 1, 0}},
        {"7/8, three per beat", 7, 8, 3, 0.25 / 3, {0, 2, 2, 1, 2, 2, 1}},
        {"num 0 counts as 1", 0, 4, 1, 0.5, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        tempo::TempoMap map = constant(120);
        map.meter = {{0, 0, c.num, c.den}};
        const std::vector<tempo::Tick> ticks = walk(map, c.subdivision, c.levels.size());
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].level, c.levels[i]) << c.what << ", tick " << i;
            EXPECT_NEAR(ticks[i].sec, double(i) * c.step_sec, 1e-9) << c.what << ", tick " << i;
        }
    }
}

TEST(TempoMap, TimeOnATickGivesThatTick) {
    const tempo::TempoMap map = constant(120);
    for (int beat = 0; beat < 9; ++beat) {
        const tempo::Tick t = map.next_tick(1, beat * 0.5);
        EXPECT_NEAR(t.sec, beat * 0.5, 1e-12);
        EXPECT_EQ(t.level, beat % 4 == 0 ? 0u : 1u);
    }
    // Just past a tick: the next one.
    EXPECT_NEAR(map.next_tick(1, 0.5 + 1e-6).sec, 1.0, 1e-12);
    // A time before the first meter segment counts ticks from its start (never a negative tick).
    tempo::TempoMap late = constant(120);
    late.meter = {{0, 2, 4, 4}};
    EXPECT_NEAR(late.next_tick(1, 0).sec, 1.0, 1e-12);
}

// A meter change at beat 10, the earlier meter starting at beat 0.5: from beat 9.6 the next tick is the new
// meter's first bar at beat 10, not the old grid's 10.5.
TEST(TempoMap, TickAtAMeterChange) {
    tempo::TempoMap map = constant(120);
    map.meter = {{0, 0.5, 4, 4}, {0, 10, 3, 4}};
    const tempo::Tick t = map.next_tick(1, map.beat_to_sec(9.6));
    EXPECT_NEAR(t.sec, map.beat_to_sec(10), 1e-12);
    EXPECT_EQ(t.level, 0u);
    // From the old grid's 9.5: that tick itself (1 of the old 4/4 from 0.5).
    const tempo::Tick before = map.next_tick(1, map.beat_to_sec(9.5));
    EXPECT_NEAR(before.sec, map.beat_to_sec(9.5), 1e-12);
    EXPECT_EQ(before.level, 1u);
    // In the new meter, bars of three beats from 10.
    const std::vector<std::uint32_t> want = {0, 1, 1, 0};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const tempo::Tick tick = map.next_tick(1, map.beat_to_sec(10 + double(i)));
        EXPECT_EQ(tick.level, want[i]) << i;
        EXPECT_NEAR(tick.sec, map.beat_to_sec(10 + double(i)), 1e-12);
    }
}

// Ticks follow a tempo ramp: equal in beats, closer in seconds as the tempo rises.
TEST(TempoMap, TicksThroughARamp) {
    const tempo::TempoMap map = ramp_then_constant();
    const std::vector<tempo::Tick> ticks = walk(map, 1, 10);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(map.sec_to_beat(ticks[i].sec), double(i), 1e-9) << i;
        EXPECT_EQ(ticks[i].level, i % 4 == 0 ? 0u : 1u) << i;
    }
    EXPECT_GT(ticks[1].sec - ticks[0].sec, ticks[8].sec - ticks[7].sec);
}

TEST(TempoMap, EmptyListsReadAsTheDefaults) {
    const tempo::TempoMap map;
    EXPECT_EQ(map.beat_to_sec(4), 2.0);
    EXPECT_EQ(map.sec_to_beat(2), 4.0);
    EXPECT_EQ(map.meter_bounds(7).start, 0.0);
    EXPECT_FALSE(map.meter_bounds(7).next.has_value());
    const tempo::Tick t = map.next_tick(1, 1.9);
    EXPECT_EQ(t.sec, 2.0);
    EXPECT_EQ(t.level, 0u);
}

}  // namespace
