// Compiled without fused multiply-adds, so the stages' offsets cancel exactly as written.
#include "dsp/more/amp.h"

#include <algorithm>
#include <cmath>

#include "dsp/records.h"

namespace dsp::more {

// Turns stereo input into an amplified guitar sound by running each channel through the same
// chain: input filters and drive, one to three tanh stages in a four-times oversampled loop, tone
// filters, then the optional cabinet and the level. prepare stores the rate and sets up the
// oversamplers and glides; set_params designs the filters from that stored rate, so it has to
// follow prepare whenever the rate changes. process calls run once per channel, with shared
// settings but separate filter, glide and oversampler state.
Amp::Amp() : TracedProcessor(tap::Traces(0, 1)) {}

void Amp::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    traces_.prepare(sample_rate);
    for (dsp::color::Oversampler& os : oversamplers_) os.set(kFactor, sample_rate);
    // The oversampler's two twelfth-order Butterworth low-passes each delay low frequencies by
    // 1 / (sin(pi / 24) x 2 pi x cutoff) seconds.
    const double cutoff = std::min(0.45 * double(sample_rate), 22000.0);
    // At 48 kHz the cutoff is 21600 Hz and the delay 5.42 samples, reported as 5; at 96 kHz the
    // 22000 Hz cap applies and 10.64 becomes 11.
    latency_ = std::size_t(std::lround(2.0 / (std::sin(M_PI / 24.0) * 2.0 * M_PI * cutoff) * double(sample_rate)));
    for (Glides& g : glides_) {
        // The glides step once per input sample, outside the oversampled loop, so their
        // coefficients take the plain rate.
        g.drive.set_coefficient(Smoother::per_step(0.01f, sample_rate));
        g.level.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    }
}

void Amp::set_params(const ParamMap& params) {
    const auto rows = records::amp().params;
    const double m = row_value(params, rows, "model");
    // NaN passes through round and clamp, and converting it to int is undefined, so it is caught
    // first. The clamp also keeps model_ a valid index into the three-entry tables below.
    model_ = std::isnan(m) ? crunch : Model(int(std::clamp(std::round(m), 0.0, 2.0)));
    drive_ = std::pow(10.0f, float(row_value(params, rows, "gain_db")) / 20.0f);
    cab_on_ = row_value(params, rows, "cab") > 0.5;
    level_ = std::pow(10.0f, float(row_value(params, rows, "level_db")) / 20.0f);
    for (Glides& g : glides_) {
        g.drive.set_target(drive_);
        g.level.set_target(level_);
    }

    struct Design {
        Section at;
        FilterKind kind;
        float freq, q, gain_db;
    };
    constexpr float kHumpDb[] = {2.0f, 6.0f, 9.0f};
    constexpr float kModelLpHz[] = {9000.0f, 7500.0f, 6500.0f};
    const Design designs[] = {
        {kInputHp, FilterKind::high_pass, model_ == high_gain ? 140.0f : 90.0f, 0.707f, 0.0f},
        {kHump, FilterKind::peaking, 750.0f, 0.6f, kHumpDb[model_]},
        {kPostHp, FilterKind::high_pass, 160.0f, 0.707f, 0.0f},
        {kModelLp, FilterKind::low_pass, kModelLpHz[model_], 0.707f, 0.0f},
        {kStage2Hp, FilterKind::high_pass, 60.0f, 0.707f, 0.0f},
        {kBass, FilterKind::low_shelf, 130.0f, 0.707f, float(row_value(params, rows, "bass"))},
        {kMid, FilterKind::peaking, 650.0f, 0.7f, float(row_value(params, rows, "mid"))},
        {kTreble, FilterKind::high_shelf, 3200.0f, 0.707f, float(row_value(params, rows, "treble"))},
        {kPresence, FilterKind::peaking, 4200.0f, 0.9f, float(row_value(params, rows, "presence"))},
        {Section(kCab + 0), FilterKind::high_pass, 85.0f, 0.9f, 0.0f},
        {Section(kCab + 1), FilterKind::peaking, 115.0f, 1.2f, 3.0f},
        {Section(kCab + 2), FilterKind::peaking, 420.0f, 1.0f, -3.5f},
        {Section(kCab + 3), FilterKind::peaking, 2700.0f, 1.3f, 4.0f},
        {Section(kCab + 4), FilterKind::low_pass, 5200.0f, 0.8f, 0.0f},
        {Section(kCab + 5), FilterKind::low_pass, 6000.0f, 0.6f, 0.0f},
    };
    for (const Design& d : designs) {
        // The sections between the saturation stages run oversampled with them.
        const bool inner = d.at == kPostHp || d.at == kModelLp || d.at == kStage2Hp;
        // A section must be designed for the rate it runs at: the 160 Hz high-pass designed for 48
        // kHz but stepped at 192 kHz would sit near 640 Hz.
        const float rate = inner ? rate_ * float(kFactor) : rate_;
        left_[d.at].set(d.kind, rate, d.freq, d.q, d.gain_db);
        right_[d.at].set(d.kind, rate, d.freq, d.q, d.gain_db);
    }
}

void Amp::run(Chain& c, Glides& g, dsp::color::Oversampler& os, std::span<float> x, float& in_peak,
              float& drive_peak, float& out_peak) noexcept {
    const float k = model_ == high_gain ? 6.0f : 2.5f;
    for (float& sample : x) {
        // Drive and level glide sample by sample (each channel its own copy), so automating them leaves no click.
        const float drive = g.drive.step();
        const float level = g.level.step();
        in_peak = std::max(in_peak, std::abs(sample));
        const float b = c[kHump].process(c[kInputHp].process(sample));
        const float u0 = drive * b;
        drive_peak = std::max(drive_peak, std::abs(u0));
        // The saturation stages run at four times the rate, so the harmonics they make above the base band are
        // filtered out before they can fold back into it.
        float y = 0.0f;
        for (std::size_t j = 0; j < kFactor; ++j) {
            const float u = os.up(u0, j != 0);
            // Asymmetric soft clips whose offsets (tanh 0.15, tanh 0.1) are taken out again.
            float v = std::tanh(u + 0.15f) - 0.14888504f;
            // The clip swings from about -1.149 to 0.851, so a loud signal gains a DC offset that
            // the constant above cannot cancel; the high-pass removes it before the next stage.
            v = c[kModelLp].process(c[kPostHp].process(v));
            if (model_ != clean) {
                v = std::tanh(k * v - 0.1f) + 0.099667996f;
                v = c[kStage2Hp].process(v);
                // This stage has no bias, so silence stays at zero without a correction.
                if (model_ == high_gain) v = std::tanh(2.5f * v);
            }
            // All four values go through the down filter to keep its state continuous, but only
            // the first result becomes the output sample.
            const float w = os.down(v);
            if (j == 0) y = w;
        }
        y = c[kPresence].process(c[kTreble].process(c[kMid].process(c[kBass].process(y))));
        if (cab_on_) {
            // The cabinet has the lowest indices yet runs last; storage order is not signal order.
            for (std::size_t i = kCab; i < kCab + 6; ++i) y = c[i].process(y);
        }
        sample = level * y;
        out_peak = std::max(out_peak, std::abs(sample));
    }
}

void Amp::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float in_peak = 0.0f, drive_peak = 0.0f, out_peak = 0.0f;
    run(left_, glides_[0], oversamplers_[0], left.first(n), in_peak, drive_peak, out_peak);
    // The peaks carry over from the left run, so each meter shows the louder channel.
    run(right_, glides_[1], oversamplers_[1], right.first(n), in_peak, drive_peak, out_peak);
    // Both runs have overwritten the slices by now, so the scope sees the output.
    for (std::size_t i = 0; i < n; ++i) traces_.scope(0, (left[i] + right[i]) / 2.0f);
    traces_.hub().set_meter(0, in_peak);
    traces_.hub().set_meter(1, drive_peak);
    traces_.hub().set_meter(2, out_peak);
}

// Designs, settings and latency stay, so playback can resume without another prepare or
// set_params.
void Amp::reset() noexcept {
    for (PreciseBiquad& s : left_) s.clear();
    for (PreciseBiquad& s : right_) s.clear();
    for (dsp::color::Oversampler& os : oversamplers_) os.clear();
    for (Glides& g : glides_) {
        g.drive.settle();
        g.level.settle();
    }
}

}  // namespace dsp::more
