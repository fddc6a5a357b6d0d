// The tail of values a host sends before any sound: a processor that holds nothing takes them at once, so the
// tail at the input's end is the one the same values give when set before activation. Values sent while the
// input plays still glide, and the tail still covers every setting on the way. Played through the plug-in's CLAP
// instance as a host plays it (the tail sweep's host).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tail_sweep_host.h"

namespace {

using tail_sweep::Input;
using tail_sweep::Outcome;
using tail_sweep::Player;
using tail_sweep::Setting;
using tail_sweep::Value;
using tail_sweep::Verdict;
using tail_sweep::When;

struct Case {
    const char* id;
    std::vector<Value> values;
};

// Settings whose values ring for minutes at some corner of the way from the defaults, and not at all where
// they land (a mix or scale of 0).
const Case kCases[] = {
    {"reverb", {{"mix", 0.0}, {"decay_s", 100.0}, {"size", 1.0}}},
    {"delay", {{"mix", 0.0}, {"feedback", 0.95}, {"time_ms", 2000.0}, {"heads", 6.0}}},
    {"eq", {{"scale", 0.0}, {"b1_on", 1.0}, {"b1_q", 40.0}, {"b1_gain", 24.0}, {"b2_on", 1.0}, {"b2_q", 40.0},
            {"b2_gain", 24.0}, {"b3_on", 1.0}, {"b3_q", 40.0}, {"b3_gain", 24.0}, {"b4_on", 1.0}, {"b4_q", 40.0},
            {"b4_gain", 24.0}}},
};

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
// Renders longer than this are not played out: their tail is judged at the input's end only.
constexpr double kMaxFrames = 30.0 * kRate;

// When the host sends the values: before activation (a parameter flush), in the first block, or with the
// input's last frame.
enum class Sent { before, first_block, at_stop };

Outcome play(const Case& c, Sent sent) {
    Setting s;
    s.id = c.id;
    s.rate = kRate;
    s.input = Input::noise;
    s.level = 0.5;
    s.seconds = 0.5;
    s.block = kBlock;
    for (const Value& v : c.values) {
        if (sent == Sent::before) {
            s.values.push_back(v);
        } else {
            s.changes.push_back({v.key, v.value, sent == Sent::first_block ? When::start : When::stop, 0.0});
        }
    }
    return Player(s, kMaxFrames).play();
}

TEST(TailFirstBlock, ValuesSentBeforeAnySoundGiveTheTailOfValuesSetBeforeActivation) {
    for (const Case& c : kCases) {
        const Outcome before = play(c, Sent::before);
        const Outcome first = play(c, Sent::first_block);
        ASSERT_GE(before.at_end, 0.0) << c.id << ": " << before.why;
        ASSERT_GE(first.at_end, 0.0) << c.id << ": " << first.why;
        EXPECT_NEAR(first.at_end, before.at_end, kBlock / kRate)
            << c.id << ": " << first.at_end << " s in the first block, " << before.at_end << " s before activation";
        std::printf("%s: the tail at the input's end %.3f s set before activation, %.3f s sent in the first block\n",
                    c.id, before.at_end, first.at_end);
        EXPECT_EQ(first.verdict, Verdict::silent) << c.id << ": " << first.after_db << " dBFS after the tail";
    }
}

// The same values sent at the input's last frame glide there from the defaults while the lines hold sound: the
// tail then covers the longest setting on the way, far longer than where they land.
TEST(TailFirstBlock, ValuesSentWhileTheInputPlaysStillGlide) {
    for (const Case& c : kCases) {
        const Outcome before = play(c, Sent::before);
        const Outcome playing = play(c, Sent::at_stop);
        ASSERT_GE(playing.at_end, 0.0) << c.id << ": " << playing.why;
        EXPECT_GT(playing.at_end, before.at_end + 10.0) << c.id;
        EXPECT_NE(playing.verdict, Verdict::rang) << c.id << ": " << playing.after_db << " dBFS after the tail";
        std::printf("%s: the tail at the input's end %.3f s set before activation, %.3f s sent with its last frame\n",
                    c.id, before.at_end, playing.at_end);
    }
}

}  // namespace
