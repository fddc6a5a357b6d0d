// What every dynamics processor made by dsp::create owes its caller: it reads no further than the shorter of
// its two slices, allocates nothing on the audio thread, and (where it has a mix) passes the input untouched at
// mix 0. The character compressors also remove the offset that their saturating stages add.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/factory.h"
#include "support/alloc_count.h"

namespace {

constexpr const char* kDynamics[] = {"compressor", "gate",    "deesser",   "limiter", "fet",   "opto",
                                     "buscomp",    "clipper", "multiband", "transient", "imager"};

std::unique_ptr<dsp::Processor> prepared(const char* id, const dsp::ParamMap& edits = {}) {
    auto p = dsp::create(id);
    if (!p) return p;
    p->prepare(1024, 48000.0f);
    dsp::ParamMap params = dsp::default_params(id);
    for (const auto& [k, v] : edits) params.insert_or_assign(k, v);
    p->set_params(params);
    return p;
}

std::vector<float> tone(std::size_t n, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(0.031f * float(i)) + 0.3f * amp * std::sin(0.43f * float(i));
    return v;
}

TEST(Dynamics, AShortRightSliceBoundsTheBlock) {
    // The right slice is a separate allocation of 300 samples, so reading past it is an error the address
    // sanitizer reports; the left samples past it must come back as they went in.
    for (const char* id : kDynamics) {
        auto p = prepared(id);
        ASSERT_TRUE(p) << id;
        std::vector<float> left = tone(1024, 0.9f);
        auto right = std::make_unique<float[]>(300);
        std::copy_n(left.begin(), 300, right.get());
        const std::vector<float> in = left;
        p->process(left, {right.get(), 300}, {});
        EXPECT_TRUE(std::equal(left.begin() + 300, left.end(), in.begin() + 300)) << id;
    }
}

TEST(Dynamics, AudioThreadCallsAllocateNothing) {
    for (const char* id : kDynamics) {
        auto p = prepared(id);
        ASSERT_TRUE(p) << id;
        const dsp::ParamMap params = dsp::default_params(id);
        std::vector<float> l = tone(1024, 0.9f), r = tone(1024, 0.7f), key = tone(1024, 1.0f);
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

TEST(Dynamics, MixZeroPassesTheInputUnchanged) {
    struct Case {
        const char* id;
        dsp::ParamMap edits;  // gains that would show if any of the wet path leaked through
    };
    const Case cases[] = {
        {"compressor", {{"makeup_db", 24.0}, {"threshold_db", -60.0}}},
        {"fet", {{"input_db", 36.0}, {"output_db", 12.0}, {"all", 1.0}}},
        {"opto", {{"peak_reduction", 1.0}, {"gain_db", 30.0}, {"warmth", 1.0}}},
        {"buscomp", {{"threshold_db", -40.0}, {"makeup_db", 18.0}}},
    };
    for (const Case& k : cases) {
        dsp::ParamMap edits = k.edits;
        edits["mix"] = 0.0;
        auto p = prepared(k.id, edits);
        std::vector<float> l = tone(4096, 0.8f), r = tone(4096, 0.5f);
        const std::vector<float> in_l = l, in_r = r;
        p->process(l, r, {});
        EXPECT_EQ(l, in_l) << k.id;
        EXPECT_EQ(r, in_r) << k.id;
    }
}

TEST(Dynamics, ADcInputDiesAway) {
    // A constant input, hard enough to drive the saturating stage: the 5 Hz output blocker takes out the
    // constant and the bias's offset with it.
    struct Case {
        const char* id;
        float level;
    };
    for (const Case& k : {Case{"fet", 0.5f}, Case{"fet", -0.9f}, Case{"opto", 0.5f}, Case{"opto", -0.9f}}) {
        auto p = prepared(k.id);
        std::vector<float> l(48000, k.level), r(48000, k.level);
        p->process(l, r, {});
        float tail = 0.0f;
        for (std::size_t i = 24000; i < l.size(); ++i) tail = std::max(tail, std::abs(l[i]) + std::abs(r[i]));
        EXPECT_LT(tail, 1e-6f) << k.id << " " << k.level;
        EXPECT_GT(std::abs(l[0]), 0.1f) << k.id;  // it did pass at first
    }
}

}  // namespace
