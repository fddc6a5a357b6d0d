// The vocal tools: the pitch detector, the pitch corrector and the vocoder. The detector benchmark measures
// accuracy as well as speed: synthetic vowels (sine, saw, glottal pulses with vibrato, jitter and breath noise)
// from 60 to 1200 Hz at 44.1, 48 and 96 kHz; its counters give the median and 95th-percentile error in cents
// over voiced analyses (against the true fundamental at the middle of the analysed window), the share of octave
// errors, the mean time to the first voiced analysis and the share of voiced analyses on white noise. The
// corrector benchmark plays a vowel gliding over the instrument range in mix mode; items per second are input
// samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/records.h"
#include "dsp/tune/detector.h"
#include "dsp/tune/tune.h"
#include "dsp/vocoder/vocoder.h"

namespace {

enum class Source { sine, saw, glottal };

struct Signal {
    std::vector<float> x;
    std::vector<float> f0;  // the true fundamental at each sample
};

// A vowel-like test tone. The glottal source is a train of Rosenberg pulses (differentiated), with 5.5 Hz
// vibrato of 30 cents, 0.5 % period jitter and breath noise 30 dB down.
Signal make(Source s, double hz, double rate, double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> jitter(0.0, 0.005);
    std::normal_distribution<double> breath(0.0, 0.015);
    const auto n = std::size_t(seconds * rate);
    Signal out;
    out.x.resize(n);
    out.f0.resize(n);
    double phase = 0.0, period_scale = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double f = hz;
        if (s == Source::glottal) f *= std::exp2(0.3 * std::sin(2.0 * std::numbers::pi * 5.5 * t) / 12.0);
        out.f0[i] = float(f);
        double v = 0.0;
        switch (s) {
            case Source::sine: v = std::sin(2.0 * std::numbers::pi * phase); break;
            case Source::saw:
                for (int k = 1; k * f < 0.45 * rate && k < 60; ++k) v += std::sin(2.0 * std::numbers::pi * k * phase) / k;
                v *= 0.5;
                break;
            case Source::glottal: {
                // Opening over 40 % of the period, closing over 16 %, closed after; the derivative is the source.
                const double p = phase;
                if (p < 0.4) v = std::sin(std::numbers::pi * p / 0.4) * std::numbers::pi / 0.4 * 0.5;
                else if (p < 0.56) v = -std::sin(std::numbers::pi * (p - 0.4) / 0.32) * std::numbers::pi / 0.32;
                v = 0.1 * v + breath(rng);
                break;
            }
        }
        out.x[i] = float(0.5 * v);
        phase += f * period_scale / rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            if (s == Source::glottal) period_scale = 1.0 / (1.0 + jitter(rng));
        }
    }
    return out;
}

void BM_tune_detector_accuracy(benchmark::State& state) {
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    const double freqs[] = {60.0, 82.0, 110.0, 150.0, 220.0, 330.0, 440.0, 660.0, 880.0, 1200.0};
    const Source sources[] = {Source::sine, Source::saw, Source::glottal};
    std::vector<Signal> signals;
    std::vector<float> signal_rates;
    unsigned seed = 1;
    for (float rate : rates) {
        for (double hz : freqs) {
            for (Source s : sources) {
                signals.push_back(make(s, hz, rate, 0.5, seed++));
                signal_rates.push_back(rate);
            }
        }
    }
    std::vector<double> errors;
    std::size_t octave_errors = 0, voiced_total = 0, noise_voiced = 0, noise_total = 0;
    double first_voiced_ms = 0.0;
    std::size_t samples = 0;
    for (auto _ : state) {
        errors.clear();
        octave_errors = voiced_total = noise_voiced = noise_total = 0;
        first_voiced_ms = 0.0;
        samples = 0;
        for (std::size_t k = 0; k < signals.size(); ++k) {
            const float rate = signal_rates[k];
            dsp::tune::Detector d;
            d.prepare(rate);
            d.set_lags(std::uint64_t(std::floor(d.rate() / 1200.0f)), std::uint64_t(std::ceil(d.rate() / 60.0f)));
            bool found = false;
            const Signal& s = signals[k];
            for (std::size_t i = 0; i < s.x.size(); ++i) {
                if (!d.push(s.x[i]) || !d.voiced()) continue;
                if (!found) first_voiced_ms += 1000.0 * double(i) / rate;
                found = true;
                // Against the true fundamental at the middle of the analysed window (1.25 periods).
                const auto back = std::size_t(0.625 * d.period() * float(d.decim()));
                const double c = 1200.0 * std::log2(double(d.rate()) / d.period() / s.f0[i - std::min(i, back)]);
                ++voiced_total;
                if (std::abs(c) > 600.0) {
                    ++octave_errors;
                } else {
                    errors.push_back(std::abs(c));
                }
            }
            if (!found) first_voiced_ms += 500.0;
            samples += s.x.size();
        }
        for (float rate : rates) {
            dsp::tune::Detector d;
            d.prepare(rate);
            d.set_lags(std::uint64_t(std::floor(d.rate() / 1200.0f)), std::uint64_t(std::ceil(d.rate() / 60.0f)));
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> u(-0.3f, 0.3f);
            for (std::size_t i = 0; i < std::size_t(rate); ++i) {
                if (!d.push(u(rng))) continue;
                ++noise_total;
                if (d.voiced()) ++noise_voiced;
            }
            samples += std::size_t(rate);
        }
    }
    std::sort(errors.begin(), errors.end());
    auto at = [&](double q) { return errors.empty() ? 0.0 : errors[std::size_t(q * double(errors.size() - 1))]; };
    state.counters["median_cents"] = at(0.5);
    state.counters["p95_cents"] = at(0.95);
    state.counters["octave_error_pct"] = voiced_total ? 100.0 * double(octave_errors) / double(voiced_total) : 0.0;
    state.counters["time_to_voiced_ms"] = first_voiced_ms / double(signals.size());
    state.counters["noise_voiced_pct"] = noise_total ? 100.0 * double(noise_voiced) / double(noise_total) : 0.0;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(samples));
}
BENCHMARK(BM_tune_detector_accuracy)->Unit(benchmark::kMillisecond);

void BM_tune_mix_mode_per_sample(benchmark::State& state) {
    constexpr double kRate = 48000.0;
    // A saw-like vowel gliding from 60 Hz to 1200 Hz and back over four seconds, steps of a semitone every 100 ms.
    std::vector<float> x(std::size_t(4.0 * kRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        const double up = t < 2.0 ? t : 4.0 - t;
        const double hz = 60.0 * std::exp2(std::floor(up * 10.0) * (std::log2(20.0) * 12.0 / 20.0) / 12.0 + 0.003);
        double v = 0.0;
        for (int k = 1; k * hz < 5000.0 && k < 40; ++k) v += std::sin(2.0 * std::numbers::pi * k * phase) / k;
        x[i] = float(0.3 * v);
        phase += hz / kRate;
        if (phase >= 1.0) phase -= 1.0;
    }
    dsp::tune::Tune t;
    t.prepare(512, float(kRate));
    dsp::ParamMap params = dsp::default_params(dsp::records::tune());
    params["mode"] = 1.0;
    params["voice"] = 3.0;
    params["follow_project"] = 0.0;
    t.set_params(params);
    std::vector<float> l(512), r(512);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(x.begin() + std::ptrdiff_t(at), 512, l.begin());
        std::copy_n(x.begin() + std::ptrdiff_t(at), 512, r.begin());
        t.process(l, r, {});
        benchmark::DoNotOptimize(l.data());
        at += 512;
        if (at + 512 > x.size()) at = 0;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 512);
}
BENCHMARK(BM_tune_mix_mode_per_sample);

// The vocoder at its heaviest: 32 bands, eight voices of five detuned saws each from MIDI, 48 kHz. Items per
// second are input samples.
void BM_vocoder_32_bands_super_per_sample(benchmark::State& state) {
    constexpr double kRate = 48000.0;
    std::vector<float> x(std::size_t(2.0 * kRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (int k = 1; k < 30; ++k) v += std::sin(2.0 * std::numbers::pi * k * phase) / (k * (1.0 + std::abs(k - 6)));
        x[i] = float(0.3 * v);
        phase += 180.0 / kRate;
        if (phase >= 1.0) phase -= 1.0;
    }
    dsp::vocoder::Vocoder v;
    v.prepare(512, float(kRate));
    dsp::ParamMap params = dsp::default_params(dsp::records::vocoder());
    params["bands"] = 32;
    params["wave"] = 3;
    params["notes"] = 2;
    v.set_params(params);
    std::vector<dsp::MidiEvent> chord;
    for (std::uint8_t n : {36, 43, 48, 52, 55, 59, 62, 67}) chord.push_back(dsp::MidiEvent::make(0, 0x90, n, 100));
    std::vector<float> l(512), r(512);
    dsp::ProcessCtx first;
    first.events = chord;
    v.process(l, r, first);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(x.begin() + std::ptrdiff_t(at), 512, l.begin());
        std::copy_n(x.begin() + std::ptrdiff_t(at), 512, r.begin());
        v.process(l, r, {});
        benchmark::DoNotOptimize(l.data());
        at += 512;
        if (at + 512 > x.size()) at = 0;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 512);
}
BENCHMARK(BM_vocoder_32_bands_super_per_sample);

}  // namespace
