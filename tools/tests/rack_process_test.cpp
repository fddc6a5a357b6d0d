// The standalone rack effects played through the unpinned bundle by the test host, as a DAW plays them:
// fresh instances hold their rows' defaults, automation and random host blocks allocate nothing on the audio
// thread, the gater lands on the same frames whatever the host
// block size, and the pump ducks from its sidechain port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "build_paths.h"
#include "dsp/processor.h"
#include "dsp/registry.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"

namespace {

constexpr double kRate = 48000.0;

// A plucked chord: decaying partials, restarted every half second, so reverbs, gates and compressors all
// have something to act on.
std::vector<float> plucks(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i % 24000) / kRate;
        const double env = std::exp(-6.0 * t);
        v[i] = float(env * 0.3 * (std::sin(2 * M_PI * 196.0 * t) + std::sin(2 * M_PI * 247.0 * t) +
                                  0.5 * std::sin(2 * M_PI * 294.0 * t)));
    }
    return v;
}

TEST(RackEffectsHost, DefaultsAndAutomationWithoutAllocating) {
    struct Case {
        const char* id;
        std::vector<host::ScriptEvent> script;
    };
    const Case cases[] = {
        {"shimmer", {param_at(20000, "freeze", 1.0), param_at(60000, "freeze", 0.0), param_at(70000, "pitch", 3.0)}},
        {"ott", {param_at(30000, "amount", 1.0), param_at(80000, "makeup_db", 6.0)}},
        {"distortion", {param_at(25000, "type", 5.0), param_at(70000, "drive_db", 36.0), param_at(90000, "dynamics", 1.0)}},
        {"shifter", {param_at(10000, "shift_hz", -300.0), param_at(50000, "mode", 1.0), param_at(80000, "spread", 1.0)}},
        {"gater", {param_at(30000, "pattern", 4.0), param_at(70000, "rate", 10.0)}},
        {"pump", {param_at(20000, "shape", 5.0), param_at(65000, "depth", 1.0)}},
        {"autowah", {param_at(20000, "direction", 1.0), param_at(60000, "type", 1.0), param_at(90000, "res", 0.9)}},
    };
    const std::vector<float> in = plucks(120000);
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;

    for (const Case& c : cases) {
        auto a = host::Session::create(*bundle, c.id, error);
        ASSERT_TRUE(a) << c.id << ": " << error;
        for (const dsp::ParamSpec& row : dsp::builtin_info(c.id)->params)
            EXPECT_EQ(a->param_value(std::string(row.name)), row.def) << c.id << " " << row.name;
        ASSERT_TRUE(a->activate(kRate, 1024)) << c.id;
        host::RenderOptions opts;
        opts.block = 1024;
        opts.random_blocks = true;
        opts.seed = 5;
        opts.tempo = 120.0;
        opts.playing = true;
        const host::RenderResult played = a->render(in, in, c.script, opts);
        EXPECT_EQ(played.allocations, 0u) << c.id;
        EXPECT_EQ(played.frees, 0u) << c.id;
        // The distortion's oversampled shaper plays 4 frames late at 48 kHz.
        EXPECT_EQ(played.latency, std::string_view(c.id) == "distortion" ? 4u : 0u) << c.id;
        ASSERT_EQ(played.left.size(), in.size()) << c.id;
        EXPECT_GT(max_difference(played.left, in), 0.01f) << c.id << " changes the sound";
        for (float v : played.left) ASSERT_TRUE(std::isfinite(v)) << c.id;
        std::map<std::string, double> last;  // the script is in time order
        for (const host::ScriptEvent& e : c.script) last[e.key] = e.value;
        for (const auto& [key, value] : last) EXPECT_EQ(a->param_value(key), value) << c.id << " " << key;

    }
}

TEST(RackEffectsHost, GaterStepsLandOnTheSameFramesAtAnyBlockSize) {
    const std::vector<float> in(96000, 0.5f);
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    const std::vector<host::ScriptEvent> script = {param_at(0, "smooth", 0.0), param_at(0, "rate", 15.0)};
    std::vector<std::vector<float>> outs;
    for (auto [block, random] : {std::pair{200u, false}, std::pair{64u, false}, std::pair{997u, true}}) {
        auto s = host::Session::create(*bundle, "gater", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->activate(kRate, 1024));
        host::RenderOptions opts;
        opts.block = block;
        opts.random_blocks = random;
        opts.tempo = 120.0;
        opts.playing = true;
        outs.push_back(s->render(in, in, script, opts).left);
    }
    // 1/32 steps at 120 bpm are 3000 frames; gallop's step 1 is closed, step 2 open from frame 6000.
    EXPECT_NEAR(outs[0][2399], 0.5f, 1e-4f);
    EXPECT_LT(outs[0][3500], 0.01f);
    EXPECT_NEAR(outs[0][6000 + 400], 0.5f, 1e-3f);
    EXPECT_EQ(outs[0], outs[1]) << "200-frame blocks against 64";
    EXPECT_EQ(outs[0], outs[2]) << "200-frame blocks against random sizes";
}

TEST(RackEffectsHost, PumpDucksFromItsSidechainPort) {
    const std::size_t n = 48000;
    const std::vector<float> in(n, 0.5f);
    std::vector<float> key(n, 0.0f);
    // Kicks off the beat grid: 30 ms bursts every 300 ms, from frame 7000.
    for (std::size_t start = 7000; start + 1440 < n; start += 14400)
        for (std::size_t i = start; i < start + 1440; ++i) key[i] = 0.9f * float(std::sin(2 * M_PI * 60.0 * double(i) / kRate));
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    auto render = [&](double sc_external, double trigger) {
        auto s = host::Session::create(*bundle, "pump", error);
        EXPECT_TRUE(s) << error;
        EXPECT_TRUE(s->activate(kRate, 512));
        host::RenderOptions opts;
        opts.block = 512;
        opts.random_blocks = true;
        opts.sidechain = &key;
        const host::RenderResult r =
            s->render(in, in,
                      {param_at(0, "sc_external", sc_external), param_at(0, "trigger", trigger), param_at(0, "smooth", 0.0)},
                      opts);
        EXPECT_EQ(r.allocations, 0u);
        return r.left;
    };
    const std::vector<float> keyed = render(1.0, 1.0);
    // Under a kick the gain falls to 1 - depth (0.8); it is back up before the next one.
    EXPECT_NEAR(keyed[7000 + 1000], 0.5f * 0.2f, 0.01f);
    EXPECT_NEAR(keyed[7000 + 14400 + 1000], 0.5f * 0.2f, 0.01f);
    EXPECT_NEAR(keyed[7000 + 14000], 0.5f, 0.02f);
    EXPECT_NEAR(keyed[3000], 0.5f, 1e-3f) << "no key yet";
    // With the port switched off, or trigger 0, the pump ducks on the beat instead (rate 1/4: 24000 frames).
    for (auto [sc, trig] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        const std::vector<float> tempo = render(sc, trig);
        EXPECT_LT(tempo[24000 + 600], 0.11f) << sc << " " << trig;
        EXPECT_NEAR(tempo[24000 + 15500], 0.5f, 1e-3f) << sc << " " << trig;
    }
}

}  // namespace
