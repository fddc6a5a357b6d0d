#include "dsp/vocal_rhythm/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "dsp/records.h"

namespace dsp::vocal_rhythm::voice {
namespace {

constexpr const char* kEngineKeys[] = {
    "hard_tune", "voice",   "key",    "scale",   "follow_project", "_pkey",   "_pscale", "speed_ms",
    "humanize",  "vibrato", "amount", "tolerance", "transpose",    "detune",  "formant", "mix",
    "mode",      "note_c",  "note_cs", "note_d", "note_ds",        "note_e",  "note_f",  "note_fs",
    "note_g",    "note_gs", "note_a", "note_as", "note_b"};
static_assert(std::size(kEngineKeys) == 29);

constexpr std::string_view kNoteKeys[12] = {"note_c",  "note_cs", "note_d",  "note_ds", "note_e",  "note_f",
                                            "note_fs", "note_g",  "note_gs", "note_a",  "note_as", "note_b"};

// The logarithm of cosh v, in a form that does not overflow.
double log_cosh(double v) noexcept {
    const double a = std::abs(v);
    return a + std::log1p(std::exp(-2.0 * a)) - 0.6931472;
}

// The first-order anti-aliased hyperbolic tangent over the step from p to x.
float antialiased_tanh(float x, float p) noexcept {
    const double d = double(x) - double(p);
    if (std::abs(d) < 1e-4) return std::tanh(0.5f * (x + p));
    return float((log_cosh(x) - log_cosh(p)) / d);
}

double clamped(double v, double lo, double hi) noexcept { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

Voice::Voice() {
    for (const char* key : kEngineKeys) engine_map_.emplace(key, 0.0);
    for (auto& ring : dry_) ring.assign(8192, 0.0f);
    mask_ = 8191;
    drive_ = {0.0f, 0.0f};
    mix_ = {1.0f, 1.0f};
    gain_ = {1.0f, 1.0f};
    set_params(default_params(records::voice()));
}

void Voice::set(std::string_view key, double value) noexcept {
    const auto it = engine_map_.find(key);
    if (it != engine_map_.end()) it->second = value;
}

void Voice::set_params(const ParamMap& params) {
    const auto rows = records::voice().params;
    const double shift = clamped(row_value(params, rows, "pitch"), -12.0, 12.0);
    const bool quantize = row_value(params, rows, "quantize") > 0.5;
    const bool robot = row_value(params, rows, "robot") > 0.5;
    if (const auto pkey = params.find(std::string_view("_pkey")); pkey != params.end()) {
        project_key_ = pkey->second;
        project_scale_ = get(params, "_pscale", 2.0);
    }

    set("_pkey", project_key_);
    set("_pscale", project_scale_);
    set("voice", row_value(params, rows, "voice"));
    set("mode", row_value(params, rows, "mode"));
    set("transpose", shift);
    set("formant", clamped(row_value(params, rows, "formant"), -12.0, 12.0));
    set("mix", 1.0);
    set("tolerance", 0.0);
    set("humanize", 0.0);
    // With a target grid the engine measures the sung pitch against a grid moved down by the shift, which is the
    // pitch of the shifted voice: its targets are the notes nearest the shifted voice, and its transpose lands
    // the output on them.
    set("detune", quantize || robot ? -100.0 * shift : 0.0);
    if (!quantize && !robot) {
        set("amount", 0.0);
        set("hard_tune", 0.0);
        set("speed_ms", 0.0);
        set("vibrato", 1.0);
    } else {
        set("amount", 1.0);
        set("hard_tune", robot ? 1.0 : 0.0);
        set("speed_ms", robot ? 0.0 : 12.0);
        set("vibrato", robot ? 0.0 : 1.0);
    }
    if (robot) {
        const auto n = int(clamped(std::round(row_value(params, rows, "robot_note")), 0.0, 11.0));
        set("follow_project", 0.0);
        set("scale", 13.0);
        for (int k = 0; k < 12; ++k) set(kNoteKeys[k], k == n ? 1.0 : 0.0);
    } else {
        set("follow_project", row_value(params, rows, "follow_project"));
        set("key", row_value(params, rows, "key"));
        set("scale", clamped(row_value(params, rows, "scale"), 0.0, 12.0));
    }
    engine_.set_params(engine_map_);
    latency_ = engine_.latency();

    drive_.target = float(clamped(row_value(params, rows, "drive_db"), 0.0, 36.0));
    mix_.target = float(clamped(row_value(params, rows, "mix"), 0.0, 1.0));
    gain_.target = float(std::pow(10.0, row_value(params, rows, "output_db") / 20.0));
    if (land_) {
        drive_.value = drive_.target;
        mix_.value = mix_.target;
        gain_.value = gain_.target;
        land_ = false;
    }
}

void Voice::prepare(std::size_t max_frames, float sample_rate) {
    sample_rate_ = sample_rate;
    engine_.prepare(max_frames, sample_rate);
    engine_.set_params(engine_map_);
    latency_ = engine_.latency();
    const std::uint64_t m = std::bit_ceil(std::max<std::uint64_t>(
        std::uint64_t(max_frames) + std::uint64_t(0.025 * double(sample_rate)), 4096));
    for (auto& ring : dry_) ring.assign(m, 0.0f);
    mask_ = m - 1;
    coefficient_ = 1.0f - std::exp(-1.0f / std::max(0.02f * sample_rate, 1.0f));
    reset();
    land_ = true;
}

void Voice::reset() noexcept {
    engine_.reset();
    for (auto& ring : dry_) std::fill(ring.begin(), ring.end(), 0.0f);
    write_ = 0;
    previous_[0] = previous_[1] = 0.0f;
    drive_.value = drive_.target;
    mix_.value = mix_.target;
    gain_.value = gain_.target;
}

void Voice::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float* io[2] = {left.data(), right.data()};
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < n; ++i) dry_[c][(write_ + i) & mask_] = io[c][i];
    }
    engine_.process(left.first(n), right.first(n), ctx);

    const bool post = drive_.target > 0.0f || drive_.value > 1e-4f || mix_.target < 1.0f ||
                      mix_.value < 0.999999f || std::abs(gain_.target - 1.0f) > 1e-6f ||
                      std::abs(gain_.value - 1.0f) > 1e-6f;
    if (post) {
        const std::uint64_t size = mask_ + 1;
        for (std::size_t i = 0; i < n; ++i) {
            drive_.step(coefficient_);
            mix_.step(coefficient_);
            gain_.step(coefficient_);
            const float d = drive_.value;
            const float g = std::pow(10.0f, d / 20.0f);
            const float makeup = 0.25f / std::tanh(0.25f * g);  // a quarter of full scale keeps its level
            const float blend = std::min(d / 6.0f, 1.0f);
            for (int c = 0; c < 2; ++c) {
                const float dry = dry_[c][(size + write_ + i - latency_) & mask_];
                const float wet = io[c][i];
                float driven = wet;
                if (d > 1e-4f) {
                    const float x = g * wet;
                    const float y = antialiased_tanh(x, previous_[c]) * makeup;
                    previous_[c] = x;
                    driven = wet + blend * (y - wet);
                } else {
                    previous_[c] = 0.0f;
                }
                io[c][i] = gain_.value * (dry + mix_.value * (driven - dry));
            }
        }
    }
    write_ = (write_ + n) & mask_;
}

}  // namespace dsp::vocal_rhythm::voice
