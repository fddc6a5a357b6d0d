// The drum sampler's processor over kits written by the tests, where each layer and round robin is a tone of its
// own: which sample a hit plays, when and how loud, the pad chain and the kit bus, the kit swap, the contract of
// no allocation on the audio thread. And the fixture kit played as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/write_wav.h"
#include "dsp/records.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/sampler/gravlok.h"
#include "kit_files.h"
#include "support/alloc_count.h"
#include "support/env_scope.h"
#include "support/fixtures.h"
#include "support/settings_sandbox.h"
#include "support/sound_kit.h"

namespace {

using namespace dsp::gravlok;
using dsp::MidiEvent;
using sampler::Gravlok;

constexpr float kRate = 48000;

// A cosine tone (its first sample is its amplitude), `seconds` long.
void tone(const std::filesystem::path& file, double hz, double seconds, double amp = 0.5) {
    const auto n = std::size_t(seconds * kRate);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = float(amp * std::cos(2 * std::numbers::pi * hz * double(i) / kRate));
    ASSERT_TRUE(assets::write_wav(file.string(), {s}, 32, kRate).ok());
}

struct Rig {
    testing_support::SettingsSandbox sandbox;
    std::filesystem::path dir;
    Gravlok g;

    // Pad 36: layers 1-64 (rr tones 100, 110, 120 Hz) and 65-127 (200 Hz); pad 42 (300 Hz) and 46 (400 Hz) in
    // choke group 1; pad 38 (500 Hz, 2 round robins); pad 48 (450 Hz, the bus EQ's middle band).
    explicit Rig(const std::string& extra_state = "", const std::string& kit_extra = "") {
        ::setenv("KORVANE_KITS_DIR", (sandbox.root() / "kits").c_str(), 1);
        ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 1);
        dir = sandbox.root() / "kits" / "tones";
        for (int hz : {100, 110, 120, 200, 300, 400, 450, 500, 510}) tone(dir / (std::to_string(hz) + ".wav"), hz, 1.0);
        auto rr = [](int hz) { return "{\"files\": {\"main\": \"" + std::to_string(hz) + ".wav\"}}"; };
        kit_files::kit(dir, "{\"id\": \"tones\"" + kit_extra + ", \"pads\": [" +
                                "{\"note\": 36, \"name\": \"Kick\", \"layers\": [{\"vel\": [1, 64], \"rr\": [" +
                                rr(100) + "," + rr(110) + "," + rr(120) + "]}, {\"vel\": [65, 127], \"rr\": [" +
                                rr(200) + "]}]}," + "{\"note\": 38, \"name\": \"Snare\", \"layers\": [{\"vel\": [1, 127], \"rr\": [" +
                                rr(500) + "," + rr(510) + "]}]}," +
                                "{\"note\": 42, \"name\": \"Hat\", \"choke\": 1, \"layers\": [{\"vel\": [1, 127], \"rr\": [" + rr(300) +
                                "]}]}," + "{\"note\": 46, \"name\": \"Open\", \"choke\": 1, \"layers\": [{\"vel\": [1, 127], \"rr\": [" +
                                rr(400) + "]}]}," + "{\"note\": 48, \"name\": \"Tom\", \"layers\": [{\"vel\": [1, 127], \"rr\": [" +
                                rr(450) + "]}]}]}");
        if (auto doc = kit::Manifest::read(dir); !doc) ADD_FAILURE() << doc.error();
        g.prepare(1024, kRate);
        g.set_state("{\"kit\": \"" + dir.string() + "\"" + extra_state + "}");
        EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
        run(0);
    }
    ~Rig() {
        ::unsetenv("KORVANE_KITS_DIR");
        ::unsetenv("KORVANE_PACKS_URL");
    }

    std::vector<float> l, r;
    // Renders n frames with the events; the outputs stay in l and r.
    void run(std::size_t n, std::vector<MidiEvent> events = {}) {
        l.assign(n, 0.0f);
        r.assign(n, 0.0f);
        dsp::ProcessCtx ctx;
        ctx.events = events;
        g.process(l, r, ctx);
    }
    void hit(std::uint8_t note, std::uint8_t vel = 127, std::uint32_t at = 0, std::size_t n = 64) {
        run(n, {MidiEvent::make(at, 0x90, note, vel)});
    }
    float meter(std::size_t i) { return g.tap()->meter(i); }
    // A hit at the first frame, played in blocks of `block` frames for `total` frames: the left output.
    std::vector<float> play(std::uint8_t note, std::size_t block, std::size_t total) {
        std::vector<float> out;
        for (std::size_t at = 0; at < total; at += block) {
            std::vector<MidiEvent> events;
            if (at == 0) events.push_back(MidiEvent::make(0, 0x90, note, 127));
            run(std::min(block, total - at), events);
            out.insert(out.end(), l.begin(), l.end());
        }
        return out;
    }
    const sampler::PadVoice* newest() const {
        const sampler::PadVoice* best = nullptr;
        for (const auto& v : g.voices())
            if (v.active && (!best || v.serial > best->serial)) best = &v;
        return best;
    }
};

dsp::ParamMap params_with(std::initializer_list<std::pair<const char*, double>> values) {
    dsp::ParamMap p = dsp::default_params(dsp::records::gravlok());
    for (const auto& [k, v] : values) p[k] = v;
    return p;
}

TEST(GravlokVoices, LayersCrossFadesAndRoundRobins) {
    Rig rig;
    ASSERT_EQ(rig.meter(4), 1.0f);  // kit ready
    rig.hit(36, 100);
    EXPECT_EQ(rig.meter(6), 1.0f);  // the upper layer
    // The cycle through three round robins, then again.
    std::vector<float> seq;
    for (int i = 0; i < 4; ++i) {
        rig.hit(36, 40);
        seq.push_back(rig.meter(7));
    }
    EXPECT_EQ(seq, (std::vector<float>{0, 1, 2, 0}));

    rig.g.set_params(params_with({{"layer_xfade", 8}}));
    rig.hit(36, 63);
    const auto* v = rig.newest();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->layers, 2);
    EXPECT_EQ(v->layer[0], 0);
    EXPECT_EQ(v->layer[1], 1);
    EXPECT_NEAR(v->layer_gain[0] * v->layer_gain[0], 0.6875f, 1e-6);
    EXPECT_NEAR(v->layer_gain[1] * v->layer_gain[1], 0.3125f, 1e-6);
}


TEST(GravlokVoices, RandomRoundRobinsHitModeAndFallback) {
    Rig rig("", "");
    rig.g.set_params(params_with({{"rr_mode", 1}}));
    float last = -1;
    for (int i = 0; i < 6; ++i) {
        rig.hit(38);
        EXPECT_NE(rig.meter(7), last);  // two round robins alternate
        last = rig.meter(7);
    }
    rig.hit(44);  // no pad: plays 42
    EXPECT_EQ(rig.meter(5), 42.0f);
    const float count = rig.meter(8);
    rig.hit(45);  // no pad and no fallback
    EXPECT_EQ(rig.meter(8), count);

    Rig pick(R"(, "pads": {"38": {"hit": 3}})");
    for (int i = 0; i < 3; ++i) {
        pick.hit(38);
        EXPECT_EQ(pick.meter(7), 1.0f);
    }
}

TEST(GravlokVoices, ChokeSamePadLimitAndControllers) {
    Rig rig;
    rig.hit(46);
    rig.hit(42);  // same group: the open hat fades
    std::size_t fading = 0;
    for (const auto& v : rig.g.voices())
        if (v.active && v.note == 46) fading += v.fade_step > 0;
    EXPECT_EQ(fading, 1u);
    // A pad does not choke itself: a second hit of the hat leaves the first one ringing.
    rig.hit(42);
    std::size_t ringing = 0;
    for (const auto& v : rig.g.voices())
        if (v.active && v.note == 42) ringing += v.fade_step == 0;
    EXPECT_EQ(ringing, 2u);
    for (int i = 0; i < 4; ++i) rig.hit(38, 127, 0, 16);
    std::size_t unfaded = 0, faded = 0;
    for (const auto& v : rig.g.voices())
        if (v.active && v.note == 38) (v.fade_step > 0 ? faded : unfaded)++;
    EXPECT_EQ(unfaded, 3u);
    EXPECT_EQ(faded, 1u);

    // One-shot pads ignore note-off and controller 123; controller 120 silences everything within 4 ms.
    const std::size_t before = rig.g.active_voices();
    rig.run(64, {MidiEvent::make(0, 0x80, 38, 0), MidiEvent::make(0, 0xB0, 123, 0)});
    EXPECT_EQ(rig.g.active_voices(), before);
    rig.run(64, {MidiEvent::make(0, 0xB0, 120, 0)});
    rig.run(256);
    EXPECT_EQ(rig.g.active_voices(), 0u);

    Rig gated(R"(, "pads": {"36": {"gated": 1, "release_ms": 5}})");
    gated.hit(36);
    gated.run(64, {MidiEvent::make(10, 0x90, 36, 0)});
    EXPECT_EQ(gated.newest()->stage, 3);
    gated.run(4800);
    EXPECT_EQ(gated.g.active_voices(), 0u);
}

TEST(GravlokVoices, PolyphonyStealsTheQuietestVoice) {
    Rig rig;
    rig.g.set_params(params_with({{"polyphony", 4}}));
    rig.hit(38);
    rig.hit(36, 20);  // the quiet one
    rig.hit(42);
    rig.hit(38);
    ASSERT_EQ(rig.g.active_voices(), 4u);
    rig.hit(38);  // a fifth voice: the quiet kick fades, every loud hit rings on
    for (const auto& v : rig.g.voices()) {
        if (!v.active) continue;
        EXPECT_EQ(v.fade_step > 0, v.note == 36) << int(v.note);
    }
}

TEST(GravlokRender, DefaultOutputIsTheSampleAtTheKitLevelFromTheEventOffset) {
    Rig rig;
    rig.run(512, {MidiEvent::make(100, 0x90, 36, 127)});
    const float level = std::pow(10.0f, -3.0f / 20.0f);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(rig.l[i], 0.0f) << i;
    for (std::size_t i = 100; i < 512; ++i) {
        const float expected = 0.5f * float(std::cos(2 * std::numbers::pi * 200.0 * double(i - 100) / kRate)) * level;
        ASSERT_NEAR(rig.l[i], expected, 2e-4f) << i;
        ASSERT_EQ(rig.l[i], rig.r[i]) << i;
    }
    EXPECT_NEAR(rig.meter(1), 0.5f * level, 1e-3f);
}

TEST(GravlokRender, DecayReverseAndHumanize) {
    Rig decay(R"(, "pads": {"36": {"decay_ms": 100}})");
    decay.hit(36, 127, 0, 4800);  // 100 ms: 60 dB down
    const auto* v = decay.newest();
    ASSERT_TRUE(v);
    EXPECT_NEAR(20 * std::log10(v->env), -60.0f, 0.5f);

    Rig rev(R"(, "pads": {"36": {"reverse": 1}})");
    rev.hit(36, 127, 0, 8);
    // The first frame read is the last of the sample: cos at the last frame of one second of 200 Hz.
    const float last = 0.5f * float(std::cos(2 * std::numbers::pi * 200.0 * (kRate - 1) / kRate));
    EXPECT_NEAR(rev.l[0], last * std::pow(10.0f, -3.0f / 20.0f), 2e-3f);

    Rig human;
    human.g.set_params(params_with({{"humanize_ms", 20}}));
    for (int i = 0; i < 40; ++i) {
        human.run(1, {MidiEvent::make(0, 0x90, 38, 127)});
        EXPECT_LE(human.newest()->delay + 1, 960u);
    }
}

TEST(GravlokRender, KitBusStages) {
    Rig rig;
    rig.g.set_params(params_with({{"bus_low_db", 6}}));
    rig.hit(36);
    for (int i = 0; i < 20; ++i) rig.run(64);
    rig.g.set_params(params_with({{"room", 0.5}, {"glue", 0.7}, {"parallel", 0.5}, {"bus_drive", 1}}));
    rig.hit(36, 127, 0, 4096);
    float peak = 0;
    for (float x : rig.l) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 2.0f);
    EXPECT_GT(rig.meter(0), 0.0f);  // the glue reduces
    // The room keeps ringing after the voices stop.
    rig.run(48000);
    rig.run(2048);
    float tail = 0;
    for (float x : rig.l) tail = std::max(tail, std::abs(x));
    EXPECT_GT(tail, 0.0f);
}

double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * double(v);
    return std::sqrt(sum / double(x.size()));
}

// A new processor (each state load, host reset and editor edit makes one) plays its first hit through the pad
// EQ and the bus EQ at their settings, whatever the host's block size, and the same samples at every size.
TEST(GravlokRender, FirstHitIsEqualisedInFullAtAnyBlockSize) {
    struct Case {
        const char* what;
        std::uint8_t note;  // its tone sits at the band's centre
        std::string state;
        dsp::ParamMap params;
    } cases[] = {
        {"pad EQ", 36, R"(, "pads": {"36": {"eq_mid1_hz": 200, "eq_mid1_db": 6}})", params_with({})},
        {"bus EQ", 48, "", params_with({{"bus_mid_db", 6}})},
    };
    constexpr std::size_t kTotal = 9600;  // the first 200 ms of the hit
    for (const auto& c : cases) {
        std::vector<float> first;
        for (const std::size_t block : {32, 512, 4096}) {
            Rig flat;
            Rig eq(c.state);
            eq.g.set_params(c.params);
            const std::vector<float> dry = flat.play(c.note, block, kTotal);
            const std::vector<float> wet = eq.play(c.note, block, kTotal);
            const double gain_db = 20 * std::log10(rms(wet) / rms(dry));
            EXPECT_NEAR(gain_db, 6.0, 0.05) << c.what << " at blocks of " << block;
            if (first.empty()) first = wet;
            EXPECT_EQ(wet, first) << c.what << " at blocks of " << block;
        }
    }
}

// Settings changed while the processor plays glide in time: the same at any block size, and there in 200 ms.
TEST(GravlokRender, BusEqGlidesInTimeAtAnyBlockSize) {
    std::vector<float> first;
    for (const std::size_t block : {32, 512, 4096}) {
        Rig rig;
        rig.play(48, block, 4096);
        rig.g.set_params(params_with({{"bus_mid_db", 6}}));
        const std::vector<float> out = rig.play(48, block, 24576);
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << "blocks of " << block;
        Rig flat;
        flat.play(48, block, 4096);
        const std::vector<float> dry = flat.play(48, block, 24576);
        const std::vector<float> head(out.begin(), out.begin() + 480), dry_head(dry.begin(), dry.begin() + 480);
        const std::vector<float> tail(out.begin() + 14400, out.end()), dry_tail(dry.begin() + 14400, dry.end());
        EXPECT_LT(20 * std::log10(rms(head) / rms(dry_head)), 3.0) << "blocks of " << block;  // not a jump
        EXPECT_NEAR(20 * std::log10(rms(tail) / rms(dry_tail)), 6.0, 0.05) << "blocks of " << block;
    }
}

// A kit document's mix values are held to their rows like the user's: a downloaded or hand-edited kit plays
// its mic at most at the row's top, never non-finite.
TEST(GravlokRender, KitDocumentMixValuesAreHeldToTheirRows) {
    struct Case {
        std::string hostile;
        std::string held;
    } cases[] = {
        {R"(, "mix": {"main": {"level_db": 40}})", R"(, "mix": {"main": {"level_db": 12}})"},
        {R"(, "mix": {"main": {"level_db": 1000}})", R"(, "mix": {"main": {"level_db": 12}})"},
        {R"(, "mix": {"main": {"level_db": -1e300, "pan": 0.5}})", R"(, "mix": {"main": {"level_db": -60, "pan": 0.5}})"},
        {R"(, "mix": {"main": {"pan": 5, "level_db": 30}})", R"(, "mix": {"main": {"pan": 1, "level_db": 12}})"},
        {R"(, "mixes": [{"name": "Loud", "mics": {"main": {"level_db": 1000, "pan": -9}}}])",
         R"(, "mixes": [{"name": "Loud", "mics": {"main": {"level_db": 12, "pan": -1}}}])"},
    };
    for (const auto& c : cases) {
        Rig hostile("", c.hostile);
        Rig held("", c.held);
        const std::vector<float> a = hostile.play(36, 512, 4096);
        const std::vector<float> b = held.play(36, 512, 4096);
        float peak = 0;
        for (float x : a) {
            ASSERT_TRUE(std::isfinite(x)) << c.hostile;
            peak = std::max(peak, std::abs(x));
        }
        // A mic at +12 dB and panned fully to one side, the kit at -3 dB.
        EXPECT_LE(peak, 0.5f * std::pow(10.0f, 9.0f / 20.0f) * std::sqrt(2.0f) * 1.001f) << c.hostile;
        EXPECT_EQ(a, b) << c.hostile;
    }
}

TEST(GravlokProcessor, SwapsKitsWithAFadeAndNeverAllocatesOnTheAudioPath) {
    Rig rig;
    const auto other = rig.sandbox.root() / "kits" / "other";
    tone(other / "a.wav", 700, 1.0);
    kit_files::kit(other, R"({"pads": [{"note": 36, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "a.wav"}}]}]}]})");
    rig.hit(36);
    const auto params = params_with({{"glue", 0.5}, {"room", 0.3}, {"bus_low_db", 3}, {"level_db", -6}});
    rig.g.set_state("{\"kit\": \"" + other.string() + "\"}");
    ASSERT_TRUE(rig.g.wait_loaded(std::chrono::seconds(60)));
    std::vector<float> l(512), r(512);
    std::vector<MidiEvent> events{MidiEvent::make(3, 0x90, 36, 100), MidiEvent::make(9, 0x90, 42, 90)};
    dsp::ProcessCtx ctx;
    ctx.events = events;
    std::size_t allocations = 0;
    {
        alloc_count::Scope scope;
        rig.g.set_params(params);
        rig.g.process(l, r, ctx);  // takes the new kit: the old voice fades over 8 ms
        for (int i = 0; i < 20; ++i) rig.g.process(l, r, ctx);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    std::size_t old_voices = 0;
    for (const auto& v : rig.g.voices()) old_voices += v.active && v.old_kit;
    EXPECT_EQ(old_voices, 0u);
    EXPECT_EQ(rig.meter(4), 1.0f);
}

TEST(GravlokProcessor, ANewKitTakesOverWithAnEightMillisecondFade) {
    Rig rig;
    const auto other = rig.sandbox.root() / "kits" / "other";
    tone(other / "a.wav", 700, 1.0);
    kit_files::kit(other, R"({"pads": [{"note": 36, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "a.wav"}}]}]}]})");
    rig.hit(36);
    rig.g.set_state("{\"kit\": \"" + other.string() + "\"}");
    ASSERT_TRUE(rig.g.wait_loaded(std::chrono::seconds(60)));
    rig.run(64);
    const auto* v = rig.newest();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->old_kit);
    EXPECT_FLOAT_EQ(v->fade_step, 1.0f / (0.008f * kRate));
    rig.run(384);  // 8 ms
    EXPECT_EQ(rig.g.active_voices(), 0u);
    rig.hit(36, 127, 0, 256);  // the new kit plays: 700 Hz, a cosine from its first frame
    EXPECT_NEAR(rig.l[0], 0.5f * std::pow(10.0f, -3.0f / 20.0f), 1e-3f);
}

TEST(GravlokRender, RawModeBypassesTheBus) {
    Rig plain;
    Rig raw(R"(, "raw": true, "pads": {"36": {"drive": 1, "eq_low_db": 9}})");
    raw.g.set_params(params_with({{"glue", 0.8}, {"room", 0.7}, {"parallel", 1}, {"bus_drive", 1}, {"bus_air_db", 9}}));
    plain.hit(36, 127, 0, 2048);
    raw.hit(36, 127, 0, 2048);
    for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(raw.l[i], plain.l[i]) << i;
}

// Pads on the lowest and highest notes, 0 and 127, play when their note is played, and the values a state keeps
// for them are taken without a word and heard: each pad's level at either end of its row (-48 and +12 dB) moves
// the pad's output by as much, against the same kit played with no values of its own.
TEST(GravlokRender, PadsOnTheLowestAndHighestNotesPlayTheirSavedValues) {
    testing_support::SettingsSandbox sandbox;
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto dir = sandbox.root() / "ends";
    tone(dir / "low.wav", 300, 0.1, 0.25);
    tone(dir / "high.wav", 500, 0.1, 0.25);
    kit_files::kit(dir, R"({"id": "ends", "pads": [)"
                        R"({"note": 0, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "low.wav"}}]}]},)"
                        R"({"note": 127, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "high.wav"}}]}]}]})");
    const auto peak_of = [&](const std::string& pads, std::uint8_t note) {
        Gravlok g;
        g.prepare(2048, kRate);
        g.set_state(R"({"kit": ")" + dir.string() + R"(", "pads": {)" + pads + "}}");
        EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
        EXPECT_EQ(g.state_error(), std::nullopt) << pads;
        std::vector<float> l(2048), r(2048);
        std::vector<MidiEvent> hit{MidiEvent::make(0, 0x90, note, 127)};
        dsp::ProcessCtx ctx;
        ctx.events = hit;
        g.process(l, r, ctx);
        return korvane_test::peak(l);
    };
    const struct {
        std::uint8_t note;
        double level_db;
    } cases[] = {{0, -48.0}, {0, 12.0}, {127, -48.0}, {127, 12.0}};
    for (const auto& c : cases) {
        const std::string pads = fmt::format(R"("{}": {{"level_db": {}}})", c.note, c.level_db);
        SCOPED_TRACE(pads);
        const float plain = peak_of("", c.note);
        ASSERT_GT(plain, 0.05f) << "the pad on note " << int(c.note) << " is silent";
        EXPECT_NEAR(20.0 * std::log10(peak_of(pads, c.note) / plain), c.level_db, 0.05);
    }
}

// A saved pad's hit and choke group at either end of their rows play as saved: hits 1 and 8 always play the first
// and the eighth round robin of a pad of eight, and two pads saved in group 1 or in group 16 cut each other,
// while -1 (as the kit says: no group here) and 0 (none) leave both ringing.
TEST(GravlokVoices, TheEndsOfTheHitAndChokeRowsPlayAsSaved) {
    testing_support::SettingsSandbox sandbox;
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto dir = sandbox.root() / "eights";
    std::string rrs;
    for (int i = 0; i < 8; ++i) {
        tone(dir / fmt::format("rr{}.wav", i), 200 + 100 * i, 0.2);
        rrs += fmt::format(R"({}{{"files": {{"main": "rr{}.wav"}}}})", i ? "," : "", i);
    }
    tone(dir / "hat.wav", 300, 1.0);
    kit_files::kit(dir, R"({"id": "eights", "pads": [{"note": 36, "layers": [{"vel": [1, 127], "rr": [)" + rrs +
                            R"(]}]}, {"note": 40, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "hat.wav"}}]}]},)"
                            R"({"note": 41, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "hat.wav"}}]}]}]})");
    const auto loaded = [&](Gravlok& g, const std::string& pads) {
        g.prepare(1024, kRate);
        g.set_state(R"({"kit": ")" + dir.string() + R"(", "pads": {)" + pads + "}}");
        EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
        EXPECT_EQ(g.state_error(), std::nullopt) << pads;
    };
    const auto hit = [](Gravlok& g, std::uint8_t note) {
        std::vector<float> l(64), r(64);
        const std::vector<MidiEvent> on{MidiEvent::make(0, 0x90, note, 127)};
        dsp::ProcessCtx ctx;
        ctx.events = on;
        g.process(l, r, ctx);
    };
    for (const auto& [saved, round_robin] : {std::pair{1, 0.0f}, std::pair{8, 7.0f}}) {
        SCOPED_TRACE(fmt::format("hit {}", saved));
        Gravlok g;
        loaded(g, fmt::format(R"("36": {{"hit": {}}})", saved));
        for (int i = 0; i < 3; ++i) {
            hit(g, 36);
            EXPECT_EQ(g.tap()->meter(7), round_robin);
        }
    }
    for (const auto& [group, cuts] : {std::pair{-1, false}, std::pair{0, false}, std::pair{1, true}, std::pair{16, true}}) {
        SCOPED_TRACE(fmt::format("choke {}", group));
        Gravlok g;
        loaded(g, fmt::format(R"("40": {{"choke": {}}}, "41": {{"choke": {}}})", group, group));
        hit(g, 40);
        hit(g, 41);
        std::size_t fading = 0;
        for (const auto& v : g.voices()) {
            if (v.active && v.note == 40) fading += v.fade_step > 0;
        }
        EXPECT_EQ(fading, cuts ? 1u : 0u);
    }
}

TEST(GravlokProcessor, PlaysTheFixtureKit) {
    testing_support::SettingsSandbox sandbox;
    const auto dir = testing_support::fixtures_dir() / "kits" / "black-pearl";
    Gravlok g;
    g.prepare(512, kRate);
    g.set_offline(true);
    g.set_state("{\"kit\": \"" + dir.string() + "\"}");
    // A bar of kick, snare and hats at 120 bpm, soft and loud hits.
    std::vector<MidiEvent> events;
    const std::uint32_t eighth = 12000;
    for (std::uint32_t i = 0; i < 8; ++i) {
        events.push_back(MidiEvent::make(i * eighth, 0x90, 42, std::uint8_t(i % 2 ? 60 : 110)));
        if (i % 4 == 0) events.push_back(MidiEvent::make(i * eighth, 0x90, 36, 120));
        if (i % 4 == 2) events.push_back(MidiEvent::make(i * eighth, 0x90, 38, 120));
    }
    std::vector<float> out_l, out_r;
    for (std::uint32_t block = 0; block < 96000 / 512; ++block) {
        std::vector<MidiEvent> these;
        for (const auto& e : events)
            if (e.offset() / 512 == block) these.push_back(e.with_offset(e.offset() % 512));
        std::vector<float> l(512), r(512);
        dsp::ProcessCtx ctx;
        ctx.events = these;
        g.process(l, r, ctx);
        out_l.insert(out_l.end(), l.begin(), l.end());
        out_r.insert(out_r.end(), r.begin(), r.end());
    }
    double sum = 0;
    float peak = 0;
    for (float x : out_l) {
        sum += double(x) * x;
        peak = std::max(peak, std::abs(x));
    }
    const double rms_db = 10 * std::log10(sum / double(out_l.size()) + 1e-30);
    std::printf("fixture pattern: peak %.2f dBFS, rms %.1f dBFS\n", 20 * std::log10(peak), rms_db);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.5f);
    EXPECT_GT(rms_db, -40.0);
    // Silence before the first hit's onset is impossible (it is at frame 0); the kick is heard at once.
    float first = 0;
    for (std::size_t i = 0; i < 480; ++i) first = std::max(first, std::abs(out_l[i]));
    EXPECT_GT(first, 0.01f);
}

// A round robin whose file fails is dropped by the loader; the pad's fixed "hit" still names the kit document's
// hit, and the tap reports the document's cell.
TEST(GravlokVoices, AFixedHitNamesTheDocumentsHitWhenOneWasDropped) {
    testing_support::SettingsSandbox sandbox;
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto dir = sandbox.root() / "gaps";
    tone(dir / "500.wav", 500, 1.0);
    tone(dir / "700.wav", 700, 1.0);
    tone(dir / "900.wav", 900, 1.0);
    auto rr = [](const char* file) { return std::string("{\"files\": {\"main\": \"") + file + "\"}}"; };
    // Layer 0 has no audio at all and goes; layer 1's hits are missing, 500, missing, 700, 900.
    kit_files::kit(dir, "{\"id\": \"gaps\", \"pads\": [{\"note\": 38, \"layers\": [{\"vel\": [1, 20], \"rr\": [" +
                            rr("gone.wav") + "]}, {\"vel\": [21, 127], \"rr\": [" + rr("gone.wav") + "," + rr("500.wav") +
                            "," + rr("gone.wav") + "," + rr("700.wav") + "," + rr("900.wav") + "]}]}]}");
    struct Case {
        int hit;
        double hz;
        float cell;
    } cases[] = {{2, 500, 1}, {4, 700, 3}, {5, 900, 4}, {3, 500, 1}, {1, 500, 1}, {8, 900, 4}};
    for (const auto& c : cases) {
        Gravlok g;
        g.prepare(1024, kRate);
        g.set_state("{\"kit\": \"" + dir.string() + "\", \"pads\": {\"38\": {\"hit\": " + std::to_string(c.hit) + "}}}");
        ASSERT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
        std::vector<float> l(4800), r(4800);
        dsp::ProcessCtx ctx;
        l.assign(64, 0.0f);
        r.assign(64, 0.0f);
        g.process(l, r, ctx);
        const std::vector<dsp::MidiEvent> on{dsp::MidiEvent::make(0, 0x90, 38, 100)};
        ctx.events = on;
        l.assign(4800, 0.0f);
        r.assign(4800, 0.0f);
        g.process(l, r, ctx);
        EXPECT_EQ(g.tap()->meter(6), 1.0f) << c.hit;  // the document's layer 1: layer 0 was dropped
        EXPECT_EQ(g.tap()->meter(7), c.cell) << c.hit;
        double best = 0, best_hz = 0;
        for (double hz : {500.0, 700.0, 900.0}) {
            const double a = korvane_test::hann_amplitude(std::span<const float>(l).subspan(1200, 2400), hz, kRate);
            if (a > best) {
                best = a;
                best_hz = hz;
            }
        }
        EXPECT_EQ(best_hz, c.hz) << "hit " << c.hit;
        // The runtime kit answers by the document's indices too.
        const auto kit = g.slot()->get();
        ASSERT_TRUE(kit);
        const kit::Pad& pad = kit->pads.at(0);
        EXPECT_EQ(pad.layer_at(0), nullptr);
        ASSERT_NE(pad.layer_at(1), nullptr);
        EXPECT_EQ(pad.layer_at(1)->rr_at(2), nullptr);
        ASSERT_NE(pad.layer_at(1)->rr_at(3), nullptr);
        EXPECT_EQ(pad.layer_at(1)->rr_at(3)->index, 3u);
    }
}

// Velocity layers with gaps and overlaps, hit at both edges of every layer through the processor: each hit plays
// the sample of the layer whose range holds its velocity (the first in order where two overlap; in a gap, or
// above the top layer, the last layer; below the first layer, the first), and the kit's own lookup agrees.
TEST(GravlokVoices, EveryLayerEdgePlaysItsOwnLayer) {
    testing_support::SettingsSandbox sandbox;
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto dir = sandbox.root() / "edges";
    struct PadLayers {
        int note;
        std::vector<std::array<int, 3>> layers;  // low, high, the tone's frequency
    };
    const PadLayers pads[] = {
        {36, {{1, 25, 300}, {40, 80, 500}, {100, 127, 700}}},   // gaps
        {38, {{1, 50, 900}, {30, 90, 1100}, {91, 127, 1300}}},  // an overlap
        {40, {{10, 25, 1500}, {26, 100, 1700}}},                // nothing below 10 and nothing above 100
    };
    std::string doc = "{\"id\": \"edges\", \"pads\": [";
    for (const PadLayers& p : pads) {
        doc += (p.note == 36 ? "" : ",") + fmt::format("{{\"note\": {}, \"layers\": [", p.note);
        for (std::size_t i = 0; i < p.layers.size(); ++i) {
            const auto [lo, hi, hz] = p.layers[i];
            tone(dir / fmt::format("{}.wav", hz), hz, 0.05);
            doc += fmt::format("{}{{\"vel\": [{}, {}], \"rr\": [{{\"files\": {{\"main\": \"{}.wav\"}}}}]}}",
                               i ? "," : "", lo, hi, hz);
        }
        doc += "]}";
    }
    kit_files::kit(dir, doc + "]}");
    struct Case {
        int note;
        int velocity;
        std::size_t layer;  // the kit document's index
    };
    const Case cases[] = {
        {36, 1, 0},  {36, 25, 0}, {36, 40, 1},  {36, 80, 1},  {36, 100, 2}, {36, 127, 2},
        {36, 26, 2}, {36, 39, 2}, {36, 81, 2},  {36, 99, 2},  // in the gaps: the last layer
        {38, 1, 0},  {38, 30, 0}, {38, 50, 0},  {38, 51, 1},  {38, 90, 1},  {38, 91, 2}, {38, 127, 2},
        {40, 1, 0},  {40, 9, 0},  {40, 10, 0},  {40, 25, 0},  {40, 26, 1},  {40, 100, 1}, {40, 101, 1}, {40, 127, 1},
    };
    Gravlok g;
    g.prepare(4096, kRate);
    g.set_state("{\"kit\": \"" + dir.string() + "\"}");
    ASSERT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
    const auto kit = g.slot()->get();
    ASSERT_TRUE(kit);
    ASSERT_EQ(kit->pads.size(), 3u);
    std::vector<float> l, r;
    auto run = [&](std::size_t n, std::vector<dsp::MidiEvent> events) {
        l.assign(n, 0.0f);
        r.assign(n, 0.0f);
        dsp::ProcessCtx ctx;
        ctx.events = events;
        g.process(l, r, ctx);
    };
    run(64, {});
    for (const Case& c : cases) {
        const std::string what = fmt::format("note {} velocity {}", c.note, c.velocity);
        const PadLayers& p = *std::find_if(std::begin(pads), std::end(pads), [&](const auto& x) { return x.note == c.note; });
        const kit::Pad& pad = kit->pads.at(std::size_t(&p - pads));
        EXPECT_EQ(pad.layers.at(pad.layer_for(std::uint8_t(c.velocity))).index, c.layer) << what << ": the lookup";

        // The previous hit has ended: the one voice is this hit's.
        for (int i = 0; i < 50 && g.active_voices() > 0; ++i) run(1024, {});
        ASSERT_EQ(g.active_voices(), 0u) << what;
        run(2048, {dsp::MidiEvent::make(0, 0x90, std::uint8_t(c.note), std::uint8_t(c.velocity))});
        EXPECT_EQ(g.tap()->meter(6), float(c.layer)) << what;
        double best = 0;
        int played = 0;
        for (const auto& layer : p.layers) {
            const double a = korvane_test::hann_amplitude(std::span<const float>(l).subspan(0, 2048), layer[2], kRate);
            if (a > best) {
                best = a;
                played = layer[2];
            }
        }
        EXPECT_EQ(played, p.layers[c.layer][2]) << what << ": the sample heard";
        EXPECT_GT(best, 1e-4) << what << ": nothing was heard";
    }
}

// A kit folder that is there but whose document does not read is never replaced by a download of the kit.
TEST(GravlokProcessor, NoDownloadOverAKitFolderThatDoesNotRead) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const testing_support::EnvScope kits_dir("KORVANE_KITS_DIR", root.string());
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const std::string id = "broken-" + std::to_string(::getpid());
    kit_files::write(root / id / "kit.json", "{\"id\": ");
    kit_files::write(root / id / "samples" / "mine.wav", "the user's own recording");
    Gravlok g;
    g.prepare(1024, kRate);
    g.set_state("{\"kit\": \"" + (root / id).string() + "\", \"kit_id\": \"" + id + "\"}");
    // Known only by its id, with a folder of that name in the kits folder: no download either.
    const std::string other = "other-" + std::to_string(::getpid());
    kit_files::write(root / other / "notes.txt", "not a kit yet");
    Gravlok h;
    h.prepare(1024, kRate);
    h.set_state("{\"kit_id\": \"" + other + "\"}");
    // What the panel would show: both still wait, no download of either was started.
    state::State by_id;
    by_id.kit_id = id;
    state::State other_id;
    other_id.kit_id = other;
    EXPECT_EQ(missing_kit(by_id).value_or(Missing{}).stage, "waiting");
    EXPECT_EQ(missing_kit(other_id).value_or(Missing{}).stage, "waiting");
    EXPECT_TRUE(std::filesystem::exists(root / id / "samples" / "mine.wav"));
    EXPECT_TRUE(std::filesystem::exists(root / other / "notes.txt"));
    // A kit with no folder at all is still fetched (the download fails here: nothing listens).
    const std::string absent = "absent-" + std::to_string(::getpid());
    Gravlok k;
    k.prepare(1024, kRate);
    k.set_state("{\"kit_id\": \"" + absent + "\"}");
    state::State absent_id;
    absent_id.kit_id = absent;
    EXPECT_NE(missing_kit(absent_id).value_or(Missing{}).stage, "waiting");
}

// Every line a processor hands to the host's log, from any thread.
struct RecordingLog final : dsp::HostLog {
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    void warn_once(std::uint64_t id, const std::string& text) override {
        const std::lock_guard lock(mutex);
        lines.emplace_back(id, text);
    }
    // The lines naming `part`, once a line naming it arrived (loaders report on their own threads), or none.
    std::vector<std::pair<std::uint64_t, std::string>> naming(const std::string& part) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            std::vector<std::pair<std::uint64_t, std::string>> out;
            {
                const std::lock_guard lock(mutex);
                for (const auto& l : lines)
                    if (l.second.find(part) != std::string::npos) out.push_back(l);
            }
            if (!out.empty() || std::chrono::steady_clock::now() > give_up) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

// A kit the state names that is not there (moved away), or whose samples all fail to load: the processor plays
// nothing and the log names the kit and why (one id per kit, so the instance's log says it once). The state,
// loaded again once the kit is back, plays it (a load that failed stays failed in the kit cache until the cache
// collects it, so that case is not loaded again here).
TEST(GravlokProcessor, AKitThatCannotBeHadIsNamedInTheLogAndPlaysOnceItIsBack) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const testing_support::EnvScope kits_dir("KORVANE_KITS_DIR", root.string());
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    struct Case {
        const char* what;
        const char* why;  // a part of the logged reason
        std::function<void(const std::filesystem::path& kit, const std::filesystem::path& away)> break_it, mend;
        bool plays_when_mended;
    };
    const Case cases[] = {
        {"moved away", "not installed",
         [](const auto& kit, const auto& away) { std::filesystem::rename(kit, away); },
         [](const auto& kit, const auto& away) { std::filesystem::rename(away, kit); }, true},
        {"its sample moved away", "no playable sample",
         [](const auto& kit, const auto& away) { std::filesystem::rename(kit / "samples/a.wav", away); },
         [](const auto& kit, const auto& away) { std::filesystem::rename(away, kit / "samples/a.wav"); }, false},
        // Something else in the kit folder's place is named for what it is: never "not installed".
        {"replaced by a named pipe", "is a named pipe, not a kit folder",
         [](const auto& kit, const auto& away) {
             std::filesystem::rename(kit, away);
             ASSERT_EQ(::mkfifo(kit.c_str(), 0600), 0);
         },
         [](const auto& kit, const auto& away) {
             std::filesystem::remove(kit);
             std::filesystem::rename(away, kit);
         },
         true},
        {"replaced by a file", "is a file, not a kit folder",
         [](const auto& kit, const auto& away) {
             std::filesystem::rename(kit, away);
             kit_files::write(kit, "the user's notes");
         },
         [](const auto& kit, const auto& away) {
             std::filesystem::remove(kit);
             std::filesystem::rename(away, kit);
         },
         true},
        {"its document moved away", "holds no kit.json",
         [](const auto& kit, const auto& away) { std::filesystem::rename(kit / "kit.json", away); },
         [](const auto& kit, const auto& away) { std::filesystem::rename(away, kit / "kit.json"); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "gone-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        const auto kit = root / id;
        kit_files::kit(kit, kit_files::doc(id, "Gone"));
        std::filesystem::create_directories(kit / "samples");
        tone(kit / "samples/a.wav", 200, 0.5);
        const auto away = sandbox.root() / ("away-" + id);
        c.break_it(kit, away);
        const std::string text = "{\"kit\": \"" + kit.string() + "\", \"kit_id\": \"" + id + "\"}";

        auto log = std::make_shared<RecordingLog>();
        Gravlok g;
        g.set_log(log);
        g.prepare(1024, kRate);
        g.set_state(text);
        g.wait_loaded(std::chrono::seconds(60));
        const auto lines = log->naming(kit.string());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].second.find(c.why), std::string::npos) << lines[0].second;
        if (std::string_view(c.why) != "not installed") {
            EXPECT_EQ(lines[0].second.find("not installed"), std::string::npos) << lines[0].second;
        }
        for (const auto& l : lines) EXPECT_EQ(l.first, lines[0].first) << l.second;
        std::vector<float> l(4800), r(4800);
        std::vector<MidiEvent> hit{MidiEvent::make(0, 0x90, 36, 127)};
        dsp::ProcessCtx ctx;
        ctx.events = hit;
        g.process(l, r, ctx);
        EXPECT_LT(korvane_test::peak(l), 1e-6f);

        c.mend(kit, away);
        if (!c.plays_when_mended) continue;
        Gravlok again;
        again.prepare(1024, kRate);
        again.set_state(text);
        ASSERT_TRUE(again.wait_loaded(std::chrono::seconds(60)));
        again.process(l, r, ctx);
        EXPECT_GT(korvane_test::peak(l), 0.01f);
    }
}

// A saved state plays the kit it stored, or nothing and says so: a pack and a user kit of one id each keep their
// songs after the kits folder moved, and so does each of two user kits of one id (a kit folder copied by hand),
// by its folder name; with that name gone, neither plays and the log names both. A song of a kit that is gone
// never plays a kit of a longer id; a song saved before kinds were kept plays the kit of its exact id (the pack
// first); an empty id beside its folder is no id; a missing user kit asks no download.
TEST(GravlokProcessor, AStatePlaysTheKitItStoredOrNothing) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const testing_support::EnvScope kits_dir("KORVANE_KITS_DIR", root.string());
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto kit = [&](const std::string& folder, const std::string& id, double amp) {
        kit_files::kit(root / folder, kit_files::doc(id, id));
        tone(root / folder / "samples/a.wav", 200, 0.2, amp);
        return root / folder;
    };
    const auto ctrl_live = kit("ctrl-live", "ctrl-live", 0.6);
    const auto pack = kit("twomic", "twomic", 0.4);
    const auto mine = kit("user/twomic", "twomic", 0.2);
    const auto original = kit("user/dup", "dup", 0.3);
    const auto edited = kit("user/dup-copy", "dup", 0.5);
    kit_files::kit(original, kit_files::doc("dup", "Dup Original"));
    kit_files::kit(edited, kit_files::doc("dup", "Dup Edited"));
    const std::string moved = (sandbox.root() / "old-home" / "Kits").string();  // the kits folder when saved

    const auto render = [&](const std::string& text, const std::shared_ptr<RecordingLog>& log = nullptr) {
        Gravlok g;
        if (log) g.set_log(log);
        g.prepare(1024, kRate);
        g.set_state(text);
        g.wait_loaded(std::chrono::seconds(60));
        std::vector<float> l(4800), r(4800);
        std::vector<MidiEvent> hit{MidiEvent::make(0, 0x90, 36, 127)};
        dsp::ProcessCtx ctx;
        ctx.events = hit;
        g.process(l, r, ctx);
        return l;
    };
    const auto of = [&](const std::filesystem::path& folder) { return render("{\"kit\": \"" + folder.string() + "\"}"); };
    const struct {
        const char* what;
        std::string state;
        std::optional<std::filesystem::path> plays;  // none: silent, and the log says why
        std::string said = {};  // empty: not installed
    } cases[] = {
        {"a user kit, the kits folder moved",
         R"({"kit": ")" + moved + R"(/user/twomic", "kit_id": "twomic", "kit_kind": "user"})", mine},
        {"the pack of that id, the kits folder moved",
         R"({"kit": ")" + moved + R"(/twomic", "kit_id": "twomic", "kit_kind": "pack"})", pack},
        {"saved before kinds were kept", R"({"kit": ")" + moved + R"(/user/twomic", "kit_id": "twomic"})", pack},
        {"a missing kit, a longer id installed", R"({"kit_id": "ctrl"})", std::nullopt},
        {"the same, with its folder", R"({"kit": ")" + (root / "ctrl").string() + R"(", "kit_id": "ctrl", "kit_kind": "pack"})",
         std::nullopt},
        {"a missing user kit", R"({"kit_id": "lost", "kit_kind": "user"})", std::nullopt},
        {"a user kit's hand-made copy, the kits folder moved",
         R"({"kit": ")" + moved + R"(/user/dup-copy", "kit_id": "dup", "kit_kind": "user"})", edited},
        {"the kit it was copied from", R"({"kit": ")" + moved + R"(/user/dup", "kit_id": "dup", "kit_kind": "user"})",
         original},
        {"the copy's folder renamed since", R"({"kit": ")" + moved + R"(/user/dup-edited", "kit_id": "dup", "kit_kind": "user"})",
         std::nullopt,
         "cannot be loaded (it could be any of 2 user kits of id dup: \"Dup Edited\" at " + edited.string() +
             ", \"Dup Original\" at " + original.string() + "; load the one it is; looked in the kits folder " +
             root.string() + ")"},
        {"an empty id beside its folder", R"({"kit": ")" + edited.string() + R"(", "kit_id": ""})", edited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<RecordingLog>();
        const std::vector<float> heard = render(c.state, log);
        if (c.plays) {
            EXPECT_GT(korvane_test::peak(heard), 0.01f);
            EXPECT_EQ(heard, of(*c.plays));
            continue;
        }
        EXPECT_LT(korvane_test::peak(heard), 1e-6f);
        const state::State st = state::State::parse(c.state);
        const auto lines = log->naming(st.kit.value_or(st.kit_id.value_or("")));
        ASSERT_FALSE(lines.empty());
        const std::string said = c.said.empty()
                                     ? "cannot be loaded (it is not installed; looked in the kits folder " + root.string() + ")"
                                     : c.said;
        EXPECT_NE(lines[0].second.find(said), std::string::npos) << lines[0].second;
    }
    EXPECT_NE(of(ctrl_live), of(pack));
    EXPECT_NE(of(original), of(edited));
    EXPECT_NE(of(pack), of(mine));
    // A user kit comes from no download: the panel says it is not there rather than waiting for one.
    state::State gone;
    gone.kit_id = "lost";
    gone.kit_kind = library::Kind::user;
    EXPECT_EQ(missing_kit(gone).value_or(Missing{}).stage, "unavailable");
    EXPECT_EQ(library::status_of("lost"), std::nullopt);
}

// A state field the sampler cannot use is told (the runtime passes state_error to the host's log), never dropped
// in silence: a kit kind of another type reads as unknown and the kit plays, found by its id; a field of the
// wrong type elsewhere refuses the whole state, which plays nothing.
TEST(GravlokProcessor, AStateFieldItCannotUseIsToldNamingIt) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const testing_support::EnvScope kits_dir("KORVANE_KITS_DIR", root.string());
    const testing_support::EnvScope packs_url("KORVANE_PACKS_URL", "https://127.0.0.1:9/");
    const auto kit = root / "user" / "mine";
    kit_files::kit(kit, kit_files::doc("mine", "Mine"));
    tone(kit / "samples/a.wav", 200, 0.2);
    const std::string moved = (sandbox.root() / "old-home" / "Kits" / "user" / "mine").string();
    const struct {
        std::string state;
        bool plays;
        std::string error;  // empty: none
    } cases[] = {
        {R"({"kit": ")" + moved + R"(", "kit_id": "mine", "kit_kind": 5})", true,
         "\"kit_kind\": invalid type: integer `5`, expected \"pack\" or \"user\", so the kit is looked for as in a "
         "state that kept no kind; the rest of it is used"},
        {R"({"kit": ")" + moved + R"(", "kit_id": "mine", "kit_kind": "user"})", true, ""},
        {R"({"kit": 5, "kit_id": "mine", "kit_kind": "user"})", false,
         "\"kit\": invalid type: integer `5`, expected a string or null, so none of it is used and no kit plays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Gravlok g;
        g.prepare(1024, kRate);
        g.set_state(c.state);
        g.wait_loaded(std::chrono::seconds(60));
        EXPECT_EQ(g.state_error().value_or(""), c.error);
        std::vector<float> l(4800), r(4800);
        std::vector<MidiEvent> hit{MidiEvent::make(0, 0x90, 36, 127)};
        dsp::ProcessCtx ctx;
        ctx.events = hit;
        g.process(l, r, ctx);
        EXPECT_EQ(korvane_test::peak(l) > 0.01f, c.plays) << korvane_test::peak(l);
    }
}

// A kit that loads with pads it cannot play (an empty file, a missing one) beside one that plays: the log gets one
// line naming the kit, each such pad and its files with the reason; the pad that can play plays. A processor
// built again for the same state (an edit) reports under the same id, which the instance's log says only once.
TEST(GravlokProcessor, AKitWithPadsItCannotPlaySaysSoInOneLineNamingThePadsAndFiles) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const testing_support::EnvScope kits_dir("KORVANE_KITS_DIR", root.string());
    const auto kit = root / ("gaps-" + std::to_string(::getpid()));
    const auto pad = [](int note, const char* name, std::vector<const char*> files) {
        std::string rrs;
        for (const char* f : files) rrs += fmt::format(R"({}{{"files": {{"main": "{}"}}}})", rrs.empty() ? "" : ",", f);
        return fmt::format(R"({{"note": {}, "name": "{}", "layers": [{{"vel": [1, 127], "rr": [{}]}}]}})", note, name, rrs);
    };
    kit_files::kit(kit, R"({"name": "Gaps", "pads": [)" + pad(36, "Kick", {"samples/k.wav"}) + "," +
                            pad(38, "Snare", {"samples/empty.wav"}) + "," +
                            pad(42, "Hat", {"samples/k.wav", "samples/gone.wav"}) + "]}");
    std::filesystem::create_directories(kit / "samples");
    tone(kit / "samples/k.wav", 200, 0.2);
    kit_files::write(kit / "samples/empty.wav", "");
    const std::string text = "{\"kit\": \"" + kit.string() + "\"}";

    auto log = std::make_shared<RecordingLog>();
    Gravlok g;
    g.set_log(log);
    g.prepare(1024, kRate);
    g.set_state(text);
    ASSERT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
    auto lines = log->naming(kit.string());
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].second;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with("korvane: gravlok: the kit " + kit.string() + " loaded with 2 pads it cannot play in "
                                 "full (Snare (38, silent): samples/empty.wav: unsupported audio file: the file is "
                                 "empty; Hat (42): samples/gone.wav: cannot open " +
                                 (kit / "samples/gone.wav").string() + ": No such file or directory)"))
        << line;
    EXPECT_EQ(line.find("Kick"), std::string::npos) << line;
    std::vector<float> l(4800), r(4800);
    std::vector<MidiEvent> hit{MidiEvent::make(0, 0x90, 36, 127)};
    dsp::ProcessCtx ctx;
    ctx.events = hit;
    g.process(l, r, ctx);
    EXPECT_GT(korvane_test::peak(l), 0.01f) << "the pad that can play plays";

    Gravlok again;
    again.set_log(log);
    again.prepare(1024, kRate);
    again.set_state(text);
    lines = log->naming(kit.string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], lines[0]);
}

}  // namespace
