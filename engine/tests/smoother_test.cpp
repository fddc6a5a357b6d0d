// The parameter smoother: the first target lands, later ones glide at the set rate, and the landing step ends
// exactly on its target where the plain step may stall short of it.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "dsp/smoother.h"

namespace {

TEST(Smoother, FirstTargetLandsAndLaterOnesGlide) {
    dsp::Smoother s;
    s.coefficient = 0.5f;
    s.set_target(4.0f);
    EXPECT_EQ(s.value, 4.0f);
    s.set_target(8.0f);
    EXPECT_EQ(s.value, 4.0f);
    EXPECT_EQ(s.step(), 6.0f);
    EXPECT_EQ(s.step(), 7.0f);
    s.restart();
    s.set_target(-1.0f);
    EXPECT_EQ(s.value, -1.0f);
}

TEST(Smoother, PerStepCoversOneMinusOneOverEInTheGivenTime) {
    for (const auto& [seconds, rate] :
         {std::pair{0.02f, 48000.0f}, std::pair{0.025f, 44100.0f}, std::pair{0.3f, 375.0f}}) {
        dsp::Smoother s;
        s.coefficient = dsp::Smoother::per_step(seconds, rate);
        s.set_target(0.0f);
        s.set_target(1.0f);
        const int steps = int(std::lround(seconds * rate));
        for (int i = 0; i < steps; ++i) s.step();
        EXPECT_NEAR(s.value, 1.0f - std::exp(-1.0f), 2e-3f) << seconds << " s at " << rate;
    }
}

TEST(Smoother, LandingStepEndsExactlyOnTheTarget) {
    // A 20 ms glide at 48 kHz stalls where its step falls below half a unit in the last place of the value.
    for (const auto& [from, to] :
         {std::pair{0.0f, 0.25f}, std::pair{1.0f, 0.8912509f}, std::pair{-10.0f, -14.8f}, std::pair{2.0f, 2.0f}}) {
        dsp::Smoother s{from, to};
        s.coefficient = dsp::Smoother::per_step(0.02f, 48000.0f);
        int steps = 0;
        while (s.value != to && steps < 1000000) {
            s.step_landing();
            ++steps;
        }
        EXPECT_EQ(s.value, to) << from << " to " << to;
        EXPECT_LT(steps, 48000) << from << " to " << to;
        s.step_landing();
        EXPECT_EQ(s.value, to);
    }
}

TEST(Smoother, SettleJumpsToTheTarget) {
    dsp::Smoother s{1.0f, 3.0f};
    s.settle();
    EXPECT_EQ(s.value, 3.0f);
    EXPECT_EQ(s.step(), 3.0f);
}

}  // namespace
