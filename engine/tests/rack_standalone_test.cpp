// The standalone rack effects as the runtime's factory makes them: parameter maps into the unit's values,
// host blocks cut into runs of at most 64 frames with the position advanced and the sidechain narrowed, the
// scope rings and meters, and nothing allocated on the audio thread.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/factory.h"
#include "dsp/nimb/fx/standalone.h"
#include "dsp/tap/fx_tap.h"
#include "support/alloc_count.h"

namespace {

using dsp::nimb::fx::Standalone;

// The cast to a reference throws std::bad_cast when the factory returns another kind of processor,
// so a test stops there instead of reading values through the wrong type.
Standalone& as_standalone(dsp::Processor& p) { return dynamic_cast<Standalone&>(p); }

TEST(RackStandalone, FactoryBuildsTheWrappedUnits) {
    for (const char* id : {"shimmer", "ott", "distortion", "shifter", "gater", "pump", "autowah"}) {
        auto p = dsp::create(id);
        ASSERT_NE(p, nullptr) << id;
        const dsp::BuiltinInfo* info = dsp::builtin_info(id);
        const auto values = as_standalone(*p).values();
        ASSERT_EQ(values.size(), info->params.size()) << id;
        // Values are matched to parameters by index, so values() must keep the order of the info's
        // params. Exact equality holds because the default is narrowed to float before the
        // comparison.
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], float(info->params[i].def)) << id;
        EXPECT_EQ(p->tap()->ring_count(), 2u);
        EXPECT_EQ(p->tap()->ring(0).size(), 8192u);
    }
    // Ids must match exactly: a capital, a trailing space, a prefix or an empty id gives null
    // rather than the nearest effect.
    for (const char* id : {"Shimmer", "shimmer ", "nimb-shimmer", ""}) EXPECT_EQ(dsp::create(id), nullptr) << id;
}

TEST(RackStandalone, AbsentKeysTakeDefaultsAndValuesAreClamped) {
    auto p = dsp::create("shimmer");
    p->prepare(512, 48000.0f);
    p->set_params({{"decay_s", 12.0}, {"size", 0.1}, {"pitch", 5.0}, {"low_cut", 1.0}, {"unknown", 3.0}});
    auto v = as_standalone(*p).values();
    EXPECT_EQ(v[0], 12.0f);
    EXPECT_EQ(v[1], 0.1f);
    EXPECT_EQ(v[4], 3.0f) << "pitch 5 clamped to 3";
    EXPECT_EQ(v[8], 20.0f) << "low cut clamped to its minimum";
    // Built before the allocation count starts, because filling the map may itself allocate. The
    // NaN stands in for a host value that clamping alone could not bring into range.
    const dsp::ParamMap only_mix = {{"mix", 0.6}, {"size", std::numeric_limits<double>::quiet_NaN()}};
    korvane_test::AllocScope allocs;
    p->set_params(only_mix);
    EXPECT_EQ(allocs.count(), 0u);
    v = as_standalone(*p).values();
    const dsp::BuiltinInfo* info = dsp::builtin_info("shimmer");
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The earlier call set decay_s to 12 and pitch to 3, and this map names neither, so both
        // must be back at their defaults. The NaN size also falls back to its default, which
        // leaves mix as the one exception.
        const float expect = info->params[i].name == "mix" ? 0.6f : float(info->params[i].def);
        EXPECT_EQ(v[i], expect) << info->params[i].name << ": not the previous value";
    }
}

// Records the runs it receives.
struct Probe final : dsp::nimb::fx::Unit {
    struct Call {
        std::size_t frames;
        std::uint64_t position;
        std::size_t key_frames;
        float first_key;
        std::size_t events;
        float note_hz;
    };
    std::vector<Call> calls;
    // Room for 16 calls up front keeps push_back from reallocating inside the noexcept run(),
    // where a thrown bad_alloc would end the program.
    Probe() { calls.reserve(16); }
    void reset() noexcept override {}
    void run(std::span<const float>, std::span<float> l, std::span<float>, const dsp::nimb::fx::UnitCtx& uc) noexcept override {
        const auto& sc = uc.ctx.sidechain;
        // A first_key of -1 marks a run without key frames, whether the sidechain is absent or
        // empty. The test's key holds values from 0 to 149, so the marker can't be mistaken for a
        // sample.
        calls.push_back({l.size(), uc.ctx.position, sc ? sc->left.size() : 0, sc && !sc->left.empty() ? sc->left[0] : -1.0f,
                         uc.ctx.events.size(), uc.note_hz});
    }
    // Reporting the call count as a meter shows when the wrapper reads the meters: a count of 4
    // means they were read after the block's last run.
    void meters(std::span<float, 8> out) const noexcept override { out[7] = float(calls.size()); }
};

TEST(RackStandalone, HostBlocksAreCutIntoRunsOfAtMost64) {
    auto unit = std::make_unique<Probe>();
    // Taken before the move, since the Standalone owns the unit afterwards. The pointer is good
    // for as long as s lives.
    Probe* probe = unit.get();
    Standalone s(std::move(unit), dsp::builtin_info("gater")->params);
    s.prepare(512, 44100.0f);
    std::vector<float> l(200, 0.5f), r(200, -0.25f), key(150);
    // A ramp makes a run's first key sample equal to its offset in the host block, so a wrongly
    // advanced sidechain shows up as a wrong number.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = float(i);
    const dsp::MidiEvent ev = dsp::MidiEvent::make(3, 0x90, 60, 100);
    dsp::ProcessCtx ctx;
    ctx.position = 1000;
    ctx.events = std::span(&ev, 1);
    ctx.sidechain = dsp::Sidechain{key, key};
    s.process(l, r, ctx);
    struct Expect {
        std::size_t frames;
        std::uint64_t position;
        std::size_t key_frames;
        float first_key;
    };
    // The sidechain is 150 frames long: the third run sees 22 of its frames, the fourth none.
    const Expect expect[] = {{64, 1000, 64, 0.0f}, {64, 1064, 64, 64.0f}, {64, 1128, 22, 128.0f}, {8, 1192, 0, -1.0f}};
    ASSERT_EQ(probe->calls.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(probe->calls[i].frames, expect[i].frames) << i;
        EXPECT_EQ(probe->calls[i].position, expect[i].position) << i;
        EXPECT_EQ(probe->calls[i].key_frames, expect[i].key_frames) << i;
        EXPECT_EQ(probe->calls[i].first_key, expect[i].first_key) << i;
        // The host block carries one note-on, yet the unit's runs get an empty event list, and the
        // note frequency stays at 220 Hz instead of following note 60.
        EXPECT_EQ(probe->calls[i].events, 0u) << i;
        EXPECT_EQ(probe->calls[i].note_hz, 220.0f) << i;
    }
    auto tap = s.tap();
    EXPECT_EQ(tap->meter(7), 4.0f);
    EXPECT_EQ(tap->sr(), 44100.0f);
    EXPECT_EQ(tap->ring(0).written(), 200u);
    std::array<float, 1> last{};
    tap->ring(0).latest(last);
    // (0.5 - 0.25) / 2 = 0.125, which a float holds exactly, so no tolerance is needed.
    EXPECT_EQ(last[0], 0.125f) << "the input's mean of left and right";

    // An empty block runs nothing and refreshes only the meters and rates.
    s.process({}, {}, ctx);
    EXPECT_EQ(probe->calls.size(), 4u);
    EXPECT_EQ(tap->ring(0).written(), 200u);
    EXPECT_EQ(tap->meter(7), 4.0f);
}

TEST(RackStandalone, AGateStepStartsAtItsFrameInsideABlock) {
    // rate 15 (1/32) at 120 bpm: 3000-frame steps, every step open (sixteenths) but for its last fifth.
    // Starting at song position 2300 the first closing begins at frame 100 of a 200-frame block, inside the
    // second run; with smooth 0 the gain falls with a 1 ms smoother from there.
    auto p = dsp::create("gater");
    p->prepare(512, 48000.0f);
    p->set_params({{"rate", 15.0}, {"pattern", 1.0}, {"smooth", 0.0}});
    std::vector<float> l(200, 1.0f), r(200, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    ctx.position = 2300;
    korvane_test::AllocScope allocs;
    p->process(l, r, ctx);
    EXPECT_EQ(allocs.count(), 0u);
    // Frame 99 is song position 2399, the last before the closing at 2400 (4/5 of 3000), so the
    // gain must still be exactly 1.
    EXPECT_EQ(l[99], 1.0f);
    // The edge sits exactly on a frame, where rounding of the beat position may put it one frame late.
    EXPECT_LT(l[101], 0.99f) << "closing by the frame after the edge";
    // With a 48-sample time constant, about 100 frames of fall leave exp(-100/48), roughly 0.125.
    // The bounds allow one frame either way, about 0.122 to 0.127.
    EXPECT_GT(l[199], std::exp(-101.0f / 48.0f) - 1e-4f);
    EXPECT_LT(l[199], std::exp(-99.0f / 48.0f) + 1e-4f);
    // The input is a constant 1, so the last output sample is itself the gain.
    EXPECT_NEAR(p->tap()->meter(0), l[199], 1e-6f) << "the gater's meter is its gain";
}

TEST(RackStandalone, PumpFollowsTheSidechainWhenTriggered) {
    auto p = dsp::create("pump");
    p->prepare(512, 48000.0f);
    p->set_params({{"trigger", 1.0}});
    std::vector<float> l(256, 1.0f), r(256, 1.0f), key(256, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    p->process(l, r, ctx);
    EXPECT_EQ(p->tap()->meter(1), 1.0f);
    // The trigger parameter stays at 1; dropping the key alone must send the pump back to tempo.
    ctx.sidechain.reset();
    p->process(l, r, ctx);
    EXPECT_EQ(p->tap()->meter(1), 0.0f) << "without a sidechain it stays on tempo";
}

TEST(RackStandalone, EveryEffectChangesTheSoundWithoutAllocating) {
    for (const char* id : {"shimmer", "ott", "distortion", "shifter", "gater", "pump", "autowah"}) {
        auto p = dsp::create(id);
        p->prepare(1024, 48000.0f);
        // An empty map means defaults throughout, so the effects must be audible as they come.
        p->set_params({});
        std::vector<float> l(1000), r(1000);
        dsp::ProcessCtx ctx;
        ctx.playing = true;
        double changed = 0.0;
        korvane_test::AllocScope allocs;
        for (int blk = 0; blk < 20; ++blk) {
            for (std::size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = 0.5f * std::sin(0.05f * float(blk * 1000 + int(i)));
            const std::vector<float>* none = nullptr;
            (void)none;
            // process() works in place, so the input samples are saved first, in a stack array
            // that adds nothing to the allocation count.
            std::array<float, 4> before = {l[0], l[333], l[666], l[999]};
            p->process(l, r, ctx);
            // The caller moves the song position on; otherwise the tempo-driven effects would
            // replay the same 1000 frames of their cycle in all 20 blocks.
            ctx.position += 1000;
            changed = std::max({changed, double(std::abs(before[0] - l[0])), double(std::abs(before[1] - l[333])),
                                double(std::abs(before[2] - l[666])), double(std::abs(before[3] - l[999]))});
        }
        EXPECT_EQ(allocs.count(), 0u) << id;
        // Frees are counted too, since releasing memory on the audio thread can block just as
        // allocating can.
        EXPECT_EQ(allocs.frees(), 0u) << id;
        EXPECT_GT(changed, 0.01) << id;
    }
}

TEST(RackStandalone, AutoWahMetersItsCutoffAndEnvelope) {
    auto p = dsp::create("autowah");
    ASSERT_NE(p, nullptr);
    p->prepare(1024, 48000.0f);
    p->set_params({{"low_hz", 500.0}, {"range", 2.0}});
    std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
    p->process(l, r, dsp::ProcessCtx{});
    EXPECT_NEAR(p->tap()->meter(0), 500.0f, 0.5f);  // silence rests at the rest frequency
    EXPECT_EQ(p->tap()->meter(1), 0.0f);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(0.05f * float(i));
    p->process(l, r, dsp::ProcessCtx{});
    // The range is in octaves: 500 Hz x 2^2 = 2000 Hz.
    EXPECT_NEAR(p->tap()->meter(0), 2000.0f, 20.0f);  // a full-level input opens the whole range
    EXPECT_GT(p->tap()->meter(1), 0.9f);
}

}  // namespace
