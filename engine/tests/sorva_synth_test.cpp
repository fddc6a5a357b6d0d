// The mono/duo synthesizer's processor, measured on rendered audio: pitch, hard sync, the ladder's resonance
// and slopes, the output latency, note priority, duo, glide, idle and the pattern section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/factory.h"
#include "dsp/fft.h"
#include "dsp/sorva/synth.h"
#include "dsp/tap/fx_tap.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"
#include "support/signal.h"

namespace {

using dsp::MidiEvent;
using dsp::sorva::synth::Sorva;

constexpr double kRate = 48000.0;
constexpr std::uint8_t C3 = 48, E3 = 52, G3 = 55, C4 = 60, E4 = 64, A4 = 69;

MidiEvent note_on(std::uint32_t at, std::uint8_t note, std::uint8_t vel = 100) { return MidiEvent::make(at, 0x90, note, vel); }
MidiEvent note_off(std::uint32_t at, std::uint8_t note) { return MidiEvent::make(at, 0x80, note, 0); }
MidiEvent cc(std::uint32_t at, std::uint8_t number, std::uint8_t value) { return MidiEvent::make(at, 0xb0, number, value); }

// A steady patch for measurements: no drift, osc 1 alone, the filter open and without envelope.
dsp::ParamMap plain(dsp::ParamMap extra = {}) {
    dsp::ParamMap p = {{"age", 0.0}, {"mix_osc2", 0.0}, {"cutoff", 12000.0}, {"env_amount", 0.0},
                       {"filter_velocity", 0.0}, {"keytrack", 0.0}};
    for (const auto& [k, v] : extra) p.insert_or_assign(k, v);
    return p;
}

// A processor at 48 kHz played block by block; the output of every block is kept.
struct Rig {
    std::unique_ptr<Sorva> synth = std::make_unique<Sorva>();
    std::vector<float> left, right;
    dsp::ProcessCtx ctx;
    std::uint64_t position = 0;

    explicit Rig(const dsp::ParamMap& params = plain()) {
        synth->prepare(4096, float(kRate));
        synth->set_params(params);
        ctx.sample_rate = float(kRate);
    }
    // One block of n frames with the events (offsets within the block).
    void run(std::size_t n, std::vector<MidiEvent> events = {}) {
        std::vector<float> l(n), r(n);
        ctx.events = events;
        ctx.position = position;
        synth->process(l, r, ctx);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        if (ctx.playing) position += n;
    }
    // Many frames in blocks of 480.
    void run_for(std::size_t n) {
        for (std::size_t done = 0; done < n; done += 480) run(std::min<std::size_t>(480, n - done));
    }
    float meter(std::size_t cell) { return synth->tap()->meter(cell); }
};

using korvane_test::rms;

TEST(SorvaSynth, FreshProcessorIsSilentUntilTheFirstNote) {
    Rig rig;
    rig.run(4800);
    EXPECT_TRUE(std::all_of(rig.left.begin(), rig.left.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(rig.meter(14), 1.0f);  // idle
    rig.run(4800, {note_on(100, A4)});
    EXPECT_GT(rms(rig.left, 4900, 9600), 0.01);
    EXPECT_EQ(rig.left, rig.right);  // mono voice, no effects
    EXPECT_EQ(rig.synth->latency(), 24u);
}

TEST(SorvaSynth, PitchAfterDecimation) {
    struct Case {
        const char* name;
        dsp::ParamMap params;
        std::vector<MidiEvent> before;  // at frame 0, before the note
        double hz;
    };
    const Case cases[] = {
        {"A4", {}, {}, 440.0},
        {"32' footage", {{"osc1_octave", 0}}, {}, 110.0},
        {"a fifth up", {{"osc1_semi", 7}}, {}, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {"transpose an octave", {{"transpose", 12}}, {}, 880.0},
        {"tune +50 cents", {{"tune", 50}}, {}, 440.0 * std::pow(2.0, 0.5 / 12.0)},
        {"bend fully down", {}, {MidiEvent::make(0, 0xe0, 0, 0)}, 440.0 * std::pow(2.0, -2.0 / 12.0)},
        {"bend fully up", {}, {MidiEvent::make(0, 0xe0, 127, 127)}, 440.0 * std::pow(2.0, 2.0 * 8191 / 8192 / 12.0)},
        {"bend centre", {{"bend_range", 12}}, {MidiEvent::make(0, 0xe0, 0, 64)}, 440.0},
        {"sine sub an octave down", {{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}}, {}, 220.0},
        {"sub two octaves down", {{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}, {"sub_octave", 1}}, {}, 110.0},
        {"osc 3 off the keyboard stays on C4", {{"mix_osc1", 0}, {"mix_osc3", 1}, {"osc3_keytrack", 0}, {"osc3_fine", 0}}, {}, 261.6256},
    };
    for (const Case& c : cases) {
        Rig rig(plain(c.params));
        std::vector<MidiEvent> events = c.before;
        events.push_back(note_on(0, A4));
        rig.run(48000, events);
        EXPECT_NEAR(korvane_test::strongest_tone(rig.left, kRate, 9600, 48000).hz, c.hz, c.hz * 2e-4) << c.name;
    }
}

// A note held in a patch where nothing moves (no drift, no glide, no modulation, settled smoothing) takes an
// edit of a stepped row at once: the voice's settings are not kept past the block that changed them.
TEST(SorvaSynth, EditsWhileANoteHoldsTakeEffect) {
    struct Case {
        const char* name;
        dsp::ParamMap edit;
        double hz;
    };
    const Case cases[] = {
        {"osc 1 a fifth up", {{"osc1_semi", 7}}, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {"transposed an octave", {{"transpose", 12}}, 880.0},
        {"osc 1 two octaves down", {{"osc1_octave", 1}}, 220.0},
        {"the sub alone", {{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}}, 220.0},
    };
    for (const Case& c : cases) {
        for (std::size_t block : {480u, 37u}) {
            Rig rig;
            rig.run(block, {note_on(0, A4)});
            while (rig.left.size() < 24000) rig.run(block);
            const std::size_t edit_at = rig.left.size();
            rig.synth->set_params(plain(c.edit));
            while (rig.left.size() < edit_at + 48000) rig.run(block);
            EXPECT_NEAR(korvane_test::strongest_tone(rig.left, kRate, edit_at + 9600, edit_at + 48000).hz, c.hz,
                        c.hz * 2e-4)
                << c.name << " in blocks of " << block;
        }
    }
}

// Hard sync makes osc 2 repeat with osc 1's period, whatever its own pitch.
TEST(SorvaSynth, HardSyncLocksOsc2ToOsc1sPeriod) {
    // 480 Hz: a period of exactly 100 output samples.
    auto correlation_at_period = [](double sync) {
        Rig rig(plain({{"mix_osc1", 0}, {"mix_osc2", 1}, {"osc2_fine", 0}, {"osc2_semi", 7}, {"osc2_sync", sync},
                       {"tune", 100.0 * 12.0 * std::log2(480.0 / 440.0) - 100.0}, {"transpose", 1}}));
        rig.run(24000, {note_on(0, A4)});
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 12000; i < 23900; ++i) {
            xy += double(rig.left[i]) * rig.left[i + 100];
            xx += double(rig.left[i]) * rig.left[i];
            yy += double(rig.left[i + 100]) * rig.left[i + 100];
        }
        return xy / std::sqrt(xx * yy);
    };
    EXPECT_GT(correlation_at_period(1.0), 0.999);
    EXPECT_LT(correlation_at_period(0.0), 0.9);
}

// Share of the power between the harmonics of f (below 20 kHz) in samples [begin, begin + 32768): aliasing.
double inharmonic_db(const std::vector<float>& x, std::size_t begin, double f) {
    constexpr std::size_t n = 32768;
    std::vector<std::complex<double>> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = x[begin + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n));
    dsp::Fft<double>(n).forward(in.data(), out.data());
    double harmonic = 0.0, other = 0.0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * kRate / double(n);
        if (hz > 20000.0) break;
        const double h = hz / f;
        const double p = std::norm(out[k]);
        (std::abs(h - std::round(h)) * f < 8.0 ? harmonic : other) += p;
    }
    return 10.0 * std::log10(other / harmonic);
}

// Osc 2 synced to osc 1 at A5, a period of no whole number of samples: the reset's step is smoothed, so less
// aliasing lies between the harmonics than with a bare reset.
TEST(SorvaSynth, HardSyncStepIsBandLimited) {
    Rig rig(plain({{"mix_osc1", 0}, {"mix_osc2", 0.1}, {"osc2_fine", 0}, {"osc2_semi", 5}, {"osc2_sync", 1},
                   {"cutoff", 20000.0}, {"drive", 0.0}}));
    rig.run(48000, {note_on(0, A4 + 12)});
    // Measured: -45.4 dB. Leaving the reset's step unsmoothed gives -43.8 dB, smoothing it once more on top of
    // the oscillator's own edge correction -39 dB; the unsynced osc 2 alone sits at -58 dB.
    EXPECT_LT(inharmonic_db(rig.left, 9600, 880.0), -44.5);
}

TEST(SorvaSynth, ResonanceSelfOscillatesNearTheCutoffAndStaysBounded) {
    for (double resonance : {0.9, 1.0}) {
        // A short noise kick into the filter, then nothing but the ladder's own loop.
        Rig rig(plain({{"cutoff", 1000.0}, {"resonance", resonance}, {"mix_osc1", 0.0}, {"mix_noise", 0.3}}));
        rig.run(480, {note_on(0, C4)});
        rig.synth->set_param_real(37, 0.0);  // mix_noise
        rig.run_for(96000 * 2);
        const auto tail = korvane_test::strongest_tone(rig.left, kRate, 96000 * 2 - 24000, 96000 * 2);
        EXPECT_NEAR(tail.hz, 1000.0, 60.0) << resonance;
        EXPECT_GT(tail.amplitude, 0.05) << resonance;
        float peak = 0.0f;
        for (float v : rig.left) peak = std::max(peak, std::abs(v));
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 1.0f) << resonance;
    }
    // Below the threshold the ringing dies away.
    Rig calm(plain({{"cutoff", 1000.0}, {"resonance", 0.7}, {"mix_osc1", 0.0}, {"mix_noise", 0.3}}));
    calm.run(480, {note_on(0, C4)});
    calm.synth->set_param_real(37, 0.0);
    calm.run_for(48000);
    EXPECT_LT(rms(calm.left, 40000, 48000), 1e-4);
}

// Each tap of the ladder adds about 12 dB of loss two octaves above the cutoff.
TEST(SorvaSynth, OverdriveFeedbackAddsGrowlNotAnOffset) {
    // A held C3 through the overdrive loop: the output's mean stays near zero and the note stays loud. (A loop
    // that passed DC latched into a constant: -0.864 of full scale at feedback 1 on the default patch, and a
    // DC of -0.834 under an AC rms of 0.019 at feedback 0.6 with the filter open and drive 1.)
    struct Case {
        dsp::ParamMap params;
        double least_rms;
    };
    const Case cases[] = {
        {{{"feedback", 1.0}}, 0.05},
        {{{"feedback", 0.6}, {"cutoff", 20000.0}, {"drive", 1.0}}, 0.1},
        {{{"feedback", 0.3}}, 0.05},
    };
    for (const Case& c : cases) {
        Rig rig(c.params);
        rig.run(480, {note_on(0, C3)});
        rig.run_for(47520);
        const std::span<const float> held(rig.left.data() + 24000, 24000);
        double mean = 0.0;
        for (float v : held) mean += v;
        mean /= double(held.size());
        double ac = 0.0;
        for (float v : held) ac += (v - mean) * (v - mean);
        ac = std::sqrt(ac / double(held.size()));
        RecordProperty(std::string("dc_and_ac_rms_") + std::to_string(&c - cases),
                       std::to_string(mean) + " " + std::to_string(ac));
        EXPECT_LT(std::abs(mean), 0.05) << "feedback " << c.params.at("feedback");
        EXPECT_GT(ac, c.least_rms) << "feedback " << c.params.at("feedback");
    }
}

TEST(SorvaSynth, SlopeTapsSteepenTheLowPass) {
    auto level = [](double slope, double cutoff) {
        // The sine sub of A5 (440 Hz) against a 110 Hz cutoff.
        Rig rig(plain({{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}, {"slope", slope}, {"cutoff", cutoff},
                       {"resonance", 0.0}, {"drive", 0.0}}));
        rig.run(24000, {note_on(0, A4 + 12)});
        return korvane_test::fit_sine(rig.left, 440.0, kRate, 9600, 24000).amplitude;
    };
    const double open = level(3, 20000.0);
    double previous = 0.0;
    for (int tap = 0; tap < 4; ++tap) {
        const double loss = -korvane_test::db(level(tap, 110.0) / open);
        EXPECT_NEAR(loss - previous, 12.3, 2.0) << "tap " << tap;
        previous = loss;
    }
}

// Frequencies of a sine from its upward zero crossings (interpolated), one per period.
std::vector<double> periods_hz(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::vector<double> hz;
    double last = -1.0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (last >= 0.0) hz.push_back(kRate / (at - last));
            last = at;
        }
    }
    return hz;
}

// The first matrix row's defaults (LFO 1 to pitch, 0.02, on the wheel): still with the wheel down, a vibrato of
// 0.48 semitones either way with the wheel up.
TEST(SorvaSynth, WheelOpensTheDefaultVibrato) {
    struct Case {
        std::uint8_t wheel;
        double semitones;  // peak deviation
    };
    for (const Case c : {Case{0, 0.0}, Case{127, 0.48}}) {
        // A sine LFO: a period-by-period reading would flatten the triangle's sharp peaks.
        Rig rig(plain({{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}, {"cutoff", 20000.0}, {"lfo1_shape", 4}}));
        rig.run(48000, {cc(0, 1, c.wheel), note_on(0, A4)});
        const auto hz = periods_hz(rig.left, 4800, 48000);
        const auto [lo, hi] = std::minmax_element(hz.begin(), hz.end());
        EXPECT_NEAR(12.0 * std::log2(*hi / 220.0), c.semitones, 0.02) << int(c.wheel);
        EXPECT_NEAR(12.0 * std::log2(220.0 / *lo), c.semitones, 0.02) << int(c.wheel);
    }
}

// Amp rows scale the gain by 1 + v each and never below 0.
TEST(SorvaSynth, AmpRowsMultiply) {
    struct Case {
        const char* name;
        dsp::ParamMap rows;  // velocity (source 7, 1 at full velocity) to amp (destination 7)
        double gain;
    };
    const Case cases[] = {
        {"+0.5", {{"mod2_amount", 0.5}}, 1.5},
        {"-0.5", {{"mod2_amount", -0.5}}, 0.5},
        {"-0.5 twice", {{"mod2_amount", -0.5}, {"mod3_amount", -0.5}}, 0.25},
        {"-1", {{"mod2_amount", -1.0}}, 0.0},
        {"-1 and +1", {{"mod2_amount", -1.0}, {"mod3_amount", 1.0}}, 0.0},
    };
    auto level = [](const dsp::ParamMap& rows) {
        dsp::ParamMap p = {{"level_db", -24.0}, {"mod1_amount", 0.0}, {"mod2_src", 7}, {"mod2_dst", 7},
                           {"mod2_wheel", 0}, {"mod3_src", 7}, {"mod3_dst", 7}, {"mod3_wheel", 0}};
        for (const auto& [k, v] : rows) p.insert_or_assign(k, v);
        Rig rig(plain(p));
        rig.run(24000, {note_on(0, A4, 127)});
        return rms(rig.left, 4800, 24000);
    };
    const double reference = level({});
    ASSERT_GT(reference, 1e-3);
    for (const Case& c : cases) EXPECT_NEAR(level(c.rows) / reference, c.gain, 1e-3) << c.name;
}

TEST(SorvaSynth, LatencyIs24AtEveryRate) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        Sorva s;
        s.prepare(512, rate);
        EXPECT_EQ(s.latency(), 24u) << rate;
    }
}

TEST(SorvaSynth, MonoPriorities) {
    struct Case {
        const char* name;
        dsp::ParamMap params;
        float sounding_after_e4;  // C4 held, then E4 pressed
        bool retriggers;          // whether E4 restarts the attack
        float after_release;      // E4 let go
    };
    const Case cases[] = {
        {"last", {}, E4, true, C4},
        {"low, retrigger", {{"priority", 1}}, C4, true, C4},
        {"low, legato", {{"priority", 1}, {"env_trigger", 1}}, C4, false, C4},
        {"high", {{"priority", 2}}, E4, true, C4},
        {"last, legato trigger", {{"env_trigger", 1}}, E4, false, C4},
    };
    for (const Case& c : cases) {
        // A slow attack from a sustain of 0.5, so that a retrigger is seen as an attack.
        dsp::ParamMap p = c.params;
        p.insert({{"aenv_attack_ms", 50.0}, {"aenv_decay_ms", 10.0}, {"aenv_sustain", 0.5}});
        Rig rig(plain(p));
        rig.run(9600, {note_on(0, C4)});
        ASSERT_EQ(rig.synth->amp_env().stage(), dsp::sorva::env::Env::sustaining) << c.name;
        rig.run(480, {note_on(0, E4)});
        EXPECT_EQ(rig.synth->glide_position(0), c.sounding_after_e4) << c.name;
        const bool attacking = rig.synth->amp_env().stage() == dsp::sorva::env::Env::attacking;
        EXPECT_EQ(attacking, c.retriggers) << c.name;
        rig.run(9600);
        rig.run(480, {note_off(0, E4)});
        EXPECT_EQ(rig.synth->glide_position(0), c.after_release) << c.name;
        EXPECT_NE(rig.synth->amp_env().stage(), dsp::sorva::env::Env::attacking) << c.name;  // no new attack
    }
}

TEST(SorvaSynth, DuoPlaysTheTwoNewestKeys) {
    Rig rig(plain({{"voicing", 1}, {"mix_osc2", 0.8}, {"osc2_fine", 0}}));
    rig.run(480, {note_on(0, C3), note_on(10, G3), note_on(20, E3)});
    EXPECT_EQ(rig.synth->glide_position(0), E3);
    EXPECT_EQ(rig.synth->glide_position(1), G3);
    EXPECT_EQ(rig.meter(15), 2.0f);
    // Osc 1 sounds E3 and osc 2 G3: both tones are in the output.
    rig.run(48000);
    const auto fit = [&](double note) {
        return korvane_test::fit_sine(rig.left, 440.0 * std::pow(2.0, (note - 69.0) / 12.0), kRate, 9600, 48480).amplitude;
    };
    EXPECT_GT(fit(E3), 0.02);
    EXPECT_GT(fit(G3), 0.02);
    EXPECT_LT(fit(C3), fit(E3) * 0.05);
    // Letting go of E3 leaves C3 and G3.
    rig.run(480, {note_off(0, E3)});
    EXPECT_EQ(rig.synth->glide_position(0), C3);
    EXPECT_EQ(rig.synth->glide_position(1), G3);
}

TEST(SorvaSynth, GlideRules) {
    struct Case {
        const char* name;
        dsp::ParamMap params;
        bool first_glides;    // the first key after silence
        bool overlap_glides;  // a second key pressed over it
        bool return_glides;   // letting the second go returns to the first
    };
    const Case cases[] = {
        {"always", {{"glide_ms", 100}}, true, true, true},
        {"legato", {{"glide_ms", 100}, {"glide_mode", 1}}, false, true, true},
        {"off", {}, false, false, false},
    };
    for (const Case& c : cases) {
        Rig rig(plain(c.params));
        // The very first note after prepare never glides.
        rig.run(480, {note_on(0, C3)});
        EXPECT_EQ(rig.synth->glide_position(0), C3) << c.name;
        rig.run(480, {note_off(0, C3)});
        rig.run_for(48000);
        rig.run(480, {note_on(0, C4)});  // after silence
        EXPECT_EQ(rig.synth->glide_position(0) != C4, c.first_glides) << c.name;
        rig.run_for(24000);
        rig.run(480, {note_on(0, E4)});
        EXPECT_EQ(rig.synth->glide_position(0) != E4, c.overlap_glides) << c.name;
        rig.run_for(24000);
        rig.run(480, {note_off(0, E4)});
        EXPECT_EQ(rig.synth->glide_position(0) != C4, c.return_glides) << c.name;
        rig.run_for(24000);
        EXPECT_EQ(rig.synth->glide_position(0), C4) << c.name;
    }
}

// The glide takes its `glide_ms`: 100 ms at 48 kHz after the second key, the pitch is still short of the new
// note at 90 ms and has reached it by 101 ms (linear: equal steps ending on the note; exponential: within 1 %
// of the interval, its own measure of arrival).
TEST(SorvaSynth, GlideTakesItsTime) {
    struct Case {
        const char* name;
        int curve;
    };
    const Case cases[] = {{"linear", 0}, {"exponential", 1}};
    for (const Case& c : cases) {
        Rig rig(plain({{"glide_ms", 100}, {"glide_curve", c.curve}}));
        rig.run(480, {note_on(0, C3)});
        rig.run(480, {note_on(0, C4)});  // overlapping: glides from C3; 480 frames of the glide done
        const float interval = float(C4 - C3);
        const auto remaining = [&] { return (float(C4) - rig.synth->glide_position(0)) / interval; };
        rig.run(4320 - 480);  // 90 ms after the second key
        EXPECT_GT(remaining(), c.curve == 0 ? 0.05f : 0.01f) << c.name;
        rig.run(4848 - 4320);  // 101 ms
        if (c.curve == 0) {
            EXPECT_EQ(rig.synth->glide_position(0), float(C4)) << c.name;
        } else {
            EXPECT_LE(remaining(), 0.01f) << c.name;
            EXPECT_GE(remaining(), 0.0f) << c.name;
        }
    }
}

TEST(SorvaSynth, HeldKeysSeventeenthDropsTheOldest) {
    Rig rig;
    std::vector<MidiEvent> keys;
    for (std::uint8_t i = 0; i < 17; ++i) keys.push_back(note_on(i, std::uint8_t(40 + i)));
    rig.run(480, keys);
    EXPECT_EQ(rig.synth->held_keys(), 16u);
    rig.run(480, {note_off(0, 40)});  // already dropped: nothing changes
    EXPECT_EQ(rig.synth->held_keys(), 16u);
    EXPECT_EQ(rig.synth->glide_position(0), 56.0f);
}

TEST(SorvaSynth, AllNotesOffReleasesAndTheNextKeyAttacks) {
    Rig rig(plain({{"env_trigger", 1}}));
    rig.run(4800, {note_on(0, C4)});
    rig.run(480, {cc(0, 123, 0)});
    EXPECT_EQ(rig.synth->amp_env().stage(), dsp::sorva::env::Env::releasing);
    EXPECT_GT(rms(rig.left, 4800, 5280), 0.01);  // the release is heard
    rig.run(480, {note_on(0, E4)});
    EXPECT_EQ(rig.synth->held_keys(), 1u);
    EXPECT_NE(rig.synth->amp_env().stage(), dsp::sorva::env::Env::releasing);
    EXPECT_EQ(rig.synth->glide_position(0), E4);
}

TEST(SorvaSynth, GoesIdleAfterSilenceAndClearsTheTails) {
    struct Case {
        const char* name;
        dsp::ParamMap params;
        double seconds;  // of silence before idle
    };
    const Case cases[] = {
        {"dry", {}, 0.05},
        {"delay on", {{"delay_on", 1}}, 4.0},
        {"spring on", {{"spring_on", 1}}, 4.0},
    };
    for (const Case& c : cases) {
        Rig rig(plain(c.params));
        rig.run(4800, {note_on(0, C4)});
        rig.run(480, {note_off(0, C4)});
        // Idle comes once the output has stayed below 1e-5 for the time (the amp envelope ends a little after
        // the output drops below that).
        std::size_t frames = 0;
        while (!rig.synth->idle() && frames < std::size_t(kRate * 20)) {
            rig.run(480);
            frames += 480;
        }
        ASSERT_TRUE(rig.synth->idle()) << c.name;
        std::size_t last_loud = 0;
        for (std::size_t i = 0; i < rig.left.size(); ++i) {
            if (std::abs(rig.left[i]) >= 1e-5f || std::abs(rig.right[i]) >= 1e-5f) last_loud = i;
        }
        const double quiet = double(rig.left.size() - last_loud) / kRate;
        EXPECT_GE(quiet, c.seconds) << c.name;
        EXPECT_LE(quiet, c.seconds + 0.1) << c.name;
        rig.run(480);
        EXPECT_TRUE(std::all_of(rig.left.end() - 480, rig.left.end(), [](float v) { return v == 0.0f; })) << c.name;
    }
}

// A reset forgets every key it holds, held down or latched into the arpeggiator or the sequencer: the host sends
// no note-off for them after it, so whatever sounded before falls silent for good.
TEST(SorvaSynth, AResetForgetsHeldAndLatchedKeys) {
    struct Case {
        const char* name;
        dsp::ParamMap params;
        bool let_go;  // the keys are let go before the reset (the latch keeps them playing)
    };
    const Case cases[] = {
        {"keys held down", {}, false},
        {"the arpeggiator latched", {{"arp_on", 1}, {"arp_latch", 1}}, true},
        {"the sequencer latched", {{"seq_on", 1}, {"seq_latch", 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(plain(c.params));
        rig.ctx.playing = true;
        rig.run(4800, {note_on(0, C4), note_on(0, E4)});
        if (c.let_go) rig.run(480, {note_off(0, C4), note_off(0, E4)});
        rig.run_for(24000);
        EXPECT_GT(rms(rig.left, rig.left.size() - 12000), 0.01);
        rig.synth->reset();
        EXPECT_EQ(rig.synth->held_keys(), 0u);
        const std::size_t from = rig.left.size();
        rig.run_for(48000);
        EXPECT_EQ(korvane_test::peak(rig.left, from), 0.0f);
    }
}

TEST(SorvaSynth, SetParamRealTakesEveryRowAndRoundsByKind) {
    Sorva s;
    EXPECT_TRUE(s.set_param_real(200, 5.0));
    EXPECT_TRUE(s.set_param_real(41, 1.5));  // slope: halves away from zero
    EXPECT_EQ(s.param(41), 2.0f);
    EXPECT_TRUE(s.set_param_real(39, 1e9));  // cutoff: clamped
    EXPECT_EQ(s.param(39), 20000.0f);
    s.set_params({{"transpose", -2.5}});
    EXPECT_EQ(s.param(9), -3.0f);
    EXPECT_EQ(s.param(39), 1200.0f);  // absent keys take their defaults
}

TEST(SorvaSynth, ArpeggioFollowsTheGridAndStopsWhenSwitchedOff) {
    Rig rig(plain({{"arp_on", 1}, {"arp_mode", 0}}));
    rig.ctx.playing = true;
    rig.ctx.tempo = 120.0;
    rig.position = 6000 * 10;  // the song is at a step boundary
    rig.run(6000, {note_on(0, E4), note_on(0, C4)});
    std::vector<float> heard = {rig.synth->glide_position(0)};
    for (int i = 0; i < 3; ++i) {
        rig.run(6000);
        heard.push_back(rig.synth->glide_position(0));
    }
    EXPECT_EQ(heard, (std::vector<float>{C4, E4, C4, E4}));
    EXPECT_EQ(rig.meter(16), 1.0f);
    // Switching the arpeggiator off releases the sounding note; the held keys do not sound again.
    rig.synth->set_param_real(91, 0.0);
    rig.run(480);
    EXPECT_EQ(rig.synth->held_keys(), 0u);
    EXPECT_EQ(rig.synth->amp_env().stage(), dsp::sorva::env::Env::releasing);
    EXPECT_EQ(rig.meter(16), 0.0f);
}

TEST(SorvaSynth, NothingAllocatesWhilePlaying) {
    Rig rig(plain({{"arp_on", 1}, {"delay_on", 1}, {"spring_on", 1}, {"mod2_src", 3}, {"mod2_dst", 3},
                   {"mod2_amount", 0.3}, {"seq_on", 0}}));
    rig.left.reserve(48000 * 2);
    rig.right.reserve(48000 * 2);
    std::vector<float> l(480), r(480);
    korvane_test::AllocScope scope;
    for (int b = 0; b < 100; ++b) {
        std::vector<MidiEvent> none;
        const MidiEvent ev[2] = {note_on(10, C4), note_on(20, G3)};
        rig.ctx.events = b == 0 ? std::span<const MidiEvent>(ev) : std::span<const MidiEvent>();
        rig.synth->process(l, r, rig.ctx);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
