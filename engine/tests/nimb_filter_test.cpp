// The flagship synthesizer's multimode filter measured on sines and impulses: mode responses, the lp24
// slope, the comb's delay, the formant peaks, stability at full resonance; and the voice's filter section's
// serial and parallel combinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/voice/filter_section.h"
#include "support/alloc_count.h"
#include "support/signal.h"

namespace {

namespace filter = dsp::nimb::filter;
namespace voice = dsp::nimb::voice;
constexpr double kPi = std::numbers::pi;
constexpr std::size_t kBlock = 32;

// Runs the signal through the filter in control blocks; both channels carry it, the left result is returned.
std::vector<float> run(filter::Filter& f, const filter::Settings& s, const std::vector<float>& in,
                       std::vector<float>* right_out = nullptr) {
    std::vector<float> l = in, r = in;
    for (std::size_t at = 0; at < in.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, in.size() - at);
        f.process(s, l.data() + at, r.data() + at, n);
    }
    if (right_out) *right_out = r;
    return l;
}

std::vector<float> sine(double hz, double rate, std::size_t frames, double amp = 0.25) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = float(amp * std::sin(2 * kPi * hz * double(i) / rate));
    return out;
}

using korvane_test::rms;

// The filter's steady-state gain in dB at a frequency.
double gain_db(filter::Settings s, double hz, double rate = 48000, double amp = 0.25) {
    filter::Filter f;
    f.prepare(float(rate));
    const auto in = sine(hz, rate, std::size_t(rate * 0.4), amp);
    const auto out = run(f, s, in);
    const std::size_t from = in.size() / 2;
    return 20 * std::log10(rms(out, from) / rms(in, from));
}

// The analog prototype of a state-variable mode at the prewarped frequency: what the trapezoidal filter
// must match exactly away from its nonlinear modes.
double reference_db(unsigned mode, double cutoff, double res, double hz, double rate = 48000) {
    using C = std::complex<double>;
    const double w = std::tan(kPi * hz / rate) / std::tan(kPi * cutoff / rate);
    const C s(0, w);
    const double k = 1 / (0.707 * std::pow(40.0, res));
    const C den = s * s + k * s + 1.0, den2 = s * s + std::sqrt(2.0) * s + 1.0;
    C h;
    switch (mode) {
        case filter::kLp12: h = 1.0 / den; break;
        case filter::kLp24: h = 1.0 / (den * den2); break;
        case filter::kHp12: h = s * s / den; break;
        case filter::kHp24: h = s * s * s * s / (den * den2); break;
        case filter::kBp: h = k * s / den; break;
        case filter::kNotch: h = (s * s + 1.0) / den; break;
        default: h = (1.0 - s * s) / den; break;  // peak: low minus high
    }
    return 20 * std::log10(std::abs(h));
}

TEST(NimbFilter, StateVariableModesMatchTheirPrototypes) {
    struct Case {
        unsigned mode;
        float cutoff, res;
        double hz;
    };
    const Case cases[] = {
        {filter::kLp12, 1000, 0, 1000},  {filter::kLp12, 1000, 0, 100},   {filter::kLp12, 1000, 0, 8000},
        {filter::kLp12, 1000, 1, 1000},  {filter::kLp12, 5000, 0.5f, 12000}, {filter::kLp24, 1000, 0, 1000},
        {filter::kLp24, 1000, 0.7f, 900}, {filter::kLp24, 300, 0, 4800}, {filter::kHp12, 1000, 0, 1000},
        {filter::kHp12, 1000, 0, 10000}, {filter::kHp24, 1000, 0, 250},   {filter::kHp24, 2000, 0.5f, 2000},
        {filter::kBp, 1000, 0.5f, 1000}, {filter::kBp, 1000, 0.5f, 250},  {filter::kNotch, 1000, 0, 700},
        {filter::kNotch, 1000, 0, 100},  {filter::kPeak, 1000, 0, 100},   {filter::kPeak, 1000, 0.8f, 1000},
    };
    for (const Case& c : cases) {
        filter::Settings s;
        s.mode = c.mode;
        s.cutoff = c.cutoff;
        s.resonance = c.res;
        EXPECT_NEAR(gain_db(s, c.hz), reference_db(c.mode, c.cutoff, c.res, c.hz), 0.1)
            << "mode " << c.mode << " cutoff " << c.cutoff << " res " << c.res << " at " << c.hz << " Hz";
    }
    // Resonance 1 in lp12: Q 28.28, about 29 dB at the cutoff; the notch takes its own frequency out.
    filter::Settings s;
    s.resonance = 1;
    EXPECT_NEAR(gain_db(s, 1000), 29.0, 0.3);
    s.mode = filter::kNotch;
    s.resonance = 0;
    EXPECT_LT(gain_db(s, 1000), -60.0);
}

TEST(NimbFilter, LadderPassesLowsAndFallsFourPoles) {
    filter::Settings s{filter::kLadder, 200, 0, 0, 0, 1};
    EXPECT_NEAR(gain_db(s, 20), 0.0, 0.3);
    EXPECT_NEAR(gain_db(s, 3200) - gain_db(s, 1600), -24.0, 1.5);
    // Feedback at high resonance peaks at the cutoff (quiet input, below the feedback's saturation); the
    // input gain makes up part of the lows the feedback takes.
    s.cutoff = 500;
    s.resonance = 0.9f;
    const double amp = 0.01;
    EXPECT_GT(gain_db(s, 500, 48000, amp), gain_db(s, 250, 48000, amp) + 12);
    EXPECT_NEAR(gain_db(s, 30, 48000, amp), 20 * std::log10((1 + 0.5 * 3.51) / (1 + 3.51)), 0.3);
    // Loud input saturates the feedback: the peak is held far below its linear height.
    EXPECT_LT(gain_db(s, 500, 48000, 1.0), gain_db(s, 500, 48000, amp) - 10);
}

TEST(NimbFilter, Lp24FallsTwentyFourDecibelsPerOctave) {
    filter::Settings s;
    s.mode = filter::kLp24;
    s.cutoff = 300;
    const double slope = gain_db(s, 4800) - gain_db(s, 2400);
    EXPECT_NEAR(slope, -24.0, 1.0);
    s.mode = filter::kLp12;
    EXPECT_NEAR(gain_db(s, 4800) - gain_db(s, 2400), -12.0, 1.0);
}

TEST(NimbFilter, CutoffClampsBelowNyquist) {
    // At 32 kHz, 20 kHz and 14720 Hz (0.46 of the rate) filter identically; at 44.1 kHz 20 kHz stays.
    const auto noise = [] {
        std::vector<float> x(2048);
        std::uint32_t s = 1;
        for (float& v : x) v = float((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
        return x;
    }();
    auto render = [&](float rate, float cutoff) {
        filter::Filter f;
        f.prepare(rate);
        filter::Settings s;
        s.cutoff = cutoff;
        return run(f, s, noise);
    };
    EXPECT_EQ(render(32000, 20000), render(32000, 14720));
    EXPECT_NE(render(44100, 20000), render(44100, 20286 * 0.99f));
    EXPECT_EQ(render(44100, 30000), render(44100, 0.46f * 44100));
}

TEST(NimbFilter, CombDelayFollowsItsPitch) {
    struct Case {
        float rate, cutoff;
        std::size_t delay;
    } cases[] = {{48000, 1000, 48}, {48000, 20, 1022}, {44100, 441, 100}, {96000, 20, 2046}};
    for (const Case& c : cases) {
        filter::Filter f;
        f.prepare(c.rate);
        filter::Settings s;
        s.mode = filter::kComb;
        s.cutoff = c.cutoff;
        s.resonance = 1;
        std::vector<float> impulse(4096, 0.0f);
        impulse[0] = 1;
        const auto out = run(f, s, impulse);
        // The first echo comes exactly one delay after the impulse, with the feedback's gain.
        std::size_t first = 0;
        for (std::size_t i = 1; i < out.size() && first == 0; ++i) {
            if (std::fabs(out[i]) > 1e-6f) first = i;
        }
        EXPECT_EQ(first, c.delay) << c.rate << " Hz rate, cutoff " << c.cutoff;
        const float k = 0.985f;
        EXPECT_NEAR(out[c.delay], (1 - 0.5f * k) * k, 1e-5f);
    }
}

TEST(NimbFilter, CombDampingSoftensTheEchoes) {
    filter::Filter f;
    f.prepare(48000);
    filter::Settings s{filter::kComb, 1000, 1, 0, 1, 1};  // morph 1: damping 0.9
    std::vector<float> impulse(256, 0.0f);
    impulse[0] = 1;
    const auto out = run(f, s, impulse);
    const float k = 0.985f;
    // The loop's low-pass lets (1 - 0.9) of the echo through at once and the rest on the following samples.
    EXPECT_NEAR(out[48], (1 - 0.5f * k) * k * 0.1f, 1e-6f);
    EXPECT_NEAR(out[49], (1 - 0.5f * k) * k * 0.09f, 1e-6f);
}

TEST(NimbFilter, FormantPeaksSitOnTheVowel) {
    filter::Settings s{filter::kFormant, 1000, 1, 0, 0.125f, 1};  // between "a" and "e"
    for (double peak : {630.0, 1465.0, 2460.0}) {
        const double at = gain_db(s, peak);
        EXPECT_GT(at, gain_db(s, peak * 0.85) + 3) << peak;
        EXPECT_GT(at, gain_db(s, peak * 1.15) + 3) << peak;
    }
    // A cutoff of 2000 (a smaller mouth) doubles every formant.
    s.cutoff = 2000;
    EXPECT_GT(gain_db(s, 1260), gain_db(s, 1260 * 0.85) + 3);
}

TEST(NimbFilter, StableAtFullResonanceAndDrive) {
    std::vector<float> loud(48000);
    std::uint32_t state = 5;
    for (std::size_t i = 0; i < loud.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        loud[i] = (i % 4800 < 2400 ? 4.0f : 0.0f) * (float(state >> 8) / 16777216.0f - 0.5f);
    }
    for (unsigned mode = 0; mode <= 10; ++mode) {
        for (float cutoff : {16.0f, 440.0f, 12000.0f, 22000.0f}) {
            for (float drive : {0.0f, 1.0f}) {
                filter::Filter f;
                f.prepare(48000);
                const auto out = run(f, {mode, cutoff, 1, drive, 0.6f, 1}, loud);
                float peak = 0;
                for (float v : out) peak = std::max(peak, std::isfinite(v) ? std::fabs(v) : 1e30f);
                EXPECT_LT(peak, 200.0f) << "mode " << mode << " cutoff " << cutoff << " drive " << drive;
            }
        }
    }
}

TEST(NimbFilter, MixZeroPassesTheInputAndResetRestartsWithoutRamps) {
    const auto in = sine(300, 48000, 1000, 0.9);
    filter::Filter f;
    f.prepare(48000);
    EXPECT_EQ(run(f, {filter::kLadder, 500, 0.8f, 0.7f, 0, 0}, in), in);

    // After a block at another setting, reset makes the filter sound exactly as a fresh one.
    filter::Filter used, fresh;
    used.prepare(48000);
    fresh.prepare(48000);
    run(used, {filter::kComb, 200, 0.9f, 0.5f, 0.3f, 1}, in);
    used.reset();
    const filter::Settings s{filter::kLp24, 2000, 0.3f, 0.2f, 0, 0.8f};
    EXPECT_EQ(run(used, s, in), run(fresh, s, in));

    // Without reset the same settings arrive through a ramp from the previous block's.
    filter::Filter ramped;
    ramped.prepare(48000);
    run(ramped, {filter::kLp24, 100, 0, 0, 0, 1}, in);
    filter::Filter direct;
    direct.prepare(48000);
    run(direct, {filter::kLp24, 2000, 0, 0, 0, 1}, in);
    std::vector<float> a(in.begin(), in.begin() + kBlock), al = a, b = a, bl = a;
    ramped.process({filter::kLp24, 2000, 0, 0, 0, 1}, a.data(), al.data(), kBlock);
    direct.process({filter::kLp24, 2000, 0, 0, 0, 1}, b.data(), bl.data(), kBlock);
    EXPECT_NE(a[kBlock / 2], b[kBlock / 2]);
}

TEST(NimbFilter, ChannelsRunTheirOwnStates) {
    filter::Filter f;
    f.prepare(48000);
    std::vector<float> l = sine(500, 48000, 512), r(512, 0.0f);
    for (std::size_t at = 0; at < l.size(); at += kBlock) {
        f.process({filter::kComb, 700, 0.9f, 0.2f, 0.5f, 1}, l.data() + at, r.data() + at, kBlock);
    }
    EXPECT_GT(rms(l, 0), 0.05);
    for (float v : r) EXPECT_NEAR(v, 0.0f, 1e-18f);
}

std::size_t row(std::string_view key) { return dsp::nimb::index(key).value(); }

TEST(NimbFilterSection, SerialAndParallelCombinations) {
    // Constant buses 1, 10 and 100 through filters whose mix is 0 (so an "on" filter passes its bus as it is)
    // show the gains of each bus.
    struct Case {
        float routing, balance, on1, on2;
        float expected;
    };
    const Case cases[] = {
        {0, 0.5f, 1, 0, 111},   {0, 0.1f, 0, 0, 111},   {0, 0.9f, 1, 0, 111},  // filter 2 off: bus 1 + bus 2
        {0, 0.5f, 1, 1, 111},   {0, 1.0f, 1, 1, 111},   {0, 0.0f, 1, 1, 101},  // b = 0: filter 1 alone
        {0, 0.25f, 1, 1, 0.5f * 11 + 0.5f * 1 + 100},
        {1, 0.5f, 1, 1, 111},   {1, 0.0f, 1, 1, 101},   {1, 1.0f, 1, 1, 110},
        {1, 0.25f, 1, 1, 1 + 0.5f * 10 + 100},          {1, 0.25f, 0, 0, 1 + 0.5f * 10 + 100},
    };
    for (const Case& c : cases) {
        auto shared = std::make_unique<voice::Shared>();
        shared->set_defaults();
        auto& p = shared->params;
        p[row("routing")] = c.routing;
        p[row("filter_balance")] = c.balance;
        p[row("filter1_on")] = c.on1;
        p[row("filter2_on")] = c.on2;
        p[row("filter1_mix")] = 0;
        p[row("filter2_mix")] = 0;
        shared->refresh();
        voice::VoiceMod mod;
        std::array<filter::Filter, 2> filters;
        for (auto& f : filters) f.prepare(48000);
        voice::Buses buses;
        const float levels[3] = {1, 10, 100};
        for (std::size_t b = 0; b < 3; ++b) {
            buses[b].l.fill(levels[b]);
            buses[b].r.fill(levels[b]);
        }
        voice::StereoBus out;
        voice::run_filters(*shared, mod, 60, filters, buses, out, 16);
        EXPECT_NEAR(out.l[7], c.expected, 1e-4f) << "routing " << c.routing << " balance " << c.balance
                                                 << " on " << c.on1 << c.on2;
        EXPECT_EQ(out.l[7], out.r[7]);
    }
}

TEST(NimbFilterSection, SettingsFromRowsWithKeytrack) {
    auto shared = std::make_unique<voice::Shared>();
    shared->set_defaults();
    auto& p = shared->params;
    p[row("filter2_type")] = 8;
    p[row("filter2_cutoff")] = 800;
    p[row("filter2_res")] = 0.4f;
    p[row("filter2_keytrack")] = 1;
    p[row("filter2_morph")] = 0.3f;
    p[row("filter1_keytrack")] = -0.5f;
    p[row("filter1_cutoff")] = 1000;
    shared->refresh();
    voice::VoiceMod mod;
    const struct {
        std::size_t f;
        float pitch;
        float cutoff;
    } cases[] = {{1, 72, 1600}, {1, 48, 400}, {1, 60, 800}, {0, 84, 500}, {0, 36, 2000}};
    for (const auto& c : cases) {
        const auto s = voice::filter_settings(*shared, mod, c.f, c.pitch);
        EXPECT_NEAR(s.cutoff, c.cutoff, c.cutoff * 1e-4f) << c.f << " at " << c.pitch;
    }
    const auto s = voice::filter_settings(*shared, mod, 1, 60);
    EXPECT_EQ(s.mode, 8u);
    EXPECT_NEAR(s.resonance, 0.4f, 1e-6f);
    EXPECT_NEAR(s.morph, 0.3f, 1e-6f);
}

TEST(NimbFilterSection, BlocksRunWithoutAllocating) {
    auto shared = std::make_unique<voice::Shared>();
    shared->set_defaults();
    shared->params[row("filter1_on")] = 1;
    shared->params[row("filter1_type")] = 8;
    shared->params[row("filter2_on")] = 1;
    shared->params[row("filter2_type")] = 9;
    shared->refresh();
    voice::VoiceMod mod;
    std::array<filter::Filter, 2> filters;
    for (auto& f : filters) f.prepare(48000);
    voice::Buses buses;
    voice::StereoBus out;
    korvane_test::AllocScope scope;
    for (int i = 0; i < 50; ++i) {
        buses[0].l.fill(0.3f);
        voice::run_filters(*shared, mod, 60, filters, buses, out, voice::kMaxBlock);
    }
    filters[0].reset();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
