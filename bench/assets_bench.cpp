// Audio files and analysis off the audio thread: decoding and resampling throughput in seconds of audio per
// second (counter "audio_x", higher is better), and pitch tracking and onsets on 10 s of audio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/onsets.h"
#include "analysis/pitch_track.h"
#include "analysis/sung_notes.h"
#include "assets/decode.h"
#include "assets/resample.h"
#include "assets/write_wav.h"

namespace {

// Measures work on whole recordings, all of it fed by one synthetic voice. The decoding benchmarks
// share a set of files that is written on first use and deleted at exit, and they skip themselves
// when the file they need could not be made. Resampling, pitch tracking, note finding and onset
// detection build their signal in memory before the timed loop. Each benchmark ends by handing the
// seconds of audio per iteration to a common function, which makes the speed counter from them.
constexpr double kRate = 44100;
constexpr double kSeconds = 30;

// A voice-like signal: a gliding fundamental with harmonics, and some noise.
std::vector<float> voice(double seconds, double rate, double phase_offset = 0) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    double phase = phase_offset;
    unsigned noise = 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        // The exponent comes to the bracket divided by 24, so the pitch climbs a quarter tone
        // every half second, with a 5 Hz vibrato of about 10 cents either way. At 1 s the bracket
        // is 2, giving 196 * 2^(2/24), about 207.7 Hz; by the end of 30 s it nears 1077 Hz.
        const double f0 =
            196 * std::pow(2.0, (std::floor(t * 2) + 0.2 * std::sin(2 * std::numbers::pi * 5 * t)) / 12 * 0.5);
        // Adding up the phase keeps the wave continuous when f0 steps. Computing it as f0 times t
        // would make it jump at every step.
        phase += 2 * std::numbers::pi * f0 / rate;
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each call. The
        // top 24 bits, scaled below, give noise within 0.005 of zero.
        noise = noise * 1664525u + 1013904223u;
        x[i] = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase) +
                                  0.01 * (double(noise >> 8) / double(1 << 24) - 0.5));
    }
    return x;
}

// Files made once per run in a temporary folder, removed at exit.
struct Files {
    std::filesystem::path dir;
    bool have_ffmpeg = false;

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself. On failure dir stays empty, which is the
        // sign for BM_decode to skip and for the destructor to delete nothing.
        if (!::mkdtemp(pattern.data())) return;
        dir = pattern;
        const assets::Channels stereo = {voice(kSeconds, kRate), voice(kSeconds, kRate, 1.0)};
        // Returning early still leaves a constructed object, so the folder is removed at exit;
        // have_ffmpeg stays false and the benchmarks that need converted files are skipped.
        if (!assets::write_wav(path("float.wav"), stereo, 32, kRate).ok()) return;
        if (!assets::write_wav(path("pcm24.wav"), stereo, 24, kRate).ok()) return;
        have_ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
        if (have_ffmpeg) {
            const char* conversions[][2] = {{"-c:a flac", "flac.flac"},
                                            {"-c:a libmp3lame -b:a 192k", "mp3.mp3"},
                                            {"-c:a aac -b:a 192k", "aac.m4a"},
                                            {"-c:a libvorbis", "vorbis.ogg"}};
            for (const auto& c : conversions) {
                const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + path("float.wav") +
                                        "' " + c[0] + " '" + path(c[1]) + "'";
                // One flag stands for all four conversions: a single failure skips every
                // compressed format, even those that were written.
                if (std::system(cmd.c_str()) != 0) have_ffmpeg = false;
            }
        }
    }
    ~Files() {
        std::error_code ec;
        // The error_code overload reports a failure through ec, where the other one would throw
        // out of a destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

const Files& files() {
    // Built on the first call, so a run that selects no decoding benchmark writes nothing, and
    // repeated calls of a benchmark reuse the same files.
    static const Files f;
    return f;
}

void report_rate(benchmark::State& state, double seconds_per_iteration) {
    // Call this after the loop, when iterations() is final. Ten iterations of 30 s in 1.5 s of
    // measured time give 300 / 1.5 = 200.
    state.counters["audio_x"] =
        benchmark::Counter(seconds_per_iteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_decode(benchmark::State& state, const char* name, bool needs_ffmpeg) {
    const Files& f = files();
    if (f.dir.empty() || (needs_ffmpeg && !f.have_ffmpeg)) {
        state.SkipWithError("fixture could not be made (ffmpeg missing?)");
        return;
    }
    const std::string path = f.path(name);
    for (auto _ : state) {
        // decode is given the path, so opening and reading the file count towards the time.
        auto decoded = assets::decode(path);
        if (!decoded.ok()) {
            state.SkipWithError(decoded.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded->channels[0].data());
    }
    report_rate(state, kSeconds);
}
BENCHMARK_CAPTURE(BM_decode, wav_float, "float.wav", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, wav_24, "pcm24.wav", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, flac, "flac.flac", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, mp3, "mp3.mp3", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, aac_m4a, "aac.m4a", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, vorbis_ogg, "vorbis.ogg", true)->Unit(benchmark::kMillisecond);

// Arguments: source and target rate, channels. 10 s of audio per call.
void BM_resample(benchmark::State& state) {
    const double from = double(state.range(0)), to = double(state.range(1));
    const auto channels = static_cast<std::size_t>(state.range(2));
    assets::Channels source;
    for (std::size_t c = 0; c < channels; ++c) source.push_back(voice(10, from, double(c)));
    for (auto _ : state) {
        auto out = assets::resample(source, from, to);  // the copy is part of what a caller pays
        benchmark::DoNotOptimize(out[0].data());
    }
    // The 10 s do not depend on the channel count: a stereo figure covers the work for both
    // channels.
    report_rate(state, 10);
}
BENCHMARK(BM_resample)
    ->Args({44100, 48000, 2})
    ->Args({48000, 44100, 2})
    ->Args({96000, 44100, 2})
    ->Args({22050, 48000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_pitch_track_10s(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    const std::vector<float> x = voice(10, rate);
    for (auto _ : state) {
        auto track = analysis::pitch_track(x, rate);
        benchmark::DoNotOptimize(track.hz.data());
    }
    report_rate(state, 10);
}
BENCHMARK(BM_pitch_track_10s)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_notes_from_pitch_10s(benchmark::State& state) {
    const std::vector<float> x = voice(10, kRate);
    // The track is made once, before the timing, so the loop measures only the step from track to
    // notes.
    const auto track = analysis::pitch_track(x, float(kRate));
    for (auto _ : state) benchmark::DoNotOptimize(analysis::notes_from_pitch(track, float(kRate)));
    report_rate(state, 10);
}
BENCHMARK(BM_notes_from_pitch_10s)->Unit(benchmark::kMicrosecond);

void BM_onsets_10s(benchmark::State& state) {
    // The partials keep constant amplitudes here while the pitch steps nineteen times in the 10 s.
    const std::vector<float> x = voice(10, kRate);
    for (auto _ : state) benchmark::DoNotOptimize(analysis::onsets(x, float(kRate), 1.0f));
    report_rate(state, 10);
}
BENCHMARK(BM_onsets_10s)->Unit(benchmark::kMillisecond);

}  // namespace
