// What the time and modulation effects share as processors built by the factory: a right channel shorter than
// the left is processed only as far as it reaches (the left's extra frames stay as they were), and a block of
// zero frames is harmless.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/builtin/reverb.h"
#include "dsp/factory.h"
#include "time_fx_support.h"

namespace {

TEST(TimeEffects, ShorterRightChannelBoundsTheBlock) {
    const char* ids[] = {"chorus", "phaser", "flanger", "tremolo", "reverb", "delay"};
    std::vector<std::unique_ptr<dsp::Processor>> processors;
    for (const char* id : ids) {
        auto p = dsp::create(id);
        ASSERT_TRUE(p) << id;
        processors.push_back(std::move(p));
    }
    processors.push_back(std::make_unique<dsp::builtin::Reverb>());
    const std::vector<float> in = time_fx::noise(512, 0.5f);
    for (auto& p : processors) {
        p->prepare(512, 48000.0f);
        p->set_params(dsp::ParamMap{{"mix", 1.0}, {"depth", 1.0}});
        std::vector<float> left = in;
        std::vector<float> right(in.begin(), in.begin() + 300);  // exactly 300 frames: a read past it is caught
        for (int block = 0; block < 4; ++block) p->process(left, right, {});
        EXPECT_TRUE(std::equal(left.begin() + 300, left.end(), in.begin() + 300));
        std::span<float> none;
        p->process(none, none, {});
    }
}

}  // namespace
