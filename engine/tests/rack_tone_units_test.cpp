// The rack's distortion, equaliser and compressor units measured on sines: curves at unity drive, the
// bitcrusher's hold period, the level restorer, the EQ's gains, the three-band compressor's lift and cut,
// and the compressor unit's 64-frame scratch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nimb/fx/comp.h"
#include "dsp/nimb/fx/dist.h"
#include "dsp/nimb/fx/eq3.h"
#include "dsp/nimb/fx/ott.h"
#include "rack_support.h"
#include "support/alloc_count.h"
#include "support/signal.h"

namespace {

using namespace rack_test;
using dsp::nimb::fx::Dist;

constexpr float kRate = 48000.0f;

Stereo distort(std::array<float, 6> v, const std::vector<float>& in) {
    Dist d;
    d.prepare(kRate);
    d.reset();
    Stereo io = mono(in);
    run(d, v, io, {});
    return io;
}

TEST(RackDist, UnityDriveCurvesFollowTheirShapes) {
    // type, drive 0 dB, tone 20 kHz, mix 1, no pre filter, no restorer: the wet signal is the curve of the
    // input, nearly untouched by the 20 kHz low-pass and the 12 Hz DC blocker at 200 Hz.
    struct Case {
        float type;
        float amp;
        float (*curve)(float);
    };
    const Case cases[] = {
        {0, 0.8f, [](float x) { return std::tanh(x); }},
        {2, 0.5f, [](float x) { return x; }},                        // hard clip below 1
        {2, 2.0f, [](float x) { return std::clamp(x, -1.0f, 1.0f); }},
        {7, 0.5f, [](float x) { return std::sin(x * float(M_PI) / 2.0f); }},
        {8, 0.7f, [](float x) { return x; }},                        // downsample at 0 dB: every frame a tick
    };
    // Compared by harmonics, so the filters' small delay does not count.
    const std::vector<float> in = sine(19200, 200.0f, 1.0f);
    for (const Case& c : cases) {
        std::vector<float> x(in), shaped(in);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] *= c.amp;
            shaped[i] = c.curve(x[i]);
        }
        const Stereo out = distort({c.type, 0.0f, 20000.0f, 1.0f, 20.0f, 0.0f}, x);
        const std::span<const float> got(out.left.data() + 9600, 9600), want(shaped.data() + 9600, 9600);
        for (double f : {200.0, 600.0, 1000.0}) {
            EXPECT_NEAR(tone_amp(got, f), tone_amp(want, f), 0.003 + 0.01 * tone_amp(want, f))
                << "type " << c.type << " amp " << c.amp << " at " << f << " Hz";
        }
    }
}

TEST(RackDist, TypesOutsideTheTableTakeTheNearestCurve) {
    const std::vector<float> in = sine(2400, 300.0f, 0.6f);
    auto with = [&](float type) { return distort({type, 18.0f, 8000.0f, 1.0f, 100.0f, 0.0f}, in).left; };
    EXPECT_EQ(with(-2.0f), with(0.0f));
    EXPECT_EQ(with(std::numeric_limits<float>::quiet_NaN()), with(0.0f));
    EXPECT_EQ(with(3.7f), with(3.0f));
    EXPECT_EQ(with(40.0f), with(9.0f));
    EXPECT_NE(with(9.0f), with(8.0f));
}

TEST(RackDist, BitcrushHoldsEach25SamplesAt36dB) {
    // Sample-and-hold at a period of P samples mirrors a 100 Hz tone around multiples of 48000 / P Hz.
    const Stereo out = distort({5, 36.0f, 20000.0f, 1.0f, 20.0f, 0.0f}, sine(48000, 100.0f, 0.5f));
    const std::span<const float> tail(out.left.data() + 4800, 38400);
    const double at_25 = tone_amp(tail, 1920.0 - 100.0) + tone_amp(tail, 1920.0 + 100.0);
    const double at_24 = tone_amp(tail, 2000.0 - 100.0) + tone_amp(tail, 2000.0 + 100.0);
    const double at_26 = tone_amp(tail, 48000.0 / 26.0 - 100.0) + tone_amp(tail, 48000.0 / 26.0 + 100.0);
    EXPECT_GT(at_25, 10.0 * at_24);
    EXPECT_GT(at_25, 10.0 * at_26);
    EXPECT_GT(at_25, 0.01);
}

TEST(RackDist, PreFilterCutsOnlyAbove25HzAndAddsTheLowsBack) {
    // At 0 dB drive and a soft curve on a small signal everything is near linear, so the output equals the
    // input whether or not the lows take the detour round the shaper.
    for (float pre : {20.0f, 25.0f, 500.0f}) {
        const std::vector<float> in = sine(9600, 100.0f, 0.01f);
        const Stereo out = distort({0, 0.0f, 20000.0f, 1.0f, pre, 0.0f}, in);
        EXPECT_NEAR(tone_amp(std::span(out.left).subspan(4800), 100.0), 0.01, 0.0002) << pre;
    }
}

TEST(RackDist, DynamicsOneKeepsTheInputLevelWhateverTheDrive) {
    const std::vector<float> in = sine(24000, 300.0f, 0.3f);
    for (float drive : {12.0f, 36.0f}) {
        const Stereo plain = distort({2, drive, 20000.0f, 1.0f, 20.0f, 0.0f}, in);
        const Stereo kept = distort({2, drive, 20000.0f, 1.0f, 20.0f, 1.0f}, in);
        const std::span<const float> a(kept.left.data() + 9600, 14400), b(in.data() + 9600, 14400),
            p(plain.left.data() + 9600, 14400);
        EXPECT_NEAR(db(rms(a)), db(rms(b)), 1.0) << drive;
        EXPECT_GT(std::abs(db(rms(p)) - db(rms(b))), 2.0) << drive << ": without the restorer the level moves";
    }
}

// A full-scale 5 kHz tone through the hard clip at its default 12 dB of drive, at three rates: everything up to
// the Nyquist frequency that is not a harmonic was folded back from above it. Two things fold: harmonics above
// the oversampled rate's own Nyquist frequency, inside the shaper (a 4x hard clip keeps those 50-65 dB under the
// tone), and harmonics between the base and the oversampled Nyquist frequencies that the decimation filter lets
// through. Of the second kind, the 5th harmonic (25 kHz) came back 44 dB under the tone at 19.1 kHz at 44.1 kHz
// and 58 dB under at 23 kHz at 48 kHz through the 12th-order Butterworth decimator; the steep decimator keeps it
// more than 70 dB under, and every fold at least 50 dB under.
TEST(RackDist, HardClipFoldsBackLittleUpToNyquist) {
    struct Case {
        float rate;
        std::size_t tone_bin;  // of an 8192-point transform, close to 5 kHz
        double fifth_fold_hz;  // where the 5th harmonic lands, 0 when below the Nyquist frequency
    };
    const Case cases[] = {{44100.0f, 929, 19100.0}, {48000.0f, 853, 23000.0}, {96000.0f, 427, 0.0}};
    const std::size_t n = 8192;
    dsp::Fft<double> fft(n);
    for (const Case& c : cases) {
        const float hz = float(c.tone_bin) * c.rate / float(n);
        Dist d;
        d.prepare(c.rate);
        d.reset();
        Stereo out = mono(sine(3 * n, hz, 1.0f, c.rate));
        Transport t;
        t.rate = c.rate;
        run(d, std::array<float, 6>{2, 12.0f, 20000.0f, 1.0f, 20.0f, 0.0f}, out, t);
        std::vector<std::complex<double>> x(n), f(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = out.left[2 * n + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
        fft.forward(x.data(), f.data());
        auto under = [&](std::size_t k) { return 10.0 * std::log10(std::norm(f[c.tone_bin]) / std::norm(f[k])); };
        std::size_t strongest = 0;
        for (std::size_t k = 4; k < n / 2; ++k) {
            const std::size_t harmonic = (k + c.tone_bin / 2) / c.tone_bin * c.tone_bin;
            if ((k > harmonic ? k - harmonic : harmonic - k) <= 3) continue;
            if (strongest == 0 || std::norm(f[k]) > std::norm(f[strongest])) strongest = k;
        }
        std::string key = "strongest_fold_under_tone_db_at_";
        key += std::to_string(int(c.rate));
        RecordProperty(key, std::to_string(under(strongest)));
        EXPECT_GE(under(strongest), 50.0)
            << c.rate << " Hz: at " << double(strongest) * c.rate / double(n) << " Hz";
        if (c.fifth_fold_hz > 0.0) {
            // The 5th harmonic's bin folds to n - 5 x tone_bin.
            const std::size_t fifth = n - 5 * c.tone_bin;
            EXPECT_NEAR(double(fifth) * c.rate / double(n), c.fifth_fold_hz, 30.0);
            key = "fifth_fold_under_tone_db_at_";
            key += std::to_string(int(c.rate));
            RecordProperty(key, std::to_string(under(fifth)));
            EXPECT_GE(under(fifth), 70.0) << c.rate << " Hz: the 5th harmonic at " << c.fifth_fold_hz << " Hz";
        }
    }
}

TEST(RackEq3, BandsCutAndBoostWhereTheyShould) {
    struct Case {
        float freq;
        float expect_db;
    };
    // low shelf 200 Hz +6 dB, bell 1 kHz -9 dB Q 2, high shelf 6 kHz +4 dB
    const std::array<float, 7> v = {200.0f, 6.0f, 1000.0f, -9.0f, 2.0f, 6000.0f, 4.0f};
    const Case cases[] = {{40.0f, 6.0f}, {1000.0f, -9.0f}, {18000.0f, 4.0f}};
    for (const Case& c : cases) {
        dsp::nimb::fx::Eq3 eq;
        eq.prepare(kRate);
        eq.reset();
        Stereo io = mono(sine(24000, c.freq, 0.25f));
        run(eq, v, io, {});
        EXPECT_NEAR(db(tone_amp(std::span(io.right).subspan(12000), c.freq) / 0.25), c.expect_db, 0.3) << c.freq;
    }
}

TEST(RackOtt, LiftsQuietBandsAndCutsLoudOnes) {
    // The gain law: +9 dB at -70 dB (window 0.5 x min(36 x 0.6, 18)), -7.5 dB at -6 dB, nothing at -90 dB.
    // A 1 kHz tone sits in the middle band, whose follower settles a little below the sine's peak (it rises
    // faster than it falls); the tone then comes out with the law's gain at that level.
    struct Case {
        float level_db;
        float amount;
        double expect_db;
    };
    const Case cases[] = {{-70.0f, 1.0f, 9.0}, {-6.0f, 1.0f, -7.5}, {-90.0f, 1.0f, 0.0}, {-6.0f, 0.0f, 0.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(dsp::nimb::fx::ott_band_gain_db(c.level_db, c.amount), c.expect_db, 1e-4) << c.level_db;
        dsp::nimb::fx::OttUnit ott;
        ott.prepare(kRate);
        ott.reset();
        const float amp = std::pow(10.0f, c.level_db / 20.0f);
        Stereo io = mono(sine(48000, 1000.0f, amp));
        run(ott, std::array<float, 5>{c.amount, 10.0f, 120.0f, 0.0f, 1.0f}, io, {});
        std::array<float, 8> m{};
        ott.meters(m);
        EXPECT_NEAR(m[1], c.level_db - 1.76, 0.3) << "mid band level";
        EXPECT_NEAR(m[4], dsp::nimb::fx::ott_band_gain_db(m[1], c.amount), 1e-4) << "mid band gain";
        EXPECT_NEAR(db(tone_amp(std::span(io.left).subspan(24000), 1000.0) / amp), m[4], 0.5)
            << c.level_db << " dB, amount " << c.amount;
    }
}

// The followers start from the level of the first samples they hear, after prepare and after reset: the slowest
// settings with the most make-up put out nothing louder at the onset than once they have settled, where the
// static gain law holds. Noise at two levels, one lifted and one cut.
TEST(RackOtt, NoOnsetBlastFromFollowersThatStartAtSilence) {
    for (const float amp : {0.5f, 0.01f}) {
        dsp::nimb::fx::OttUnit ott;
        ott.prepare(kRate);
        ott.reset();
        const std::array<float, 5> v = {1.0f, 200.0f, 2000.0f, 24.0f, 1.0f};
        for (int pass = 0; pass < 2; ++pass) {
            Stereo io{korvane_test::noise(4 * 48000, amp, 7), korvane_test::noise(4 * 48000, amp, 8)};
            run(ott, v, io, {});
            const float onset = std::max(korvane_test::peak(io.left, 0, 9600), korvane_test::peak(io.right, 0, 9600));
            const float settled = std::max(korvane_test::peak(io.left, 96000), korvane_test::peak(io.right, 96000));
            EXPECT_LE(db(onset / settled), 1.0) << "noise at " << db(amp) << " dBFS, pass " << pass << ": onset "
                                                << db(onset) << " dBFS, settled " << db(settled) << " dBFS";
            ott.reset();  // the second pass starts from a reset
        }
    }
}

TEST(RackComp, CompressorModeChangesOnlyTheFirst64Frames) {
    dsp::nimb::fx::Comp comp;
    comp.prepare(kRate);
    comp.reset();
    const std::array<float, 8> v = {0.0f, 0.5f, -30.0f, 10.0f, 0.1f, 50.0f, 0.0f, 1.0f};
    comp.configure(v);
    Stereo warm = mono(sine(4800, 500.0f, 0.9f));
    run(comp, v, warm, {});
    const std::vector<float> in = sine(100, 500.0f, 0.9f);
    Stereo io = mono(in);
    dsp::ProcessCtx ctx;
    korvane_test::AllocScope allocs;
    comp.run(v, io.left, io.right, {ctx, kRate, 220.0f});
    EXPECT_EQ(allocs.count(), 0u);
    double changed = 0.0;
    for (std::size_t i = 0; i < 64; ++i) changed = std::max(changed, double(std::abs(io.left[i] - in[i])));
    EXPECT_GT(changed, 0.1);
    for (std::size_t i = 64; i < 100; ++i) EXPECT_EQ(io.left[i], in[i]) << i;
}

TEST(RackComp, MultibandModeAtAmountZeroIsTheBandSumTimesMakeUp) {
    dsp::nimb::fx::Comp comp;
    comp.prepare(kRate);
    comp.reset();
    const std::array<float, 8> v = {1.0f, 0.0f, -30.0f, 10.0f, 10.0f, 120.0f, 6.0f, 1.0f};
    comp.configure(v);
    for (float f : {60.0f, 800.0f, 8000.0f}) {
        comp.reset();
        Stereo io = mono(sine(24000, f, 0.1f));
        run(comp, v, io, {});
        EXPECT_NEAR(db(tone_amp(std::span(io.left).subspan(12000), f) / 0.1), 6.0, 0.2) << f;
    }
}

}  // namespace
