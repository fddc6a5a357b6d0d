// The flagship synthesizer's processor driven directly: MIDI scenarios and the voice states they leave,
// parameter maps and single values, smoothing, the song-locked shared LFO, synthesizer-wide modulation of the
// output level, the soft clip, idle timing and the user wavetables of its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dsp/nimb/curves.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/tables.h"
#include "support/alloc_count.h"
#include "support/give_up.h"
#include "support/signal.h"

namespace {

namespace nimb = dsp::nimb;
using dsp::MidiEvent;
using dsp::ParamMap;
using nimb::synth::Nimb;
using State = nimb::voice::Voice::State;
constexpr float kRate = 48000;

std::size_t row(std::string_view key) { return nimb::index(key).value(); }

double dest_value(std::string_view key) {
    const auto dests = nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (nimb::rows()[dests[v]].name == key) return double(v + 1);
    }
    return 0;
}

MidiEvent on(int note, int velocity = 100, int channel = 0) {
    return MidiEvent::make(0, std::uint8_t(0x90 | channel), std::uint8_t(note), std::uint8_t(velocity));
}
MidiEvent off(int note) { return MidiEvent::make(0, 0x80, std::uint8_t(note), 0); }
MidiEvent cc(int number, int value, int channel = 0) {
    return MidiEvent::make(0, std::uint8_t(0xb0 | channel), std::uint8_t(number), std::uint8_t(value));
}

struct Engine {
    std::unique_ptr<Nimb> p = std::make_unique<Nimb>();
    std::uint64_t position = 0;
    bool playing = false;

    explicit Engine(const ParamMap& params = {}, float rate = kRate) {
        p->prepare(4096, rate);
        p->set_params(params);
    }
    // Renders `frames` frames with the events at the block's first frame; returns the left channel.
    std::vector<float> run(std::size_t frames, std::vector<MidiEvent> events = {}, std::vector<float>* right = nullptr) {
        std::vector<float> l(frames), r(frames);
        dsp::ProcessCtx ctx;
        ctx.events = events;
        ctx.position = position;
        ctx.playing = playing;
        ctx.sample_rate = kRate;
        p->process(l, r, ctx);
        position += frames;
        if (right) *right = r;
        return l;
    }
    // Renders `frames` frames in blocks of `block`.
    std::vector<float> play(std::size_t frames, std::size_t block = 256) {
        std::vector<float> out;
        out.reserve(frames);
        for (std::size_t at = 0; at < frames; at += block) {
            auto part = run(std::min(block, frames - at));
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
};

using korvane_test::rms;

// --- Notes ---------------------------------------------------------------------------------------------------

struct Step {
    MidiEvent event;
    std::size_t after = 32;  // frames rendered after the event
};

struct Scenario {
    const char* name;
    ParamMap params;
    std::vector<Step> steps;
    std::vector<std::pair<int, State>> voices;  // the voices that are not free, in slot order
    std::optional<std::vector<int>> stack = {};
    std::optional<bool> attack = {};       // voice 0's amplitude envelope is in its attack
    std::optional<float> velocity = {};    // voice 0's velocity
    std::optional<std::size_t> held = {};  // keys held
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> list;
    list.push_back({"the third note steals the oldest held voice", {{"voices", 2}},
                    {{on(60)}, {on(62)}, {on(64)}},
                    {{60, State::kStolen}, {62, State::kHeld}, {64, State::kHeld}}});
    list.push_back({"a released voice is stolen before any held one", {{"voices", 2}},
                    {{on(60)}, {on(62)}, {off(60)}, {on(64)}},
                    {{60, State::kStolen}, {62, State::kHeld}, {64, State::kHeld}}});
    list.push_back({"velocity 0 is a note-off", {}, {{on(60)}, {on(60, 0)}}, {{60, State::kReleased}}, {}, {}, {}, 0});
    list.push_back({"a key struck twice is one key: its note-off releases both voices", {},
                    {{on(60)}, {on(60)}, {off(60)}}, {{60, State::kReleased}, {60, State::kReleased}}, {}, {}, {}, 0});
    list.push_back({"a note-off of a key not down lets no other key go", {},
                    {{on(60)}, {off(62)}}, {{60, State::kHeld}}, {}, {}, {}, 1});
    list.push_back({"the pedal keeps a released key sounding", {}, {{cc(64, 127)}, {on(60)}, {off(60)}},
                    {{60, State::kHeld}}});
    list.push_back({"lifting the pedal releases it", {}, {{cc(64, 127)}, {on(60)}, {off(60)}, {cc(64, 0)}},
                    {{60, State::kReleased}}});
    list.push_back({"a key pressed again under the pedal loses its mark", {},
                    {{cc(64, 127)}, {on(60)}, {off(60)}, {on(60)}, {cc(64, 0)}},
                    {{60, State::kHeld}, {60, State::kHeld}}});
    list.push_back({"pedal value 63 while up changes nothing", {}, {{on(60)}, {cc(64, 63)}}, {{60, State::kHeld}}});
    list.push_back({"all notes off releases held voices and leaves released ones fading", {},
                    {{on(60)}, {on(62)}, {off(60)}, {cc(123, 0)}},
                    {{60, State::kReleased}, {62, State::kReleased}}, {}, {}, {}, 0});
    list.push_back({"mono: releasing the top key slides back to the held one with its velocity, retriggering",
                    {{"mode", 1}}, {{on(60, 100), 960}, {on(64, 50), 960}, {off(64), 16}},
                    {{60, State::kHeld}}, std::vector<int>{60}, true, 100.0f / 127.0f, 1});
    list.push_back({"legato: the same slide does not retrigger", {{"mode", 2}},
                    {{on(60, 100), 960}, {on(64, 50), 960}, {off(64), 16}},
                    {{60, State::kHeld}}, std::vector<int>{60}, false});
    list.push_back({"mono: a new key slides the releasing voice and retriggers it", {{"mode", 1}},
                    {{on(60), 960}, {off(60), 960}, {on(62), 16}},
                    {{62, State::kHeld}}, std::vector<int>{62}, true});
    Scenario many{"mono: 33 keys keep the newest 32 on the stack", {{"mode", 1}}, {}, {{72, State::kHeld}}};
    many.stack = std::vector<int>{};
    for (int n = 40; n <= 72; ++n) many.steps.push_back({on(n), 1});
    for (int n = 41; n <= 72; ++n) many.stack->push_back(n);
    list.push_back(many);
    return list;
}

TEST(NimbNotes, MidiScenariosLeaveTheExpectedVoices) {
    for (const Scenario& s : scenarios()) {
        Engine e(s.params);
        for (const Step& step : s.steps) e.run(step.after, {step.event});
        std::vector<std::pair<int, State>> got;
        for (const auto& v : e.p->voices()) {
            if (v.state() != State::kFree) got.emplace_back(v.note(), v.state());
        }
        EXPECT_EQ(got, s.voices) << s.name;
        if (s.stack) {
            std::vector<int> stack;
            for (const auto& entry : e.p->note_stack()) stack.push_back(entry.note);
            EXPECT_EQ(stack, *s.stack) << s.name;
        }
        const auto& v0 = e.p->voices()[0];
        if (s.attack) {
            EXPECT_EQ(v0.modulation().env[0].stage == nimb::voice::Env::kAttack, *s.attack) << s.name;
        }
        if (s.velocity) {
            EXPECT_FLOAT_EQ(v0.velocity(), *s.velocity) << s.name;
        }
        if (s.held) {
            EXPECT_EQ(e.p->held(), *s.held) << s.name;
        }
    }
}

TEST(NimbNotes, AStolenVoiceFadesOutWhileTheNewOneSounds) {
    Engine e({{"voices", 2}});
    e.run(32, {on(60)});
    e.run(32, {on(62)});
    e.run(16, {on(64)});
    EXPECT_EQ(e.p->shared().sample_rate, kRate);
    std::size_t sounding = 0;
    for (const auto& v : e.p->voices()) sounding += v.state() != State::kFree;
    EXPECT_EQ(sounding, 3u);  // for the length of the 4 ms fade
    e.play(480, 16);
    sounding = 0;
    for (const auto& v : e.p->voices()) sounding += v.state() != State::kFree;
    EXPECT_EQ(sounding, 2u);
}

TEST(NimbNotes, ChannelExpressionAndBend) {
    Engine e;
    struct BendCase {
        int lsb, msb;
        float value;
    };
    for (const BendCase& c : {BendCase{0, 64, 0.0f}, BendCase{0x7f, 0x7f, 8191.0f / 8192.0f}, BendCase{0, 0, -1.0f}}) {
        e.run(16, {MidiEvent::make(0, 0xe5, std::uint8_t(c.lsb), std::uint8_t(c.msb))});
        EXPECT_FLOAT_EQ(e.p->shared().channel_bend[5], c.value);
    }
    e.run(16, {MidiEvent::make(0, 0xd3, 90, 0, 2), MidiEvent::make(0, 0xd4, 30, 0, 2)});
    EXPECT_FLOAT_EQ(e.p->shared().channel_pressure[3], 90.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.p->shared().channel_pressure[4], 30.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.p->shared().channel_pressure[0], 0.0f);
    e.run(16, {on(60, 100, 3), cc(74, 127, 3)});
    EXPECT_EQ(e.p->shared().channel_pressure[3], 0.0f);  // a note on the channel starts without pressure
    EXPECT_FLOAT_EQ(e.p->shared().channel_pressure[4], 30.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.p->shared().channel_slide[3], 1.0f);
    EXPECT_EQ(e.p->voices()[0].channel(), 3);
}

TEST(NimbNotes, PolyGlideStartsFromTheLastNoteOnlyWhileAKeyIsHeld) {
    Engine e({{"glide_ms", 100}, {"glide_legato", 1}});
    e.run(16, {on(60)});
    e.run(16, {off(60)});
    e.run(16, {on(67)});
    EXPECT_EQ(e.p->voices()[1].pitch(), 67.0f);  // no key was held: no glide
    e.run(16, {on(72)});
    const float pitch = e.p->voices()[2].pitch();
    EXPECT_GT(pitch, 67.0f);
    EXPECT_LT(pitch, 68.0f);  // gliding up from 67 over 100 ms
}

TEST(NimbNotes, EventsPastTheBlockAreHandledAfterItsLastFrame) {
    Engine e;
    std::vector<float> l(512), r(512);
    const MidiEvent late = MidiEvent::make(1000, 0x90, 60, 100);
    dsp::ProcessCtx ctx;
    ctx.events = std::span<const MidiEvent>(&late, 1);
    e.p->process(l, r, ctx);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(e.p->voices()[0].state(), State::kHeld);
}

// --- Parameters ----------------------------------------------------------------------------------------------

TEST(NimbParams, AnEmptyMapRestoresEveryDefault) {
    Engine e({{"mode", 2}, {"filter1_cutoff", 500}, {"fx_reverb_on", 1}, {"osc2_table", 40}, {"mod3_src", 9}});
    e.p->set_params({});
    const auto specs = nimb::rows();
    for (std::size_t r = 0; r < nimb::kNumRows; ++r) {
        EXPECT_EQ(e.p->shared().params[r], float(specs[r].def)) << specs[r].name;
        EXPECT_EQ(e.p->shared().plain[r], float(specs[r].def)) << specs[r].name;
    }
    EXPECT_EQ(e.p->shared().tables[1], nimb::tables::get(0).get());
}

TEST(NimbParams, SingleValuesSkipStructuralRowsAndRoundSteppedOnes) {
    Engine e;
    struct Case {
        const char* key;
        double value;
        float stored;
    };
    const Case cases[] = {
        {"osc1_table", 30, 0},        {"fx_comp_ratio", 10, 3},   {"fx_reverb_size", 0.1, 0.6f},
        {"mode", 1.6, 2},             {"voices", 4.5, 5},         {"glide_ms", 12.5, 12.5f},
        {"filter1_res", 7.0, 1.0f},   {"mod1_src", 21.4, 21},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(e.p->set_param_real(row(c.key), c.value)) << c.key;
        EXPECT_EQ(e.p->shared().params[row(c.key)], c.stored) << c.key;
    }
    EXPECT_TRUE(e.p->set_param_real(nimb::kNumRows + 3, 1.0));
    EXPECT_EQ(e.p->shared().tables[0], nimb::tables::get(0).get());
}

TEST(NimbParams, ModulationSlotsCompileOnTheNextBlock) {
    Engine e;
    e.p->set_param_real(row("mod2_src"), 15);
    e.p->set_param_real(row("mod2_dst"), dest_value("filter1_cutoff"));
    e.p->set_param_real(row("mod2_amt"), 0.5);
    e.p->set_param_real(row("mod5_src"), 15);
    e.p->set_param_real(row("mod5_dst"), dest_value("level_db"));
    e.p->set_param_real(row("mod5_amt"), 0.25);
    EXPECT_EQ(e.p->shared().slot_count, 0u);
    e.run(16);
    ASSERT_EQ(e.p->shared().slot_count, 1u);
    EXPECT_EQ(e.p->shared().slots[0].dest, row("filter1_cutoff"));
}

TEST(NimbParams, ADestinationGlidesWhileANoteSoundsAndJumpsWhileNoneDoes) {
    const std::size_t cutoff = row("filter1_cutoff");
    Engine quiet;
    quiet.p->set_params({{"filter1_cutoff", 400}});
    EXPECT_EQ(quiet.p->shared().plain[cutoff], 400.0f);

    Engine e;
    e.run(16, {on(60)});
    const float from = e.p->shared().norm[cutoff];
    e.p->set_params({{"filter1_cutoff", 400}});
    const float to = nimb::to_norm(cutoff, 400);
    EXPECT_EQ(e.p->shared().norm[cutoff], from);
    e.play(576, 16);  // 12 ms: one time constant
    const float left = (e.p->shared().norm[cutoff] - to) / (from - to);
    EXPECT_NEAR(left, std::exp(-1.0f), 1e-3f);
    EXPECT_FLOAT_EQ(e.p->shared().plain[cutoff], nimb::from_norm(cutoff, e.p->shared().norm[cutoff]));
}

// --- Render loop ---------------------------------------------------------------------------------------------

TEST(NimbRender, ControlBlocksFollowTheRate) {
    const std::pair<float, std::size_t> cases[] = {{22050, 16}, {44100, 16}, {48000, 16}, {88200, 32},
                                                   {96000, 32}, {176400, 64}, {192000, 64}, {384000, 64}};
    for (const auto& [rate, len] : cases) EXPECT_EQ(nimb::synth::control_block(rate), len) << rate;
}

TEST(NimbRender, SoftClipCurve) {
    const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {0.7f, 0.7f},   {0.708f, 0.708f}, {1.0f, 0.93511f},
                                             {-1.0f, -0.93511f}, {1.584f, 1.0f}, {2.0f, 1.0f},  {-50.0f, -1.0f}};
    for (const auto& [in, out] : cases) EXPECT_NEAR(nimb::synth::soft_clip(in), out, 1e-5f) << in;
}

TEST(NimbRender, SoftClipBoundsTheOutputOnlyWhenOn) {
    for (const bool clip : {true, false}) {
        Engine e({{"level_db", 24}, {"soft_clip", clip ? 1.0 : 0.0}});
        e.run(16, {on(48), on(55), on(60), on(64)});
        const auto out = e.play(9600);
        const float peak = std::abs(*std::max_element(out.begin(), out.end(), [](float a, float b) {
            return std::abs(a) < std::abs(b);
        }));
        if (clip) {
            EXPECT_LE(peak, 1.0f);
            EXPECT_GT(peak, 0.99f);
        } else {
            EXPECT_GT(peak, 1.5f);
        }
    }
}

TEST(NimbRender, AMacroSlotOnTheLevelMovesItByHalfItsRange) {
    // Amount 0.5 at macro1 = 1 moves level_db from -6 dB (position 0.5) to the top of its range, 24 dB.
    auto level = [](double macro) {
        Engine e({{"soft_clip", 0}, {"macro1", macro}, {"mod1_src", 15}, {"mod1_dst", dest_value("level_db")},
                  {"mod1_amt", 0.5}});
        e.run(16, {on(57)});
        const auto out = e.play(19200);
        return rms(out, 4800, 19200);
    };
    EXPECT_NEAR(20 * std::log10(level(1) / level(0)), 30.0, 0.05);
}

TEST(NimbRender, MonoBelowCentresTheLowEndOnly) {
    // Oscillator 1 hard left, one octave of bass.
    auto side = [](double mono_below) {
        Engine e({{"osc1_pan", -1}, {"mono_below", mono_below}});
        e.run(16, {on(40)});  // 82 Hz
        std::vector<float> r;
        std::vector<float> l = e.run(19200, {}, &r);
        double s = 0;
        for (std::size_t i = 4800; i < l.size(); ++i) s += std::pow((l[i] - r[i]) * 0.5, 2);
        return std::sqrt(s / double(l.size() - 4800));
    };
    const double wide = side(0);
    EXPECT_GT(wide, 0.01);
    EXPECT_EQ(side(1), wide);
    EXPECT_LT(side(150), wide * 0.15);
}

TEST(NimbRender, IdleFollowsTheSilenceLimit) {
    // The silence is counted from the last control block in which a voice rendered or the output (tails of
    // the rack included) rose above 0.000001.
    struct Case {
        const char* name;
        ParamMap params;
        std::optional<double> seconds;  // none: never idle
    };
    const Case cases[] = {
        {"dry", {}, 0.25},
        {"delay", {{"fx_delay_on", 1}}, 6.0},
        {"hall", {{"fx_reverb_on", 1}, {"fx_reverb_size", 0}}, 6.0},
        {"resonator", {{"fx_resonator_on", 1}}, 6.0},
        {"frozen shimmer", {{"fx_shimmer_on", 1}, {"fx_shimmer_freeze", 1}}, std::nullopt},
    };
    constexpr std::size_t kRun = 64;
    for (const Case& c : cases) {
        Engine e(c.params);
        EXPECT_TRUE(e.p->idle());
        e.run(16, {on(60)});
        EXPECT_FALSE(e.p->idle()) << c.name;
        e.run(480, {off(60)});
        std::size_t last_sound = 0, idle_at = 0;
        const std::size_t end = std::size_t((c.seconds ? 30.0 : 8.0) * kRate);
        for (std::size_t frame = 0; frame < end && idle_at == 0; frame += kRun) {
            const bool busy = std::any_of(e.p->voices().begin(), e.p->voices().end(),
                                          [](const auto& v) { return v.state() != State::kFree; });
            std::vector<float> r;
            const std::vector<float> l = e.run(kRun, {}, &r);
            float peak = 0;
            for (std::size_t i = 0; i < kRun; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
            if (busy || peak > 0.000001f) last_sound = frame + kRun;
            if (e.p->idle()) idle_at = frame + kRun;
        }
        if (!c.seconds) {
            EXPECT_EQ(idle_at, 0u) << c.name;
            continue;
        }
        ASSERT_GT(idle_at, 0u) << c.name;
        const double limit = *c.seconds * kRate;
        EXPECT_GT(double(idle_at - last_sound), limit - double(kRun)) << c.name;
        EXPECT_LE(double(idle_at - last_sound), limit + double(kRun)) << c.name;
    }
}

TEST(NimbRender, WhileIdleNothingMoves) {
    Engine e({{"chaos_rate", 30}});
    e.run(16, {on(60)});
    e.run(480, {off(60)});
    while (!e.p->idle()) e.run(256);
    const float chaos = e.p->shared().chaos;
    const auto out = e.play(48000);
    EXPECT_EQ(e.p->shared().chaos, chaos);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(NimbRender, ASongLockedLfoHasTheSongPositionsPhaseWhateverTheBlocks) {
    // LFO 1: rising saw, one cycle a beat, free-running, used by a slot so the engine runs it.
    const ParamMap params = {{"lfo1_shape", 2}, {"lfo1_sync", 7},          {"lfo1_retrig", 0}, {"lfo1_phase", 0.1},
                             {"mod1_src", 5},   {"mod1_dst", dest_value("pitch")}, {"mod1_amt", 0.01}};
    struct Case {
        std::uint64_t position;  // of the block read
        float phase;             // at 120 beats a minute, plus the start phase
    };
    const Case cases[] = {{12000, 0.6f}, {6000, 0.35f}, {30000, 0.35f}, {47904, 0.096f}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        for (const std::size_t block : {16u, 100u, 997u, 0u}) {
            Engine e(params);
            e.playing = true;
            e.run(1, {on(60)});
            while (e.position < c.position) {
                const std::size_t n = block ? block : std::size_t(rng() % 700 + 1);
                e.run(std::min<std::size_t>(n, c.position - e.position));
            }
            e.run(16);  // one control block at the position
            const float phase = (e.p->shared().lfo_values[0] + 1.0f) / 2.0f;
            EXPECT_NEAR(phase, c.phase, 1e-4f) << c.position << " block " << block;
        }
    }
}

TEST(NimbRender, TheRackRunsOnTheVoicesAndKeepsATailGoing) {
    // A note through the hall: its tail sounds on after the voice has gone, and the engine stays awake for it.
    auto tail = [](bool reverb) {
        Engine e({{"fx_reverb_on", reverb ? 1.0 : 0.0}, {"fx_reverb_mix", 0.5}});
        e.run(16, {on(60)});
        e.play(4800);
        e.run(16, {off(60)});
        e.play(24000);  // the voice has released and gone
        EXPECT_TRUE(std::none_of(e.p->voices().begin(), e.p->voices().end(),
                                 [](const auto& v) { return v.state() != State::kFree; }));
        const auto out = e.play(4800);
        return rms(out, 0, out.size());
    };
    EXPECT_EQ(tail(false), 0.0);
    EXPECT_GT(tail(true), 1e-4);
}

TEST(NimbRender, ARackOrderChangeCrossFadesOnlyWhileSounding) {
    // Moving the distortion behind the filter: at once while idle, through the rack's dip while a note plays.
    for (const bool sounding : {false, true}) {
        Engine e({{"fx_dist_on", 1}, {"fx_filter_on", 1}});
        if (sounding) e.run(16, {on(60)});
        e.p->set_param_real(row("fx_dist_pos"), 3);
        e.run(16);
        EXPECT_EQ(e.p->rack().pending(), sounding);
        EXPECT_EQ(e.p->rack().order()[0], sounding ? 0 : 1);
        e.play(960);  // the dip is 4 ms down, 4 ms up
        EXPECT_FALSE(e.p->rack().pending());
        EXPECT_EQ(e.p->rack().order()[0], 1);
        EXPECT_EQ(e.p->rack().order()[1], 0);
    }
}

// The rack's distortion plays the voices a few frames late (its shaper runs oversampled, and its dry path is
// delayed to meet it); while it is off a plain delay of as much stands in, so the synthesizer reports that delay
// as its latency whether the unit is on or off, and switching it never moves it. At mix 0 the unit's output is its
// delayed dry path, so a note plays the same, sample for sample, with the unit on, off or switched while it sounds.
// A note after silence plays the rack's units as set from its first frame: nothing comes out for exactly the
// latency, then the note.
TEST(NimbRender, ItReportsTheRackDistortionsDelayWhetherTheUnitIsOnOrOff) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Engine plain({{"fx_dist_mix", 0}}, rate), dist({{"fx_dist_on", 1}, {"fx_dist_mix", 0}}, rate),
            toggled({{"fx_dist_mix", 0}}, rate);
        const std::size_t latency = dist.p->latency();
        EXPECT_EQ(plain.p->latency(), latency) << rate;
        EXPECT_GE(latency, 4u) << rate;
        auto note = [](Engine& e, bool toggle) {
            std::vector<float> out = e.run(16, {on(57)});
            for (int b = 0; b < 24; ++b) {
                if (toggle) {
                    const bool was_on = e.p->shared().params[row("fx_dist_on")] > 0.5f;
                    e.p->set_param_real(row("fx_dist_on"), was_on ? 0 : 1);
                }
                const std::vector<float> part = e.run(256);
                out.insert(out.end(), part.begin(), part.end());
            }
            return out;
        };
        const std::vector<float> a = note(plain, false), b = note(dist, false), c = note(toggled, true);
        EXPECT_EQ(toggled.p->latency(), latency) << rate;
        float apart = 0.0f, toggled_apart = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) {
            apart = std::max(apart, std::abs(b[i] - a[i]));
            toggled_apart = std::max(toggled_apart, std::abs(c[i] - a[i]));
        }
        EXPECT_LT(apart, 1e-6f) << rate;
        EXPECT_LT(toggled_apart, 1e-6f) << rate;
        EXPECT_EQ(korvane_test::peak(std::span<const float>(a).first(latency)), 0.0f) << rate;
        EXPECT_GT(korvane_test::peak(std::span<const float>(a).subspan(latency, 16)), 1e-4f) << rate;
    }
}

// The distortion switched on while the synthesizer is idle is in the rack from the next note's first frame, at
// full drive: no 8 ms fade in from the clean sound.
TEST(NimbRender, ARackUnitSwitchedWhileIdlePlaysFromTheNextNotesFirstFrame) {
    Engine e({{"fx_dist_drive_db", 36}});
    e.play(2048);
    e.p->set_param_real(row("fx_dist_on"), 1);
    e.run(16, {on(57)});
    EXPECT_EQ(e.p->rack().fade(0), 1.0f);
    e.p->set_param_real(row("fx_dist_on"), 0);
    e.run(16);
    EXPECT_LT(e.p->rack().fade(0), 1.0f);  // sounding, it fades
}

TEST(NimbRender, ARackRowFollowsAGlobalSlot) {
    // The rack filter on a low-pass at 200 Hz, opened by macro 1 through a slot: the upper partials come back.
    auto level = [](double macro) {
        Engine e({{"osc1_pos", 0.67}, {"fx_filter_on", 1}, {"fx_filter_cutoff", 200}, {"macro1", macro},
                  {"mod1_src", 15}, {"mod1_dst", dest_value("fx_filter_cutoff")}, {"mod1_amt", 1}, {"soft_clip", 0}});
        e.run(16, {on(69)});
        const auto out = e.play(9600);
        return rms(out, 4800, 9600);
    };
    EXPECT_GT(level(1) / level(0), 3.0);
}

// --- Patch state ---------------------------------------------------------------------------------------------

std::string record(const char* name, const char* about, int frames, int harm, const char* data) {
    return "{\"name\":\"" + std::string(name) + "\",\"about\":\"" + about + "\",\"frames\":" + std::to_string(frames) +
           ",\"harm\":" + std::to_string(harm) + ",\"data\":\"" + data + "\"}";
}
std::string state(const std::vector<std::string>& user) {
    std::string out = "{\"preset\":\"x\",\"user\":[";
    for (std::size_t i = 0; i < user.size(); ++i) out += (i ? "," : "") + user[i];
    return out + "]}";
}

TEST(NimbState, UserTablesRebuildOnlyWhenWhatShapesThemChanges) {
    const std::string base = state({record("a", "one", 1, 1, "//8AAP//AAA=")});
    struct Case {
        const char* name;
        std::string text;
        bool rebuilds;
    };
    const Case cases[] = {
        {"the same document", base, false},
        {"only the about text", state({record("a", "two", 1, 1, "//8AAP//AAA=")}), false},
        {"the harmonic count", state({record("a", "one", 1, 2, "//8AAP//AAA=")}), true},
        {"one data byte", state({record("a", "one", 1, 1, "//8AAP//AAB=")}), true},
        {"the name", state({record("b", "one", 1, 1, "//8AAP//AAA=")}), true},
        {"name and data split elsewhere", state({record("a/", "one", 1, 1, "/8AAP//AAA=")}), true},
        {"the record moved to slot 2", state({"null", record("a", "one", 1, 1, "//8AAP//AAA=")}), true},
    };
    for (const Case& c : cases) {
        Nimb p;
        p.set_state(base);
        const auto* first = p.user_table(0);
        const std::uint64_t key = p.user_key();
        ASSERT_NE(first, nullptr);
        p.set_state(c.text);
        EXPECT_EQ(p.user_key() != key, c.rebuilds) << c.name;
        const bool slot0_same = p.user_table(0) == first;
        EXPECT_EQ(!slot0_same, c.rebuilds) << c.name;
    }
}

TEST(NimbState, UnreadableStatesLeaveEveryUserSlotEmpty) {
    const std::optional<std::string> texts[] = {std::nullopt, "{}", "[]", "not json", "{\"user\":[null,null,null]}",
                                                "{\"user\":[],\"user\":[]}", "{\"user\":[]} x"};
    for (const auto& text : texts) {
        Nimb p;
        p.set_state(text);
        EXPECT_NE(p.user_key(), 0u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.user_table(i), nullptr) << text.value_or("none");
    }
}

TEST(NimbState, OscillatorsFollowTheUserSlotsOnTheNextMap) {
    Engine e;
    e.p->set_state(state({record("a", "", 1, 2, "//8AAP//AAA=")}));
    e.p->set_params({{"osc1_table", 160}, {"osc2_table", 161}});
    EXPECT_EQ(e.p->shared().tables[0], e.p->user_table(0));
    EXPECT_EQ(e.p->shared().tables[1], nimb::tables::get(0).get());  // an empty slot plays factory table 0
    e.p->set_state(state({}));
    EXPECT_EQ(e.p->user_table(0), nullptr);
    e.p->set_params({{"osc1_table", 160}, {"osc2_table", 161}});
    EXPECT_EQ(e.p->shared().tables[0], nimb::tables::get(0).get());
}

// --- Real time -----------------------------------------------------------------------------------------------

TEST(NimbRealTime, RandomBlocksWithNotesAndAutomationAllocateNothing) {
    const auto held_table = nimb::tables::get(7);  // kept alive by the caller, as the plug-in instance does
    Engine e({{"voices", 8}, {"mod1_src", 5}, {"mod1_dst", dest_value("filter1_cutoff")}, {"mod1_amt", 0.3}});
    const ParamMap swap = {{"voices", 8}, {"osc1_table", 7}};
    std::mt19937 rng(3);
    std::vector<float> l(1024), r(1024);
    std::vector<MidiEvent> events;
    events.reserve(8);
    alloc_count::Scope scope;
    for (int i = 0; i < 3000; ++i) {
        const std::size_t n = rng() % 1024 + 1;
        events.clear();
        if (rng() % 4 == 0) {
            const auto at = std::uint32_t(rng() % n);
            events.push_back(MidiEvent::make(at, rng() % 2 ? 0x90 : 0x80, std::uint8_t(40 + rng() % 40), 90));
        }
        if (rng() % 16 == 0) e.p->set_param_real(row("filter1_cutoff"), 200.0 + rng() % 5000);
        if (i == 1500) e.p->set_params(swap);
        dsp::ProcessCtx ctx;
        ctx.events = events;
        e.p->process(std::span<float>(l.data(), n), std::span<float>(r.data(), n), ctx);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
    EXPECT_EQ(e.p->shared().tables[0], held_table.get());
}

}  // namespace

namespace {

// A whole-map update names a table nobody has built: the call takes no time to build it and allocates
// nothing, the oscillator keeps playing what it has, and the new table arrives from the bank's builder a few
// blocks later, still without allocating on the rendering thread.
TEST(NimbRealTime, ATableNotBuiltYetArrivesWithoutBuildingOnTheAudioThread) {
    constexpr std::size_t kUnbuilt = 131;  // "Growl E": no other test holds it
    ASSERT_FALSE(nimb::tables::alive(kUnbuilt));
    Engine e;
    const auto before = e.p->shared().tables[0];
    e.run(256, {on(57)});
    std::vector<float> l(256), r(256);
    std::size_t allocations = 0, frees = 0;
    const ParamMap named = {{"osc1_table", double(kUnbuilt)}};
    {
        alloc_count::Scope scope;
        e.p->set_params(named);
        allocations = scope.count();
        frees = scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(e.p->shared().tables[0], before);  // playing on meanwhile

    float quietest = 1.0f;
    bool arrived = false;
    for (int i = 0; i < 2000 && !arrived; ++i) {  // up to ten seconds on a loaded machine
        dsp::ProcessCtx ctx;
        {
            alloc_count::Scope scope;
            e.p->process(l, r, ctx);
            allocations += scope.count();
            frees += scope.frees();
        }
        quietest = std::min(quietest, korvane_test::peak(l));
        arrived = e.p->shared().tables[0] != before;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_GT(quietest, 0.05f);  // the note never stopped while the table was built
    EXPECT_TRUE(nimb::tables::alive(kUnbuilt));
    EXPECT_EQ(e.p->shared().tables[0], nimb::tables::get(kUnbuilt).get());

    // The bundle stops the builder when the host unloads it; the next table fetch starts it again.
    nimb::tables::stop_builder();
    nimb::tables::stop_builder();
    constexpr std::size_t kAlsoUnbuilt = 132;  // "Growl F"
    Engine again;
    again.p->set_params({{"osc1_table", double(kAlsoUnbuilt)}});
    bool came = false;
    for (int i = 0; i < 2000 && !came; ++i) {
        again.run(64);
        came = nimb::tables::alive(kAlsoUnbuilt) && again.p->shared().tables[0] != before;
        if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(came);
}

// A host that loads and unloads the bundle quickly stops the builder just after a table fetch started it, maybe
// before the new thread first looked at its wake-up signal: every stop must still end the thread.
TEST(NimbTables, ABuilderStoppedAsSoonAsItStartsEnds) {
    const bool ended = korvane_test::returns_within(std::chrono::seconds(30), [] {
        for (int i = 0; i < 300; ++i) {
            nimb::tables::get(0);
            nimb::tables::stop_builder();
        }
        nimb::tables::get(0);  // running again, as the tests after this one expect
    });
    if (!ended) {
        ADD_FAILURE() << "stop_builder never returned: the builder thread slept through its stop";
        std::fflush(nullptr);
        std::_Exit(1);  // the stuck join holds the builder's lock: nothing after this test could fetch a table
    }
}

}  // namespace
