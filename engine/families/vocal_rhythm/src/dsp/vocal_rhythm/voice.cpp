/*
 * Shifts, quantizes or flattens the pitch of a voice by steering an embedded pitch corrector, then
 * adds saturation, dry/wet mix and output gain. set_params() translates this effect's settings
 * into the corrector's own map, hands the whole map over and sets targets for the three gliding
 * values. process() saves the input in a ring, lets the corrector work in place, and blends the
 * result with the saved input read back by the corrector's delay. The constructor fills the map
 * with all its keys before anything is set, because set() writes to existing entries and adds
 * none.
 */
#include "dsp/vocal_rhythm/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

#include "dsp/records.h"
#include "dsp/row_key.h"
#include "dsp/tune/scale.h"
#include "dsp/rows/tune_rows.h"

namespace dsp::vocal_rhythm::voice {
namespace {

// Keys of the embedded pitch corrector's rows, checked against its record when compiling.
consteval std::string_view engine_key(std::string_view key) { return row_key(records::rows::kTuneParams, key); }

// The corrector's map: its rows that this effect sets, and the project's key and scale, which pass through.
constexpr std::string_view kEngineKeys[] = {
    engine_key("hard_tune"), engine_key("voice"), engine_key("key"), engine_key("scale"),
    engine_key("follow_project"), "_pkey", "_pscale", engine_key("speed_ms"), engine_key("humanize"),
    engine_key("vibrato"), engine_key("amount"), engine_key("tolerance"), engine_key("transpose"),
    engine_key("detune"), engine_key("formant"), engine_key("mix"), engine_key("mode"), engine_key("note_c"),
    engine_key("note_cs"), engine_key("note_d"), engine_key("note_ds"), engine_key("note_e"), engine_key("note_f"),
    engine_key("note_fs"), engine_key("note_g"), engine_key("note_gs"), engine_key("note_a"), engine_key("note_as"),
    engine_key("note_b")};
// Guards the size of the map: a key missing here would be silently ignored by set().
static_assert(std::size(kEngineKeys) == 29);

// In semitone order from C, so that robot_note can be used as an index.
constexpr std::string_view kNoteKeys[12] = {
    engine_key("note_c"),  engine_key("note_cs"), engine_key("note_d"),  engine_key("note_ds"),
    engine_key("note_e"),  engine_key("note_f"),  engine_key("note_fs"), engine_key("note_g"),
    engine_key("note_gs"), engine_key("note_a"),  engine_key("note_as"), engine_key("note_b")};

// The logarithm of cosh v, in a form that does not overflow.
double log_cosh(double v) noexcept {
    // The exponential has a negative argument, so it stays between 0 and 1 however large v is. The
    // constant is ln 2; it cancels when two results are subtracted.
    const double a = std::abs(v);
    return a + std::log1p(std::exp(-2.0 * a)) - 0.6931472;
}

// The first-order anti-aliased hyperbolic tangent over the step from p to x.
float antialiased_tanh(float x, float p) noexcept {
    // log cosh is the antiderivative of tanh, so the quotient is the mean of tanh along the
    // straight line from p to x, which softens the harmonics that would fold back. From 0 to 1 it
    // gives 0.43, where plain tanh(1) is 0.76. For tiny steps the quotient would divide rounding
    // error by almost nothing, so tanh at the midpoint replaces it.
    const double d = double(x) - double(p);
    if (std::abs(d) < 1e-4) return std::tanh(0.5f * (x + p));
    return float((log_cosh(x) - log_cosh(p)) / d);
}

// NaN becomes the lower bound, since std::clamp would let it through.
double clamped(double v, double lo, double hi) noexcept { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

Voice::Voice() {
    for (const std::string_view key : kEngineKeys) engine_map_.emplace(std::string(key), 0.0);
    for (auto& ring : dry_) ring.assign(8192, 0.0f);
    mask_ = 8191;
    drive_ = {0.0f, 0.0f};
    mix_ = {1.0f, 1.0f};
    gain_ = {1.0f, 1.0f};
    set_params(default_params(records::voice()));
}

// Looks the key up and overwrites its value without inserting, so the map never grows here and
// setting a value allocates nothing.
void Voice::set(std::string_view key, double value) noexcept {
    const auto it = engine_map_.find(key);
    if (it != engine_map_.end()) it->second = value;
}

void Voice::set_params(const ParamMap& params) {
    const auto rows = records::voice().params;
    const double shift = clamped(row_value(params, rows, "pitch"), -12.0, 12.0);
    const bool quantize = row_value(params, rows, "quantize") > 0.5;
    const bool robot = row_value(params, rows, "robot") > 0.5;
    // The project's key and scale are remembered in members, so a later map without them keeps the
    // last ones. A key that comes without a scale means chromatic.
    if (const auto pkey = params.find(std::string_view("_pkey")); pkey != params.end()) {
        project_key_ = pkey->second;
        project_scale_ = get(params, "_pscale", double(tune::kChromaticScale));
    }

    set("_pkey", project_key_);
    set("_pscale", project_scale_);
    set(engine_key("voice"), row_value(params, rows, "voice"));
    set(engine_key("mode"), row_value(params, rows, "mode"));
    set(engine_key("transpose"), shift);
    set(engine_key("formant"), clamped(row_value(params, rows, "formant"), -12.0, 12.0));
    set(engine_key("mix"), 1.0);
    set(engine_key("tolerance"), 0.0);
    set(engine_key("humanize"), 0.0);
    // With a target grid the engine measures the sung pitch against a grid moved down by the shift, which is the
    // pitch of the shifted voice: its targets are the notes nearest the shifted voice, and its transpose lands
    // the output on them.
    set(engine_key("detune"), quantize || robot ? -100.0 * shift : 0.0);
    // Both branches write the same four rows, so nothing is left over from the mode before. Plain
    // shifting sets the amount to 0, quantizing uses full amount with a speed of 12 ms, and robot
    // uses full amount with speed and vibrato at 0. Robot wins when both switches are on.
    if (!quantize && !robot) {
        set(engine_key("amount"), 0.0);
        set(engine_key("hard_tune"), 0.0);
        set(engine_key("speed_ms"), 0.0);
        set(engine_key("vibrato"), 1.0);
    } else {
        set(engine_key("amount"), 1.0);
        set(engine_key("hard_tune"), robot ? 1.0 : 0.0);
        set(engine_key("speed_ms"), robot ? 0.0 : 12.0);
        set(engine_key("vibrato"), robot ? 0.0 : 1.0);
    }
    // Scale 13 can come only from this branch, as the other one limits the scale to 12. The note
    // rows are written here and nowhere else.
    if (robot) {
        const auto n = int(clamped(std::round(row_value(params, rows, "robot_note")), 0.0, 11.0));
        set(engine_key("follow_project"), 0.0);
        set(engine_key("scale"), 13.0);
        // Exactly one note is on: a robot_note of 9.4 rounds to 9, which turns on note_a and turns
        // the other eleven off.
        for (int k = 0; k < 12; ++k) set(kNoteKeys[k], k == n ? 1.0 : 0.0);
    } else {
        set(engine_key("follow_project"), row_value(params, rows, "follow_project"));
        set(engine_key("key"), row_value(params, rows, "key"));
        set(engine_key("scale"), clamped(row_value(params, rows, "scale"), 0.0, 12.0));
    }
    // Handed over after all rows are written, so the corrector does not see a half-changed mode.
    engine_.set_params(engine_map_);

    drive_.target = float(clamped(row_value(params, rows, "drive_db"), 0.0, 36.0));
    mix_.target = float(clamped(row_value(params, rows, "mix"), 0.0, 1.0));
    gain_.target = float(std::pow(10.0, row_value(params, rows, "output_db") / 20.0));
    // The first settings after prepare() take effect at once instead of gliding from the old ones;
    // later calls move the targets, and process() follows.
    if (land_) {
        drive_.value = drive_.target;
        mix_.value = mix_.target;
        gain_.value = gain_.target;
        land_ = false;
    }
}

// Leaves the corrector with the last known settings, the rings cleared and the glides finished.
void Voice::prepare(std::size_t max_frames, float sample_rate) {
    sample_rate_ = sample_rate;
    engine_.prepare(max_frames, sample_rate);
    engine_.set_params(engine_map_);
    // process() writes a whole block before reading the delayed dry signal, so the ring has to
    // hold the block plus the delay, for which 25 ms is set aside. 1024 frames at 48 kHz need 2224
    // samples and get 4096. The power of two lets a bit mask do the wrapping.
    const std::uint64_t m = std::bit_ceil(std::max<std::uint64_t>(
        std::uint64_t(max_frames) + std::uint64_t(0.025 * double(sample_rate)), 4096));
    for (auto& ring : dry_) ring.assign(m, 0.0f);
    mask_ = m - 1;
    coefficient_ = 1.0f - std::exp(-1.0f / std::max(0.02f * sample_rate, 1.0f));
    reset();
    // Set last, for the next set_params() call to use up.
    land_ = true;
}

// Puts the three values on their targets but does not touch land_, so settings made after a bare
// reset() glide.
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
        // Has to happen before the corrector runs, since it overwrites these samples. It is done
        // even when the stage below is skipped, so that turning the mix down later finds a full
        // history.
        for (std::size_t i = 0; i < n; ++i) dry_[c][(write_ + i) & mask_] = io[c][i];
    }
    engine_.process(left.first(n), right.first(n), ctx);

    // Checks the current values as well as the targets, so the stage keeps running until a glide
    // back to neutral has finished. When all are neutral, the corrector's output is left as it is.
    const bool post = drive_.target > 0.0f || drive_.value > 1e-4f || mix_.target < 1.0f ||
                      mix_.value < 0.999999f || std::abs(gain_.target - 1.0f) > 1e-6f ||
                      std::abs(gain_.value - 1.0f) > 1e-6f;
    if (post) {
        const std::uint64_t size = mask_ + 1;
        const std::uint64_t delay = engine_.delay();
        for (std::size_t i = 0; i < n; ++i) {
            drive_.step(coefficient_);
            mix_.step(coefficient_);
            gain_.step(coefficient_);
            const float d = drive_.value;
            const float g = std::pow(10.0f, d / 20.0f);
            // At 12 dB of drive g is 3.98 and the makeup 0.33: a steady 0.25 comes out as 0.25,
            // while a steady 1.0 is held to 0.33. Since d does not go below 0, g is at least 1 and
            // the divisor is not zero.
            const float makeup = 0.25f / std::tanh(0.25f * g);  // a quarter of full scale keeps its level
            // Fades the saturation in over the first 6 dB, so that crossing the threshold below
            // makes no jump.
            const float blend = std::min(d / 6.0f, 1.0f);
            for (int c = 0; c < 2; ++c) {
                // Reads the dry sample from the corrector's delay ago to line it up with the wet
                // one. Adding the size keeps the index from going below zero: with 4096 slots,
                // write position 10 and a delay of 1000, it reads slot 3106.
                const float dry = dry_[c][(size + write_ + i - delay) & mask_];
                const float wet = io[c][i];
                float driven = wet;
                if (d > 1e-4f) {
                    const float x = g * wet;
                    const float y = antialiased_tanh(x, previous_[c]) * makeup;
                    previous_[c] = x;
                    driven = wet + blend * (y - wet);
                } else {
                    // With the memory cleared, the next drive starts from zero and not from an old
                    // sample.
                    previous_[c] = 0.0f;
                }
                // Drive colours the wet part alone, while the output gain applies to the whole
                // mix, so at mix 0 the delayed input still follows it.
                io[c][i] = gain_.value * (dry + mix_.value * (driven - dry));
            }
        }
    }
    // Moves on by the frames actually processed, after the loop above has used the block's start
    // position.
    write_ = (write_ + n) & mask_;
}

}  // namespace dsp::vocal_rhythm::voice
