// Compiled without fused multiply-adds: the generator-driven modules and the line reads run exactly as
// written, so a render repeats bit for bit.
#include "dsp/color/retro/retro.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "dsp/cookbook.h"
#include "dsp/delay_read.h"
#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::color::retro {
namespace {

// Ages a stereo signal in place: noise joins the input in a modulated delay line, whose output
// then passes through saturation, sample-hold and rounding, a four-line room, a tape stage with
// dropouts and a tone filter. The result is mixed with the input delayed by latency_, so both
// sides of the mix line up. prepare() must size the lines before process() does anything;
// set_params() mostly sets targets, which process() glides to per frame, or per chunk for the
// tone. Noise, drift and dropouts draw from one generator, so adding, removing or reordering a
// draw changes what follows it. tail_seconds() uses the same design helpers and thresholds as
// process(), and the two must stay in step.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kOff = 0.0001f;  // a module at or below this costs nothing
// The module keys, in module order.
constexpr const char* kModuleKeys[] = {"noise", "wobble", "distort", "digital", "space", "magnetic"};
// At 48 kHz these give lines of 657, 926, 1147 and 1396 samples. The longest must stay last,
// because tail_seconds() takes index 3 as the slowest decay.
constexpr float kRoomSeconds[] = {0.0137f, 0.0193f, 0.0239f, 0.0291f};
// What the room's lines feed back through their orthogonal mix and damping, and what it puts out at most per
// unit of its lines' contents (a + 0.7 c).
constexpr float kRoomFeedback = 0.62f;
constexpr float kRoomOut = 1.7f;

float wrap(float phase) noexcept { return phase - std::floor(phase); }

// The modules' amounts, each scaled by the magnitude.
void read_amounts(const ParamMap& params, float (&amounts)[Retro::kModules]) noexcept {
    const auto rows = records::retro().params;
    // The magnitude scales the modules together: at 0.5, a noise of 0.8 plays as 0.4, and at 0
    // every module falls below kOff.
    const float magnitude = std::clamp(float(row_number(params, rows, "magnitude")), 0.0f, 1.0f);
    for (std::size_t i = 0; i < Retro::kModules; ++i)
        amounts[i] = std::clamp(float(row_number(params, rows, kModuleKeys[i])), 0.0f, 1.0f) * magnitude;
}

// The master tone's high-pass (thinner) and low-pass (darker) at a tone of t (-1..1).
void design_tone(Biquad& hp, Biquad& lp, float t, float rate) noexcept {
    // One corner moves while the other stays parked at the edge of the band. A tone of 1 puts the
    // high-pass at 600 Hz, -0.5 puts the low-pass near 5657 Hz and -1 at 1600 Hz; both formulas
    // meet their parked values at 0, so crossing it makes no jump.
    const float hp_hz = t < 0.0f ? 10.0f : 10.0f * std::pow(60.0f, t);
    const float lp_hz = t < 0.0f ? 20000.0f * std::pow(0.08f, -t) : 20000.0f;
    cookbook::design(hp, FilterKind::high_pass, rate, hp_hz, 1.414f);
    cookbook::design(lp, FilterKind::low_pass, rate, lp_hz, 1.414f);
}

// The magnetic module's softer top and head bump at an amount of m.
void design_magnetic(Biquad& top_cut, Biquad& bump, float m, float rate) noexcept {
    // The low-pass slides from 20 kHz at 0 to 9 kHz at full amount.
    const float top_hz = std::max(20000.0f * std::pow(0.45f, m), 10.0f);
    // The cookbook's A is 10^(dB/40), so the bump at 85 Hz grows to +4 dB at an amount of 1.
    const float bump_a = std::pow(10.0f, 4.0f * m / 40.0f);
    cookbook::design(top_cut, FilterKind::low_pass, rate, top_hz, 1.2f);
    cookbook::design(bump, FilterKind::peaking, rate, 85.0f, 2.2f, bump_a);
}

// Between -0.01 and 0.01 neither tone filter runs. process(), through set_tone(), and
// tail_seconds() share these tests so that the tail counts the filter that plays.
bool is_darker(float t) noexcept { return t < -0.01f; }
bool is_thinner(float t) noexcept { return t > 0.01f; }

// The wobble's line, in samples: 20 ms rounded up to a power of two.
std::size_t wobble_line(float rate) noexcept {
    // At 48 kHz, 960 samples become 1024. The power of two lets positions wrap with a bit mask,
    // and the floor of 1 keeps the mask valid at tiny rates.
    return std::bit_ceil(std::max<std::size_t>(std::size_t(0.02f * rate), 1));
}

}  // namespace

// Trace 0 is signed because it carries the pitch deviation, which swings both ways. The NaN
// designs force the first chunk to design its filters.
Retro::Retro()
    : TracedProcessor(tap::Traces(3, 1).make_signed(0)), designed_tone_(kNaN), designed_magnetic_(kNaN) {}

// A xorshift step whose upper bits become a multiple of 2^-23 in [-1, 1), which a float holds
// exactly. A state of zero would stay zero for good, so the seed must not be zero.
float Retro::bipolar() noexcept {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return float(rng_ >> 8) * 0x1p-23f - 1.0f;
}

// Takes one draw from the same sequence and maps it to [0, 1), never reaching 1.
float Retro::unit() noexcept { return (bipolar() + 1.0f) * 0.5f; }

void Retro::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    const std::size_t line = wobble_line(sample_rate);
    for (std::vector<float>* v : {&wobble_l_, &wobble_r_, &dry_l_, &dry_r_}) v->assign(line, 0.0f);
    // Works as a wrap only because the length is a power of two: 1024 samples give a mask of 1023.
    mask_ = line - 1;
    write_ = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // At least one sample, so process() can read and write index 0 at any rate.
        room_[i].assign(std::max<std::size_t>(std::size_t(kRoomSeconds[i] * sample_rate), 1), 0.0f);
        room_index_[i] = 0;
    }
    // 6 ms, or 288 frames at 48 kHz: the centre the wobble swings around and the fixed delay of
    // the dry side.
    latency_ = std::size_t(std::round(0.006f * sample_rate));
    previous_delay_ = float(latency_);
    for (Channel& c : ch_) {
        cookbook::design(c.hiss_hp, FilterKind::high_pass, sample_rate, 1800.0f, 1.2f);
        cookbook::design(c.hiss_shelf, FilterKind::high_shelf, sample_rate, 7000.0f, 1.2f, 1.2589254f);
        cookbook::design(c.crackle_bp, FilterKind::band_pass, sample_rate, 2500.0f, 1.0f);
        cookbook::design(c.rumble_lp, FilterKind::low_pass, sample_rate, 28.0f, 1.414f);
        c.os.set(2, sample_rate);
    }
    const float per_frame = Smoother::per_step(0.025f, sample_rate);
    for (Smoother& s : amount_) s.coefficient = per_frame;
    mix_.coefficient = output_.coefficient = bits_.coefficient = hold_rate_.coefficient = per_frame;
    run_.coefficient = Smoother::per_step(0.06f, sample_rate);
    // The tone steps once per chunk rather than per frame, so its coefficient is worked out at the
    // chunk rate.
    tone_.coefficient = Smoother::per_step(0.025f, sample_rate / float(kChunk));
    drift_coef_ = Smoother::per_step(0.35f, sample_rate);
    dropout_coef_ = Smoother::per_step(0.015f, sample_rate);
    // The pole of a one-pole low-pass at 2600 Hz, about 0.71 at 48 kHz; it makes the room's highs
    // die away faster than its lows.
    room_damp_ = std::exp(-kTwoPi * 2600.0f / sample_rate);
    designed_tone_ = designed_magnetic_ = kNaN;
    set_tone(tone_.value);
    set_magnetic(amount_[magnetic].value);
    traces_.prepare(sample_rate);
}

void Retro::set_params(const ParamMap& params) {
    const auto rows = records::retro().params;
    float amounts[kModules];
    read_amounts(params, amounts);
    for (std::size_t i = 0; i < kModules; ++i) amount_[i].set_target(amounts[i]);
    // Rounded before the clamp, so 2.6 selects type 3. The type and the wobble rate take effect at
    // once; the wobble stays continuous because its phase accumulates.
    noise_type_ = std::uint8_t(std::clamp(std::round(float(row_number(params, rows, "noise_type"))), 0.0f, 3.0f));
    wobble_rate_ = std::clamp(float(row_number(params, rows, "wobble_rate_hz")), 0.05f, 8.0f);
    bits_.set_target(std::clamp(float(row_number(params, rows, "bits")), 2.0f, 24.0f));
    hold_rate_.set_target(std::max(float(row_number(params, rows, "rate_hz")), 100.0f));
    mix_.set_target(std::clamp(float(row_number(params, rows, "mix")), 0.0f, 1.0f));
    output_.set_target(std::pow(10.0f, float(row_number(params, rows, "output_db")) / 20.0f));
    tone_.set_target(std::clamp(float(row_number(params, rows, "tone")), -1.0f, 1.0f));
}

void Retro::set_tone(float t) noexcept {
    darker_ = is_darker(t);
    thinner_ = is_thinner(t);
    for (Channel& c : ch_) design_tone(c.tone_hp, c.tone_lp, t, rate_);
}

void Retro::set_magnetic(float m) noexcept {
    for (Channel& c : ch_) design_magnetic(c.top_cut, c.bump, m, rate_);
}

double Retro::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    float amounts[kModules];
    read_amounts(params, amounts);
    // Noise plays whatever the input does (while the transport runs).
    if (amounts[noise] > 0.0f) return std::numeric_limits<double>::infinity();
    const auto rows = records::retro().params;
    ring::Cascade chain(sample_rate);
    // The wobble reads up to its whole line behind the input.
    chain.add_seconds(double(wobble_line(sample_rate)) / sample_rate);
    if (amounts[distort] > kOff) {
        Oversampler os;
        os.set(2, sample_rate);
        // The decimation filters run at twice the base rate, so their ringing is counted in a
        // cascade at that rate before it joins the main one.
        ring::Cascade fast(2.0f * sample_rate);
        for (const Biquad& b : os.down_chain()) fast.biquad(b);
        chain.chain(fast);
    }
    if (amounts[space] > kOff) {
        // Each pass round the longest line keeps kRoomFeedback of the lines' contents (their mix is
        // orthogonal, the damping loses); the contents stand at most 1 / (1 - kRoomFeedback) of what comes in.
        const double longest = std::max(std::floor(double(kRoomSeconds[3]) * sample_rate), 1.0);
        // At 48 kHz the longest line has 1396 samples, so the per-sample decay is 0.62^(1/1396),
        // about 0.99966, starting from a bound of 2 * 1.7 / 0.38, about 8.9.
        chain.decay(std::pow(double(kRoomFeedback), 1.0 / longest), 2.0 * kRoomOut / (1.0 - kRoomFeedback));
    }
    if (amounts[magnetic] > kOff) {
        Biquad top_cut, bump;
        design_magnetic(top_cut, bump, amounts[magnetic], sample_rate);
        chain.biquad(bump);
        chain.biquad(top_cut);
    }
    const float tone = std::clamp(float(row_number(params, rows, "tone")), -1.0f, 1.0f);
    Biquad hp, lp;
    design_tone(hp, lp, tone, sample_rate);
    if (is_darker(tone)) chain.biquad(lp);
    if (is_thinner(tone)) chain.biquad(hp);
    chain.gain(std::pow(10.0, row_number(params, rows, "output_db") / 20.0));
    return chain.seconds();
}

// `level` carries the transport fade but `amount` does not, so stopping turns the noise down
// without thinning out the clicks.
void Retro::make_noise(float level, float amount, float& nl, float& nr) noexcept {
    switch (noise_type_) {
        case 0: {  // vinyl crackle
            // A chance per frame that averages 14 * amount + 1.5 clicks a second at any rate: 15.5
            // at full amount.
            if (unit() < (14.0f * amount + 1.5f) / rate_) {
                const float u = unit();
                // Cubing the draw makes small clicks far more common than large ones. Sizes run
                // from 0.08 to 0.58; a draw of 0.5 gives 0.1425.
                const float size = 0.5f * (u * u * u) + 0.08f;
                click_level_ = bipolar() > 0.0f ? size : -size;
                click_gain_[0] = 0.6f + 0.4f * unit();
                click_gain_[1] = 0.6f + 0.4f * unit();
            }
            const float click = click_level_ * (0.7f + 0.3f * bipolar());
            // The click decays by 14% a frame, leaving about 22% after ten. A new click replaces
            // what is left of the old one.
            click_level_ *= 0.86f;
            float* out[2] = {&nl, &nr};
            for (std::size_t c = 0; c < 2; ++c) {
                // Each channel draws its own noise, while the click is common to both at different
                // gains. The tiny offset keeps the filter states out of the denormal range.
                const float crackle = ch_[c].crackle_bp.process(0.03f * bipolar() + 1e-20f);
                const float rumble = ch_[c].rumble_lp.process(0.25f * bipolar() + 1e-20f);
                *out[c] = level * (click_gain_[c] * click + crackle + rumble);
            }
            break;
        }
        case 1: {  // tape hiss
            float* out[2] = {&nl, &nr};
            for (std::size_t c = 0; c < 2; ++c) {
                const float hiss = ch_[c].hiss_shelf.process(ch_[c].hiss_hp.process(bipolar() + 1e-20f));
                *out[c] = hiss * (0.035f * level);
            }
            break;
        }
        default: {  // mains hum, 50 or 60 Hz
            // Type 2 is 50 Hz and type 3 is 60 Hz. Wrapping by whole turns leaves the harmonics
            // continuous, since each is a whole multiple of the phase.
            hum_phase_ = wrap(hum_phase_ + (noise_type_ == 2 ? 50.0f : 60.0f) / rate_);
            const float th = kTwoPi * hum_phase_;
            nl = nr = 0.04f * level *
                      (0.6f * std::sin(th) + 0.3f * std::sin(2.0f * th) + 0.18f * std::sin(3.0f * th) +
                       0.08f * std::sin(5.0f * th) + 0.04f * std::sin(7.0f * th));
            break;
        }
    }
}

float Retro::wobble_delay(float amount) noexcept {
    // Runs every frame, even at an amount of 0, where the delay is exactly latency_ and the wet
    // lines up with the dry.
    wow_phase_ = wrap(wow_phase_ + wobble_rate_ / rate_);
    flutter_phase_ = wrap(flutter_phase_ + 6.3f / rate_);
    if (drift_left_ <= 0) {
        drift_target_ = bipolar();
        const float u = unit();
        // A drift target lasts 0.4 to 1.2 s divided by the wobble rate, which counts as at least
        // 0.2 Hz, so 6 s at most. The current frame is the first of the count, hence the -1.
        drift_left_ = std::int64_t(rate_ * (0.4f + 0.8f * u) / std::max(wobble_rate_, 0.2f)) - 1;
    } else {
        --drift_left_;
    }
    drift1_ += (drift_target_ - drift1_) * drift_coef_;
    // The second smoothing stage rounds off the bend at each new target; pitch follows the slope
    // of the delay, so a sharp bend would be heard as a pitch step.
    drift2_ += (drift1_ - drift2_) * drift_coef_;
    const float deviation_ms =
        2.6f * std::sin(kTwoPi * wow_phase_) + drift2_ + 0.1f * std::sin(kTwoPi * flutter_phase_);
    // The deviation peaks at 3.7 ms, so at amounts up to 1 the delay stays between 2.3 and 9.7 ms:
    // behind the write position and well inside the 20 ms line.
    const float delay = float(latency_) + amount * deviation_ms * 0.001f * rate_;
    // 1200 / ln 2 cents per sample of delay change.
    pitch_cents_ = -1731.234f * (delay - previous_delay_);
    previous_delay_ = delay;
    return delay;
}

void Retro::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    if (wobble_l_.empty()) return;
    const std::size_t n = std::min(left.size(), right.size());
    run_.set_target(ctx.playing ? 1.0f : 0.0f);
    float noise_peak = 0.0f, in_peak = 0.0f, out_peak = 0.0f;
    const float line_len = float(mask_ + 1);

    for (std::size_t i = 0; i < n; ++i) {
        if (i % kChunk == 0) {
            const float t = tone_.step();
            // The NaN test is needed because a comparison with NaN is false, so the distance test
            // alone would never trigger the first design.
            if (std::isnan(designed_tone_) || std::abs(t - designed_tone_) > 1e-4f) {
                designed_tone_ = t;
                set_tone(t);
            }
            const float m = amount_[magnetic].value;
            if (std::isnan(designed_magnetic_) || std::abs(m - designed_magnetic_) > 1e-4f) {
                designed_magnetic_ = m;
                set_magnetic(m);
            }
        }
        for (Smoother& s : amount_) s.step();
        const float mix = mix_.step();
        const float out_gain = output_.step();
        const float bits = bits_.step();
        const float hold_rate = hold_rate_.step();
        const float run = run_.step();

        const float in_l = left[i];
        const float in_r = right[i];

        float noise_l = 0.0f, noise_r = 0.0f;
        const float noise_amount = amount_[noise].value;
        // Skipped noise makes no draws and leaves the hum phase where it stands.
        if (noise_amount > kOff && run > kOff) make_noise(noise_amount * run, noise_amount, noise_l, noise_r);
        noise_peak = std::max(noise_peak, std::abs(noise_l));
        traces_.feed(1, std::abs(noise_l));

        const float delay = wobble_delay(amount_[wobble].value);
        traces_.feed(0, pitch_cents_);

        // Noise enters the wet line alone, so the wobble bends it too and the dry side never
        // carries it.
        wobble_l_[write_] = in_l + noise_l;
        wobble_r_[write_] = in_r + noise_r;
        // Adding the line length keeps the position positive: with a 1024 line and a delay of 288,
        // writing at 0 reads at 736. Positions past the end are wrapped by the read.
        const float pos = float(write_) + line_len - delay;
        float wet_l = read_at<Blend::cubic, Wrap::mask>(wobble_l_, pos);
        float wet_r = read_at<Blend::cubic, Wrap::mask>(wobble_r_, pos);
        dry_l_[write_] = in_l;
        dry_r_[write_] = in_r;
        const std::size_t dry_at = (write_ + mask_ + 1 - latency_) & mask_;
        const float dry_l = dry_l_[dry_at];
        const float dry_r = dry_r_[dry_at];
        write_ = (write_ + 1) & mask_;

        const float d = amount_[distort].value;
        if (d > kOff) {
            // The drive rises from 1 to 13 with the square of the amount, and the power of -0.75
            // takes back most of the added level. At 0.5, k is 4 and the mix is half clean plus
            // about 0.177 of the saturated signal.
            const float k = 1.0f + 12.0f * (d * d);
            const float scale = d * std::pow(k, -0.75f);
            for (float* wet : {&wet_l, &wet_r}) {
                Oversampler& os = ch_[wet == &wet_l ? 0 : 1].os;
                float kept = 0.0f;
                for (int step = 0; step < 2; ++step) {
                    const float s = os.up(*wet, step != 0);
                    const float y = os.down((1.0f - d) * s + scale * std::tanh(k * s));
                    // Both sub-steps must pass through the decimation filter to keep its state
                    // right, but just the first result becomes the frame's output.
                    if (step == 0) kept = y;
                }
                *wet = kept;
            }
        }

        const float g = amount_[digital].value;
        if (g > kOff) {
            hold_phase_ += hold_rate / rate_;
            if (hold_phase_ >= 1.0f) {
                // Taking off the floor rather than 1 copes with a hold rate above the sample rate,
                // where the phase can advance by more than a turn per frame.
                hold_phase_ -= std::floor(hold_phase_);
                // The number of steps per unit: 8 bits give 128, so 0.3 becomes 38/128, or
                // 0.296875. The bit depth may be fractional while it glides.
                const float q = std::exp2(bits - 1.0f);
                ch_[0].held = std::round(q * wet_l) / q;
                ch_[1].held = std::round(q * wet_r) / q;
            }
            wet_l += g * (ch_[0].held - wet_l);
            wet_r += g * (ch_[1].held - wet_r);
        }

        const float r = amount_[space].value;
        if (r > kOff) {
            float v[4];
            // All four outputs are read before any line is written, because each line's feedback
            // mixes all of them.
            for (std::size_t k = 0; k < 4; ++k) v[k] = room_[k][room_index_[k]];
            const auto [a, b, c, dd] = v;
            // This mix keeps the energy: (1, 0, 0, 0) becomes four halves. The loop therefore
            // loses at least what kRoomFeedback takes away and cannot build up.
            const float h[4] = {(a + b + c + dd) / 2.0f, (a - b + c - dd) / 2.0f, (a + b - c - dd) / 2.0f,
                                (a - b - c + dd) / 2.0f};
            const float feed = (wet_l + wet_r) / 4.0f;
            for (std::size_t k = 0; k < 4; ++k) {
                damp_[k] = (1.0f - room_damp_) * h[k] + room_damp_ * damp_[k] + 1e-20f;
                // Overwrites the cell just read, so the delay equals the line's full length. These
                // lengths are not powers of two, so the index wraps by comparison.
                room_[k][room_index_[k]] = feed + kRoomFeedback * damp_[k];
                if (++room_index_[k] == room_[k].size()) room_index_[k] = 0;
            }
            wet_l = (1.0f - 0.3f * r) * wet_l + r * (a + 0.7f * c);
            wet_r = (1.0f - 0.3f * r) * wet_r + r * (b + 0.7f * dd);
        }

        const float m = amount_[magnetic].value;
        if (m > kOff) {
            if (dropout_left_ > 0) {
                --dropout_left_;
            } else {
                dropout_target_ = 1.0f;
                // At full amount this averages 0.7 dropouts per second of waiting, each 30 to 150
                // ms long with a target gain between 0.1 and 0.7. No new one can start until the
                // count runs out.
                if (unit() < 0.7f * m / rate_) {
                    const float u1 = unit();
                    const float u2 = unit();
                    dropout_left_ = std::int64_t(rate_ * (0.03f + 0.12f * u1));
                    dropout_target_ = 1.0f - m * (0.3f + 0.6f * u2);
                }
            }
            const float k = 1.0f + 3.0f * m;
            const float makeup = std::pow(k, -0.8f);
            for (std::size_t c = 0; c < 2; ++c) {
                float& wet = c == 0 ? wet_l : wet_r;
                const float v = k * wet;
                // The added term is never negative and stays below 0.05, so it pushes both halves
                // of the wave upward and makes the curve slightly asymmetric: 0.025 at v = 1 and
                // at v = -1.
                const float sat = std::tanh(v + v * (0.05f * v) / (v * v + 1.0f));
                wet = wet + std::min(m, 1.0f) * (makeup * sat - wet) + 1e-20f;
                wet = ch_[c].top_cut.process(ch_[c].bump.process(wet));
            }
        } else {
            dropout_target_ = 1.0f;
        }
        // Runs even with the magnetic module off, so switching it off during a dropout lets the
        // level glide back to 1 instead of jumping.
        dropout_gain_ += (dropout_target_ - dropout_gain_) * dropout_coef_;
        wet_l *= dropout_gain_;
        wet_r *= dropout_gain_;
        traces_.feed(2, 1.0f - dropout_gain_);

        if (darker_) {
            wet_l = ch_[0].tone_lp.process(wet_l + 1e-20f);
            wet_r = ch_[1].tone_lp.process(wet_r + 1e-20f);
        } else if (thinner_) {
            wet_l = ch_[0].tone_hp.process(wet_l + 1e-20f);
            wet_r = ch_[1].tone_hp.process(wet_r + 1e-20f);
        }

        const float out_l = out_gain * ((1.0f - mix) * dry_l + mix * wet_l);
        const float out_r = out_gain * ((1.0f - mix) * dry_r + mix * wet_r);
        left[i] = out_l;
        right[i] = out_r;
        traces_.scope(0, (out_l + out_r) / 2.0f);
        in_peak = std::max({in_peak, std::abs(in_l), std::abs(in_r)});
        out_peak = std::max({out_peak, std::abs(out_l), std::abs(out_r)});
    }
    tap::FxTap& hub = traces_.hub();
    // The first two meters show the last frame's values; the other three are peaks over this
    // block.
    hub.set_meter(0, pitch_cents_);
    hub.set_meter(1, dropout_gain_);
    hub.set_meter(2, noise_peak);
    hub.set_meter(3, in_peak);
    hub.set_meter(4, out_peak);
}

void Retro::reset() noexcept {
    for (std::vector<float>* v : {&wobble_l_, &wobble_r_, &dry_l_, &dry_r_}) std::fill(v->begin(), v->end(), 0.0f);
    for (std::vector<float>& v : room_) std::fill(v.begin(), v.end(), 0.0f);
    damp_.fill(0.0f);
    for (Channel& c : ch_) {
        c.os.clear();
        for (Biquad* s : {&c.hiss_hp, &c.hiss_shelf, &c.crackle_bp, &c.rumble_lp, &c.bump, &c.top_cut, &c.tone_lp,
                          &c.tone_hp})
            s->clear();
        c.held = 0.0f;
    }
    click_level_ = 0.0f;
    dropout_gain_ = dropout_target_ = 1.0f;
    dropout_left_ = 0;
    // Positions, phases, the noise generator and the glides start over too, so a reset plays as a freshly
    // prepared box does.
    write_ = 0;
    room_index_.fill(0);
    rng_ = kSeed;
    click_gain_ = {1.0f, 1.0f};
    hum_phase_ = wow_phase_ = flutter_phase_ = hold_phase_ = 0.0f;
    drift_target_ = drift1_ = drift2_ = 0.0f;
    drift_left_ = 0;
    previous_delay_ = float(latency_);
    pitch_cents_ = 0.0f;
    for (Smoother& a : amount_) a.settle();
    for (Smoother* g : {&mix_, &output_, &bits_, &hold_rate_, &tone_}) g->settle();
    // Starts the transport fade from zero but keeps its coefficient, so the noise fades in again
    // after a reset.
    run_ = Smoother{0.0f, 0.0f, run_.coefficient, false};
    // The filters' states are cleared above; NaN makes the next process() call design them again
    // from the restarted glides.
    designed_tone_ = designed_magnetic_ = kNaN;
}

}  // namespace dsp::color::retro
