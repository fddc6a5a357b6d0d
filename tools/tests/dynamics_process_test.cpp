// The gate, the de-esser and the limiter played through the built bundle by the test host, as a DAW would play
// them: each activates, reports its latency, does its job and allocates nothing on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/bundle.h"
#include "host/session.h"

namespace {

std::vector<float> sine(std::size_t n, float freq, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * float(M_PI) * freq * float(i) / 48000.0f);
    return v;
}

float peak_of(const std::vector<float>& v, std::size_t from) {
    float p = 0;
    for (std::size_t i = from; i < v.size(); ++i) p = std::max(p, std::abs(v[i]));
    return p;
}

TEST(DynamicsHost, EachPlaysWithItsLatencyAndWithoutAllocating) {
    struct Case {
        const char* id;
        float freq, amp;
        std::vector<host::ScriptEvent> script;
        std::uint32_t latency;
        float max_peak_after_1s;  // of the output, over the last second
        float min_peak_after_1s;
    };
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    const Case cases[] = {
        // -60 dB is below the -45 dB threshold: the gate closes to its -40 dB floor.
        {"gate", 440.0f, 1e-3f, {}, 0, 1e-3f * 0.011f, 1e-3f * 0.009f},
        // A loud 12 kHz tone is turned down by the full 8 dB (with a little crossover leakage).
        {"deesser", 12000.0f, 0.5f, {}, 0, 0.5f * 0.45f, 0.5f * 0.35f},
        // +12 dB into the -1 dB ceiling.
        {"limiter", 100.0f, 0.8f, {{host::ScriptEvent::Kind::param, 1000, "gain_db", 12.0, 60, {}}}, 240, ceiling,
         0.97f * ceiling},
    };
    std::string error;
    auto bundle = host::Bundle::open(KORVANE_BUNDLE_UNPINNED, error);
    ASSERT_TRUE(bundle) << error;
    for (const Case& k : cases) {
        auto s = host::Session::create(*bundle, k.id, error);
        ASSERT_TRUE(s) << k.id << ": " << error;
        ASSERT_TRUE(s->activate(48000.0, 2048)) << k.id;
        EXPECT_EQ(s->latency(), k.latency) << k.id;
        const std::vector<float> in = sine(96000, k.freq, k.amp);
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        const host::RenderResult r = s->render(in, in, k.script, opts);
        EXPECT_EQ(r.allocations, 0u) << k.id;
        EXPECT_EQ(r.frees, 0u) << k.id;
        EXPECT_EQ(r.latency, k.latency) << k.id;
        const float peak = peak_of(r.left, 48000);
        EXPECT_LE(peak, k.max_peak_after_1s) << k.id;
        EXPECT_GE(peak, k.min_peak_after_1s) << k.id;
    }
}

}  // namespace
