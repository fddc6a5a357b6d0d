// WaveNet block runs against the per-sample ticks they stand in for: bit for bit, over the fixture captures and
// hand-made ones of every layer shape, at any block length and any split of a stream; and the instruction-set
// variants against each other, bit for bit as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nam_files.h"
#include "support/alloc_count.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/nam/wavenet_array.h"

namespace {

using nam_files::array;
using nam_files::ArraySpec;
using nam_files::gated;
using nam_files::json;
using toskel::nam::Capture;
using toskel::nam::Net;

struct Capt {
    std::string what;
    std::string text;
};

Capt hand_made(std::string what, const std::vector<ArraySpec>& arrays, unsigned seed) {
    return {std::move(what), nam_files::wavenet_case(arrays, seed)};
}

// Channel counts off the vector widths, gated and not, kernel 1, chained arrays, the activations' dispatch,
// and widths with no unrolled form (the general loops, and the block run for any width).
std::vector<Capt> hand_made_captures() {
    return {
        hand_made("3 channels", {array(3, {1, 2, 4})}, 1),
        hand_made("12 gated, SiLU", {gated(array(12, {1, 3}, json{{"type", "SiLU"}}, 3, 1, 1))}, 2),
        hand_made("20 into 24, chained", {array(20, {1, 2, 8}, "Tanh", 3, 24), array(24, {4, 1}, "Tanh", 3, 1, 20)}, 3),
        hand_made("24 gated, kernel 2", {gated(array(24, {1, 16}, "Tanh", 2, 1, 1))}, 4),
        hand_made("kernel 1 layers", {array(12, {1, 1}, "ReLU", 1, 3), array(3, {2}, "Tanh", 1, 1, 12)}, 5),
        hand_made("32 gated", {gated(array(32, {1, 2}, "LeakyHardtanh", 3, 1, 1))}, 6),
        hand_made("16 gated, into 8", {gated(array(16, {1, 2, 4}, "Tanh", 3, 8, 1)), array(8, {1, 32}, "Sigmoid", 3, 1, 16)}, 7),
        hand_made("5 and 7: the general loops",
                  {array(5, {1, 2}, "Hardtanh", 3, 7), gated(array(7, {3, 1}, "LeakyReLU", 4, 1, 5))}, 8),
        hand_made("dilation far beyond a block", {array(4, {200, 1}, "Tanh", 3, 1)}, 9),
    };
}

std::vector<Capt> fixture_captures() {
    std::vector<Capt> out;
    for (const char* f : {"my_model.nam", "lite.nam", "feather.nam", "wavenet.nam"})
        out.push_back({f, nam_files::read_fixture(f)});
    return out;
}

// A sine with noise, louder bursts and silence: long enough that the widest dilations read real history.
std::vector<float> signal(std::size_t n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float sine = 0.5f * static_cast<float>(std::sin(2 * M_PI * 147.0 * static_cast<double>(i) / 48000.0));
        x[i] = (i / 700) % 3 == 2 ? 0.0f : sine + 0.3f * noise(rng) * ((i / 700) % 2 ? 2.0f : 0.5f);
    }
    return x;
}

Net build(const std::string& text, bool baseline) {
    toskel::nam::allow_avx512(!baseline);
    auto cap = Capture::parse(text, "x.nam");
    EXPECT_TRUE(cap.ok()) << cap.error();
    auto net = Net::build(*cap);
    toskel::nam::allow_avx512(true);
    EXPECT_TRUE(net.ok()) << net.error();
    return std::move(net).value();
}

std::vector<float> ticks(Net net, const std::vector<float>& x) {
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = net.tick(x[i]);
    return y;
}

// The stream in calls of the given lengths, repeated until it ends; in place (y is x) when asked.
std::vector<float> blocks(Net net, const std::vector<float>& x, const std::vector<std::size_t>& lengths, bool in_place) {
    std::vector<float> y(x.size());
    if (in_place) y = x;
    for (std::size_t i = 0, k = 0; i < x.size(); ++k) {
        const std::size_t n = std::min(lengths[k % lengths.size()], x.size() - i);
        net.process(in_place ? y.data() + i : x.data() + i, y.data() + i, n);
        i += n;
    }
    return y;
}

// The first sample whose bits differ, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return static_cast<long>(i);
    return -1;
}

std::vector<std::vector<std::size_t>> splits() {
    std::vector<std::vector<std::size_t>> s = {{1}, {7}, {16}, {64}, {1024}, {63, 65, 1, 128}};
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> len(1, 300);
    std::vector<std::size_t> random(40);
    for (std::size_t& n : random) n = len(rng);
    s.push_back(random);
    return s;
}

void expect_blocks_match_ticks(const std::vector<Capt>& captures, std::size_t samples,
                               const std::vector<std::vector<std::size_t>>& lengths = splits()) {
    const std::vector<float> x = signal(samples);
    for (const bool baseline : {false, true}) {
        for (const Capt& c : captures) {
            const Net net = build(c.text, baseline);
            const std::vector<float> want = ticks(net, x);
            float level = 0.0f;
            for (const float v : want) level = std::max(level, std::abs(v));
            EXPECT_GT(level, 1e-3f) << c.what << ": the case shows too little to compare";
            for (const auto& split : lengths) {
                for (const bool in_place : {false, true}) {
                    EXPECT_EQ(first_difference(blocks(net, x, split, in_place), want), -1)
                        << c.what << (baseline ? " (baseline)" : "") << ", calls of " << split.front()
                        << (split.size() > 1 ? " and others" : "") << (in_place ? ", in place" : "");
                }
            }
        }
    }
}

TEST(NamBlock, FixtureCapturesMatchTheTicksBitForBit) { expect_blocks_match_ticks(fixture_captures(), 3000); }

TEST(NamBlock, HandMadeCapturesMatchTheTicksBitForBit) { expect_blocks_match_ticks(hand_made_captures(), 2500); }

// Every channel count up to 32, those with unrolled runs and those without, each in a capture shaped as most
// are (an array into one half as wide, which is a width of its own): gated or not, several activations and
// kernel sizes, so every tile shape of the block runs meets its rows left over.
TEST(NamBlock, EveryWidthMatchesItsTicksBitForBit) {
    std::vector<Capt> captures;
    const json activations[] = {"Tanh", json{{"type", "SiLU"}}, "LeakyHardtanh", "Sigmoid"};
    for (int c = 1; c <= 32; ++c) {
        const int half = std::max(1, c / 2);
        ArraySpec wide = array(c, {1, 2, 8, 32}, activations[c % 4], 2 + c % 2, half);
        if (c % 3 == 0) wide = gated(wide);
        captures.push_back(hand_made(std::to_string(c) + " channels into " + std::to_string(half),
                                     {wide, array(half, {4, 1}, "Tanh", 3, 1, c)}, 100 + unsigned(c)));
    }
    expect_blocks_match_ticks(captures, 1200, {{1}, {64}, {5, 64, 40, 1, 63, 17}});
}

// Ticks and blocks take turns on one network: each leaves the rings (their repeated slots included) as the
// other reads them.
TEST(NamBlock, TicksAndBlocksTakeTurns) {
    const std::vector<float> x = signal(2500);
    const std::vector<std::size_t> turns = {37, 29, 64, 3, 1, 100, 63, 64, 5};
    for (const bool baseline : {false, true}) {
        for (const Capt& c : hand_made_captures()) {
            Net net = build(c.text, baseline);
            const std::vector<float> want = ticks(net, x);
            std::vector<float> y(x.size());
            for (std::size_t i = 0, k = 0; i < x.size(); ++k) {
                const std::size_t n = std::min(turns[k % turns.size()], x.size() - i);
                if (k % 2 == 0) {
                    net.process(x.data() + i, y.data() + i, n);
                } else {
                    for (std::size_t j = i; j < i + n; ++j) y[j] = net.tick(x[j]);
                }
                i += n;
            }
            EXPECT_EQ(first_difference(y, want), -1) << c.what << (baseline ? " (baseline)" : "");
        }
    }
}

TEST(NamBlock, ANonFiniteOutputStartsOverWhereTheTickWould) {
    std::vector<float> x = signal(600);
    // Two in one block, one alone, one at a block's last sample and one at the next block's first.
    for (const std::size_t i : {5u, 9u, 150u, 255u, 256u})
        x[i] = i % 2 ? std::numeric_limits<float>::infinity() : std::nanf("");
    for (const Capt& c : {fixture_captures()[3], hand_made_captures()[1]}) {
        const Net net = build(c.text, false);
        const std::vector<float> want = ticks(net, x);
        EXPECT_EQ(want[5], 0.0f);
        EXPECT_EQ(want[256], 0.0f);
        for (const auto& split : {std::vector<std::size_t>{64}, {256}, {3, 100}, {600}})
            EXPECT_EQ(first_difference(blocks(net, x, split, true), want), -1) << c.what << ", calls of " << split.front();
    }
}

// Two copies of one capture in one pass over the weights, as the two channels of a stereo player run them:
// each bit for bit its own ticks, with different inputs, counters that differ, and a non-finite output in one
// of them only.
TEST(NamBlock, PairsMatchTheirTicksBitForBit) {
    std::vector<float> xa = signal(2200);
    std::vector<float> xb(xa.size());
    for (std::size_t i = 0; i < xb.size(); ++i) xb[i] = 0.7f * xa[(i + 333) % xa.size()];
    xb[90] = std::nanf("");
    const std::vector<Capt> hand = hand_made_captures();
    for (const Capt& c : {fixture_captures()[0], hand[1], hand[2], hand[7]}) {
        const Net net = build(c.text, false);
        Net b0 = net;
        for (int i = 0; i < 5; ++i) b0.tick(0.1f * float(i));  // a copy whose counter runs ahead
        const std::vector<float> want_a = ticks(net, xa);
        const std::vector<float> want_b = ticks(b0, xb);
        for (const std::size_t len : {7u, 64u, 1000u}) {
            Net a = net;
            Net b = b0;
            std::vector<float> ya(xa.size()), yb(xb.size());
            for (std::size_t i = 0; i < xa.size(); i += len) {
                const std::size_t n = std::min(len, xa.size() - i);
                Net::process_pair(a, b, xa.data() + i, xb.data() + i, ya.data() + i, yb.data() + i, n);
            }
            EXPECT_EQ(first_difference(ya, want_a), -1) << c.what << ", first, calls of " << len;
            EXPECT_EQ(first_difference(yb, want_b), -1) << c.what << ", second, calls of " << len;
        }
    }
}

// The AVX-512 variant (where the processor has it) against the baseline one: the same bits, for the channel
// counts whose vectors split differently between the two.
TEST(NamBlock, InstructionSetsGiveTheSameBits) {
    if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512 here: both runs would take the baseline";
    std::vector<Capt> captures = hand_made_captures();
    captures.push_back(hand_made("20 and 24 ungated", {array(20, {1, 4}, "Tanh", 3, 24), array(24, {2}, "Tanh", 3, 1, 20)}, 20));
    captures.push_back(hand_made("32 ungated", {array(32, {1, 8})}, 21));
    const std::vector<float> x = signal(2500);
    for (const Capt& c : captures) {
        const std::vector<float> wide = ticks(build(c.text, false), x);
        const std::vector<float> base = ticks(build(c.text, true), x);
        EXPECT_EQ(first_difference(wide, base), -1) << c.what;
    }
}

TEST(NamBlock, ProcessAllocatesNothing) {
    const std::vector<float> x = signal(3000);
    for (const Capt& c : {fixture_captures()[0], hand_made_captures()[7]}) {
        Net net = build(c.text, false);
        std::vector<float> y(x.size());
        alloc_count::Scope scope;
        net.process(x.data(), y.data(), x.size());
        EXPECT_EQ(scope.count(), 0u) << c.what;
        EXPECT_EQ(scope.frees(), 0u) << c.what;
    }
}

}  // namespace
