// The flagship voice's envelopes, LFOs and per-voice modulation: stage timing with the time carried across
// stage changes, the LFO shapes, steps and fade, and how slots sum into the values a voice reads.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "support/alloc_count.h"
#include "dsp/nimb/curves.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/voice/env.h"
#include "dsp/nimb/voice/lfo.h"
#include "dsp/nimb/voice/random.h"
#include "dsp/nimb/voice/shared.h"
#include "dsp/nimb/voice/voice_mod.h"

namespace {

namespace nimb = dsp::nimb;
namespace voice = dsp::nimb::voice;
using voice::Env;

// value() throws for an unknown key, so a misspelt key fails its test at once and never addresses
// a wrong row.
std::size_t row(std::string_view key) { return nimb::index(key).value(); }

// The linear shape of a curve value 0, and the curve of 1 at progress 0.5 from its formula.
const float kCurve1Half = float((1 - std::exp(-3.0)) / (1 - std::exp(-6.0)));

// Runs each case on a fresh envelope and checks the stage and level after its last block. Time
// left when a stage ends must go on into the next, or the level would depend on how a span is cut
// into blocks: 15 ms in one call and 6 + 6 + 3 ms both have to end at 0.75.
TEST(NimbEnvelope, StageTimingCarriesLeftOverTime) {
    struct Case {
        const char* what;
        // Members a case leaves out at the end take their defaults, so the short cases run with
        // straight-line curves.
        voice::EnvSettings s;  // attack, hold, decay, sustain, release, curves
        std::vector<float> blocks;  // dt of each call, ms
        std::uint8_t stage;
        float level;
    };
    // With attack 10, decay 10 and sustain 0.5, a block of 15 ms spends 10 on the attack and 5 on
    // half the decay: 1 - 0.5 * 0.5 = 0.75. An attack of 0 still takes 0.01 ms, which leaves 0.99
    // of the 1 ms block, or 0.099 of the decay. A hold of 0.01 ms must add nothing: held, it would
    // leave the level at 0.7505, outside the tolerance.
    const Case cases[] = {
        {"mid attack", {10, 0, 10, 0.5f}, {4}, Env::kAttack, 0.4f},
        {"attack over, rest in decay", {10, 0, 10, 0.5f}, {15}, Env::kDecay, 0.75f},
        {"attack split over blocks", {10, 0, 10, 0.5f}, {6, 6, 3}, Env::kDecay, 0.75f},
        {"attack 0 ends in the first block", {0, 0, 10, 0.5f}, {1}, Env::kDecay, 1 - 0.5f * 0.099f},
        {"into hold", {10, 5, 10, 0.5f}, {12}, Env::kHold, 1.0f},
        {"through hold into decay", {10, 5, 10, 0.5f}, {20}, Env::kDecay, 0.75f},
        {"hold of 0.01 ms is skipped", {10, 0.01f, 10, 0.5f}, {15}, Env::kDecay, 0.75f},
        {"past decay time is dropped", {1, 0, 10, 0.3f}, {100}, Env::kSustain, 0.3f},
        {"sustain holds", {1, 0, 1, 0.3f}, {5, 5, 5}, Env::kSustain, 0.3f},
        {"curve 0.0005 is linear", {10, 0, 10, 0.5f, 10, 0.0005f}, {5}, Env::kAttack, 0.5f},
        {"curve 1 rises fast", {10, 0, 10, 0.5f, 10, 1.0f}, {5}, Env::kAttack, kCurve1Half},
        {"curve -1 starts slow", {10, 0, 10, 0.5f, 10, -1.0f}, {5}, Env::kAttack, 1 - kCurve1Half},
        {"decay curve 1 drops fast", {1, 0, 10, 0.0f, 10, 0, 1.0f}, {6}, Env::kDecay, 1 - kCurve1Half},
    };
    for (const Case& c : cases) {
        Env env;
        env.start();
        for (float dt : c.blocks) env.advance(c.s, dt);
        EXPECT_EQ(env.stage, c.stage) << c.what;
        EXPECT_NEAR(env.level, c.level, 1e-5f) << c.what;
    }
}

// The release runs from the level at the moment of release, here 0.4, and not from 1 or the
// sustain level. Halfway through its 10 ms that is 0.2; the next 6 ms pass the end, so the level
// becomes exactly 0 and the stage idle.
TEST(NimbEnvelope, ReleaseFallsFromTheLevelReached) {
    const voice::EnvSettings s{10, 0, 10, 0.5f, 10};
    Env env;
    env.start();
    env.advance(s, 4);  // 0.4 into the attack
    env.release();
    EXPECT_NEAR(env.advance(s, 5), 0.2f, 1e-6f);
    EXPECT_EQ(env.stage, Env::kRelease);
    EXPECT_EQ(env.advance(s, 6), 0.0f);
    EXPECT_EQ(env.stage, Env::kIdle);
    EXPECT_EQ(env.advance(s, 6), 0.0f);

    // Releasing twice does not restart the fall; an idle envelope does not release.
    Env idle;
    idle.release();
    EXPECT_EQ(idle.stage, Env::kIdle);
    env.start();
    env.advance(s, 4);
    env.release();
    env.advance(s, 5);
    env.release();
    // 7.5 of the 10 ms have passed since the first release: 0.4 * 0.25 = 0.1. Had the second
    // release restarted the fall from 0.2, this would read 0.15.
    EXPECT_NEAR(env.advance(s, 2.5f), 0.1f, 1e-6f);
}

// The sustain level is read from the settings on each call and not fixed when the stage begins, so
// a moved setting is heard in the next block.
TEST(NimbEnvelope, SustainFollowsItsSettingAndRetriggerRisesFromTheLevel) {
    voice::EnvSettings s{1, 0, 1, 0.6f, 10};
    Env env;
    env.start();
    // 10 ms outlasts the attack and decay of 1 ms each.
    env.advance(s, 10);
    ASSERT_EQ(env.stage, Env::kSustain);
    s.sustain = 0.2f;
    EXPECT_EQ(env.advance(s, 1), 0.2f);

    env.retrigger();
    EXPECT_EQ(env.stage, Env::kAttack);
    // Retrigger keeps the level of 0.2 and covers the remaining 0.8 over the attack time, giving
    // 0.6 at its half. Starting from 0 would make the level jump.
    EXPECT_NEAR(env.advance(s, 0.5f), 0.2f + 0.8f * 0.5f, 1e-6f);
}

// Checks the shape formulas at given phases, without advancing time. Shape 2 rises through the
// cycle as 2 * phase - 1 and shape 3 falls as its mirror, so phase 0.25 gives -0.5 and 0.5. The
// random shapes depend on held values and have their own test below.
TEST(NimbLfo, ShapesAtPhases) {
    // The last point differs from the zeros before it so that the upper clamp shows: 40 steps
    // become 16, and phase 0.99 then reads point 15, -0.5. A count of 1 becomes 2, and phase 0.75
    // reads point 1, -1.
    const std::array<float, voice::kNumSteps> steps = {0.5f, -1, 1, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.5f};
    struct Case {
        unsigned shape;
        unsigned count;  // steps per cycle
        float smooth;
        float phase;
        float value;
    };
    // Smoothing by number: phase 0.1875 over 4 steps is 0.75 of the way through step 0. With
    // smooth 0.5 the line starts at 0.5 of the step, so it is half done: midway from 0.5 to -1 is
    // -0.25. In the last step the next point is point 0, hence 0.375 at phase 0.875, midway from
    // 0.25 to 0.5.
    const Case cases[] = {
        {0, 8, 0, 0.25f, 1},     {0, 8, 0, 0.75f, -1},    {1, 8, 0, 0.0f, 0},      {1, 8, 0, 0.125f, 0.5f},
        {1, 8, 0, 0.5f, 0},      {1, 8, 0, 0.75f, -1},    {1, 8, 0, 0.9f, -0.4f},  {2, 8, 0, 0.25f, -0.5f},
        {3, 8, 0, 0.25f, 0.5f},  {4, 8, 0, 0.49f, 1},     {4, 8, 0, 0.5f, -1},
        // Hard steps over 4 points: each holds a quarter cycle.
        {7, 4, 0, 0.0f, 0.5f},   {7, 4, 0, 0.3f, -1},     {7, 4, 0, 0.99f, 0.25f}, {7, 4, 0.001f, 0.6f, 1},
        // Smooth 1: straight lines between the points, the last ramping back to the first.
        {7, 4, 1, 0.125f, -0.25f}, {7, 4, 1, 0.875f, 0.375f}, {7, 4, 1, 0.999f, 0.499f},
        // Smooth 0.5: hold the first half of a step, then a line to the next point.
        {7, 4, 0.5f, 0.1f, 0.5f}, {7, 4, 0.5f, 0.1875f, -0.25f},
        // Step counts clamp to 2..16; shapes past 7 play the steps.
        {7, 1, 0, 0.75f, -1},    {7, 40, 0, 0.99f, -0.5f}, {12, 4, 0, 0.3f, -1},
    };
    voice::Lfo lfo;
    for (const Case& c : cases) {
        voice::LfoSettings s;
        s.shape = c.shape;
        s.steps = c.count;
        s.smooth = c.smooth;
        EXPECT_NEAR(lfo.shape_at(s, steps, c.phase), c.value, 1e-4f)
            << "shape " << c.shape << " steps " << c.count << " smooth " << c.smooth << " phase " << c.phase;
    }
}

TEST(NimbLfo, RandomShapesChangeAtTheCycleWrap) {
    const std::array<float, voice::kNumSteps> steps{};
    voice::LfoSettings s;
    s.shape = voice::LfoSettings::kSampleHold;
    s.rate = 1;  // one cycle per 1000 ms
    voice::Lfo lfo;
    lfo.restart(0, 1234);
    // Copied before any advance, because the wrap replaces the held value with the next one.
    const float first = lfo.held, second = lfo.next;
    EXPECT_NE(first, second);
    // advance moves the phase first and then returns the value there, so nine blocks of 100 ms
    // reach 0.9 of the cycle and the tenth is the one that wraps.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(lfo.advance(s, steps, 100), first);
    EXPECT_EQ(lfo.advance(s, steps, 100), second);  // phase wraps at exactly 1000 ms
    EXPECT_NEAR(lfo.phase, 0, 1e-5f);

    // Smooth random eases from the held to the next value across the cycle: the S-curve's midpoint at half.
    voice::LfoSettings smooth = s;
    smooth.shape = voice::LfoSettings::kSmoothRandom;
    voice::Lfo eased;
    eased.restart(0, 99);
    // Half a cycle does not wrap, so held and next are still the values from restart, whichever
    // argument is evaluated first.
    EXPECT_NEAR(eased.advance(smooth, steps, 500), 0.5f * (eased.held + eased.next), 1e-5f);
    EXPECT_NEAR(eased.shape_at(smooth, steps, 0.0f), eased.held, 1e-6f);
    EXPECT_NEAR(eased.shape_at(smooth, steps, 0.999999f), eased.next, 1e-5f);

    // The random values are those of the seed's xorshift steps.
    std::uint32_t t = 1234u | 1u;
    // step changes t in place, so the order of the calls matters: the first value is the held one
    // and the second the next. The seed is made odd beforehand because xorshift can never leave a
    // state of zero.
    const float a = voice::bipolar(voice::step(t));
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, voice::bipolar(voice::step(t)));
}

// At 0.1 Hz a cycle lasts 10 s, so even 1500 ms stays in the square's first half, where the shape
// is 1 and the value returned is the fade factor itself. A fade of 0 must give full level at once,
// and 1 ms into a fade of 2 ms gives 0.5.
TEST(NimbLfo, FadeRisesLinearlyOverItsTime) {
    const std::array<float, voice::kNumSteps> steps{};
    voice::LfoSettings s;
    s.shape = voice::LfoSettings::kSquare;  // 1 for the first half cycle
    s.rate = 0.1f;
    struct Case {
        float fade;
        float after_ms;
        float value;
    } cases[] = {{1000, 250, 0.25f}, {1000, 500, 0.5f}, {1000, 1500, 1}, {0.5f, 1, 1}, {0, 1, 1}, {2, 1, 0.5f}};
    for (const Case& c : cases) {
        s.fade = c.fade;
        voice::Lfo lfo;
        lfo.restart(0, 1);
        float v = 0;
        // Time passes in blocks of at most 250 ms, so the fade has to add up across calls: 1500 ms
        // takes six. The margin of 0.01 ms keeps rounding in t from adding one block too many.
        for (float t = 0; t < c.after_ms - 0.01f; t += std::min(c.after_ms, 250.0f)) v = lfo.advance(s, steps, std::min(c.after_ms, 250.0f));
        EXPECT_NEAR(v, c.value, 1e-5f) << "fade " << c.fade << " at " << c.after_ms;
    }
}

// lfo_settings and lfo_steps count LFOs from 0 while the row names count from 1, so index 1 reads
// the lfo2 rows. Both read the parameters directly, so no refresh is needed here.
TEST(NimbLfo, SettingsFromRowsAndTempo) {
    voice::Shared shared;
    shared.set_defaults();
    auto& p = shared.params;
    p[row("lfo2_rate")] = 3.5f;
    p[row("lfo3_sync")] = 7;  // "1/4": one beat
    // Set to be ignored: a synced LFO takes its rate from the tempo. One beat at 90 per minute is
    // 1.5 Hz.
    p[row("lfo3_rate")] = 50;
    p[row("lfo4_sync")] = 5;  // "1/2t": 4/3 beat
    p[row("lfo4_shape")] = 6;
    p[row("lfo4_steps")] = 12;
    const auto two = voice::lfo_settings(p, 1, 120);
    const auto three = voice::lfo_settings(p, 2, 90);
    const auto four = voice::lfo_settings(p, 3, 120);
    EXPECT_EQ(two.rate, 3.5f);
    EXPECT_NEAR(three.rate, 1.5f, 1e-6f);
    // 120 per minute is 2 beats a second, and 2 / (4/3) = 1.5 cycles a second.
    EXPECT_NEAR(four.rate, 1.5f, 1e-6f);
    EXPECT_EQ(four.shape, 6u);
    EXPECT_EQ(four.steps, 12u);
    p[row("lfo2_s16")] = -0.75f;
    EXPECT_EQ(voice::lfo_steps(p, 1)[15], -0.75f);
}

// A shared record with the given raw values and the slots they make.
std::unique_ptr<voice::Shared> shared_with(std::initializer_list<std::pair<std::string_view, float>> values) {
    auto shared = std::make_unique<voice::Shared>();
    shared->set_defaults();
    for (const auto& [key, v] : values) shared->params[row(key)] = v;
    // refresh must follow the writes: it compiles the slots and works out which envelopes and LFOs
    // are needed. A test that changes a slot's rows later has to call it again.
    shared->refresh();
    return shared;
}

// The number a mod slot's dst row holds for a key: its place in the destination list, counted from
// 1 because 0 means no destination.
float dest_value(std::string_view key) {
    const auto dests = nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (nimb::rows()[dests[v]].name == key) return float(v + 1);
    }
    // A key that is not a destination also ends here, and its slot is then dropped as unassigned;
    // a misspelt key shows up as missing modulation, not as an error.
    return 0;
}

// A slot is compiled only if it has a source, a destination and an amount other than 0.
// Destinations such as level_db and the effects go to the engine's list, the rest to the voice's,
// and both keep slot order without gaps, so mod7 becomes the voice's entry 1. A negative amount
// counts as an amount.
TEST(NimbModulation, SlotsCompileFromTheirRows) {
    const auto shared = shared_with({
        {"mod1_src", 15}, {"mod1_dst", dest_value("osc1_pos")}, {"mod1_amt", 0.5f},        // voice
        {"mod2_src", 0}, {"mod2_dst", dest_value("osc1_pos")}, {"mod2_amt", 0.5f},         // no source
        {"mod3_src", 9}, {"mod3_dst", 0}, {"mod3_amt", 0.5f},                              // no destination
        {"mod4_src", 9}, {"mod4_dst", dest_value("osc1_pan")}, {"mod4_amt", 0},            // no amount
        {"mod5_src", 5}, {"mod5_dst", dest_value("level_db")}, {"mod5_amt", -1},           // engine
        {"mod6_src", 2}, {"mod6_dst", dest_value("fx_delay_mix")}, {"mod6_amt", 0.1f},     // engine
        {"mod7_src", 6}, {"mod7_dst", dest_value("filter1_cutoff")}, {"mod7_amt", 1}, {"mod7_via", 12},
    });
    const auto compiled = voice::compile_slots(shared->params);
    ASSERT_EQ(compiled.voice_count, 2u);
    EXPECT_EQ(compiled.voice[0].dest, row("osc1_pos"));
    EXPECT_EQ(compiled.voice[0].source, voice::kMacro1);
    EXPECT_EQ(compiled.voice[1].dest, row("filter1_cutoff"));
    EXPECT_EQ(compiled.voice[1].via, voice::kModwheel);
    ASSERT_EQ(compiled.engine_count, 2u);
    EXPECT_EQ(compiled.engine[0].dest, row("level_db"));
    EXPECT_EQ(compiled.engine[1].dest, row("fx_delay_mix"));

    // Envelope 1 always runs; LFO 2 runs because a voice slot reads it; envelope 1's use by the engine list
    // and LFO 1's by an engine slot do not count.
    EXPECT_EQ(shared->slot_count, 2u);
    // Entries 0 to 3 stand for envelopes 1 to 4 and entries 4 to 7 for LFOs 1 to 4. Source 6 in a
    // voice slot sets entry 5, while sources 2 and 5, read by engine slots alone, leave entries 1
    // and 4 false.
    const std::array<bool, 8> needed = {true, false, false, false, false, true, false, false};
    EXPECT_EQ(shared->needed, needed);
}

// Follows a parameter from slot to value. Each slot adds source * amount * via to its
// destination's sum, which is applied in normalised units and then taken back through the row's
// curve. So 632.456 Hz sits at 0.5, plus 0.25 makes 0.75, and 20 * 1000^0.75 = 3556.56 Hz. With
// via, 1 * 0.2 * 0.5 adds 0.1 to 0.3.
TEST(NimbModulation, SumsAndVoiceValues) {
    const float pos = dest_value("osc1_pos"), cutoff = dest_value("filter1_cutoff"), sub = dest_value("sub_level");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string_view, float>> values;
        std::string_view read;
        float expected;
    };
    const Case cases[] = {
        {"untouched reads plain", {{"osc1_pos", 0.3f}}, "osc1_pos", 0.3f},
        {"amount x source", {{"osc1_pos", 0.3f}, {"macro1", 0.5f}, {"mod1_src", 15}, {"mod1_dst", pos},
                             {"mod1_amt", 0.4f}}, "osc1_pos", 0.5f},
        {"slots add", {{"osc1_pos", 0.3f}, {"macro1", 0.5f}, {"macro2", 1}, {"mod1_src", 15}, {"mod1_dst", pos},
                       {"mod1_amt", 0.4f}, {"mod2_src", 16}, {"mod2_dst", pos}, {"mod2_amt", 0.1f}}, "osc1_pos", 0.6f},
        {"cancelling slots read plain", {{"osc1_pos", 0.3f}, {"macro1", 1}, {"mod1_src", 15}, {"mod1_dst", pos},
                       {"mod1_amt", 0.5f}, {"mod2_src", 15}, {"mod2_dst", pos}, {"mod2_amt", -0.5f}}, "osc1_pos", 0.3f},
        {"via at 0 gives nothing", {{"osc1_pos", 0.3f}, {"macro1", 1}, {"mod1_src", 15}, {"mod1_dst", pos},
                       {"mod1_amt", 1}, {"mod1_via", 12}}, "osc1_pos", 0.3f},
        {"via scales", {{"osc1_pos", 0.3f}, {"macro1", 1}, {"macro3", 0.5f}, {"mod1_src", 15}, {"mod1_dst", pos},
                       {"mod1_amt", 0.2f}, {"mod1_via", 17}}, "osc1_pos", 0.4f},
        {"kept inside the range", {{"osc1_pos", 0.8f}, {"macro1", 1}, {"mod1_src", 15}, {"mod1_dst", pos},
                       {"mod1_amt", 1}}, "osc1_pos", 1.0f},
        {"through the exponential curve", {{"filter1_cutoff", 632.456f}, {"macro1", 1}, {"mod1_src", 15},
                       {"mod1_dst", cutoff}, {"mod1_amt", 0.25f}}, "filter1_cutoff", 3556.56f},
        {"keytrack of note 90", {{"sub_level", 0}, {"mod1_src", 10}, {"mod1_dst", sub}, {"mod1_amt", 1}},
         "sub_level", 0.5f},
        {"velocity 0.8", {{"sub_level", 0}, {"mod1_src", 9}, {"mod1_dst", sub}, {"mod1_amt", 1}}, "sub_level", 0.8f},
        {"pressure of channel 3", {{"sub_level", 0}, {"mod1_src", 21}, {"mod1_dst", sub}, {"mod1_amt", 1}},
         "sub_level", 0.7f},
    };
    for (const Case& c : cases) {
        auto shared = std::make_unique<voice::Shared>();
        shared->set_defaults();
        for (const auto& [key, v] : c.values) shared->params[row(key)] = v;
        // The macro values are placed both in the rows and in the live array, so the two agree
        // whichever one is read.
        shared->macros = {shared->params[row("macro1")], shared->params[row("macro2")],
                          shared->params[row("macro3")], shared->params[row("macro4")]};
        // Channel 3, the one the voice is given below, gets a pressure unlike the aftertouch, so a
        // source that read the wrong one would give 0.1 instead of 0.7.
        shared->channel_pressure[3] = 0.7f;
        shared->aftertouch = 0.1f;
        shared->refresh();
        voice::VoiceMod mod;
        // The order matters: slots compiled by refresh, the voice started, one block run to fill
        // the sums, and only then a value read.
        mod.start(*shared, 7);
        mod.run(*shared, {0.8f, 90, 3}, 1.0f);
        // The tolerance is relative above 1: about 3.6 Hz for the cutoff, but 0.001 for values
        // from 0 to 1.
        EXPECT_NEAR(mod.value(*shared, row(c.read)), c.expected, 1e-3f * std::max(1.0f, c.expected)) << c.what;
    }
}

// A sum written in one block must not linger once no slot writes it any more, or the parameter
// would stay displaced after its modulation is gone.
TEST(NimbModulation, TouchedSumsClearTheNextBlock) {
    auto shared = shared_with({{"macro1", 1}, {"mod1_src", 15}, {"mod1_dst", dest_value("osc2_pan")},
                               {"mod1_amt", 0.5f}});
    shared->macros[0] = 1;
    voice::VoiceMod mod;
    mod.start(*shared, 1);
    mod.run(*shared, {1, 60, 0}, 1);
    EXPECT_EQ(mod.sums.sum[row("osc2_pan")], 0.5f);
    EXPECT_EQ(mod.value(*shared, row("osc2_pan")), 0.0f + 0.5f * 2.0f);  // range -1..1: half of it

    shared->params[row("mod1_src")] = 0;
    // Recompiles the slots without restarting the voice, so the next run still holds the previous
    // block's 0.5 and has to clear it itself.
    shared->refresh();
    mod.run(*shared, {1, 60, 0}, 1);
    EXPECT_EQ(mod.sums.sum[row("osc2_pan")], 0.0f);
    EXPECT_EQ(mod.sums.touched_count, 0u);
}

// The sums are formed after the LFOs have advanced, so modulation of an LFO's rate takes effect
// one block later. The mod2 slot is there to make a voice slot read LFO 1; otherwise it would not
// be advanced and its phase would stand still.
TEST(NimbModulation, PerVoiceLfoRateFollowsModulationUnlessSynced) {
    for (const float sync : {0.0f, 7.0f}) {
        auto shared = shared_with({{"lfo1_poly", 1}, {"lfo1_shape", 2}, {"lfo1_rate", 1}, {"lfo1_sync", sync},
                                   {"macro1", 1}, {"mod1_src", 15}, {"mod1_dst", dest_value("lfo1_rate")},
                                   {"mod1_amt", 1}, {"mod2_src", 5}, {"mod2_dst", dest_value("osc1_pos")},
                                   {"mod2_amt", 1}});
        shared->macros[0] = 1;
        voice::VoiceMod mod;
        mod.start(*shared, 3);
        mod.run(*shared, {1, 60, 0}, 1);  // the sums appear; this block's LFO ran at the settings' rate
        const float before = mod.lfo[0].phase;
        mod.run(*shared, {1, 60, 0}, 1);
        // The phase gained in a block of 1 ms, times 1000, is the rate in Hz: 0.1 of a cycle gives
        // 100, and 0.002 gives 2.
        const float rate = (mod.lfo[0].phase - before) * 1000.0f;
        // Modulated: the whole range up to 100 Hz. Synced at 120 per minute to "1/4": 2 Hz.
        EXPECT_NEAR(rate, sync == 0 ? 100.0f : 2.0f, 0.01f) << "sync " << sync;
    }
}

TEST(NimbModulation, SharedLfosAndUnusedSourcesKeepTheirValues) {
    auto shared = shared_with({{"mod1_src", 7}, {"mod1_dst", dest_value("osc1_pos")}, {"mod1_amt", 1}});
    // With lfo1_poly and its like left at their defaults the voice copies these shared values. All
    // four differ, so a wrong index would show; LFO 2's 0.2 must not reach the sources, since no
    // slot reads it.
    shared->lfo_values = {0.1f, 0.2f, -0.3f, 0.4f};
    voice::VoiceMod mod;
    mod.start(*shared, 3);
    mod.run(*shared, {1, 60, 0}, 1);
    EXPECT_EQ(mod.sources[voice::kLfo1 + 2], -0.3f);
    EXPECT_EQ(mod.sources[voice::kLfo1 + 1], 0.0f);  // nobody reads LFO 2: not advanced
    EXPECT_EQ(mod.sources[voice::kEnv1 + 1], 0.0f);
    EXPECT_GT(mod.sources[voice::kEnv1], 0.0f);      // the amplitude envelope always runs
}

// Covers the paths a sounding voice takes: start, a per-voice LFO whose rate is modulated by an
// envelope, many blocks, release and a block after it.
TEST(NimbModulation, BlockRunsWithoutAllocating) {
    auto shared = shared_with({{"lfo1_poly", 1}, {"mod1_src", 5}, {"mod1_dst", dest_value("osc1_pos")},
                               {"mod1_amt", 1}, {"mod2_src", 2}, {"mod2_dst", dest_value("lfo1_rate")},
                               {"mod2_amt", 0.3f}});
    voice::VoiceMod mod;
    // Opened after the set-up, because building the shared record allocates; only what follows is
    // counted.
    korvane_test::AllocScope scope;
    mod.start(*shared, 3);
    for (int i = 0; i < 100; ++i) mod.run(*shared, {1, 60, 0}, 0.33f);
    mod.release();
    mod.run(*shared, {1, 60, 0}, 0.33f);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
