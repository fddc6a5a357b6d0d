// The saturator measured on its output: make-up gain, the tone, low-cut and tilt filters and their
// thresholds, the dry path, the DC blocker per curve, the curve cross-fade and 4x against 2x aliasing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <vector>

#include "dsp/color/saturator/saturator.h"
#include "dsp/fft.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "tone_render.h"

namespace {

using dsp::color::saturator::Saturator;
using korvane_test::sine;
using tone_test::both;
using tone_test::level;
using tone_test::render;

constexpr float kRate = 48000.0f;

// Hard clip with no make-up: below full scale after the drive it is a straight wire, so filters show.
const dsp::ParamMap kLinear = {{"mode", 2.0}, {"drive_db", 0.0}, {"auto_gain", 0.0}};

std::unique_ptr<Saturator> made(const dsp::ParamMap& params) {
    auto s = std::make_unique<Saturator>();
    s->prepare(1024, kRate);
    s->set_params(params);
    return s;
}

dsp::ParamMap with(dsp::ParamMap base, const dsp::ParamMap& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

double gain_db(const dsp::ParamMap& params, double hz, double amp = 0.05) {
    auto s = made(params);
    const std::size_t n = 48000;
    const auto out = render(*s, both(sine(hz, amp, kRate, n)));
    return tone_test::db(level(out.left, hz, kRate, n / 2, n) / amp);
}

TEST(Saturator, MissingKeysTakeTheirRowDefaults) {
    auto s = made({});
    EXPECT_EQ(s->curve(), 4);  // the tube preamp
    EXPECT_EQ(s->factor(), 2u);
    // Auto gain on, at 6 dB of drive.
    EXPECT_EQ(s->makeup(), made({{"mode", 4.0}, {"auto_gain", 1.0}, {"drive_db", 6.0}})->makeup());
    EXPECT_NE(s->makeup(), made({{"auto_gain", 0.0}})->makeup());
    EXPECT_FALSE(s->low_cut_active());
}

TEST(Saturator, MakeUpScalesTheWetSignal) {
    struct Case {
        double drive_db;
        double expected_db;  // drive minus half of it
    };
    const Case cases[] = {{0.0, 0.0}, {6.0, 3.0}, {12.0, 6.0}};
    for (const Case& k : cases) {
        EXPECT_NEAR(gain_db(with(kLinear, {{"drive_db", k.drive_db}}), 1000.0), k.expected_db, 0.01) << k.drive_db;
    }
    // With auto gain a -12 dBFS tone keeps about its loudness whatever the drive; the gain is the mean of the
    // -12 and -20 dBFS measures, so heavy drive leaves the louder tone a few dB under.
    for (double drive_db : {0.0, 12.0, 24.0, 36.0}) {
        auto s = made({{"mode", 0.0}, {"drive_db", drive_db}, {"auto_gain", 1.0}});
        const std::size_t n = 48000;
        const auto in = sine(200.0, 0.25, kRate, n);
        const auto out = render(*s, both(in));
        double sum_in = 0, sum_out = 0;
        for (std::size_t i = n / 2; i < n; ++i) sum_in += double(in[i]) * in[i], sum_out += double(out.left[i]) * out.left[i];
        const double change = 10 * std::log10(sum_out / sum_in);
        EXPECT_LT(change, 1.0) << drive_db;
        EXPECT_GT(change, -4.5) << drive_db;
    }
}

TEST(Saturator, ToneAndLowCutEngageOnlyPastTheirThresholds) {
    struct Case {
        const char* key;
        double value;
        double hz;
        bool engaged;
    };
    const Case cases[] = {
        {"tone_hz", 19900.0, 15000.0, false}, {"tone_hz", 22000.0, 15000.0, false},
        {"tone_hz", 19899.0, 15000.0, true},  {"tone_hz", 2000.0, 15000.0, true},
        {"low_cut_hz", 20.0, 30.0, false},    {"low_cut_hz", 5.0, 30.0, false},
        {"low_cut_hz", 21.0, 30.0, true},     {"low_cut_hz", 400.0, 30.0, true},
    };
    for (const Case& k : cases) {
        const std::size_t n = 48000;
        const auto in = sine(k.hz, 0.05, kRate, n);
        const auto plain = render(*made(kLinear), both(in));
        const auto out = render(*made(with(kLinear, {{k.key, k.value}})), both(in));
        if (!k.engaged) {
            EXPECT_EQ(out.left, plain.left) << k.key << " " << k.value;
        } else {
            const double drop = tone_test::db(level(out.left, k.hz, kRate, n / 2, n) / level(plain.left, k.hz, kRate, n / 2, n));
            EXPECT_LT(drop, -0.5) << k.key << " " << k.value;
        }
    }
    // 21 Hz is a second-order high-pass: about -0.93 dB at 30 Hz.
    EXPECT_NEAR(gain_db(with(kLinear, {{"low_cut_hz", 21.0}}), 30.0), -0.93, 0.1);
}

TEST(Saturator, TiltIsHalfEachSideOfSevenHundredHertz) {
    struct Case {
        double tilt, hz, db;
    };
    const Case cases[] = {{6.0, 40.0, -3.0}, {6.0, 15000.0, 3.0}, {-6.0, 40.0, 3.0},
                          {-6.0, 15000.0, -3.0}, {6.0, 700.0, 0.0}, {0.005, 15000.0, 0.0}};
    for (const Case& k : cases) {
        EXPECT_NEAR(gain_db(with(kLinear, {{"tilt_db", k.tilt}}), k.hz), k.db, 0.3) << k.tilt << " " << k.hz;
    }
}

TEST(Saturator, ConsoleAndTapeEmphasis) {
    // Quiet tones stay in the curves' linear region: console's +5 / -5 dB low shelves cancel, tape's high
    // shelves cancel and its head bump adds 1.5 dB at 75 Hz.
    struct Case {
        double mode, hz, db;
    };
    const Case cases[] = {{5.0, 60.0, 0.0}, {5.0, 1000.0, 0.0}, {6.0, 75.0, 1.5}, {6.0, 6000.0, 0.0},
                          {6.0, 1000.0, 0.0}};
    for (const Case& k : cases) {
        EXPECT_NEAR(gain_db({{"mode", k.mode}, {"drive_db", 0.0}, {"auto_gain", 0.0}}, k.hz, 0.001), k.db, 0.1)
            << k.mode << " " << k.hz;
    }
    // Driven hard, console distorts a low tone more than a high one: the lows went in 5 dB hotter.
    auto distortion = [](double hz) {
        auto s = made({{"mode", 5.0}, {"drive_db", 12.0}, {"auto_gain", 0.0}});
        const std::size_t n = 48000;
        const auto out = render(*s, both(sine(hz, 0.5, kRate, n)));
        const auto fit = korvane_test::fit_sine(out.left, hz, kRate, n / 2, n);
        return fit.residual / fit.amplitude;
    };
    EXPECT_GT(distortion(100.0), 1.5 * distortion(2000.0));
}

// Mix 0 gives the input back, as late as the reported latency and times the trim, at both factors and under
// curves with and without the DC blocker.
TEST(Saturator, MixZeroIsTheInputDelayedByTheLatencyTimesTheTrim) {
    std::vector<float> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(0.8 * std::sin(0.07 * double(i)) * std::cos(0.003 * double(i)));
    const float trim = std::pow(10.0f, -6.0f / 20.0f);
    for (double oversample : {0.0, 1.0}) {
        for (double mode : {0.0, 3.0, 6.0, 8.0}) {
            auto s = made({{"mode", mode}, {"mix", 0.0}, {"output_db", -6.0}, {"oversample", oversample}});
            const std::size_t late = s->latency();
            EXPECT_GT(late, 0u);
            const auto out = render(*s, both(in), 100);
            for (std::size_t i = 0; i < in.size(); ++i) {
                const float expected = i < late ? 0.0f : trim * in[i - late];
                ASSERT_NEAR(out.left[i], expected, 1e-9f) << "oversample " << oversample << ", mode " << mode << ", " << i;
            }
        }
    }
}

// The reported latency is the whole-frame delay that best lines the wet signal up with the input (a clean
// setting, a low tone), so the dry and wet sides of a parallel mix stay in phase.
TEST(Saturator, LatencyLinesTheWetUpWithTheInput) {
    const auto in = sine(300.0, 0.1, kRate, 9600);
    for (double oversample : {0.0, 1.0}) {
        auto s = made(with(kLinear, {{"oversample", oversample}}));
        const auto out = render(*s, both(in));
        auto error = [&](std::size_t late) {
            double e = 0.0;
            for (std::size_t i = 4800; i < in.size(); ++i) e += std::pow(double(out.left[i]) - double(in[i - late]), 2.0);
            return e;
        };
        const std::size_t late = s->latency();
        ASSERT_GT(late, 0u);
        EXPECT_LT(error(late), error(late - 1)) << oversample;
        EXPECT_LT(error(late), error(late + 1)) << oversample;
    }
}

// Both factors play as late as the 4x chain, at every rate, so an oversampling change never moves the latency.
// While it plays, the change cross-fades from the chain in force to the other, which comes in from silence: at
// mix 0 the output stays the input that late throughout (clicks of random spacing), and a tone through the clean
// curve bends no more at a switch, either way, than it does elsewhere (no dropout, no step).
TEST(Saturator, AnOversamplingChangeKeepsTheLatencyAndCrossFades) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Saturator two, four;
        two.prepare(1024, rate);
        four.prepare(1024, rate);
        two.set_params({{"oversample", 0.0}});
        four.set_params({{"oversample", 1.0}});
        EXPECT_EQ(two.latency(), four.latency()) << rate;
        EXPECT_GT(two.latency(), 0u) << rate;
    }
    // Switched every 2400 frames, in blocks of 64.
    const auto switched = [](Saturator& s, std::vector<float> x, dsp::ParamMap params, double first) {
        std::vector<float> r = x;
        double oversample = first;
        for (std::size_t at = 0; at < x.size(); at += 64) {
            if (at > 0 && at % 2400 == 0) {
                oversample = 1.0 - oversample;
                params["oversample"] = oversample;
                s.set_params(params);
                EXPECT_EQ(s.outgoing(), 1.0f);
            }
            s.process(std::span(x).subspan(at, 64), std::span(r).subspan(at, 64), {});
        }
        return x;
    };
    for (const double first : {0.0, 1.0}) {
        std::vector<float> clicks(9600, 0.0f);
        std::mt19937 rng(3);
        for (std::size_t i = 0; i < clicks.size(); i += std::uniform_int_distribution<std::size_t>(3, 70)(rng)) {
            clicks[i] = i % 3 ? 0.5f : -0.7f;
        }
        const dsp::ParamMap dry = {{"mix", 0.0}, {"oversample", first}};
        auto s = made(dry);
        const std::size_t late = s->latency();
        const std::vector<float> out = switched(*s, clicks, dry, first);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], i >= late ? clicks[i - late] : 0.0f) << "from oversample " << first << ", frame " << i;
        }
        const dsp::ParamMap clean = with(kLinear, {{"oversample", first}});
        auto t = made(clean);
        const std::vector<float> tone = switched(*t, sine(300.0, 0.1, kRate, 9600), clean, first);
        const float steady = korvane_test::largest_bend(tone, 1200, 2400);
        EXPECT_GT(steady, 0.0f);
        EXPECT_LT(korvane_test::largest_bend(tone, 2400, 9600), 1.5f * steady) << "from oversample " << first;
    }
}

TEST(Saturator, DcBlockerOnlyForTheAsymmetricCurves) {
    for (int curve = 0; curve <= 8; ++curve) {
        auto s = made({{"mode", double(curve)}});
        const auto out = render(*s, both(std::vector<float>(96000, 0.1f)));
        const float last = std::abs(out.left.back());
        if (curve >= 4) {
            EXPECT_LT(last, 2e-3f) << curve;
        } else {
            EXPECT_GT(last, 0.05f) << curve;
        }
    }
}

TEST(Saturator, CurveChangesCrossFadeOverTwelveMilliseconds) {
    auto s = made({{"mode", 4.0}});
    EXPECT_EQ(s->fade(), 0.0f);  // the first settings never fade
    render(*s, both(std::vector<float>(256, 0.1f)));
    s->set_params({{"mode", 8.0}});
    EXPECT_EQ(s->curve(), 8);
    EXPECT_EQ(s->fade(), 1.0f);
    render(*s, both(std::vector<float>(300, 0.1f)));
    EXPECT_GT(s->fade(), 0.4f);
    // A change during the fade starts it again.
    s->set_params({{"mode", 1.0}});
    EXPECT_EQ(s->fade(), 1.0f);
    render(*s, both(std::vector<float>(575, 0.1f)));
    EXPECT_GT(s->fade(), 0.0f);
    render(*s, both(std::vector<float>(2, 0.1f)));
    EXPECT_EQ(s->fade(), 0.0f);  // 576 frames at 48 kHz
    // The same mode again does not fade.
    s->set_params({{"mode", 1.0}});
    EXPECT_EQ(s->fade(), 0.0f);
}

// Power of everything that is not a harmonic of the test tone, relative to the whole: what folded back.
double alias_ratio(const std::vector<float>& x, std::size_t begin, std::size_t tone_bin) {
    const std::size_t n = 8192;
    dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = x[begin + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fft.forward(in.data(), out.data());
    double harmonic = 0, other = 0;
    for (std::size_t k = 3; k < n / 2; ++k) {
        const double p = std::norm(out[k]);
        const std::size_t near = (k + tone_bin / 2) / tone_bin * tone_bin;
        (near > 0 && (k > near ? k - near : near - k) <= 3 ? harmonic : other) += p;
    }
    return other / (harmonic + other);
}

TEST(Saturator, FourTimesOversamplingAliasesLessThanTwice) {
    const std::size_t tone_bin = 853;  // 4998 Hz, on a bin of the 8192-point transform
    const double hz = double(tone_bin) * kRate / 8192.0;
    const auto in = sine(hz, 0.5, kRate, 24000);
    double ratio[2];
    for (int oversample : {0, 1}) {
        auto s = made({{"mode", 2.0}, {"drive_db", 24.0}, {"oversample", double(oversample)}});
        const auto out = render(*s, both(in));
        ratio[oversample] = alias_ratio(out.left, 12000, tone_bin);
    }
    EXPECT_LT(ratio[1], ratio[0] * 0.7) << ratio[0] << " " << ratio[1];  // measured: 0.44
}

// Hard clip of an 11 kHz tone at full scale: 4x folds back no more than 2x, at 23 kHz (the eleventh harmonic,
// folded twice), in every 1 kHz band (the strongest fold-back in it) and in total.
TEST(Saturator, FourTimesIsNeverWorseThanTwice) {
    const std::size_t n = 8192, tone_bin = 1877;  // 10998 Hz
    const double hz = double(tone_bin) * kRate / double(n);
    const std::size_t fold_bin = std::size_t(std::lround((kRate - (11.0 * hz - 2.0 * kRate)) / kRate * double(n)));
    const auto in = sine(hz, 1.0, kRate, 3 * n);
    constexpr std::size_t kBands = 24;
    struct Aliases {
        double at_23k = 0.0, total = 0.0;  // dB under the tone
        std::array<double, kBands> band{};
    } a[2];
    for (int oversample : {0, 1}) {
        auto s = made({{"mode", 2.0}, {"oversample", double(oversample)}});
        const auto out = render(*s, both(in));
        dsp::Fft<double> fft(n);
        std::vector<std::complex<double>> x(n), f(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = out.left[2 * n + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
        fft.forward(x.data(), f.data());
        const double tone = std::norm(f[tone_bin]);
        const auto db = [&](double p) { return 10.0 * std::log10(p / tone); };
        Aliases& r = a[oversample];
        r.at_23k = db(std::norm(f[fold_bin - 1]) + std::norm(f[fold_bin]) + std::norm(f[fold_bin + 1]));
        std::array<double, kBands> strongest{};
        double total = 0.0;
        for (std::size_t k = 4; k < n / 2 - 1; ++k) {
            if (k + 3 >= tone_bin && k <= tone_bin + 3) continue;
            const std::size_t band = std::min(std::size_t(double(k) * kRate / double(n) / 1000.0), kBands - 1);
            strongest[band] = std::max(strongest[band], std::norm(f[k]));
            total += std::norm(f[k]);
        }
        for (std::size_t b = 0; b < kBands; ++b) r.band[b] = db(strongest[b]);
        r.total = db(total);
    }
    EXPECT_LE(a[1].at_23k, a[0].at_23k) << "2x " << a[0].at_23k << " dB, 4x " << a[1].at_23k << " dB";
    // Measured before two-stage 4x: 2.3 dB worse in the 15 kHz band (the third harmonic's fold) and 2 dB at 22 kHz.
    for (std::size_t b = 0; b < kBands; ++b) {
        EXPECT_LE(a[1].band[b], a[0].band[b] + 0.1) << b << " kHz band: 2x " << a[0].band[b] << " dB, 4x " << a[1].band[b];
    }
    EXPECT_LE(a[1].total, a[0].total) << "2x " << a[0].total << " dB, 4x " << a[1].total << " dB";
}

// The chain an oversampling switch brings in starts from silence, and the one it replaces is gone once the 12 ms
// cross-fade has passed: nothing of the earlier tone rings on (the DC-free soft curve, no blocker), either way.
TEST(Saturator, OversamplingSwitchRestartsFromSilence) {
    auto s = made({{"mode", 0.0}});
    for (const double oversample : {1.0, 0.0}) {
        render(*s, both(sine(100.0, 0.5, kRate, 4800)));
        s->set_params({{"mode", 0.0}, {"oversample", oversample}});
        EXPECT_EQ(s->factor(), oversample > 0.5 ? 4u : 2u);
        render(*s, both(std::vector<float>(600, 0.0f)));
        EXPECT_EQ(s->outgoing(), 0.0f);
        std::vector<float> silent_l(64, 0.0f), silent_r(64, 0.0f);
        s->process(silent_l, silent_r, {});
        for (float v : silent_l) EXPECT_LT(std::abs(v), 1e-6f) << oversample;
    }
}

TEST(Saturator, MetersAndUnequalChannels) {
    auto s = made({{"auto_gain", 0.0}});
    std::vector<float> l(100, 0.5f), r(60, 0.5f);
    s->process(l, r, {});
    EXPECT_EQ(l[60], 0.5f);
    EXPECT_EQ(s->tap()->meter(0), 0.5f);
    std::vector<float> none;
    s->process(none, none, {});
    EXPECT_EQ(s->tap()->meter(0), 0.0f);
    EXPECT_EQ(s->tap()->meter(1), 0.0f);
    EXPECT_EQ(s->tap()->meter(2), 0.0f);
    EXPECT_NEAR(s->tap()->meter(3), -3.0f, 0.01f);  // make-up of 6 dB drive without auto gain
}

TEST(Saturator, AudioThreadCallsAllocateNothing) {
    auto s = made({});
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    const dsp::ParamMap params = {{"mode", 6.0}, {"oversample", 1.0}, {"tilt_db", 3.0}, {"auto_gain", 1.0}};
    korvane_test::AllocScope allocs;
    s->set_params(params);
    s->process(l, r, {});
    s->reset();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
}

}  // namespace
