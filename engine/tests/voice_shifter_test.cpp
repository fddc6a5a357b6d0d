// The voice shifter measured on sung vowels and noise: the pitch it sings, the formants it keeps or moves, the
// robot's one note, quantizing to the key, the latency-aligned dry path of a double, the drive stage, and that
// parameter changes allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "dsp/factory.h"
#include "dsp/fft.h"
#include "dsp/vocal_rhythm/voice.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "support/sound_kit.h"
#include "voice_signals.h"

namespace {

using dsp::vocal_rhythm::voice::Voice;
constexpr double kRate = 48000.0;

// The record's defaults with the edits, and the project entries the plug-in runtime adds (unknown key and scale).
dsp::ParamMap settings(const dsp::ParamMap& edits = {}) {
    dsp::ParamMap p = dsp::default_params("voice");
    p["_pkey"] = -1.0;
    p["_pscale"] = 2.0;
    for (const auto& [k, v] : edits) p[k] = v;
    return p;
}

struct Played {
    std::vector<float> left, right;
    std::size_t latency = 0;
};
Played play(const std::vector<float>& in, const dsp::ParamMap& edits, std::size_t block = 256) {
    Voice v;
    v.prepare(1024, float(kRate));
    v.set_params(settings(edits));
    Played p{in, in, v.latency()};
    for (std::size_t at = 0; at < in.size(); at += block) {
        const std::size_t n = std::min(block, in.size() - at);
        v.process(std::span(p.left).subspan(at, n), std::span(p.right).subspan(at, n), {});
    }
    return p;
}

// The fundamental of the settled part of a render (0.6 to 1.0 s), searched within a fifth of the expected note
// (the grains repeat over several periods, so a wider search can lock onto a multiple of the period).
double sung_hz(const std::vector<float>& x, double expected_hz) {
    return korvane_test::fundamental(std::span(x).subspan(std::size_t(0.6 * kRate), std::size_t(0.4 * kRate)), kRate,
                                     expected_hz / 1.5, expected_hz * 1.5);
}

// The power-weighted mean frequency up to 5 kHz of the settled part: where the formants put the energy.
double centroid_hz(const std::vector<float>& x) {
    constexpr std::size_t n = 8192;
    dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), out(n);
    const auto from = std::size_t(0.5 * kRate);
    for (std::size_t i = 0; i < n; ++i) in[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / n));
    fft.forward(in.data(), out.data());
    double sum = 0.0, weighted = 0.0;
    for (std::size_t k = 1; double(k) * kRate / n < 5000.0; ++k) {
        const double p = std::norm(out[k]);
        sum += p;
        weighted += p * double(k) * kRate / n;
    }
    return weighted / sum;
}

TEST(VoiceShifter, PitchMovesTheNoteWhileTheFormantsStay) {
    const std::vector<float> vowel = korvane_test::steady_vowel(kRate, 1.2, 220.0);
    const double centroid_in = centroid_hz(vowel);
    struct Case {
        dsp::ParamMap edits;
        double hz;             // the note sung out
        double centroid_ratio;  // of the output's energy centre to the input's, within 15 %
    };
    const Case cases[] = {
        {{{"pitch", -12.0}}, 110.0, 1.0},
        {{{"pitch", 7.0}}, 220.0 * std::exp2(7.0 / 12.0), 1.0},
        {{{"pitch", -12.0}, {"formant", -4.0}}, 110.0, std::exp2(-4.0 / 12.0)},  // a bigger throat, darker
        {{{"pitch", 0.0}, {"formant", 4.0}}, 220.0, std::exp2(4.0 / 12.0)},
        {{{"pitch", -12.0}, {"mode", 1.0}}, 110.0, 1.0},                        // with the look-ahead
    };
    for (const Case& k : cases) {
        const Played out = play(vowel, k.edits);
        const double hz = sung_hz(out.left, k.hz);
        EXPECT_NEAR(korvane_test::cents(hz, k.hz), 0.0, 10.0) << k.hz;
        EXPECT_NEAR(centroid_hz(out.left) / centroid_in, k.centroid_ratio, 0.15 * k.centroid_ratio) << k.hz;
    }
}

TEST(VoiceShifter, QuantizeKeepsTheShiftedVoiceOnTheKeyAndTheRobotSingsOneNote) {
    struct Case {
        const char* name;
        double in_hz;
        dsp::ParamMap edits;
        double out_hz;
    };
    const double a3 = 220.0, c4 = 261.6256;
    const Case cases[] = {
        // A3 sung 30 cents flat, shifted up 3: a plain shift stays 30 cents flat of C4; quantized to C major it
        // lands on C4.
        {"plain shift", a3 * std::exp2(-30.0 / 1200.0), {{"pitch", 3.0}}, c4 * std::exp2(-30.0 / 1200.0)},
        {"quantized", a3 * std::exp2(-30.0 / 1200.0),
         {{"pitch", 3.0}, {"quantize", 1.0}, {"follow_project", 0.0}, {"key", 0.0}, {"scale", 0.0}}, c4},
        // The robot sings the A nearest the shifted voice whatever the key.
        {"robot from 230 Hz", 230.0, {{"robot", 1.0}, {"key", 4.0}, {"scale", 1.0}}, 220.0},
        {"robot from 400 Hz", 400.0, {{"robot", 1.0}}, 440.0},
        {"robot shifted", 200.0, {{"robot", 1.0}, {"pitch", 3.0}}, 220.0},
        {"robot on E", 200.0, {{"robot", 1.0}, {"robot_note", 4.0}}, 164.8138},
    };
    for (const Case& k : cases) {
        const Played out = play(korvane_test::steady_vowel(kRate, 1.2, k.in_hz), k.edits);
        EXPECT_NEAR(korvane_test::cents(sung_hz(out.left, k.out_hz), k.out_hz), 0.0, 8.0) << k.name;
    }
}

TEST(VoiceShifter, AHalfMixIsADoubleWithTheDryLinedUpWithTheEngine) {
    // Noise has no pitch: the engine passes it, delayed by its look-ahead in mix mode, and the dry path is delayed
    // the same, so half of each is the input delayed once (a dry path out of line would comb).
    const std::vector<float> noise = korvane_test::noise(24000, 0.3f, 4);
    const Played out = play(noise, {{"mix", 0.5}, {"mode", 1.0}});
    ASSERT_GT(out.latency, 0u);
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 4800; i < noise.size(); ++i) {
        const double d = out.left[i] - noise[i - out.latency];
        err += d * d;
        ref += double(noise[i - out.latency]) * noise[i - out.latency];
    }
    EXPECT_LT(10.0 * std::log10(err / ref + 1e-300), -60.0);
    // A sung vowel shifted down an octave at mix 0.5: the original note and the octave below both sound.
    const std::vector<float> vowel = korvane_test::steady_vowel(kRate, 1.2, 220.0);
    const Played doubled = play(vowel, {{"mix", 0.5}, {"pitch", -12.0}, {"mode", 1.0}});
    const auto settled = std::span<const float>(doubled.left).subspan(24000, 24000);
    const double low = korvane_test::amplitude_at(settled, 110.0, kRate);
    const double high = korvane_test::amplitude_at(settled, 220.0, kRate);
    EXPECT_GT(low, 0.2 * high);
    EXPECT_GT(high, 0.2 * low);
}

TEST(VoiceShifter, DriveSaturatesButKeepsAQuarterOfFullScaleAtItsLevel) {
    // A 70 Hz sine below the detector's range (high voices) passes through the engine untouched: drive 24 dB
    // squares it off (a strong third harmonic) while its peak stays at a quarter of full scale.
    const std::vector<float> sine = korvane_test::sine(70.0, 0.25, kRate, 48000);
    for (double drive : {0.0, 24.0}) {
        const Played out = play(sine, {{"drive_db", drive}, {"voice", 2.0}});
        const auto settled = std::span<const float>(out.left).subspan(12000, 24000);
        const double fundamental = korvane_test::amplitude_at(settled, 70.0, kRate);
        const double third = korvane_test::amplitude_at(settled, 210.0, kRate);
        EXPECT_NEAR(korvane_test::peak(settled), 0.25f, 0.005f) << drive;
        if (drive > 0.0) {
            EXPECT_GT(third, 0.15 * fundamental);
        } else {
            EXPECT_LT(third, 1e-4);
        }
    }
}

TEST(VoiceShifter, TheOutputTrimGlidesWithA20MsTimeConstant) {
    Voice v;
    v.prepare(1024, float(kRate));
    v.set_params(settings({{"voice", 2.0}}));
    std::vector<float> l = korvane_test::sine(70.0, 0.25, kRate, 9600), r = l;
    const std::vector<float> in = l;
    const dsp::ParamMap quieter = settings({{"voice", 2.0}, {"output_db", -12.0}});
    v.set_params(quieter);
    v.process(l, r, {});
    // The gain after n + 1 steps: g + (1 - g) e^(-(n + 1) / 960), g = -12 dB.
    const double g = std::pow(10.0, -12.0 / 20.0);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::abs(in[i]) < 0.2f) continue;
        const double expect = g + (1.0 - g) * std::exp(-double(i + 1) / 960.0);
        ASSERT_NEAR(l[i] / in[i], expect, 1e-3) << i;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

TEST(VoiceShifter, ParameterChangesAllocateNothingAndTheFactoryMakesIt) {
    auto p = dsp::create("voice");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(dsp::vocal_rhythm::create("voice"), nullptr);
    p->prepare(1024, 48000.0f);
    const dsp::ParamMap a = settings({{"pitch", -5.0}, {"robot", 1.0}, {"drive_db", 6.0}, {"mode", 1.0}});
    const dsp::ParamMap b = settings({{"pitch", 4.0}, {"quantize", 1.0}, {"voice", 0.0}, {"_pkey", 7.0}});
    const dsp::ParamMap empty;
    std::vector<float> l = korvane_test::steady_vowel(kRate, 0.3, 200.0), r = l;
    korvane_test::AllocScope scope;
    p->set_params(a);
    p->process(l, r, {});
    p->set_params(b);
    p->process(l, r, {});
    p->set_params(empty);
    p->reset();
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(p->latency(), 0u) << "live mode again";
}

}  // namespace
