// What the clipper, the multiband compressor, the transient shaper and the imager share as processors made by
// id: nothing allocates on the audio thread, and a right channel shorter than the left is processed only as
// far as it goes (the rest of the left channel is left as it was, and nothing past the right is touched).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/factory.h"
#include "support/alloc_count.h"

namespace {

constexpr const char* kIds[] = {"clipper", "multiband", "transient", "imager"};

std::unique_ptr<dsp::Processor> made(const char* id) {
    auto p = dsp::create(id);
    if (p) {
        p->prepare(1024, 48000.0f);
        p->set_params(dsp::default_params(id));
    }
    return p;
}

std::vector<float> tone(std::size_t n, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(0.05f * float(i));
    return v;
}

TEST(MixTools, MadeByIdWithTheirLatency) {
    for (const char* id : kIds) {
        auto p = dsp::create(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_NE(p->tap(), nullptr) << id;
        EXPECT_EQ(p->latency(), std::string_view(id) == "clipper" ? 48u : 0u) << id;
    }
}

TEST(MixTools, SetParamsProcessAndResetAllocateNothing) {
    for (const char* id : kIds) {
        auto p = made(id);
        ASSERT_NE(p, nullptr) << id;
        const dsp::ParamMap params = dsp::default_params(id);
        std::vector<float> l = tone(1024, 1.5f), r = tone(1024, -0.7f);
        const std::vector<float> key = tone(1024, 0.9f);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        korvane_test::AllocScope scope;
        for (int i = 0; i < 8; ++i) {
            p->set_params(params);
            p->process(l, r, i % 2 ? ctx : dsp::ProcessCtx{});
            p->process({}, {}, {});
            p->reset();
        }
        EXPECT_EQ(scope.count(), 0u) << id;
        EXPECT_EQ(scope.frees(), 0u) << id;
    }
}

TEST(MixTools, AShorterRightChannelLimitsTheBlock) {
    for (const char* id : kIds) {
        auto p = made(id);
        auto twin = made(id);  // fed the same first 100 frames with equal channels: the reference
        ASSERT_NE(p, nullptr) << id;
        const std::vector<float> left_in = tone(160, 1.2f);
        const std::vector<float> right_in = tone(200, -0.4f);  // only its first 100 frames are the block's
        std::vector<float> l = left_in, r = right_in;
        p->process(l, std::span(r).first(100), {});

        std::vector<float> tl(left_in.begin(), left_in.begin() + 100), tr(right_in.begin(), right_in.begin() + 100);
        twin->process(tl, tr, {});

        for (std::size_t i = 0; i < 100; ++i) {
            ASSERT_EQ(l[i], tl[i]) << id << ", frame " << i;
            ASSERT_EQ(r[i], tr[i]) << id << ", frame " << i;
        }
        for (std::size_t i = 100; i < l.size(); ++i) ASSERT_EQ(l[i], left_in[i]) << id << ", frame " << i;
        for (std::size_t i = 100; i < r.size(); ++i) ASSERT_EQ(r[i], right_in[i]) << id << ", frame " << i;
    }
}

}  // namespace
