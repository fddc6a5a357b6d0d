// The rack units built on the voice filter: the rack filter's four types on tones either side of its cutoff,
// and the auto-wah's cutoff following the input's level up or down from its rest frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/nimb/fx/voice_filter_units.h"
#include "rack_support.h"

namespace {

namespace fx = dsp::nimb::fx;

double through(fx::Unit& unit, const std::vector<float>& values, float hz) {
    rack_test::Stereo io = rack_test::mono(rack_test::sine(24000, hz, 0.5f));
    rack_test::run(unit, values, io, {});
    return rack_test::rms(std::span<const float>(io.left).subspan(12000)) / (0.5 / std::sqrt(2.0));
}

TEST(NimbRackFilter, TypesShapeTonesAroundTheCutoff) {
    struct Case {
        float type;
        float hz;
        double low, high;  // expected gain range
    };
    const Case cases[] = {
        {0, 100, 0.9, 1.1},  {0, 10000, 0.0, 0.05},  // low-pass at 1 kHz
        {1, 100, 0.0, 0.05}, {1, 10000, 0.9, 1.1},   // high-pass
        {2, 1000, 0.5, 1.5}, {2, 10000, 0.0, 0.15},  // band-pass
        {3, 1000, 0.0, 0.1}, {3, 100, 0.9, 1.1},     // notch
        {7, 1000, 0.0, 0.1},                         // types past the last read as notch
    };
    for (const Case& c : cases) {
        fx::RackFilter f;
        f.prepare(48000);
        f.reset();
        const double g = through(f, {c.type, 1000, 0.2f, 1}, c.hz);
        EXPECT_GE(g, c.low) << c.type << " at " << c.hz;
        EXPECT_LE(g, c.high) << c.type << " at " << c.hz;
    }
    fx::RackFilter dry;
    dry.prepare(48000);
    dry.reset();
    EXPECT_NEAR(through(dry, {0, 1000, 0.2f, 0}, 10000), 1.0, 1e-3);  // mix 0 passes the input
}

TEST(NimbWah, CutoffFollowsTheLevelFromItsRestFrequency) {
    struct Case {
        float direction;
        float amplitude;
        float cutoff;  // after half a second of the input
    };
    // Rest 350 Hz, range 2.5 octaves: silence rests up at 350 Hz (down: 350 x 2^2.5); a full-level input opens
    // all the way.
    const Case cases[] = {{0, 0.0f, 350.0f}, {1, 0.0f, 350.0f * std::exp2(2.5f)}, {0, 1.0f, 350.0f * std::exp2(2.5f)},
                          {1, 1.0f, 350.0f}};
    for (const Case& c : cases) {
        fx::Wah wah;
        wah.prepare(48000);
        wah.reset();
        rack_test::Stereo io = rack_test::mono(rack_test::sine(24000, 440, c.amplitude));
        rack_test::run(wah, std::vector<float>{350, 2.5f, 0.5f, 0.55f, c.direction, 0, 120, 1}, io, {});
        std::array<float, 8> m{};
        wah.meters(m);
        EXPECT_NEAR(m[0], c.cutoff, c.cutoff * 0.01f) << c.direction << " " << c.amplitude;
    }
}

TEST(NimbWah, FallsBackWithItsSpeed) {
    fx::Wah wah;
    wah.prepare(48000);
    wah.reset();
    const std::vector<float> values{350, 2.5f, 0.5f, 0.55f, 0, 0, 120, 1};
    rack_test::Stereo loud = rack_test::mono(rack_test::sine(4800, 440, 1.0f));
    rack_test::run(wah, values, loud, {});
    std::array<float, 8> m{};
    wah.meters(m);
    const float open = m[1];
    rack_test::Stereo quiet = rack_test::mono(std::vector<float>(5760, 0.0f));  // 120 ms
    rack_test::run(wah, values, quiet, {});
    wah.meters(m);
    EXPECT_NEAR(m[1] / open, std::exp(-1.0f), 0.01f);
}

}  // namespace
