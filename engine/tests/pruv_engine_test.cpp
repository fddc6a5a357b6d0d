// The vocal slice processor played directly: key maps, pitch lock, source rates, stutter, velocity and pan,
// mono legato, the play modes, the source hand-over and keep-alive list, the output chain's pieces, the
// waveform overview, and no allocation on the audio thread while knobs move.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/write_wav.h"
#include "dsp/factory.h"
#include "dsp/pruv/chain.h"
#include "dsp/pruv/engine.h"
#include "dsp/pruv/slicer.h"
#include "dsp/pruv/source.h"
#include "dsp/tap/fx_tap.h"
#include "support/alloc_count.h"
#include "support/long_audio.h"
#include "support/settings_sandbox.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

using dsp::MidiEvent;
using dsp::pruv::engine::Pruv;
namespace engine = dsp::pruv::engine;

struct Source {
    std::string path;
    double rate;
};

// A sine written as a 32-bit float WAV file.
Source write_sine(const std::filesystem::path& folder, const std::string& name, double rate, double hz,
                  double seconds, float amplitude = 0.5f) {
    const std::string path = (folder / name).string();
    const auto x = korvane_test::sine(hz, amplitude, rate, std::size_t(rate * seconds));
    EXPECT_TRUE(assets::write_wav(path, {x}, 32, rate).ok());
    return {path, rate};
}

// A state of n slices of `length` seconds from 0.1 s on, each with the given pitch (or none).
std::string state_of(const std::string& path, std::size_t n, double length, std::optional<float> pitch = {}) {
    std::string slices;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) slices += ',';
        slices += fmt::format(R"({{"s":{},"e":{})", 0.1 + double(i) * length, 0.1 + double(i + 1) * length);
        if (pitch) slices += fmt::format(R"(,"pitch":{})", *pitch);
        slices += '}';
    }
    return fmt::format(R"({{"source":"{}","from":"t","how":"grid","slices":[{}]}})", path, slices);
}

struct Played {
    std::vector<float> left, right;
};

struct Rig {
    std::unique_ptr<dsp::Processor> processor;
    Pruv* pruv = nullptr;
    float rate = 48000.0f;
    dsp::ParamMap params;

    Rig(const std::string& state, dsp::ParamMap edits = {}, float host_rate = 48000.0f) : rate(host_rate) {
        processor = dsp::create("pruv");
        pruv = dynamic_cast<Pruv*>(processor.get());
        params = dsp::default_params("pruv");
        for (const auto& [k, v] : edits) params[k] = v;
        processor->prepare(1024, rate);
        processor->set_state(state);
        processor->set_params(params);
    }

    // Plays n frames in blocks of `block`; events are (frame, status, key, velocity).
    Played play(std::size_t n, std::vector<std::array<std::uint32_t, 4>> events, std::size_t block = 512,
                double tempo = 120.0) {
        Played out{std::vector<float>(n), std::vector<float>(n)};
        std::vector<MidiEvent> in_block;
        for (std::size_t at = 0; at < n; at += block) {
            const std::size_t len = std::min(block, n - at);
            in_block.clear();
            for (const auto& e : events)
                if (e[0] >= at && e[0] < at + len)
                    in_block.push_back(MidiEvent::make(std::uint32_t(e[0] - at), std::uint8_t(e[1]), std::uint8_t(e[2]),
                                                       std::uint8_t(e[3])));
            dsp::ProcessCtx ctx;
            ctx.events = in_block;
            ctx.tempo = tempo;
            ctx.sample_rate = rate;
            ctx.position = at;
            processor->process(std::span<float>(out.left.data() + at, len), std::span<float>(out.right.data() + at, len),
                               ctx);
        }
        return out;
    }
    float meter(std::size_t slot) { return processor->tap()->meter(slot); }

    // Waits for the loader thread, which a loaded machine may hold up for seconds; the bound only keeps a
    // loader that never finishes from hanging the test.
    void wait_for_loader() { wait(*processor); }
    static void wait(dsp::Processor& p) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (p.tap()->meter(engine::kMeterLoading) != 0.0f && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

std::array<std::uint32_t, 4> on(std::uint32_t frame, std::uint32_t key, std::uint32_t velocity = 127) {
    return {frame, 0x90, key, velocity};
}
std::array<std::uint32_t, 4> off(std::uint32_t frame, std::uint32_t key) { return {frame, 0x80, key, 0}; }

double midi_of(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

double hz_at(const std::vector<float>& x, std::size_t from, std::size_t to, double rate = 48000) {
    return korvane_test::strongest_tone(x, rate, from, to).hz;
}

struct PruvEngine : testing::Test {
    testing_support::SettingsSandbox sandbox;
    Source a440 = write_sine(sandbox.root(), "a440.wav", 48000, 440, 4.0);
    void SetUp() override { ASSERT_TRUE(engine::load_source(a440.path)); }
};

TEST_F(PruvEngine, SplitAndSlicesKeymaps) {
    struct Case {
        double keymap;
        int key;
        std::optional<std::size_t> slot;  // none: the key goes nowhere
        bool pad;
    };
    const Case cases[] = {
        {0, 36, 0, true},  {0, 43, 7, true},  {0, 44, {}, false}, {0, 35, {}, false}, {0, 59, {}, false},
        {0, 60, 0, false}, {0, 96, 0, false}, {1, 36, 0, true},   {1, 43, 7, true},   {1, 44, {}, false},
        {1, 35, {}, false}, {1, 60, {}, false}, {2, 20, 0, false}, {2, 36, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(fmt::format("keymap {} key {}", k.keymap, k.key));
        Rig rig(state_of(a440.path, 8, 0.2), {{"keymap", k.keymap}});
        ASSERT_TRUE(rig.pruv->has_source());
        const auto r = rig.pruv->route(k.key);
        ASSERT_EQ(r.has_value(), k.slot.has_value());
        if (r) {
            EXPECT_EQ(r->slot, *k.slot);
            EXPECT_EQ(r->pad, k.pad);
        }
    }
    // A pad in split mode selects its slot for the melodic keys.
    Rig rig(state_of(a440.path, 8, 0.2));
    rig.play(512, {on(10, 38)});
    EXPECT_EQ(rig.pruv->selected(), 2u);
    EXPECT_EQ(rig.pruv->route(60)->slot, 2u);
    EXPECT_EQ(rig.meter(engine::kMeterLastSlot), 2.0f);
    // A raised split moves the melodic range up.
    Rig high(state_of(a440.path, 8, 0.2), {{"split", 72}});
    EXPECT_FALSE(high.pruv->route(60));
}

// The first and the last of the most cuts a state holds (48) are played by their keys, 36 and 83, in the key map
// of cuts alone; the key one past either end goes nowhere there.
TEST_F(PruvEngine, TheFirstAndLastOfTheMostCutsPlayOnTheirKeys) {
    const std::size_t most = dsp::pruv::kMaxSlices;
    Rig rig(state_of(a440.path, most, 0.05), {{"keymap", 1.0}});
    ASSERT_TRUE(rig.pruv->has_source());
    const struct {
        int key;
        std::optional<std::size_t> slot;
    } cases[] = {{36, 0}, {int(35 + most), most - 1}, {35, std::nullopt}, {int(36 + most), std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("key {}", c.key));
        const auto r = rig.pruv->route(c.key);
        ASSERT_EQ(r.has_value(), c.slot.has_value());
        if (!r) continue;
        EXPECT_EQ(r->slot, *c.slot);
        const Played p = rig.play(2400, {on(0, std::uint32_t(c.key)), off(1800, std::uint32_t(c.key))});
        EXPECT_GT(korvane_test::peak(p.left), 0.05f) << "the cut is not heard";
        rig.play(4800, {});
    }
}

TEST_F(PruvEngine, PitchLockAndRootSetThePitchYouHear) {
    struct Case {
        const char* what;
        std::optional<float> pitch;
        dsp::ParamMap edits;
        int key;
        double semitones;  // from the recording
    };
    const std::vector<Case> cases = {
        {"a slice sung at 61.3 played by key 64", 61.3f, {}, 64, 2.7},
        {"the same slice as a pad lands on 61", 61.3f, {}, 36, -0.3},
        {"pitch lock off: root 60 plays key 72 an octave up", 61.3f, {{"pitch_lock", 0}}, 72, 12},
        {"a slice without pitch plays from root", std::nullopt, {{"root", 48}}, 60, 12},
        {"transpose moves every note", 61.3f, {{"transpose", -12}}, 64, -9.3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig(state_of(a440.path, 1, 2.0, k.pitch), k.edits);
        const Played p = rig.play(48000, {on(0, std::uint32_t(k.key))});
        const double expected = 440.0 * std::exp2(k.semitones / 12.0);
        EXPECT_NEAR(midi_of(hz_at(p.left, 4800, 43200)), midi_of(expected), 0.02);
    }
}

// A saved state's cut values are held to the ranges the cut editor sets: a hostile gain, tune or pitch plays
// as the range's end, never non-finite.
TEST_F(PruvEngine, SavedCutValuesAreHeldToTheirRanges) {
    const auto with = [&](const std::string& extra) {
        return fmt::format(R"({{"source":"{}","from":"t","how":"grid","slices":[{{"s":0.1,"e":1.1{}}}]}})", a440.path,
                           extra);
    };
    struct Case {
        std::string hostile;
        std::string held;
    } cases[] = {
        {R"(,"gain_db":1000)", R"(,"gain_db":12)"},
        {R"(,"gain_db":-1e30)", R"(,"gain_db":-24)"},
        {R"(,"tune":1000)", R"(,"tune":24)"},
        {R"(,"tune":-3e38,"gain_db":3e38)", R"(,"tune":-24,"gain_db":12)"},
        {R"(,"pitch":1e30)", R"(,"pitch":127)"},
        {R"(,"pitch":-400)", R"(,"pitch":0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostile);
        Rig hostile(with(c.hostile));
        Rig held(with(c.held));
        const Played a = hostile.play(9600, {on(0, 36), on(2400, 64)});
        const Played b = held.play(9600, {on(0, 36), on(2400, 64)});
        float peak = 0;
        for (float x : a.left) {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::abs(x));
        }
        EXPECT_GT(peak, 0.0f);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// Cuts that reach past the recording's end play held to it, whether the recording was read before the state came
// or after it (by the loader): a loop then starts again at the recording's end, not after silence. The log names
// each such cut once the recording is read; values the text alone shows are named in the state's own line.
TEST_F(PruvEngine, CutsPastTheRecordingsEndPlayHeldToIt) {
    const auto state = [](const std::string& path, const char* cuts) {
        return fmt::format(R"({{"source":"{}","slices":[{}]}})", path, cuts);
    };
    for (const bool read_before : {true, false}) {
        SCOPED_TRACE(read_before ? "read before the state" : "read by the loader");
        const Source s = write_sine(sandbox.root(), read_before ? "short-a.wav" : "short-b.wav", 48000, 440, 0.3);
        if (read_before) {
            ASSERT_TRUE(engine::load_source(s.path));
        }
        // Cuts from 0: a bound waiting for the recording's rate lands on the same frame as one converted at once.
        Rig past(state(s.path, R"({"s":0,"e":1e308},{"s":1e308,"e":1e308})"), {{"play", 2}, {"keymap", 1}});
        Rig held(state(s.path, R"({"s":0,"e":0.3},{"s":0.3,"e":0.3})"), {{"play", 2}, {"keymap", 1}});
        past.wait_for_loader();
        held.wait_for_loader();
        const Played a = past.play(38400, {on(0, 36), on(0, 37)});
        const Played b = held.play(38400, {on(0, 36), on(0, 37)});
        EXPECT_EQ(past.pruv->slot(0).end, 0.3 * 48000);
        EXPECT_EQ(past.pruv->slot(1).start, 0.3 * 48000);
        EXPECT_GT(korvane_test::peak(a.left, 28800, 38400), 0.05f);  // the loop's third pass
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }

    struct Lines final : dsp::HostLog {
        std::vector<std::string> lines;
        void warn_once(std::uint64_t, const std::string& text) override { lines.push_back(text); }
    };
    const Source s = write_sine(sandbox.root(), "short-c.wav", 48000, 440, 0.5);
    auto log = std::make_shared<Lines>();
    auto p = dsp::create("pruv");
    p->prepare(1024, 48000);
    p->set_log(log);
    p->set_offline(true);
    p->set_state(state(s.path, R"({"s":-1,"e":0.2},{"s":0.4,"e":2},[0.3,0.1],{"s":0.5,"e":1})"));
    EXPECT_EQ(p->state_error().value_or(""),
              "\"slices[0].s\": -1 lies before the recording's start, so it plays as 0; \"slices[2].e\": 0.1 is not "
              "after \"slices[2].s\" (0.3), so the cut plays nothing; the rest of it is used");
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0], "korvane: pruv: the recording " + s.path +
                                 " is shorter than the saved state's cuts (\"slices[1].e\": 2 lies past its end at 0.5 "
                                 "s, so it plays as 0.5; \"slices[3].s\": 0.5 lies past its end at 0.5 s, so the cut "
                                 "plays nothing); the rest of the state is used");
    // Cuts within the recording, to its very end, are not told.
    p->set_state(state(s.path, R"({"s":0,"e":0.5})"));
    EXPECT_EQ(log->lines.size(), 1u);
    EXPECT_FALSE(p->state_error());
}

TEST_F(PruvEngine, ASourceAtAnotherRatePlaysAtItsOwnSpeed) {
    // 441 Hz recorded at 44.1 kHz, played at 48 kHz by the key that plays it as recorded: 0.91875 source frames
    // a sample, so 441 Hz comes out and the playhead moves one second of source a second.
    const Source s = write_sine(sandbox.root(), "slow.wav", 44100, 441, 3.0);
    ASSERT_TRUE(engine::load_source(s.path));
    Rig rig(state_of(s.path, 1, 2.0), {{"pitch_lock", 0}});
    EXPECT_EQ(rig.pruv->slot(0).start, 0.1 * 44100);
    const Played p = rig.play(4800, {on(0, 60)});
    EXPECT_NEAR(hz_at(p.left, 960, 4800), 441.0, 0.5);
    // The voice started at 4410 source frames and moved 4800 x 0.91875 = 4410 frames.
    EXPECT_NEAR(rig.meter(engine::kMeterPlayhead) * 44100.0, 4410.0 + 4800 * 0.91875, 1e-2);
}

TEST_F(PruvEngine, StutterRetriggersOnTheBeatGrid) {
    // 1/16 at 120 bpm and 48 kHz: every 6000 samples, with a 4 ms fade before each retrigger.
    Rig rig(state_of(a440.path, 1, 2.0), {{"stutter", 2}, {"comp", 0}});
    const std::size_t start = 100;
    const Played p = rig.play(start + 27000, {on(std::uint32_t(start), 60)}, 256);
    const double loud = korvane_test::rms(p.left, start + 2000, start + 4000);
    ASSERT_GT(loud, 0.05);
    for (std::size_t k = 1; k < 5; ++k) {
        SCOPED_TRACE(k);
        const std::size_t at = start + k * 6000;
        // The last 0.5 ms before the retrigger is faded to an eighth at most; the 1.5 ms fade-in follows.
        EXPECT_LT(korvane_test::rms(p.left, at - 24, at), loud * 0.15);
        EXPECT_GT(korvane_test::rms(p.left, at + 200, at + 1200), loud * 0.8);
        EXPECT_GT(korvane_test::rms(p.left, at - 3000, at - 2000), loud * 0.8);
    }
    // Four retriggers, the last at the 24000th sample: 3000 samples later the voice is 3001 frames into its cut.
    EXPECT_NEAR(rig.meter(engine::kMeterPlayhead) * 48000.0, 4800.0 + 3001.0, 0.01);
}

TEST_F(PruvEngine, VelocityAndPan) {
    auto level = [&](dsp::ParamMap edits, int key, int velocity) {
        edits["comp"] = 0;
        Rig rig(state_of(a440.path, 1, 2.0), edits);
        const Played p = rig.play(9600, {on(0, std::uint32_t(key), std::uint32_t(velocity))});
        return std::pair{korvane_test::rms(p.left, 4800, 9600), korvane_test::rms(p.right, 4800, 9600)};
    };
    // Velocity 0: full at any velocity; 1: (64 / 127)^1.5 at velocity 64.
    EXPECT_NEAR(level({{"velocity", 0}}, 60, 20).first / level({{"velocity", 0}}, 60, 127).first, 1.0, 1e-6);
    EXPECT_NEAR(level({{"velocity", 1}}, 60, 64).first / level({{"velocity", 1}}, 60, 127).first,
                std::pow(64.0 / 127.0, 1.5), 1e-4);
    // Key 60 (even) pans left by 0.3 x (4/6 x 0.7 + 0.3); key 61 (odd) right.
    struct Case {
        int key;
        double pan;
    };
    for (const Case& k : {Case{60, -0.3 * (4.0 / 6.0 * 0.7 + 0.3)}, Case{61, 0.3 * (5.0 / 6.0 * 0.7 + 0.3)}}) {
        const auto [l, r] = level({}, k.key, 127);
        const double angle = (k.pan + 1.0) * std::numbers::pi / 4.0;
        EXPECT_NEAR(r / l, std::tan(angle), 1e-3) << k.key;
    }
}

TEST_F(PruvEngine, MonoLegatoMovesOneVoice) {
    Rig rig(state_of(a440.path, 1, 3.0, 69.0f), {{"mono", 1}});
    const Played p = rig.play(48000, {on(0, 69), on(12000, 71), off(24000, 71)});
    EXPECT_NEAR(hz_at(p.left, 2400, 12000), 440.0, 0.5);
    EXPECT_NEAR(hz_at(p.left, 14400, 24000), 440.0 * std::exp2(2.0 / 12.0), 0.6);
    EXPECT_NEAR(hz_at(p.left, 26400, 36000), 440.0, 0.5);
    EXPECT_EQ(rig.meter(engine::kMeterVoices), 1.0f);
    // No new attack at the second key: the level runs on across it.
    const double before = korvane_test::rms(p.left, 11000, 12000), after = korvane_test::rms(p.left, 12000, 13000);
    EXPECT_GT(after, before * 0.8);
    // A key struck twice is held once: its one note-off ends it, as it ends a key struck once.
    for (const bool twice : {false, true}) {
        Rig again(state_of(a440.path, 1, 3.0, 69.0f), {{"mono", 1}});
        std::vector<std::array<std::uint32_t, 4>> notes = {on(0, 69), off(24000, 69)};
        if (twice) notes.insert(notes.begin() + 1, on(12000, 69));
        const Played q = again.play(48000, notes);
        EXPECT_GT(korvane_test::rms(q.left, 20000, 24000), 0.01) << twice;
        EXPECT_LT(korvane_test::peak(q.left, 36000, 48000), 3.1623e-5f) << twice;
    }
}

TEST_F(PruvEngine, PolyVoicesAndStealing) {
    Rig rig(state_of(a440.path, 1, 3.0), {{"keymap", 2}});
    std::vector<std::array<std::uint32_t, 4>> notes;
    for (std::uint32_t k = 0; k < 17; ++k) notes.push_back(on(10 * k, 50 + k));
    rig.play(1024, notes);
    EXPECT_EQ(rig.meter(engine::kMeterVoices), 16.0f);
    // Retriggering a key fades the old voice out in 4 ms while the new one starts.
    Rig again(state_of(a440.path, 1, 3.0));
    again.play(512, {on(0, 60), on(400, 60)});
    EXPECT_EQ(again.meter(engine::kMeterVoices), 2.0f);
    again.play(512, {});
    EXPECT_EQ(again.meter(engine::kMeterVoices), 1.0f);
}

TEST_F(PruvEngine, GateOneShotAndLoop) {
    // One slice of 0.1 s (4800 frames at the source rate, which is the host rate here).
    struct Case {
        const char* what;
        double play;
        std::uint32_t release;   // frame of the note-off
        std::size_t loud;        // a sounding stretch of 500 frames starts here
        std::size_t faded;       // a stretch of 500 frames at least 26 dB down starts here (0: none)
        std::size_t silent;      // nothing sounds from here on
    };
    const Case cases[] = {
        {"gate stops at the slice end while held", 0, 20000, 4000, 0, 5000},
        {"gate releases early", 0, 1000, 400, 2500, 5000},
        {"oneshot plays the whole slice after an early release", 1, 1000, 4000, 0, 5000},
        {"loop repeats while held, then plays out its release", 2, 12000, 11000, 0, 16000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig(state_of(a440.path, 1, 0.1), {{"play", k.play}, {"comp", 0}});
        const Played p = rig.play(24000, {on(0, 60), off(k.release, 60)});
        const double loud = korvane_test::rms(p.left, k.loud, k.loud + 500);
        EXPECT_GT(loud, 0.1);
        if (k.faded) {
            EXPECT_LT(korvane_test::rms(p.left, k.faded, k.faded + 500), loud * 0.05);
        }
        EXPECT_EQ(korvane_test::peak(p.left, k.silent, 24000), 0.0f);
    }
}

TEST_F(PruvEngine, ASourceNotYetLoadedPlaysOnceTheLoaderHasFinished) {
    const Source s = write_sine(sandbox.root(), "later.wav", 44100, 441, 1.0);
    Rig rig(state_of(s.path, 2, 0.2), {{"keymap", 1}});
    EXPECT_FALSE(rig.pruv->has_source());
    EXPECT_LT(rig.pruv->slot(0).start, 0.0);
    EXPECT_EQ(rig.meter(engine::kMeterSlots), 2.0f);
    rig.wait_for_loader();
    ASSERT_EQ(rig.meter(engine::kMeterLoading), 0.0f);
    const Played p = rig.play(4800, {on(100, 37)});
    ASSERT_TRUE(rig.pruv->has_source());
    EXPECT_EQ(rig.meter(engine::kMeterLoaded), 1.0f);
    EXPECT_NEAR(rig.pruv->slot(1).start, 0.3 * 44100, 1e-6);
    EXPECT_NEAR(rig.pruv->slot(1).end, 0.5 * 44100, 1e-6);
    EXPECT_GT(korvane_test::peak(p.left, 2000, 4800), 0.05f);

    // A file that does not decode plays nothing and leaves the slots pending.
    Rig missing(state_of((sandbox.root() / "nothing.wav").string(), 2, 0.2));
    missing.wait_for_loader();
    const Played q = missing.play(2048, {on(0, 36), on(0, 60)});
    EXPECT_FALSE(missing.pruv->has_source());
    EXPECT_EQ(korvane_test::peak(q.left), 0.0f);
    EXPECT_EQ(missing.meter(engine::kMeterPlayhead), -1.0f);
}

TEST_F(PruvEngine, OfflineLoadsAtOnce) {
    const Source s = write_sine(sandbox.root(), "offline.wav", 48000, 440, 1.0);
    auto p = dsp::create("pruv");
    p->prepare(1024, 48000);
    p->set_offline(true);
    p->set_state(state_of(s.path, 1, 0.5));
    EXPECT_TRUE(dynamic_cast<Pruv&>(*p).has_source());

    const Source t = write_sine(sandbox.root(), "offline2.wav", 48000, 440, 1.0);
    auto q = dsp::create("pruv");
    q->prepare(1024, 48000);
    q->set_state(state_of(t.path, 1, 0.5));
    q->set_offline(true);
    EXPECT_TRUE(dynamic_cast<Pruv&>(*q).has_source());
    EXPECT_NEAR(dynamic_cast<Pruv&>(*q).slot(0).start, 0.1 * 48000, 1e-6);
}

// An offline load (a host's export) reads the recording at once, so the log hears of one it cannot read (moved
// away) before the call that loads returns, from the calling thread: in either order of the state and the offline
// mode (a live load's own loader thread reports later, from its thread, and is not what is checked here).
TEST_F(PruvEngine, AnOfflineLoadNamesARecordingItCannotReadBeforeItReturns) {
    struct Lines final : dsp::HostLog {
        std::mutex mutex;
        std::vector<std::pair<std::thread::id, std::string>> lines;
        void warn_once(std::uint64_t, const std::string& text) override {
            const std::lock_guard lock(mutex);
            lines.emplace_back(std::this_thread::get_id(), text);
        }
        // The lines naming `part` written on the calling thread.
        std::vector<std::string> here(const std::string& part) {
            const std::lock_guard lock(mutex);
            std::vector<std::string> out;
            for (const auto& [thread, text] : lines)
                if (thread == std::this_thread::get_id() && text.find(part) != std::string::npos) out.push_back(text);
            return out;
        }
    };
    for (const bool offline_first : {true, false}) {
        SCOPED_TRACE(offline_first ? "offline, then the state" : "the state, then offline");
        const std::string moved = (sandbox.root() / (offline_first ? "moved-a.wav" : "moved-b.wav")).string();
        auto log = std::make_shared<Lines>();
        Rig rig(state_of(a440.path, 2, 0.2));  // a recording it reads, then the state that names the moved one
        rig.wait_for_loader();
        rig.processor->set_log(log);
        if (offline_first) {
            rig.processor->set_offline(true);
            rig.processor->set_state(state_of(moved, 2, 0.2));
        } else {
            rig.processor->set_state(state_of(moved, 2, 0.2));
            rig.processor->set_offline(true);
        }
        const std::vector<std::string> lines = log->here(moved);
        ASSERT_FALSE(lines.empty()) << "the offline load said nothing";
        EXPECT_TRUE(lines[0].starts_with("korvane: pruv: the recording " + moved + " cannot be read (")) << lines[0];
        EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
        EXPECT_FALSE(rig.pruv->has_source());
        rig.wait_for_loader();
    }
}

// A recording whose file lasts an hour (a header and a hole: no disk) keeps its first 120 s and reads no further,
// and the host's log says so once, naming the file and its length: loaded live, offline, and from the keep-alive
// list by a second instance.
TEST_F(PruvEngine, ALongFileKeepsItsFirstTwoMinutesAndTheLogSaysSo) {
    struct Lines final : dsp::HostLog {
        std::mutex mutex;
        std::vector<std::string> lines;
        void warn_once(std::uint64_t, const std::string& text) override {
            const std::lock_guard lock(mutex);
            lines.push_back(text);
        }
        std::vector<std::string> all() {
            const std::lock_guard lock(mutex);
            return lines;
        }
    };
    constexpr std::uint32_t rate = 48000;
    for (const auto& [name, kind] : {std::pair{"hour.wav", korvane_test::LongKind::wav},
                                     std::pair{"hour.au", korvane_test::LongKind::au}}) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", name, offline ? "offline" : "live"));
            const std::string path = (sandbox.root() / (std::string(offline ? "offline-" : "live-") + name)).string();
            ASSERT_TRUE(korvane_test::write_long_audio(path, kind, rate, std::uint64_t(3600) * rate,
                                                       korvane_test::sine(440, 0.5, rate, rate)));
            for (int instance = 0; instance < 2; ++instance) {  // the second finds it in the keep-alive list
                auto log = std::make_shared<Lines>();
                auto p = dsp::create("pruv");
                p->prepare(1024, float(rate));
                p->set_log(log);
                p->set_offline(offline);
                p->set_state(state_of(path, 1, 0.5));
                if (!offline) Rig::wait(*p);
                const engine::SourceRef source = engine::find_source(path);
                ASSERT_TRUE(source);
                EXPECT_EQ(source->pcm.frames, 120u * rate);
                EXPECT_TRUE(source->longer);
                EXPECT_EQ(source->file_seconds, 3600.0);
                EXPECT_EQ(log->all(), std::vector<std::string>{"korvane: pruv: the recording " + path +
                                                               " is longer than a recording keeps (the file lasts "
                                                               "3600 s, and a recording is at most 120 s); only its "
                                                               "first 120 s are read and play"});
            }
        }
    }
    // A recording that fits says nothing.
    auto log = std::make_shared<Lines>();
    auto p = dsp::create("pruv");
    p->prepare(1024, 48000);
    p->set_log(log);
    p->set_offline(true);
    p->set_state(state_of(write_sine(sandbox.root(), "short.wav", 48000, 440, 2.0).path, 1, 0.5));
    EXPECT_TRUE(log->all().empty());
}

TEST_F(PruvEngine, TheKeepAliveListHoldsTwelveUnusedSources) {
    const engine::SourceRef held = *engine::load_source(a440.path);
    for (int i = 0; i < 14; ++i) {
        const Source s = write_sine(sandbox.root(), fmt::format("k{}.wav", i), 8000, 440, 0.1);
        ASSERT_TRUE(engine::load_source(s.path));
    }
    EXPECT_EQ(engine::kept_sources(), engine::kKeepAlive);
    // The source still held stays in the list, even as its oldest entry.
    EXPECT_EQ(engine::find_source(a440.path), held);
}

TEST_F(PruvEngine, KnobsMoveWithoutAllocatingOnTheAudioThread) {
    Rig rig(state_of(a440.path, 4, 0.3), {{"filter", 1}, {"wobble", 0.5}, {"delay", 0.3}, {"reverb", 0.2}});
    rig.play(2048, {});  // the embedded effects' first blocks
    const char* knobs[] = {"cutoff", "drive", "crush", "squash", "comp", "delay", "reverb", "reverb_size", "level_db",
                           "wobble", "delay_sync", "filter", "stutter", "slice"};
    std::vector<dsp::ParamMap> maps;
    for (std::size_t i = 0; i < 8; ++i) {
        dsp::ParamMap m = rig.params;
        for (const char* k : knobs) m[k] = dsp::default_params("pruv")[k] + 0.1 * double(i % 3);
        m["filter"] = double(i % 4);
        maps.push_back(m);
    }
    std::vector<float> l(512), r(512);
    std::vector<MidiEvent> events = {MidiEvent::make(0, 0x90, 36, 100), MidiEvent::make(100, 0x90, 64, 90),
                                     MidiEvent::make(300, 0x80, 36, 0), MidiEvent::make(301, 0xb0, 123, 0)};
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    std::size_t allocations = 0, frees = 0;
    {
        korvane_test::AllocScope scope;
        for (std::size_t i = 0; i < maps.size(); ++i) {
            rig.processor->set_params(maps[i]);
            ctx.events = i % 2 == 0 ? std::span<const MidiEvent>(events) : std::span<const MidiEvent>();
            ctx.position = i * 512;
            rig.processor->process(l, r, ctx);
        }
        allocations = scope.count();
        frees = scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST_F(PruvEngine, TheWobbleFollowsTheBeat) {
    // A held 440 Hz cut through the low-pass at 440 Hz with the wobble at 1/4 (one sweep a beat, 2.5 octaves
    // either way): the level is lowest where a beat falls and highest half a beat later, wherever the song
    // position starts and whatever the host's block size.
    for (std::size_t block : {64u, 512u, 1000u}) {
        SCOPED_TRACE(block);
        Rig rig(state_of(a440.path, 1, 3.0, 69.0f),
                {{"filter", 1}, {"cutoff", 440}, {"wobble", 1}, {"wobble_rate", 2}, {"comp", 0}, {"resonance", 0}});
        const std::size_t n = 96000;
        Played out{std::vector<float>(n), std::vector<float>(n)};
        const std::uint64_t song = 24000 * 7 + 6000;  // a quarter beat into the eighth beat
        for (std::size_t at = 0; at < n; at += block) {
            const std::size_t len = std::min(block, n - at);
            const MidiEvent note = MidiEvent::make(0, 0x90, 69, 127);
            dsp::ProcessCtx ctx;
            if (at == 0) ctx.events = std::span<const MidiEvent>(&note, 1);
            ctx.playing = true;
            ctx.position = song + at;
            rig.processor->process(std::span<float>(out.left.data() + at, len),
                                   std::span<float>(out.right.data() + at, len), ctx);
        }
        for (std::size_t beat = 1; beat < 3; ++beat) {
            const std::size_t low = beat * 24000 - 6000;  // frames where a beat falls
            const std::size_t high = low + 12000;
            const double at_beat = korvane_test::rms(out.left, low - 480, low + 480);
            const double between = korvane_test::rms(out.left, high - 480, high + 480);
            EXPECT_GT(korvane_test::db(between / at_beat), 20.0) << beat;
        }
    }
}

TEST(PruvChain, SoftLimiter) {
    struct Case {
        float in, out, tolerance;
    };
    const Case cases[] = {{0.5f, 0.5f, 0}, {0.8f, 0.8f, 0}, {-0.8f, -0.8f, 0}, {0.9f, 0.8924234f, 1e-6f},
                          {2.0f, 0.999998f, 1e-6f}, {-2.0f, -0.999998f, 1e-6f}, {1e30f, 1.0f, 0}};
    for (const Case& k : cases) EXPECT_NEAR(engine::soft_limit(k.in), k.out, k.tolerance) << k.in;
}

TEST(PruvChain, EmbeddedEffectMaps) {
    struct Case {
        const char* what;
        engine::Effect effect;
        engine::EffectKnobs knobs;
        dsp::ParamMap expected;
    };
    const std::vector<Case> cases = {
        {"the default comp", engine::kCompFx, {0.35},
         {{"threshold_db", -14.4}, {"ratio", 4.1}, {"attack_ms", 3}, {"release_ms", 80}, {"knee_db", 6},
          {"makeup_db", 2.1}, {"mix", 1}}},
        {"reverb size 0.49 is a plate", engine::kReverbFx, {0.5, 0.49},
         {{"algo", 1}, {"size", 0.594}, {"decay_s", 2.76}, {"mix", 0.25}, {"predelay_ms", 20}, {"low_cut", 250},
          {"damping", 0.5}}},
        {"reverb size 0.5 is a hall", engine::kReverbFx, {1, 0.5},
         {{"algo", 2}, {"size", 0.6}, {"decay_s", 2.8}, {"mix", 0.5}, {"predelay_ms", 20}, {"low_cut", 250},
          {"damping", 0.5}}},
        {"squash", engine::kSquashFx, {0.5},
         {{"amount", 0.5}, {"attack_ms", 6}, {"release_ms", 90}, {"makeup_db", -1}, {"mix", 1}}},
        {"delay", engine::kDelayFx, {0.5, 0.75, 0.35},
         {{"sync", 0.75}, {"feedback", 0.35}, {"mix", 0.3}, {"style", 4}, {"ping_pong", 1}, {"low_cut", 250},
          {"high_cut", 7000}, {"duck", 0.4}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dsp::ParamBuf buf;
        engine::fill_effect(k.effect, k.knobs, buf);
        ASSERT_EQ(buf.map().size(), k.expected.size());
        for (const auto& [key, v] : k.expected) EXPECT_NEAR(buf.map().at(key), v, 1e-9) << key;
    }
}

TEST_F(PruvEngine, LevelGlidesAndTheMetersReport) {
    Rig rig(state_of(a440.path, 3, 0.5), {{"comp", 0}, {"level_db", -36}});
    Played p = rig.play(1024, {});
    EXPECT_EQ(rig.meter(engine::kMeterPlayhead), -1.0f);
    EXPECT_EQ(rig.meter(engine::kMeterVoices), 0.0f);
    EXPECT_EQ(rig.meter(engine::kMeterSlots), 3.0f);
    p = rig.play(9600, {on(0, 37)});
    EXPECT_EQ(rig.meter(engine::kMeterVoices), 1.0f);
    EXPECT_GT(rig.meter(engine::kMeterSlotLevels + 1), 0.3f);
    EXPECT_EQ(rig.meter(engine::kMeterSlotLevels + 0), 0.0f);
    // The output gain starts at -3 dB and closes 0.2% of the distance to -36 dB each sample.
    const float peak = rig.meter(engine::kMeterPeak);
    EXPECT_GT(peak, 0.0f);
    rig.play(10, {});
    EXPECT_EQ(rig.meter(engine::kMeterPeak), peak);  // only raised
}

TEST_F(PruvEngine, TheOverview) {
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1000.0f - 0.25f;
    const std::string path = (sandbox.root() / "ramp.wav").string();
    ASSERT_TRUE(assets::write_wav(path, {ramp}, 32, 1000).ok());
    const auto ten = engine::overview(path, 10);
    ASSERT_TRUE(ten);
    ASSERT_EQ(ten->columns.size(), 10u);
    EXPECT_NEAR(ten->columns[0].first, -0.25f, 1e-4f);
    EXPECT_NEAR(ten->columns[0].second, 0.0f, 1e-6f);  // frames 0 to 96 stay below 0
    EXPECT_NEAR(ten->columns[9].first, 0.0f, 1e-6f);
    EXPECT_NEAR(ten->columns[9].second, 0.996f - 0.25f, 1e-3f);  // frame 996, the last one read
    EXPECT_DOUBLE_EQ(ten->seconds, 1.0);
    const auto fine = engine::overview(path, 2000);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->columns.size(), 2000u);
    EXPECT_NEAR(fine->columns[1999].second, 0.999f - 0.25f, 1e-3f);
    EXPECT_NEAR(fine->columns[1998].second, 0.999f - 0.25f, 1e-3f);  // frame 999 again: a + 1 past the end is cut
    EXPECT_EQ(engine::overview(path, 0)->columns.size(), 1u);
    EXPECT_FALSE(engine::overview((sandbox.root() / "none.wav").string(), 10));
}

}  // namespace
