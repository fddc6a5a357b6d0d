// One flagship voice measured on its rendered audio: tuning, band-limiting, unison spread and placement, the
// warp modes' spectra, the sub and noise, glide, the velocity law, the steal fade and the end of a note; and
// the arithmetic of unison stacks and band levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nimb/merge.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/voice/osc_math.h"
#include "dsp/nimb/voice/voice.h"
#include "support/alloc_count.h"
#include "support/signal.h"

namespace {

namespace nimb = dsp::nimb;
namespace voice = dsp::nimb::voice;
constexpr double kPi = std::numbers::pi;
constexpr float kRate = 48000;
constexpr std::size_t kBlock = 16;  // the control block at 48 kHz

std::size_t row(std::string_view key) { return nimb::index(key).value(); }

float dest_value(std::string_view key) {
    const auto dests = nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (nimb::rows()[dests[v]].name == key) return float(v + 1);
    }
    return 0;
}

struct Stereo {
    std::vector<float> l, r;
};

// A voice and its shared record at the defaults (oscillator 1 on "Basic Shapes", frame 0: a sine) with the
// given changes.
struct Patch {
    std::unique_ptr<voice::Shared> shared = std::make_unique<voice::Shared>();
    std::unique_ptr<voice::Voice> v = std::make_unique<voice::Voice>();
    std::array<std::shared_ptr<const nimb::tables::Table>, 4> held;  // what the shared record points at

    explicit Patch(std::initializer_list<std::pair<std::string_view, float>> values, float rate = kRate) {
        shared->set_defaults();
        shared->sample_rate = rate;
        for (const auto& [key, value] : values) shared->params[row(key)] = value;
        shared->refresh();
        for (std::size_t n = 0; n < 3; ++n)
            held[n] = nimb::tables::get(std::size_t(shared->params[row("osc1_table") + 18 * n]));
        held[3] = nimb::tables::get(0);
        for (std::size_t n = 0; n < 4; ++n) shared->tables[n] = held[n].get();
        v->prepare(rate);
    }
    void start(std::uint8_t note, float velocity = 1, float from = -1) {
        v->start(*shared, note, 0, 1, 12345, velocity, from < 0 ? float(note) : from);
    }
    Stereo render(double seconds, std::size_t block = kBlock) {
        const std::size_t frames = std::size_t(seconds * shared->sample_rate);
        Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
        for (std::size_t at = 0; at < frames; at += block) {
            v->render(*shared, out.l.data() + at, out.r.data() + at, std::min(block, frames - at));
        }
        return out;
    }
};

// Frequency from the rising zero crossings (interpolated) of a steady signal.
double frequency(const std::vector<float>& x, double rate, std::size_t from) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// Amplitude of the component at a frequency over a whole number of its periods (windowed DFT, Hann).
double amplitude_at(const std::vector<float>& x, double hz, double rate, std::size_t from, std::size_t len) {
    return korvane_test::hann_amplitude(std::span(x).subspan(from, len), hz, rate);
}

double db(double ratio) { return korvane_test::db_floored(ratio); }

using korvane_test::rms;

TEST(NimbVoice, Note69PlaysAt440Hertz) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Patch p({}, rate);
        p.start(69);
        const std::size_t block = 16 * std::size_t(std::max(std::round(rate / 48000), 1.0f));
        const Stereo out = p.render(1.0, block);
        EXPECT_NEAR(frequency(out.l, rate, std::size_t(rate / 10)), 440.0, 0.1) << rate;
        EXPECT_EQ(out.l, out.r);  // one copy, centred
    }
    // Octave, semitone and fine tune of the oscillator and the global transpose move it.
    Patch shifted({{"osc1_octave", 1}, {"osc1_semi", -12}, {"osc1_fine", 50}, {"pitch", 2}, {"fine", -50}});
    shifted.start(69);
    EXPECT_NEAR(frequency(shifted.render(0.5).l, kRate, 4800), 440.0 * std::exp2(2.0 / 12), 0.1);
}

TEST(NimbVoice, BendsMoveThePitch) {
    struct Case {
        std::uint8_t channel;
        float bend, channel_bend;
        double semitones;
    } cases[] = {
        {0, 0.5f, 0.9f, 1},     // bend range 2; the first channel takes no per-note bend
        {3, 0, 0.25f, 12},      // per-note range 48
        {3, -1, 0.125f, 4},     // both add
        {15, 0, -0.5f, -24},
    };
    for (const Case& c : cases) {
        Patch p({});
        p.shared->bend = c.bend;
        p.shared->channel_bend[c.channel] = c.channel_bend;
        p.v->start(*p.shared, 69, c.channel, 1, 99, 1, 69);
        EXPECT_NEAR(frequency(p.render(0.5).l, kRate, 4800), 440 * std::exp2(c.semitones / 12), 0.1)
            << "channel " << int(c.channel);
    }
}

TEST(NimbVoice, StartPhaseAndItsRandomness) {
    // Phase randomness 0: every note starts alike whatever the seed; 1: notes differ.
    struct Case {
        float phase, random;
        bool alike;
    } cases[] = {{0, 0, true}, {0.25f, 0, true}, {0, 1, false}, {0.5f, 0.5f, false}};
    for (const Case& c : cases) {
        Stereo takes[2];
        for (std::uint32_t seed : {1u, 2u}) {
            Patch p({{"osc1_phase", c.phase}, {"osc1_phase_rand", c.random}, {"env1_attack_ms", 0}});
            p.v->start(*p.shared, 69, 0, 1, seed, 1, 69);
            takes[seed - 1] = p.render(0.01);
        }
        EXPECT_EQ(takes[0].l == takes[1].l, c.alike) << c.phase << " " << c.random;
    }
    // Start phase 0.25 of a sine: past the first block's amplitude ramp the note reads the cycle from its crest
    // on (level 0.7 x output 0.4).
    Patch p({{"osc1_phase", 0.25f}, {"osc1_phase_rand", 0}, {"env1_attack_ms", 0}});
    p.start(45);
    const Stereo out = p.render(0.002);
    for (std::size_t i : {16, 20, 40}) {
        EXPECT_NEAR(out.l[i], 0.28 * std::sin(2 * kPi * (0.25 + double(i) * 110 / kRate)), 1e-3) << i;
    }
}

TEST(NimbVoice, HighSawHasNoAliases) {
    Patch p({{"osc1_pos", 2.0f / 3.0f}});  // "Basic Shapes" frame 2: the saw
    p.start(120);
    const Stereo out = p.render(1.0);
    const std::size_t n = 32768, from = 9600;
    const dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), spec(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * kPi * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        in[i] = w * out.l[from + i];
    }
    fft.forward(in.data(), spec.data());
    const double f0 = 440.0 * std::exp2((120 - 69) / 12.0);
    double peak = 0;
    for (std::size_t k = 0; k < n / 2; ++k) peak = std::max(peak, std::abs(spec[k]));
    double worst = 0, worst_hz = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * kRate / double(n);
        const double harmonic = std::round(hz / f0);
        if (harmonic >= 1 && std::fabs(hz - harmonic * f0) < 8 * kRate / double(n)) continue;  // a harmonic
        if (std::abs(spec[k]) > worst) worst = std::abs(spec[k]), worst_hz = hz;
    }
    EXPECT_LT(db(worst / peak), -80.0) << "at " << worst_hz << " Hz";
    // The second harmonic is kept (below Nyquist).
    EXPECT_GT(amplitude_at(out.l, 2 * f0, kRate, from, 24000), 0.1 * amplitude_at(out.l, f0, kRate, from, 24000));
}

TEST(NimbVoice, UnisonSpreadsCopiesAcrossTheStereoField) {
    // Two copies a semitone apart at detune 1, width 1: the lower copy hard right, the upper hard left.
    Patch two({{"osc1_unison", 2}, {"osc1_detune", 1}, {"osc1_width", 1}});
    two.start(69);
    const Stereo pair = two.render(1.0);
    const double t = std::numbers::ln2 / 12;
    EXPECT_NEAR(frequency(pair.l, kRate, 4800), 440 * (1 + t + t * t / 2), 0.2);
    EXPECT_NEAR(frequency(pair.r, kRate, 4800), 440 * (1 - t + t * t / 2), 0.2);

    struct Case {
        float unison, width;
        double correlation;  // 1: both channels carry the same signal; else the most they may share
    };
    const Case cases[] = {{1, 2, 1}, {2, 0, 1}, {16, 0, 1}, {16, 2, 0.7}, {16, 0.5f, 0.99}};
    for (const Case& c : cases) {
        Patch p({{"osc1_unison", c.unison}, {"osc1_width", c.width}, {"osc1_detune", 0.3f}, {"osc1_blend", 1}});
        p.start(57);
        const Stereo out = p.render(0.5);
        double lr = 0, ll = 0, rr = 0;
        for (std::size_t i = 4800; i < out.l.size(); ++i) {
            lr += double(out.l[i]) * out.r[i];
            ll += double(out.l[i]) * out.l[i];
            rr += double(out.r[i]) * out.r[i];
        }
        const double correlation = lr / std::sqrt(ll * rr);
        if (c.correlation == 1) {
            EXPECT_NEAR(correlation, 1.0, 1e-6) << c.unison << " " << c.width;
        } else {
            EXPECT_LT(correlation, c.correlation) << c.unison << " " << c.width;
        }
        // The stack's gains keep its power: uncorrelated copies sum near the level of one copy.
        const double level = std::sqrt((ll + rr) / 2 / double(out.l.size() - 4800));
        EXPECT_NEAR(db(level / (0.7 * 0.4 / std::sqrt(2.0))), 0.0, 3.0) << c.unison << " " << c.width;
    }
}

TEST(NimbUnison, GainsOffsetsAndPlacement) {
    const auto one = voice::unison(1, 0.3f);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.gain[0], 1.0f);
    EXPECT_EQ(one.offset[0], 0.0f);
    for (float blend : {0.0f, 0.5f, 1.0f}) {
        const auto two = voice::unison(2, blend);
        EXPECT_NEAR(two.gain[0], 1 / std::sqrt(2.0f), 1e-6f);
        EXPECT_NEAR(two.gain[1], 1 / std::sqrt(2.0f), 1e-6f);
    }
    const auto centre_only = voice::unison(16, 0);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(centre_only.gain[k], (k == 7 || k == 8) ? 1 / std::sqrt(2.0f) : 0.0f, 1e-6f) << k;
    }
    const auto equal = voice::unison(16, 1);
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(equal.gain[k], 0.25f, 1e-6f) << k;
    // Power stays 1 wherever the centre can make it up.
    for (std::size_t n : {3, 5, 8, 13}) {
        const auto u = voice::unison(n, 0.6f);
        double power = 0;
        for (std::size_t k = 0; k < n; ++k) power += double(u.gain[k]) * u.gain[k];
        EXPECT_NEAR(power, 1.0, 1e-5) << n;
        EXPECT_EQ(u.offset[0], -1.0f);
        EXPECT_EQ(u.offset[n - 1], 1.0f);
    }
    // Odd stacks: the middle copy has offset 0. Width 2 puts it hard right and every other copy hard left or
    // right; with four copies the sides go left, right, left, right from the lowest.
    const auto five = voice::unison(5, 1);
    EXPECT_EQ(five.offset[2], 0.0f);
    EXPECT_EQ(voice::unison_pan(2, 5, 0.0f, 2), 1.0f);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(std::fabs(voice::unison_pan(k, 5, five.offset[k], 2)), 1.0f);
    const auto four = voice::unison(4, 1);
    const float sides[4] = {-1, 1, -1, 1};
    for (std::size_t k = 0; k < 4; ++k) {
        // Width 1: each copy as far out as the square root of its offset.
        const float pan = voice::unison_pan(k, 4, four.offset[k], 1);
        EXPECT_EQ(pan, sides[k] * std::sqrt(std::fabs(four.offset[k]))) << k;
    }
    EXPECT_EQ(voice::unison_pan(0, 2, -1, 0.5f), 0.5f);  // the lower of two to the right
}

TEST(NimbBandLevel, LevelsStepEveryHalfOctave) {
    const struct {
        float cycle, bandwidth;
        std::size_t level;
    } cases[] = {
        {1.0f / 2046, 1, 0}, {0.5f / 2046, 1, 0}, {1.01f / 2046, 1, 1}, {std::sqrt(2.0f) / 2046, 1, 1},
        {2.0f / 2046, 1, 2}, {0.49f, 1, 20},      {0.1f, 16, 20},       {1.0f / 2046, 4, 4},
        {0, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voice::band_level(c.cycle, c.bandwidth), c.level) << c.cycle << " x " << c.bandwidth;
    }
    // The highest harmonic a level keeps stays below Nyquist for the cycle it was chosen for.
    for (float cycle = 1e-4f; cycle < 0.49f; cycle *= 1.07f) {
        const std::size_t level = voice::band_level(cycle, 1);
        EXPECT_LE(double(nimb::tables::kLevelHarmonics[level]) * cycle, 0.5 + 1e-6) << cycle;
    }
    EXPECT_EQ(voice::phase_increment(30000, 48000), std::uint32_t(double(0.49f) * 4294967296.0));
}

// Harmonic amplitudes 1..16 of a 440 Hz note with oscillator 1 (a sine) warped.
std::vector<double> warped_harmonics(float mode, float amount = 0.5f) {
    Patch p({{"osc1_warp", mode}, {"osc1_warp_amt", amount}, {"osc1_warp_src", 1}, {"osc2_semi", 5},
             {"osc1_phase_rand", 0}});
    p.start(69);
    const Stereo out = p.render(0.6);
    std::vector<double> h(17);
    for (std::size_t k = 1; k <= 16; ++k) h[k] = amplitude_at(out.l, 440.0 * double(k), kRate, 4800, 24000);
    return h;
}

TEST(NimbVoice, EveryWarpModeChangesTheSpectrum) {
    const auto plain = warped_harmonics(0, 0.5f);
    double plain_upper = 0;
    for (std::size_t k = 2; k <= 16; ++k) plain_upper = std::max(plain_upper, plain[k]);
    EXPECT_LT(db(plain_upper / plain[1]), -70.0);

    // Modes that bend the read of the cycle add harmonics of the note itself.
    struct Case {
        float mode, amount;
        std::size_t harmonic;  // one that must now be strong
        double above_db;       // its level against the fundamental, at least
    } cases[] = {
        {1, 0.5f, 4, -12},  // sync at ratio 4.5: the slave's partials near 4 and 5
        {2, 0.5f, 2, -20},  // bend_plus
        {3, 0.5f, 2, -20},  // bend_minus
        {4, 0.5f, 2, -20},  // pwm
        {5, 0.5f, 3, -30},  // mirror
        {8, 0.5f, 2, -20},  // phase_dist
        {9, 0.8f, 4, -20},   // quantize to five steps: images at 4 and 6
        {9, 0.6f, 13, -30},  // fourteen steps: images at 13 and 15
    };
    for (const Case& c : cases) {
        const auto h = warped_harmonics(c.mode, c.amount);
        EXPECT_GT(db(h[c.harmonic] / h[1]), c.above_db) << "warp " << c.mode;
    }
    // Bending the other way mirrors the cycle in time: the same harmonic levels.
    const auto plus = warped_harmonics(2, 0.5f), minus = warped_harmonics(3, 0.5f);
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_NEAR(db(plus[k] / minus[k]), 0.0, 0.5) << k;
}

TEST(NimbVoice, FmAndRingTakeASwitchedOffSource) {
    // Source oscillator 2 is off and five semitones up (587.3 Hz): fm makes sidebands at 440 +- 587,
    // ring at full depth leaves only the sum and difference.
    const double src = 440.0 * std::exp2(5.0 / 12);
    for (float mode : {6.0f, 7.0f}) {
        Patch p({{"osc1_warp", mode}, {"osc1_warp_amt", mode == 6 ? 0.3f : 1.0f}, {"osc1_warp_src", 1},
                 {"osc2_semi", 5}});
        p.start(69);
        const Stereo out = p.render(0.6);
        const double carrier = amplitude_at(out.l, 440, kRate, 4800, 24000);
        const double sum = amplitude_at(out.l, 440 + src, kRate, 4800, 24000);
        const double diff = amplitude_at(out.l, src - 440, kRate, 4800, 24000);
        if (mode == 6) {
            EXPECT_GT(db(sum / carrier), -20.0);
            EXPECT_GT(db(diff / carrier), -20.0);
        } else {
            EXPECT_LT(db(carrier / sum), -40.0);
            EXPECT_NEAR(db(diff / sum), 0.0, 0.5);
        }
    }
}

TEST(NimbVoice, SubFollowsTheNoteOnly) {
    Patch p({{"osc1_on", 0}, {"sub_on", 1}, {"sub_octave", -2}, {"osc1_semi", 7}, {"sub_level", 1}});
    p.start(69);
    EXPECT_NEAR(frequency(p.render(1.0).l, kRate, 4800), 110.0, 0.05);

    // Square sub: odd harmonics.
    Patch square({{"osc1_on", 0}, {"sub_on", 1}, {"sub_shape", 3}, {"sub_octave", 0}});
    square.start(69);
    const Stereo out = square.render(0.6);
    const double h1 = amplitude_at(out.l, 440, kRate, 4800, 24000);
    EXPECT_NEAR(db(amplitude_at(out.l, 1320, kRate, 4800, 24000) / h1), db(1.0 / 3), 1.0);
    EXPECT_LT(db(amplitude_at(out.l, 880, kRate, 4800, 24000) / h1), -50.0);
}

// A source routed to both filters feeds each of them: what it plays is what it plays through filter 1 alone plus
// what it plays through filter 2 alone (the filters, a low-pass and a high-pass with no drive, are linear), in
// serial and in parallel routing, for an oscillator, the sub and the noise. A patch that loses one of the two
// loses that filter's half of its sound.
TEST(NimbVoice, ASourceRoutedToBothFiltersFeedsEachOfThem) {
    struct Source {
        const char* route;
        std::vector<std::pair<std::string_view, float>> on;
    };
    const Source sources[] = {{"osc1_route", {}},
                              {"sub_route", {{"osc1_on", 0}, {"sub_on", 1}, {"sub_octave", 0}, {"sub_shape", 2}}},
                              {"noise_route", {{"osc1_on", 0}, {"noise_on", 1}}}};
    enum Route { kFilter1 = 0, kFilter2 = 1, kBoth = 2 };
    for (const Source& src : sources) {
        for (const float routing : {0.0f, 1.0f}) {
            const auto render = [&](Route to) {
                Patch p({{"routing", routing}, {"filter_balance", 0.5f}, {"filter1_on", 1}, {"filter1_type", 0},
                         {"filter1_cutoff", 1000}, {"filter2_on", 1}, {"filter2_type", 2}, {"filter2_cutoff", 1000}});
                for (const auto& [key, value] : src.on) p.shared->params[row(key)] = value;
                p.shared->params[row(src.route)] = float(to);
                p.shared->refresh();
                p.start(69);
                return p.render(0.2);
            };
            const std::string name = std::string(src.route) + (routing > 0.5f ? ", parallel" : ", serial");
            const Stereo one = render(kFilter1), two = render(kFilter2), both = render(kBoth);
            const double level = rms(both.l, 480);
            ASSERT_GT(rms(one.l, 480), 1e-3) << name;
            ASSERT_GT(rms(two.l, 480), 1e-3) << name;
            std::vector<float> off(both.l.size());
            for (std::size_t i = 0; i < off.size(); ++i) off[i] = both.l[i] - (one.l[i] + two.l[i]);
            EXPECT_LT(rms(off, 0), 1e-4 * level) << name << ": both filters do not each get the source";
        }
    }
}

TEST(NimbVoice, NoiseColoursAndWidth) {
    struct Case {
        float type, color, width;
        bool mono;
    } cases[] = {{0, 0, 1, false}, {1, 0, 1, false}, {2, 0, 1, false}, {3, 0, 0, true}, {0, -0.8f, 0, true}};
    for (const Case& c : cases) {
        Patch p({{"osc1_on", 0}, {"noise_on", 1}, {"noise_type", c.type}, {"noise_color", c.color},
                 {"noise_width", c.width}});
        p.start(60);
        const Stereo out = p.render(0.3);
        EXPECT_GT(rms(out.l, 480), 1e-3) << c.type;
        EXPECT_EQ(out.l == out.r, c.mono) << c.type;
    }
    // Brown noise is darker than white, a negative colour darker than none.
    auto low_share = [](float type, float color) {
        Patch p({{"osc1_on", 0}, {"noise_on", 1}, {"noise_type", type}, {"noise_color", color}});
        p.start(60);
        const Stereo out = p.render(0.5);
        double low = 0, high = 0;
        for (double hz : {100.0, 200.0, 300.0}) low += amplitude_at(out.l, hz, kRate, 2400, 19200);
        for (double hz : {8000.0, 9000.0, 10000.0}) high += amplitude_at(out.l, hz, kRate, 2400, 19200);
        return db(low / high);
    };
    EXPECT_GT(low_share(2, 0), low_share(0, 0) + 20);
    EXPECT_GT(low_share(0, -0.9f), low_share(0, 0) + 20);
    EXPECT_LT(low_share(0, 0.9f), low_share(0, 0) - 20);
}

TEST(NimbVoice, GlideMovesAtItsRate) {
    Patch p({{"glide_ms", 120}});
    p.start(72, 1, 60);  // glide up an octave in 120 ms
    p.render(0.06);
    EXPECT_NEAR(p.v->pitch(), 66.0f, 0.01f);
    p.render(0.06);
    EXPECT_NEAR(p.v->pitch(), 72.0f, 1e-3f);
    EXPECT_NEAR(frequency(p.render(0.5).l, kRate, 0), 440.0 * std::exp2(3.0 / 12), 0.1);

    // A slide glides from where the pitch is; glide 0.5 ms or less jumps at once.
    p.v->slide(*p.shared, 60, false, 2, 1);
    p.render(0.03);
    EXPECT_NEAR(p.v->pitch(), 69.0f, 0.01f);
    Patch jump({{"glide_ms", 0.4f}});
    jump.start(72, 1, 60);
    EXPECT_EQ(jump.v->pitch(), 60.0f);
    jump.render(0.001);
    EXPECT_EQ(jump.v->pitch(), 72.0f);
    jump.v->slide(*jump.shared, 50, false, 2, 1);
    EXPECT_EQ(jump.v->pitch(), 50.0f);
}

TEST(NimbVoice, VelocityLaw) {
    struct Case {
        float amount, velocity, gain;
    } cases[] = {{0.6f, 0.5f, 0.55f}, {0, 0.1f, 1}, {1, 0.5f, 0.25f}, {1, 1, 1}};
    for (const Case& c : cases) {
        Patch full({{"velocity_amp", 0}});
        full.start(69, 1);
        Patch soft({{"velocity_amp", c.amount}});
        soft.start(69, c.velocity);
        EXPECT_NEAR(rms(soft.render(0.3).l, 4800) / rms(full.render(0.3).l, 4800), c.gain, 1e-4);
    }
}

TEST(NimbVoice, StolenVoiceFadesInFourMilliseconds) {
    Patch p({});
    p.start(69);
    p.render(0.1);
    p.v->steal();
    const Stereo fade = p.render(0.004);  // 12 blocks of a third of a millisecond
    EXPECT_EQ(p.v->state(), voice::Voice::kFree);
    // The level falls in a straight line: halfway through, about half.
    const double first = rms(std::vector<float>(fade.l.begin(), fade.l.begin() + 48), 0);
    const double middle = rms(std::vector<float>(fade.l.begin() + 72, fade.l.begin() + 120), 0);
    EXPECT_NEAR(middle / first, 0.5, 0.1);
    EXPECT_LT(std::fabs(fade.l.back()), 0.005f);
    const Stereo after = p.render(0.01);
    EXPECT_EQ(rms(after.l, 0), 0.0);
}

TEST(NimbVoice, NoteEnds) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string_view, float>> values;
        bool release;
        double after_s;
        bool free;
    };
    const std::vector<Case> cases = {
        {"zero sustain ends a held note", {{"env1_sustain", 0}, {"env1_decay_ms", 20}}, false, 0.05, true},
        {"sustain keeps a held note", {{"env1_sustain", 0.5f}, {"env1_decay_ms", 20}}, false, 0.3, false},
        {"modulated zero sustain keeps it", {{"env1_sustain", 0}, {"env1_decay_ms", 20}, {"mod1_src", 15},
                                             {"mod1_dst", dest_value("env1_sustain")}, {"mod1_amt", 0.5f}},
         false, 0.3, false},
        {"release ends it", {{"env1_release_ms", 50}}, true, 0.06, true},
        {"release still sounding", {{"env1_release_ms", 50}}, true, 0.04, false},
    };
    for (const Case& c : cases) {
        Patch p({});
        for (const auto& [key, value] : c.values) p.shared->params[row(key)] = value;
        p.shared->refresh();
        p.start(60);
        if (c.release) {
            p.render(0.05);
            p.v->release();
            EXPECT_EQ(p.v->state(), voice::Voice::kReleased) << c.what;
        }
        p.render(c.after_s);
        EXPECT_EQ(p.v->state() == voice::Voice::kFree, c.free) << c.what;
    }
}

// The release falls over its own time, whatever the decay: a quarter before the release time the note still
// sounds well above -60 dB against its sustained level, and from the release time on it is below -60 dB.
TEST(NimbVoice, ReleaseTakesTheReleaseTime) {
    struct Case {
        float decay_ms, release_ms;
    };
    const Case cases[] = {{30, 400}, {30, 1500}, {800, 200}};
    for (const Case& c : cases) {
        Patch p({{"env1_decay_ms", c.decay_ms}, {"env1_sustain", 0.8f}, {"env1_release_ms", c.release_ms}});
        p.start(60);
        const Stereo held = p.render(double(c.decay_ms) / 1000.0 + 0.3);
        const double sustained = rms(std::vector<float>(held.l.end() - 4800, held.l.end()), 0);
        ASSERT_GT(sustained, 0.01) << c.release_ms;
        p.v->release();
        const Stereo tail = p.render(double(c.release_ms) / 1000.0 + 0.05);
        const auto level_at = [&](double ms) {  // 10 ms from there, against the sustained level
            const auto from = tail.l.begin() + std::ptrdiff_t(ms * 48.0);
            return db(rms(std::vector<float>(from, from + 480), 0) / sustained);
        };
        EXPECT_GT(level_at(0.75 * c.release_ms - 10.0), -40.0) << c.release_ms;
        EXPECT_LT(level_at(c.release_ms), -60.0) << c.release_ms;
    }
}

TEST(NimbVoice, SlideRetriggersAReleasedVoice) {
    Patch p({{"env1_attack_ms", 10}, {"env1_release_ms", 1000}});
    p.start(60);
    p.render(0.05);
    p.v->release();
    p.render(0.1);
    const float released = p.v->modulation().env[0].level;
    p.v->slide(*p.shared, 62, false, 2, 0.7f);
    EXPECT_EQ(p.v->state(), voice::Voice::kHeld);
    EXPECT_EQ(p.v->modulation().env[0].stage, voice::Env::kAttack);
    EXPECT_EQ(p.v->modulation().env[0].start_level, released);
    EXPECT_EQ(p.v->velocity(), 0.7f);
    // Held and without retrigger: nothing restarts.
    p.render(0.1);
    p.v->slide(*p.shared, 64, false, 3, 0.2f);
    EXPECT_NE(p.v->modulation().env[0].stage, voice::Env::kAttack);
    EXPECT_EQ(p.v->velocity(), 0.7f);
}

TEST(NimbVoice, PositionOnTheLastFramePlaysItExactly) {
    // Position 1 of the four "Basic Shapes" frames is the square; the same note with the square as sub.
    Patch osc({{"osc1_pos", 1}, {"osc1_phase_rand", 0}});
    osc.start(57);
    Patch sub({{"osc1_on", 0}, {"sub_on", 1}, {"sub_shape", 3}, {"sub_octave", 0}, {"sub_level", 0.7f}});
    sub.start(57);
    const Stereo a = osc.render(0.2), b = sub.render(0.2);
    for (std::size_t i = 0; i < a.l.size(); i += 97) EXPECT_NEAR(a.l[i], b.l[i], 1e-4f) << i;
}

// Largest step between neighbouring samples while the position alternates between two values each block.
float largest_step(float pos_a, float pos_b) {
    Patch p({{"env1_attack_ms", 0}});
    p.start(45);
    std::vector<float> l(9600), r(9600);
    for (std::size_t at = 0, block = 0; at < l.size(); at += kBlock, ++block) {
        p.shared->params[row("osc1_pos")] = block % 2 == 0 ? pos_a : pos_b;
        p.shared->refresh();
        p.v->render(*p.shared, l.data() + at, r.data() + at, kBlock);
    }
    float largest = 0;
    for (std::size_t i = 1000; i < l.size(); ++i) largest = std::max(largest, std::fabs(l[i] - l[i - 1]));
    return largest;
}

TEST(NimbVoice, FrameMixGlidesWithinAPairAndJumpsAcrossPairs) {
    // A 110 Hz cycle at this level moves at most about 0.005 per sample.
    EXPECT_LT(largest_step(0.1f, 0.3f), 0.008f);    // frames 0 and 1 (sine, triangle): the mix ramps
    EXPECT_GT(largest_step(0.3f, 0.45f), 0.02f);    // pairs 0-1 and 1-2: a jump to the saw's pair
}

TEST(NimbVoice, HeavyPatchRendersWithoutAllocating) {
    Patch p({{"osc2_on", 1}, {"osc3_on", 1}, {"osc1_unison", 16}, {"osc2_unison", 16}, {"osc3_unison", 16},
             {"osc1_warp", 6}, {"osc2_warp", 7}, {"osc2_warp_amt", 0.5f}, {"osc1_warp_amt", 0.4f}, {"sub_on", 1},
             {"noise_on", 1}, {"noise_color", -0.4f}, {"filter1_on", 1}, {"filter1_type", 7}, {"filter2_on", 1},
             {"filter2_type", 9}, {"lfo1_poly", 1}, {"mod1_src", 5}, {"mod1_dst", dest_value("filter1_cutoff")},
             {"mod1_amt", 0.3f}, {"mod2_src", 2}, {"mod2_dst", dest_value("osc1_pos")}, {"mod2_amt", 0.5f}});
    const std::size_t frames = 4800;
    std::vector<float> l(frames), r(frames);
    korvane_test::AllocScope scope;
    p.start(48);
    for (std::size_t at = 0; at < frames; at += kBlock) p.v->render(*p.shared, l.data() + at, r.data() + at, kBlock);
    p.v->release();
    p.v->render(*p.shared, l.data(), r.data(), kBlock);
    p.v->steal();
    p.v->render(*p.shared, l.data(), r.data(), kBlock);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(rms(l, 0), 1e-3);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
