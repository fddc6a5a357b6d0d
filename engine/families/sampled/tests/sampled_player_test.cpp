// The sampled player's processor: instruments from its state, notes rendered sample-accurately, keyswitches,
// tone, blend and level, the hand-over between instruments, rates, controllers and the audio thread's rules.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <complex>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dsp/processor.h"
#include "dsp/records.h"
#include "dsp/sampled/player.h"
#include "dsp/tap/fx_tap.h"
#include "sampled_files.h"
#include "support/alloc_count.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using dsp::MidiEvent;
using dsp::sampled::player::Sampler;
using namespace std::chrono_literals;

std::string state_of(const fs::path& dir, const std::string& art = "") {
    std::string s = "{\"instrument\":\"" + dir.string() + "\"";
    if (!art.empty()) s += ",\"articulation\":\"" + art + "\"";
    return s + "}";
}

// A player built as the runtime builds one, offline so that it waits for its instrument.
std::unique_ptr<Sampler> player(const std::optional<std::string>& state, float rate = 48000) {
    auto p = std::make_unique<Sampler>();
    p->prepare(4096, rate);
    p->set_state(state);
    p->set_params(dsp::default_params(dsp::records::sampled()));
    p->set_offline(true);
    return p;
}

struct Out {
    std::vector<float> l, r;
};

// Renders n frames in blocks of `block`, events placed at absolute frames.
Out run(Sampler& p, std::size_t n, std::vector<MidiEvent> events = {}, std::size_t block = 512,
        std::uint64_t* position = nullptr) {
    Out o{std::vector<float>(n), std::vector<float>(n)};
    std::uint64_t pos = position ? *position : 0;
    for (std::size_t at = 0; at < n; at += block) {
        const std::size_t m = std::min(block, n - at);
        std::vector<MidiEvent> here;
        for (const MidiEvent e : events) {
            if (e.offset() >= at && e.offset() < at + m) here.push_back(e.with_offset(std::uint32_t(e.offset() - at)));
        }
        dsp::ProcessCtx ctx;
        ctx.events = here;
        ctx.position = pos;
        p.process(std::span(o.l).subspan(at, m), std::span(o.r).subspan(at, m), ctx);
        pos += m;
    }
    if (position) *position = pos;
    return o;
}

MidiEvent on(std::uint32_t at, int note, int vel = 127, int ch = 0) {
    return MidiEvent::make(at, std::uint8_t(0x90 | ch), std::uint8_t(note), std::uint8_t(vel));
}
MidiEvent off(std::uint32_t at, int note, int ch = 0) {
    return MidiEvent::make(at, std::uint8_t(0x80 | ch), std::uint8_t(note), 0);
}
MidiEvent cc(std::uint32_t at, int number, int value, int ch = 0) {
    return MidiEvent::make(at, std::uint8_t(0xb0 | ch), std::uint8_t(number), std::uint8_t(value));
}

double cents(double hz, double want) { return 1200.0 * std::log2(hz / want); }

// Sine zones at 60 (keys 55..65) and 72 (keys 66..78), two seconds each.
fs::path sine_package(const fs::path& dir) {
    sampled_test::write_tone(dir / "c4.wav", sampled_test::note_hz(60), 96000);
    sampled_test::write_tone(dir / "c5.wav", sampled_test::note_hz(72), 96000);
    sampled_test::write_text(dir / "instrument.json", R"({"articulations":[{"id":"sus","kind":"sustain","zones":[
        {"root":60,"keys":[55,65],"layers":[{"vel":[1,127],"rr":[{"files":{"main":"c4.wav"}}]}]},
        {"root":72,"keys":[66,78],"layers":[{"vel":[1,127],"rr":[{"files":{"main":"c5.wav"}}]}]}]}]})");
    return dir;
}

// Constant-level samples: "main" at 0.4 and "room" at 0.2, and a second articulation at 0.1 on keyswitch 25.
fs::path level_package(const fs::path& dir, int outputs = 2) {
    sampled_test::write_level(dir / "a.wav", 0.4f, 96000);
    sampled_test::write_level(dir / "b.wav", 0.2f, 96000);
    sampled_test::write_level(dir / "c.wav", 0.1f, 96000);
    const std::string outs = outputs == 2 ? R"(["main","room"])" : R"(["main"])";
    sampled_test::write_text(dir / "instrument.json", R"({"outputs":)" + outs + R"(,"articulations":[
        {"id":"sus","kind":"sustain","keyswitch":24,"zones":[{"root":60,"keys":[0,127],"layers":[{"vel":[1,127],
            "rr":[{"files":{"main":"a.wav","room":"b.wav"},"loop_frames":[1000,90000]}]}]}]},
        {"id":"Soft","kind":"sustain","keyswitch":25,"zones":[{"root":60,"keys":[0,127],"layers":[{"vel":[1,127],
            "rr":[{"files":{"main":"c.wav"}}]}]}]}]})");
    return dir;
}

TEST(SampledPlayer, NotesBetweenSamplesPlayInTuneFromTheirEventFrame) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(sine_package(tmp.path() / "sines")));
    ASSERT_TRUE(p->slot_instrument());
    struct Case {
        int note;
        double hz;
    };
    for (const Case c : {Case{60, 261.626}, Case{64, 329.628}, Case{57, 220.0}, Case{67, 391.995}, Case{78, 739.989}}) {
        p->reset();
        const Out o = run(*p, 24000, {on(100, c.note)});
        const auto tone = korvane_test::strongest_tone(o.l, 48000, 4000, 20000);
        EXPECT_NEAR(cents(tone.hz, c.hz), 0.0, 1.0) << c.note;
        EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(0, 100)), 0.0f) << c.note;
        EXPECT_GT(std::abs(o.l[102]), 0.0f) << c.note;
    }
    // An event beyond the block is handled at its end: the note starts with the next block.
    p->reset();
    Out o{std::vector<float>(512), std::vector<float>(512)};
    const MidiEvent late[] = {on(9999, 72)};
    dsp::ProcessCtx ctx;
    ctx.events = late;
    p->process(std::span(o.l).subspan(0, 256), std::span(o.r).subspan(0, 256), ctx);
    EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(0, 256)), 0.0f);
    p->process(std::span(o.l).subspan(256, 256), std::span(o.r).subspan(256, 256), dsp::ProcessCtx{});
    EXPECT_GT(korvane_test::peak(std::span<const float>(o.l).subspan(256, 256)), 0.2f);
    // No zone within reach: silence.
    p->reset();
    o = run(*p, 4800, {on(0, 100)});
    EXPECT_EQ(korvane_test::peak(o.l), 0.0f);
}

// The ends of the key and velocity ranges an instrument's zones and layers take: zones on the lowest and highest
// keys alone (0 and 127) play on those keys, and layers of the lowest and highest velocity alone (1 and 127) play
// at those velocities; each is told apart by its own tone, played at its root.
TEST(SampledPlayer, ZonesAndLayersAtTheEndsOfTheirRangesPlay) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "ends";
    for (const int hz : {300, 500, 700, 900, 1100}) {
        sampled_test::write_tone(dir / fmt::format("{}.wav", hz), double(hz), 48000);
    }
    const auto layer = [](int lo, int hi, int hz) {
        return fmt::format(R"({{"vel":[{},{}],"rr":[{{"files":{{"main":"{}.wav"}}}}]}})", lo, hi, hz);
    };
    sampled_test::write_text(
        dir / "instrument.json",
        R"({"articulations":[{"id":"sus","kind":"sustain","zones":[)"
        R"({"root":0,"keys":[0,0],"layers":[)" + layer(1, 127, 300) + "]}," +
            R"({"root":60,"keys":[1,126],"layers":[)" + layer(1, 1, 700) + "," + layer(2, 126, 900) + "," +
            layer(127, 127, 1100) + "]}," + R"({"root":127,"keys":[127,127],"layers":[)" + layer(1, 127, 500) +
            "]}]}]}");
    auto p = player(state_of(dir));
    ASSERT_TRUE(p->slot_instrument());
    const struct {
        int note, velocity;
        double hz;
    } cases[] = {{0, 100, 300}, {127, 100, 500}, {60, 1, 700}, {60, 2, 900}, {60, 126, 900}, {60, 127, 1100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("note {} velocity {}", c.note, c.velocity));
        p->reset();
        const Out o = run(*p, 12000, {on(0, c.note, c.velocity)});
        const auto tone = korvane_test::strongest_tone(o.l, 48000, 2400, 12000);
        EXPECT_GT(tone.amplitude, 0.01);
        EXPECT_NEAR(tone.hz, c.hz, 2.0);
    }
}

TEST(SampledPlayer, KeyswitchesAreSilentAndBlendMixesTheOutputs) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(level_package(tmp.path() / "two")));
    ASSERT_TRUE(p->slot_instrument());
    Out o = run(*p, 4800, {on(0, 60)});
    EXPECT_NEAR(o.l[2000], 0.4f, 2e-3);  // blend 0: the first output only
    o = run(*p, 4800, {off(0, 60), on(10, 25), off(20, 25)});
    EXPECT_EQ(p->articulation(), 1u);
    for (const auto& v : p->voices().voice) EXPECT_FALSE(v.active && v.note == 25);  // the keyswitch made no sound
    o = run(*p, 9600);
    EXPECT_LT(korvane_test::peak(std::span<const float>(o.l).subspan(4800)), 1e-6);
    o = run(*p, 4800, {on(0, 60)});
    EXPECT_NEAR(o.l[2000], 0.1f, 1e-3);
    o = run(*p, 4800, {off(0, 60), on(10, 24)});
    EXPECT_EQ(p->articulation(), 0u);

    auto q = player(state_of(tmp.path() / "two"));
    q->set_params({{"blend", 0.5}});
    o = run(*q, 4800, {on(0, 60)});
    const float c = std::cos(std::numbers::pi_v<float> / 4);
    EXPECT_NEAR(o.l[2000], 0.4f * c + 0.2f * c, 2e-3);
    EXPECT_NEAR(o.r[2000], 0.4f * c + 0.2f * c, 2e-3);

    auto one = player(state_of(level_package(tmp.path() / "one", 1)));
    one->set_params({{"blend", 0.5}});
    o = run(*one, 4800, {on(0, 60)});
    EXPECT_NEAR(o.l[2000], 0.4f, 2e-3);
}

// A sample's gain is held to -48..48 dB, as the level is: every gain a manifest may hold plays at a finite level,
// measured against the same sample at 0 dB.
TEST(SampledPlayer, EverySampleGainAManifestMayHoldPlaysAtAFiniteLevel) {
    korvane_test::TempFolder tmp;
    int n = 0;
    const auto played = [&](const std::string& gain_db) {
        const fs::path dir = tmp.path() / std::to_string(n++);
        sampled_test::write_level(dir / "a.wav", 0.25f, 96000);
        sampled_test::write_text(dir / "instrument.json",
                                 R"({"articulations":[{"id":"sus","kind":"sustain","zones":[{"root":60,"keys":[0,127],)"
                                 R"("layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav"},"gain_db":)" +
                                     gain_db + "}]}]}]}]}");
        auto p = player(state_of(dir));
        EXPECT_TRUE(p->slot_instrument());
        return double(run(*p, 4800, {on(0, 60)}).l[2000]);
    };
    const double at_0_db = played("0");
    ASSERT_GT(at_0_db, 0.0);
    const struct {
        const char* gain_db;
        double want_db;
    } cases[] = {{"1000", 48}, {"3.4e38", 48}, {"-1000", -48}, {"-3.4e38", -48}, {"47.5", 47.5}, {"-12", -12}};
    for (const auto& c : cases) {
        const double want = std::pow(10.0, c.want_db / 20);
        EXPECT_NEAR(played(c.gain_db) / at_0_db, want, 1e-3 * want) << c.gain_db;
    }
}

TEST(SampledPlayer, ToneTiltsAroundSevenHundredHertzOnBothSides) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "mix";
    // A stereo sample with the same two tones on each side, the right at half the left's level: each side is
    // measured against its own flat output, so a tilt that misses a side (or a side that takes the other's
    // signal) fails.
    std::vector<std::vector<float>> ch(2, std::vector<float>(96000));
    for (std::size_t i = 0; i < ch[0].size(); ++i) {
        const double t = double(i) / 48000;
        ch[0][i] = float(0.2 * std::sin(2 * std::numbers::pi * 30 * t) + 0.2 * std::sin(2 * std::numbers::pi * 8000 * t));
        ch[1][i] = 0.5f * ch[0][i];
    }
    fs::create_directories(dir);
    ASSERT_TRUE(assets::write_wav((dir / "m.wav").string(), ch, 24, 48000).ok());
    sampled_test::write_text(dir / "instrument.json", R"({"articulations":[{"id":"s","kind":"sustain","zones":[
        {"root":60,"keys":[0,127],"layers":[{"vel":[1,127],"rr":[{"files":{"main":"m.wav"}}]}]}]}]})");
    struct Side {
        double low, high;  // the amplitudes at 30 Hz and 8 kHz
    };
    auto measure = [&](double tone) {
        auto p = player(state_of(dir));
        p->set_params({{"tone", tone}});
        const Out o = run(*p, 24000, {on(0, 60)});
        const auto side = [](const std::vector<float>& x) {
            const std::span<const float> held = std::span<const float>(x).subspan(8000, 12000);
            return Side{korvane_test::hann_amplitude(held, 30), korvane_test::hann_amplitude(held, 8000)};
        };
        return std::array<Side, 2>{side(o.l), side(o.r)};
    };
    // The tilt: a one-pole low-pass at 700 Hz, its output at 10^(-6 tone / 20) and the rest at 10^(6 tone / 20).
    auto tilt_db = [](double tone, double hz) {
        const double a = 1 - std::exp(-4398.23 / 48000);
        const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / 48000);
        const std::complex<double> lp = a / (1.0 - (1 - a) * z);
        return korvane_test::db(std::abs(lp * std::pow(10.0, -6 * tone / 20) + (1.0 - lp) * std::pow(10.0, 6 * tone / 20)));
    };
    const auto flat = measure(0);
    for (const double tone : {1.0, -1.0, 0.5}) {
        const auto tilted = measure(tone);
        for (std::size_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(testing::Message() << "tone " << tone << (s == 0 ? ", left" : ", right"));
            EXPECT_NEAR(korvane_test::db(tilted[s].low / flat[s].low), tilt_db(tone, 30), 0.1);
            EXPECT_NEAR(korvane_test::db(tilted[s].high / flat[s].high), tilt_db(tone, 8000), 0.1);
        }
    }
    // About 6 dB down in the lows and up in the highs for tone 1 (the one-pole's highs reach +5.7 dB).
    EXPECT_NEAR(tilt_db(1, 30), -6.0, 0.2);
    EXPECT_NEAR(tilt_db(1, 8000), 5.7, 0.2);
    EXPECT_NEAR(flat[0].low, 0.2 * (127.0 / 127 * 0.45 + 0.55), 0.01);
    EXPECT_NEAR(flat[1].low, 0.5 * flat[0].low, 0.005);  // each side plays its own channel
}

TEST(SampledPlayer, ParametersAreClampedAndRounded) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(level_package(tmp.path() / "one", 1)));
    p->set_params({{"level_db", 20.0}, {"string_lock", 7.5}, {"legato", 0.4}, {"chan_strings", 0.6}});
    EXPECT_EQ(p->settings().string_lock, 8);
    EXPECT_FALSE(p->settings().legato);
    EXPECT_TRUE(p->settings().chan_strings);
    const Out o = run(*p, 4800, {on(0, 60)});
    EXPECT_NEAR(o.l[2000], 0.4f * std::pow(10.0f, 12.0f / 20), 1e-2);
    EXPECT_TRUE(p->set_param_real(2, 1e9));
    EXPECT_EQ(p->settings().release_ms, 2000.0f);
    EXPECT_FALSE(p->set_param_real(12, 0));
}

TEST(SampledPlayer, ControllersReleaseAndSilenceOnAnyChannel) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(level_package(tmp.path() / "one", 1)));
    Out o = run(*p, 4800, {on(0, 60, 127, 0), on(0, 64, 127, 0)});
    o = run(*p, 48000, {cc(0, 123, 0, 15)});  // all notes off on channel 16: released over 120 ms
    EXPECT_GT(std::abs(o.l[100]), 0.1f);
    EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(24000)), 0.0f);
    o = run(*p, 4800, {on(0, 60)});
    o = run(*p, 4800, {cc(0, 120, 0, 3)});  // all sound off: gone in 5 ms
    EXPECT_GT(std::abs(o.l[100]), 0.1f);
    EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(240)), 0.0f);
}

TEST(SampledPlayer, AnotherInstrumentTakesOverWithAShortFade) {
    korvane_test::TempFolder tmp;
    const fs::path a = level_package(tmp.path() / "a", 1);
    const fs::path b = sine_package(tmp.path() / "b");
    auto p = player(state_of(a));
    const auto first = p->slot_instrument();
    std::uint64_t pos = 0;
    Out o = run(*p, 4800, {on(0, 60)}, 512, &pos);
    p->set_offline(false);
    p->set_state(state_of(b));
    if (p->slot_instrument() == first) {
        // Still loading: the old instrument plays on.
        o = run(*p, 512, {}, 512, &pos);
        if (p->slot_instrument() == first) {
            EXPECT_NEAR(o.l[500], 0.4f, 2e-3);
        }
    }
    ASSERT_TRUE(p->wait_loaded(60s));
    ASSERT_NE(p->slot_instrument(), first);
    o = run(*p, 4800, {}, 512, &pos);
    EXPECT_NEAR(o.l[0], 0.4f * (1 - 1.0f / 576), 2e-3);  // the 12 ms fade has begun
    EXPECT_NEAR(o.l[287], 0.2f, 2e-3);
    EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(576)), 0.0f);
    // The same text again changes nothing; another articulation name re-resolves without loading.
    const auto second = p->slot_instrument();
    p->set_state(state_of(b));
    EXPECT_EQ(p->slot_instrument(), second);
    auto k = player(state_of(a));
    const auto inst = k->slot_instrument();
    k->set_state(state_of(a, "SOFT"));
    EXPECT_EQ(k->slot_instrument(), inst);
    o = run(*k, 4800, {on(0, 60)});
    EXPECT_EQ(k->articulation(), 1u);
    EXPECT_NEAR(o.l[2000], 0.1f, 1e-3);
    // No instrument: notes are dropped.
    k->set_state(std::nullopt);
    o = run(*k, 4800, {on(0, 61)});
    EXPECT_EQ(korvane_test::peak(std::span<const float>(o.l).subspan(1000)), 0.0f);
    EXPECT_EQ(k->tap()->meter(dsp::sampled::player::kLoadState), 0.0f);
}

TEST(SampledPlayer, ANewRateReloads) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(sine_package(tmp.path() / "s")));
    const auto at48 = p->slot_instrument();
    ASSERT_TRUE(at48);
    p->prepare(4096, 48000.3f);
    EXPECT_EQ(p->slot_instrument(), at48);
    p->prepare(4096, 44100);
    ASSERT_TRUE(p->wait_loaded(60s));
    ASSERT_NE(p->slot_instrument(), at48);
    EXPECT_EQ(p->slot_instrument()->rate, 44100.0f);
    p->reset();
    std::vector<float> l(22050), r(22050);
    const MidiEvent e[] = {on(0, 64)};
    dsp::ProcessCtx ctx;
    ctx.events = e;
    ctx.sample_rate = 44100;
    p->process(l, r, ctx);
    const auto tone = korvane_test::strongest_tone(l, 44100, 4000, 20000);
    EXPECT_NEAR(cents(tone.hz, 329.628), 0.0, 1.0);
}

TEST(SampledPlayer, TheAudioThreadNeitherAllocatesNorFrees) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(level_package(tmp.path() / "a")));
    const fs::path b = sine_package(tmp.path() / "b");
    std::vector<float> l(512), r(512);
    std::vector<MidiEvent> events;
    for (int k = 0; k < 80; ++k) events.push_back(on(std::uint32_t(k * 6), 30 + k, 1 + k));
    events.push_back(on(500, 25));
    dsp::ProcessCtx ctx;
    ctx.events = events;
    std::size_t allocations = 0, frees = 0;
    {
        korvane_test::AllocScope scope;
        p->process(l, r, ctx);
        allocations += scope.count();
        frees += scope.frees();
    }
    p->set_offline(false);
    p->set_state(state_of(b));
    ASSERT_TRUE(p->wait_loaded(60s));
    const MidiEvent more[] = {off(0, 40), cc(1, 123, 0), on(2, 60), cc(3, 120, 0), on(4, 61)};
    ctx.events = more;
    {
        korvane_test::AllocScope scope;
        p->process(l, r, ctx);  // the hand-over
        p->process(l, r, ctx);
        allocations += scope.count();
        frees += scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(SampledPlayer, TheTapReportsLoadVoicesAndTheLastNote) {
    korvane_test::TempFolder tmp;
    auto p = player(state_of(level_package(tmp.path() / "a")));
    auto tap = p->tap();
    run(*p, 512, {on(0, 60), on(10, 62)});
    namespace pl = dsp::sampled::player;
    EXPECT_EQ(tap->meter(pl::kLoadState), 1.0f);
    EXPECT_EQ(tap->meter(pl::kActiveVoices), 2.0f);
    EXPECT_EQ(tap->meter(pl::kLastNote + 4), 2.0f);
    EXPECT_NEAR(tap->meter(pl::kOutputPeak), 0.8f, 1e-2);
    std::vector<float> levels(128);
    tap->ring(0).latest(levels);
    EXPECT_GT(levels[60], 0.1f);
    EXPECT_EQ(levels[61], 0.0f);
}

// A fretted package plays through the fretted profile: strings and frets show in the tap.
TEST(SampledPlayer, AFrettedInstrumentPlaysOnStrings) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "gtr";
    sampled_test::write_level(dir / "a.wav", 0.3f, 96000);
    sampled_test::write_text(dir / "instrument.json", R"({"profile":"fretted","fretted":{"strings":[["E",40],
        ["A",45],["D",50],["G",55],["B",59],["e",64]],"frets":20},"articulations":[{"id":"s","kind":"sustain",
        "zones":[{"root":60,"keys":[0,127],"layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav"},
        "loop_frames":[1000,90000]}]}]}]}]})");
    auto p = player(state_of(dir));
    ASSERT_TRUE(p->slot_instrument());
    EXPECT_EQ(p->slot_instrument()->strings, 6);
    auto tap = p->tap();
    namespace pl = dsp::sampled::player;
    std::uint64_t pos = 0;
    run(*p, 2048, {on(0, 62)}, 512, &pos);  // fret 3 on the B string (index 4), where the hand is
    EXPECT_EQ(tap->meter(pl::kLastFret), 3.0f);
    EXPECT_GT(tap->meter(pl::kStringLevels + 4), 0.0f);
    EXPECT_EQ(tap->meter(pl::kStringFrets + 4), 4.0f);
    EXPECT_EQ(tap->meter(pl::kStringFrets + 3), 0.0f);
    // A second note on the same string after 40 ms: a legato, still one voice on that string.
    run(*p, 2048, {on(0, 64)}, 512, &pos);
    EXPECT_EQ(tap->meter(pl::kStringFrets + 4), 6.0f);
    EXPECT_EQ(tap->meter(pl::kStringFrets + 5), 0.0f);
    std::size_t on_b = 0;
    for (const auto& v : p->voices().voice) on_b += v.active && v.string == 4 && v.fade_step == 0 ? 1 : 0;
    EXPECT_EQ(on_b, 1u);
    // Strings by MIDI channel: channel 1 takes the highest string.
    p->set_params({{"chan_strings", 1.0}});
    run(*p, 2048, {off(0, 64), off(0, 62), on(10, 69, 127, 0), on(10, 50, 127, 5), on(10, 52, 127, 6)}, 512, &pos);
    EXPECT_EQ(tap->meter(pl::kStringFrets + 5), 6.0f);  // 69 on the e string (channel 1), fret 5
    EXPECT_EQ(tap->meter(pl::kStringFrets + 0), 11.0f);  // 50 on the low E string (channel 6), fret 10
    EXPECT_EQ(tap->meter(pl::kStringFrets + 1), 8.0f);  // 52 on channel 7, beyond the strings: the A string
}

// The fixture piano: a note between two recorded ones in tune, louder layers at harder velocities, and the
// release.
TEST(SampledPlayer, TheFixturePianoPlays) {
    const fs::path dir = testing_support::fixtures_dir() / "instruments" / "fluid-grand";
    auto p = player(state_of(dir));
    ASSERT_TRUE(p->slot_instrument());
    // 61 plays the sample of 60 a semitone up; 62 the sample of 63 a semitone down.
    for (const int note : {61, 62, 69}) {
        p->reset();
        const Out o = run(*p, 48000, {on(0, note, 100)});
        const double want = sampled_test::note_hz(note);
        const auto tone = korvane_test::strongest_tone(o.l, 48000, 4800, 4800 + 16384);
        const double harmonic = std::round(tone.hz / want);
        ASSERT_GE(harmonic, 1.0) << note;
        EXPECT_NEAR(cents(tone.hz / harmonic, want), 0.0, 5.0) << note << " at " << tone.hz;
    }
    std::vector<float> peaks;
    for (const int vel : {40, 90, 127}) {
        p->reset();
        const Out o = run(*p, 24000, {on(0, 60, vel)});
        peaks.push_back(korvane_test::peak(o.l));
    }
    EXPECT_GT(korvane_test::db(peaks[1] / peaks[0]), 6.0);
    EXPECT_GT(korvane_test::db(peaks[2] / peaks[1]), 2.0);
    // Let go after half a second: 120 ms to fall by 60 dB.
    p->reset();
    const Out o = run(*p, 48000, {on(0, 60, 100), off(24000, 60)});
    EXPECT_GT(korvane_test::rms(std::span<const float>(o.l), 20000, 24000), 0.01);
    EXPECT_LT(korvane_test::peak(std::span<const float>(o.l), 24000 + 5760), 1e-3);
}

}  // namespace
