// The vocal effects played through the unpinned bundle by the test host, as a DAW plays them, on the shared voice
// and drum recordings: each plays in random host blocks without allocating on the audio thread, with the delay it
// reports, and does what a user listens for: the rider brings a quiet voice up toward its target, halftime
// replays each bar of a 110 bpm groove at half speed from its bar line, the resonance suppressor pulls down a
// ringing frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "build_paths.h"
#include "analysis/pitch_track.h"
#include "dsp/biquad.h"
#include "dsp/fft.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "support/signal.h"
#include "host_script.h"

namespace {

constexpr double kRate = 48000.0;

host::Audio fixture(const char* folder, const char* file) {
    host::Audio audio;
    std::string error;
    const auto path = testing_support::fixtures_dir() / folder / file;
    EXPECT_TRUE(host::read_audio(path.string(), audio, error)) << error;
    EXPECT_EQ(audio.sample_rate, kRate);
    return audio;
}

std::vector<float> scaled(std::vector<float> x, double db) {
    const auto g = float(std::pow(10.0, db / 20.0));
    for (float& v : x) v *= g;
    return x;
}

// The lag (up to max_lag) at which out best matches in.
std::size_t delay_of(const std::vector<float>& in, const std::vector<float>& out, std::size_t max_lag) {
    std::size_t best_lag = 0;
    double best = -1.0;
    for (std::size_t lag = 0; lag <= max_lag; ++lag) {
        double c = 0.0;
        for (std::size_t i = 0; i + lag < out.size() && i < in.size(); i += 2) c += double(in[i]) * out[i + lag];
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    return best_lag;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Mean power per 11.7 Hz bin of Hann-windowed segments of 4096 frames.
std::vector<double> spectrum(const std::vector<float>& x) {
    constexpr std::size_t n = 4096;
    dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), out(n);
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t at = 0; at + n <= x.size(); at += n / 2) {
        for (std::size_t i = 0; i < n; ++i) in[i] = x[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / n));
        fft.forward(in.data(), out.data());
        for (std::size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(out[k]);
    }
    return power;
}

double band_db(const std::vector<double>& power, double lo_hz, double hi_hz) {
    double sum = 0.0;
    for (auto k = std::size_t(lo_hz / (kRate / 4096.0)); k <= std::size_t(hi_hz / (kRate / 4096.0)); ++k) {
        sum += power[k];
    }
    return 10.0 * std::log10(sum);
}

struct VocalEffectsHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    // Plays (left, right) through a new instance of id in random blocks of up to 1024 frames; checks that nothing
    // allocated on the audio thread.
    // `before`: values set before activation, as a host restoring a project sets them.
    host::RenderResult play(const std::string& id, const std::vector<float>& left, const std::vector<float>& right,
                            const std::vector<host::ScriptEvent>& script, double tempo = 120.0,
                            const std::vector<std::pair<const char*, double>>& before = {}) {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << id << ": " << error;
        if (!s) return {};
        for (const auto& [key, value] : before) EXPECT_TRUE(s->set_param(key, value)) << id << " " << key;
        EXPECT_TRUE(s->activate(kRate, 1024)) << id;
        host::RenderOptions opts;
        opts.block = 1024;
        opts.random_blocks = true;
        opts.seed = 11;
        opts.tempo = tempo;
        host::RenderResult r = s->render(left, right, script, opts);
        EXPECT_EQ(r.allocations, 0u) << id;
        EXPECT_EQ(r.frees, 0u) << id;
        for (float v : r.left) {
            if (!std::isfinite(v)) {
                ADD_FAILURE() << id << ": a sample that is not finite";
                break;
            }
        }
        return r;
    }
};

TEST_F(VocalEffectsHost, EachPlaysSpeechWithTheDelayItReports) {
    const host::Audio speech = fixture("voice", "speech.wav");
    ASSERT_FALSE(speech.left.empty());
    struct Case {
        const char* id;
        std::vector<host::ScriptEvent> script;  // settings that keep the dry path for the delay measurement
        std::uint32_t latency;
        std::vector<std::pair<const char*, double>> before{};  // set before activation
    };
    const Case cases[] = {
        {"rider", {param_at(0, "speed_ms", 80.0)}, 0},
        {"halftime", {param_at(0, "pattern", 0.0)}, 0},
        {"resonance", {param_at(0, "depth_db", 8.0), param_at(100000, "stereo", 1.0)}, 1024},
        // Activated in mix mode: it looks ahead 16 ms for the mid voice range, tells the host so, and at mix 0 the
        // dry path carries the same delay.
        {"voice", {param_at(0, "mix", 0.0), param_at(0, "pitch", -5.0)}, 768, {{"mode", 1.0}}},
    };
    for (const Case& k : cases) {
        const host::RenderResult r = play(k.id, speech.left, speech.right, k.script, 120.0, k.before);
        EXPECT_EQ(r.latency, k.latency) << k.id;
        EXPECT_EQ(delay_of(speech.left, r.left, 2048), k.latency) << k.id;
    }
}

TEST_F(VocalEffectsHost, TheRiderBringsAQuietVoiceUpTowardTheTargetWithinItsRange) {
    // The speech's words sit near -27 dBFS RMS (50 ms windows: a quarter of them above -22). 12 dB down they are
    // far under the -18 dBFS target and the rider boosts them, never by more than its 6 dB range (between words the
    // boost falls back, so each word starts lower); 12 dB up most of them are cut.
    const host::Audio speech = fixture("voice", "speech.wav");
    ASSERT_FALSE(speech.left.empty());
    struct Case {
        double input_db;
        double least_db, most_db;  // the gain over the spoken words
    };
    for (const Case k : {Case{-12.0, 2.5, 6.001}, Case{+12.0, -6.001, -1.0}}) {
        const std::vector<float> in = scaled(speech.left, k.input_db);
        const host::RenderResult r = play("rider", in, in, {});
        // 50 ms windows of speech above the gate, after the first word has been ridden for half a second.
        std::vector<double> gains;
        const std::size_t w = 2400;
        for (std::size_t at = std::size_t(0.7 * kRate); at + w <= in.size(); at += w) {
            const double rin = korvane_test::rms(in, at, at + w);
            if (20.0 * std::log10(rin) < -45.0) continue;
            gains.push_back(20.0 * std::log10(korvane_test::rms(r.left, at, at + w) / rin));
        }
        ASSERT_GT(gains.size(), 40u);
        std::sort(gains.begin(), gains.end());
        EXPECT_GE(gains.front(), -6.001) << k.input_db;
        EXPECT_LE(gains.back(), 6.001) << k.input_db;
        const double median = gains[gains.size() / 2];
        EXPECT_GT(median, k.least_db) << k.input_db;
        EXPECT_LT(median, k.most_db) << k.input_db;
    }
}

TEST_F(VocalEffectsHost, HalftimeReplaysEachBarOfTheGrooveAtHalfSpeedFromItsBarLine) {
    // The groove is at 110 bpm and so is the host: a bar of 4 beats is 104727.3 frames. In every bar the output
    // is the bar's first half played at half speed; the same comparison with the bar line moved by half a beat
    // does not match.
    const host::Audio drums = fixture("audio", "drums.wav");
    ASSERT_FALSE(drums.left.empty());
    const double bar = 4.0 * 60.0 / 110.0 * kRate;
    const host::RenderResult r = play("halftime", drums.left, drums.right, {}, 110.0);
    auto half_speed = [&](double start, std::size_t from, std::size_t to) {
        std::vector<double> v;
        for (std::size_t i = from; i < to; ++i) {
            const double p = start + 0.5 * (double(i) - start);
            const auto j = std::size_t(p);
            const double f = p - double(j);
            v.push_back((1.0 - f) * drums.left[j] + f * drums.left[j + 1]);
        }
        return v;
    };
    for (int b = 0; b < 4; ++b) {
        const double start = b * bar;
        const auto from = std::size_t(start) + 400, to = std::size_t(start + bar) - 400;
        const std::vector<double> out(r.left.begin() + std::ptrdiff_t(from), r.left.begin() + std::ptrdiff_t(to));
        EXPECT_GT(correlation(out, half_speed(start, from, to)), 0.95) << "bar " << b;
        EXPECT_LT(correlation(out, half_speed(start + bar / 8.0, from, to)), 0.5) << "bar " << b;
    }
}

TEST_F(VocalEffectsHost, TheResonanceSuppressorPullsDownARingingFrequency) {
    // The speech through a sharp 3 kHz peak (+18 dB, Q 25) rings there. With its focus on 2-4 kHz, as for "harsh
    // at 3k", the suppressor cuts the ringing band by several dB (at most its depth) and leaves the voice's body
    // and its sibilants as they were.
    const host::Audio speech = fixture("voice", "speech.wav");
    ASSERT_FALSE(speech.left.empty());
    std::vector<float> ringing = speech.left;
    dsp::Biquad peak;
    peak.set(dsp::FilterKind::peaking, float(kRate), 3000.0f, 25.0f, 18.0f);
    for (float& v : ringing) v = peak.process(v) * 0.5f;
    const host::RenderResult r = play(
        "resonance", ringing, ringing,
        {param_at(0, "depth_db", 9.0), param_at(0, "low_hz", 2000.0), param_at(0, "high_hz", 4000.0)});
    std::vector<float> aligned(r.left.begin() + 1024, r.left.end());
    const std::vector<double> pin = spectrum(ringing), pout = spectrum(aligned);
    const double cut = band_db(pout, 2960.0, 3040.0) - band_db(pin, 2960.0, 3040.0);
    EXPECT_LT(cut, -4.0);
    EXPECT_GT(cut, -9.5);
    EXPECT_NEAR(band_db(pout, 150.0, 1500.0), band_db(pin, 150.0, 1500.0), 0.1);
    EXPECT_NEAR(band_db(pout, 6000.0, 10000.0), band_db(pin, 6000.0, 10000.0), 0.1);
}

TEST_F(VocalEffectsHost, TheVoiceShifterSingsTheLineAnOctaveDownAndTheRobotOnOneNote) {
    // The sung line's first note is C4 (261.6 Hz), its fifth A4 (440 Hz). An octave down they are C3 and A3; the
    // robot on A (robot_note 9) sings the A nearest each: A3 for the C4, A4 for the A4.
    const host::Audio sung = fixture("voice", "sung.wav");
    ASSERT_FALSE(sung.left.empty());
    struct Case {
        std::vector<host::ScriptEvent> script;
        double note1_hz, note5_hz;
    };
    const Case cases[] = {
        {{param_at(0, "pitch", -12.0), param_at(0, "mode", 1.0)}, 130.81, 220.0},
        {{param_at(0, "robot", 1.0)}, 220.0, 440.0},
    };
    for (const Case& k : cases) {
        const host::RenderResult r = play("voice", sung.left, sung.right, k.script);
        // The median pitch over the steady middles of the two notes (0.4-1.0 s and 4.0-4.6 s), tracked by the
        // project's own offline analysis.
        const analysis::PitchTrack track = analysis::pitch_track(r.left, float(kRate));
        auto cents_off = [&](double from_s, double expected) {
            std::vector<float> hz;
            for (auto f = std::size_t(from_s * kRate / 256); f < std::size_t((from_s + 0.6) * kRate / 256); ++f) {
                if (track.hz[f] > 0.0f) hz.push_back(track.hz[f]);
            }
            if (hz.size() < 50) return 1e9;
            std::nth_element(hz.begin(), hz.begin() + std::ptrdiff_t(hz.size() / 2), hz.end());
            return 1200.0 * std::log2(hz[hz.size() / 2] / expected);
        };
        EXPECT_NEAR(cents_off(0.4, k.note1_hz), 0.0, 15.0) << k.note1_hz;
        EXPECT_NEAR(cents_off(4.0, k.note5_hz), 0.0, 15.0) << k.note5_hz;
    }
}

}  // namespace
