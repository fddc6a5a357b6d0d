// The drum synthesizer measured through its output: the note map, the retrigger fade, the hat choke, the kit
// flavours, tuning, levels and an allocation-free audio path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "dsp/drums/drums.h"
#include "dsp/factory.h"
#include "dsp/tap/fx_tap.h"
#include "note_render.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"

namespace {

using dsp::MidiEvent;
using dsp::drums::Drums;
namespace pad = dsp::drums::pad;

constexpr float kRate = 48000.0f;

MidiEvent hit(std::uint32_t at, std::uint8_t note, std::uint8_t vel = 127) { return MidiEvent::make(at, 0x99, note, vel); }

// No drive and unity output gain: the output stage is then y = n tanh(0.8 x) with n = 0.8 / tanh(0.8), which
// the tests undo to compare the pads' sum before it.
const dsp::ParamMap kLinear = {{"drive", 0.0}, {"gain_db", 0.0}};

Drums prepared(dsp::ParamMap params = kLinear) {
    Drums d;
    d.prepare(4096, kRate);
    d.set_params(params);
    return d;
}

std::vector<float> before_output_stage(const std::vector<float>& y) {
    const float n = 0.8f / std::tanh(0.8f);
    std::vector<float> x(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) x[i] = float(std::atanh(double(y[i]) / n) / 0.8);
    return x;
}

bool all_zero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
}

TEST(Drums, TheNoteMapPlaysEachPadAndIgnoresDeadNotes) {
    struct Case {
        std::uint8_t note;
        std::optional<std::size_t> pad;
    };
    const Case cases[] = {
        {35, pad::kick},     {36, pad::kick},     {37, pad::rim},      {38, pad::snare},    {40, pad::snare},
        {39, pad::clap},     {41, pad::tom_low},  {43, pad::tom_low},  {42, pad::hat},      {44, pad::hat},
        {45, pad::tom_mid},  {47, pad::tom_mid},  {46, pad::open_hat}, {48, pad::tom_high}, {50, pad::tom_high},
        {49, pad::crash},    {57, pad::crash},    {51, pad::ride},     {53, pad::ride},     {59, pad::ride},
        {56, pad::perc},     {52, std::nullopt},  {54, std::nullopt},  {55, std::nullopt},  {58, std::nullopt},
        {34, std::nullopt},  {60, std::nullopt},  {0, std::nullopt},   {127, std::nullopt},
    };
    for (const Case& k : cases) {
        Drums d = prepared();
        const auto out = korvane_test::render_notes(d, 512, {hit(0, k.note)});
        for (std::size_t p = 0; p < dsp::drums::kPadCount; ++p) {
            const bool expected = k.pad == p;
            EXPECT_EQ(d.voice(p).active, expected) << "note " << int(k.note) << " pad " << p;
            EXPECT_EQ(d.tap()->meter(p) > 0.0f, expected) << "note " << int(k.note) << " pad " << p;
        }
        EXPECT_EQ(all_zero(out.left), !k.pad) << int(k.note);
    }
}

TEST(Drums, NoteOffsAndZeroVelocitiesChangeNothing) {
    Drums a = prepared(), b = prepared();
    const auto plain = korvane_test::render_notes(a, 9600, {hit(0, 46)});
    const auto with_offs = korvane_test::render_notes(
        b, 9600, {hit(0, 46), MidiEvent::make(100, 0x89, 46, 64), MidiEvent::make(200, 0x99, 46, 0)});
    EXPECT_EQ(plain.left, with_offs.left);
    EXPECT_EQ(plain.right, with_offs.right);
}

TEST(Drums, ARetriggerFadesTheOldSoundOutOverNinetySixSamples) {
    // Two renders whose first hits differ only in velocity: the noise runs the same way in both (a voice's
    // life does not depend on its velocity), so after the retrigger the renders differ by the fade of the old
    // sound's last value alone, a straight line from that difference down to nothing over 96 samples.
    for (std::uint32_t second : {1u, 1000u, 7000u}) {
        Drums loud = prepared({{"drive", 0.0}, {"gain_db", 0.0}, {"kick_db", -12.0}});
        Drums soft = prepared({{"drive", 0.0}, {"gain_db", 0.0}, {"kick_db", -12.0}});
        const auto a = before_output_stage(korvane_test::render_notes(loud, 8192, {hit(0, 36, 127), hit(second, 36)}).left);
        const auto b = before_output_stage(korvane_test::render_notes(soft, 8192, {hit(0, 36, 1), hit(second, 36)}).left);
        const float step = a[second - 1] - b[second - 1];
        ASSERT_GT(std::abs(step), 1e-4f) << second;
        for (std::uint32_t j = 0; j < 96; ++j) {
            const float expected = step * float(96 - j) / 96.0f;
            EXPECT_NEAR(a[second + j] - b[second + j], expected, 2e-6f + std::abs(step) * 1e-4f) << second << " +" << j;
        }
        for (std::uint32_t j = 96; j < 400; ++j) EXPECT_NEAR(a[second + j], b[second + j], 2e-6f) << second << " +" << j;
    }
}

TEST(Drums, TheClosedHatChokesTheOpenHatWithinAbout1840Samples) {
    constexpr std::uint32_t kClose = 4800;
    // The open hat's share of the output is the difference between a render with it and one without it; the
    // closed hat's noise starts from the same seed in both.
    Drums both = prepared(), closed_only = prepared();
    const auto a = before_output_stage(korvane_test::render_notes(both, 24000, {hit(0, 46), hit(kClose, 42)}).left);
    const auto b = before_output_stage(korvane_test::render_notes(closed_only, 24000, {hit(kClose, 42)}).left);
    std::size_t last = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > 1e-6f) last = i;
    }
    EXPECT_GT(last, kClose + 1500);
    EXPECT_LE(last, kClose + 1845);
    EXPECT_FALSE(both.voice(pad::open_hat).active);

    // Unchoked, the open hat still rings there.
    Drums open_only = prepared();
    const auto ringing = korvane_test::render_notes(open_only, kClose + 2400, {hit(0, 46)}).left;
    float tail = 0.0f;
    for (std::size_t i = kClose + 2000; i < ringing.size(); ++i) tail = std::max(tail, std::abs(ringing[i]));
    EXPECT_GT(tail, 0.01f);

    // The open hat never chokes the closed hat.
    Drums reverse = prepared();
    korvane_test::render_notes(reverse, 600, {hit(0, 42), hit(100, 46)});
    EXPECT_TRUE(reverse.voice(pad::hat).active);
    EXPECT_EQ(reverse.voice(pad::hat).choke, 1.0f);
}

TEST(Drums, AllNotesOffChokesEveryPadToExactSilence) {
    for (std::uint8_t cc : {120, 123}) {
        Drums d = prepared();
        const auto out = korvane_test::render_notes(
            d, 12000, {hit(0, 36), hit(0, 49), hit(0, 51), MidiEvent::make(4800, 0xb9, cc, 0)});
        EXPECT_FALSE(all_zero({out.left.begin() + 4800, out.left.begin() + 5000})) << int(cc);
        EXPECT_TRUE(all_zero({out.left.begin() + 4800 + 1845, out.left.end()})) << int(cc);
        EXPECT_TRUE(all_zero({out.right.begin() + 4800 + 1845, out.right.end()})) << int(cc);
    }
}

TEST(Drums, TheClapPlaysItsThreeBurstsEvenWithTheShortestDecay) {
    Drums d = prepared({{"drive", 0.0}, {"gain_db", 0.0}, {"decay", 0.3}});
    const auto x = before_output_stage(korvane_test::render_notes(d, 4096, {hit(0, 39)}).left);
    const std::size_t burst = 528;  // 11 ms
    float peaks[3] = {};
    for (std::size_t b = 0; b < 3; ++b) {
        for (std::size_t i = b * burst; i < b * burst + burst / 4; ++i) peaks[b] = std::max(peaks[b], std::abs(x[i]));
    }
    for (float p : peaks) {
        EXPECT_GT(p, 0.5f * peaks[0]);
        EXPECT_LT(p, 2.0f * peaks[0]);
    }
}

TEST(Drums, KitValuesRoundToTheNearestFlavour) {
    struct Case {
        double kit;
        float kick_start_hz;
    };
    // Studio 150, Deep 120, Electro 320, Dusty 130.
    const Case cases[] = {{-1.0, 150}, {0.4, 150}, {1.4, 120}, {1.5, 320}, {2.6, 130}, {9.0, 130}};
    for (const Case& k : cases) {
        Drums d = prepared({{"kit", k.kit}});
        EXPECT_EQ(d.recipe(pad::kick).start_hz, k.kick_start_hz) << k.kit;
    }
    // Flavours that multiply: Deep lowers the toms' end pitch, Dusty darkens and shortens every pad.
    EXPECT_FLOAT_EQ(prepared({{"kit", 1.0}}).recipe(pad::tom_low).end_hz, 86.0f * 0.85f);
    EXPECT_FLOAT_EQ(prepared({{"kit", 3.0}}).recipe(pad::snare).cutoff_hz, 4200.0f * 0.62f);
    EXPECT_FLOAT_EQ(prepared({{"kit", 2.0}}).recipe(pad::ride).metal_base_hz, 62.0f * 1.12f);
}

TEST(Drums, TuningMovesThePitchOfTheBody) {
    struct Case {
        double tune_st, hz;
    };
    // The perc's body settles at 318 Hz, 50 ms into its 20 ms sweep.
    const Case cases[] = {{0.0, 318.0}, {12.0, 636.0}, {-12.0, 159.0}, {7.0, 318.0 * 1.4983}};
    for (const Case& k : cases) {
        Drums d = prepared({{"drive", 0.0}, {"gain_db", 0.0}, {"tune_st", k.tune_st}});
        const auto out = korvane_test::render_notes(d, 12000, {hit(0, 56)}).left;
        EXPECT_NEAR(korvane_test::strongest_tone(out, kRate, 2880, 9600).hz, k.hz, k.hz * 0.01) << k.tune_st;
    }
}

TEST(Drums, LevelRowsAtMinusSixtyAreSilence) {
    struct Case {
        const char* key;
        std::uint8_t note;
    };
    const Case cases[] = {{"kick_db", 36}, {"snare_db", 37}, {"hats_db", 46}, {"toms_db", 48},
                          {"cymbals_db", 51}, {"perc_db", 56}, {"gain_db", 38}};
    for (const Case& k : cases) {
        Drums quiet = prepared({{k.key, -60.0}});
        EXPECT_TRUE(all_zero(korvane_test::render_notes(quiet, 2048, {hit(0, k.note)}).left)) << k.key;
        Drums loud = prepared({{k.key, 0.0}});
        EXPECT_FALSE(all_zero(korvane_test::render_notes(loud, 2048, {hit(0, k.note)}).left)) << k.key;
    }
}

TEST(Drums, TheSoundDoesNotDependOnWhereBlocksAreCut) {
    const std::vector<MidiEvent> pattern = {hit(0, 36), hit(0, 42), hit(700, 38), hit(1500, 46), hit(2100, 42),
                                            hit(3000, 41), hit(3001, 41), hit(4000, 49), hit(5000, 56)};
    Drums reference = prepared();
    const auto whole = korvane_test::render_notes(reference, 12000, pattern, 12000);
    for (std::size_t block : {1u, 17u, 256u, 1000u}) {
        Drums d = prepared();
        const auto cut = korvane_test::render_notes(d, 12000, pattern, block);
        EXPECT_EQ(cut.left, whole.left) << block;
        EXPECT_EQ(cut.right, whole.right) << block;
    }
}

// Every oscillator (the body's sweep from its start to its end and the six metal partials) stays below the
// Nyquist frequency over a seeded sweep of rates, tunings and kits: one past it would alias down into the
// audible band.
TEST(Drums, EveryOscillatorStaysBelowTheNyquistFrequency) {
    std::mt19937 rng(86);
    std::vector<std::pair<float, double>> cases;  // (rate, tune_st)
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f}) cases.emplace_back(rate, 12.0);
    for (int i = 0; i < 200; ++i) {
        cases.emplace_back(std::uniform_real_distribution<float>(8000.0f, 192000.0f)(rng),
                           std::uniform_real_distribution<double>(-12.0, 12.0)(rng));
    }
    for (const auto& [rate, tune] : cases) {
        for (double kit = 0; kit < 4; ++kit) {
            Drums d;
            d.prepare(256, rate);
            d.set_params({{"tune_st", tune}, {"kit", kit}});
            for (std::size_t p = 0; p < dsp::drums::kPadCount; ++p) {
                const auto& c = d.constants(p);
                const float nyquist = 0.5f * rate;
                EXPECT_LT(c.start_hz, nyquist) << rate << " Hz, tune " << tune << ", kit " << kit << ", pad " << p;
                EXPECT_LT(c.end_hz, nyquist) << rate << " Hz, tune " << tune << ", kit " << kit << ", pad " << p;
                for (float inc : c.metal_inc) {
                    EXPECT_LT(inc, 0.5f) << rate << " Hz, tune " << tune << ", kit " << kit << ", pad " << p;
                }
            }
        }
    }
}

// With the tuning up at low rates each body oscillator still plays its tuned pitch at the level it has at
// 48 kHz (a sine's level does not depend on the rate): an oscillator held too far below the Nyquist frequency
// would play another pitch, one stepping past it a folded one at another level; not only a finite output.
TEST(Drums, WithTheTuningUpAtLowRatesEveryBodyPlaysItsPitchAtItsLevel) {
    auto tone_of = [](float rate, double kit, std::uint8_t note) {
        Drums d;
        d.prepare(4096, rate);
        d.set_params({{"drive", 0.0}, {"gain_db", 0.0}, {"tune_st", 12.0}, {"kit", kit}});
        const auto out = korvane_test::render_notes(d, std::size_t(0.2f * rate), {hit(0, note)}).left;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        return korvane_test::strongest_tone(out, rate, std::size_t(0.03f * rate), std::size_t(0.1f * rate));
    };
    for (double kit = 0; kit < 4; ++kit) {
        for (std::size_t p : {pad::kick, pad::tom_low, pad::tom_mid, pad::tom_high, pad::perc}) {
            const auto note = dsp::drums::kPads[p].note;
            const auto reference = tone_of(48000.0f, kit, note);
            for (float rate : {8000.0f, 11025.0f, 22050.0f}) {
                SCOPED_TRACE(testing::Message() << dsp::drums::kPads[p].key << ", kit " << kit << ", " << rate << " Hz");
                const auto t = tone_of(rate, kit, note);
                EXPECT_NEAR(t.hz, reference.hz, reference.hz * 0.02);
                EXPECT_NEAR(korvane_test::db(t.amplitude), korvane_test::db(reference.amplitude), 1.0);
            }
        }
    }
}

TEST(Drums, ThroughTheFactoryAndWithoutAllocating) {
    auto d = dsp::create("drums");
    ASSERT_NE(d, nullptr);
    d->prepare(256, kRate);
    std::vector<float> l(256), r(256);
    std::vector<MidiEvent> events;
    for (std::uint8_t n = 35; n <= 59; ++n) events.push_back(hit(n - 35, n));
    dsp::ProcessCtx ctx;
    ctx.events = events;
    const dsp::ParamMap params = dsp::default_params("drums");
    korvane_test::AllocScope scope;
    d->process(l, r, ctx);
    d->set_params(params);
    d->process(l, r, {});
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
    // Every pad sounds at once; the output stage keeps the kit within its gain (-6 dB by default).
    EXPECT_FALSE(all_zero(l));
    const float peak = std::abs(*std::max_element(l.begin(), l.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(peak, 0.5f * 0.8f / std::tanh(0.8f * 1.75f) + 1e-6f);
}

}  // namespace
