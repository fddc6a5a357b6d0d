// The flagship voice: oscillators, sub, noise, filters and the output stage of one note.
#include "dsp/nimb/voice/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/nimb/params.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::voice {
namespace {

// Renders one note in blocks: modulation runs first, then glide and tuning fix the frequencies,
// the modulator sources are rendered, and the oscillators, sub and noise add into three buses that
// the filters combine before the amplitude stage mixes the result into the caller's output. Phase
// increments and gains ramp from the previous block's values to the new ones, and the fresh flags
// suppress that ramp when there is no previous block. prepare sets the rate that everything else
// divides by, and start must precede render, which returns at once while the voice is free.
constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;
constexpr float kQuarterPi = std::numbers::pi_v<float> / 4.0f;
constexpr std::size_t kSubTable = 3;  // the fourth table handle: factory table 0

// Global rows.
constexpr std::size_t kGlideMs = 3, kBendRange = 5, kPitch = 6, kFine = 7, kVelocityAmp = 8,
                      kMpeBendRange = 16;
// Offsets in an oscillator's rows.
constexpr std::size_t kOn = 0, kPos = 2, kOctave = 3, kSemi = 4, kOscFine = 5, kLevel = 6, kPan = 7,
                      kPhase = 8, kPhaseRand = 9, kUnison = 10, kDetune = 11, kBlend = 12, kWidth = 13,
                      kWarpMode = 14, kWarpAmt = 15, kWarpSrc = 16, kRoute = 17;
// Sub and noise rows.
constexpr std::size_t kSubOn = kSubRow, kSubShape = kSubRow + 1, kSubOctave = kSubRow + 2,
                      kSubLevel = kSubRow + 3, kSubPan = kSubRow + 4, kSubRoute = kSubRow + 5;
constexpr std::size_t kNoiseOn = kNoiseRow, kNoiseType = kNoiseRow + 1, kNoiseLevel = kNoiseRow + 2,
                      kNoisePan = kNoiseRow + 3, kNoiseWidth = kNoiseRow + 4, kNoiseColor = kNoiseRow + 5,
                      kNoiseRoute = kNoiseRow + 6;
constexpr std::size_t kEnv1Sustain = kEnvRow + 3;

float note_hz(float note) { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

// Negative values become 0 before the cast, since converting a negative float to unsigned is
// undefined.
unsigned raw_uint(float v) { return v > 0.0f ? unsigned(v) : 0u; }

// Equal-power gains of a level at a pan -1..1.
void pan_gains(float level, float pan, float& l, float& r) {
    // Pan 0 is 45 degrees, where the factor of root two brings both gains back to exactly the
    // level; a hard pan gives 1.414 times the level on one side and nothing on the other.
    const float angle = (1.0f + std::clamp(pan, -1.0f, 1.0f)) * kQuarterPi;
    l = level * std::cos(angle) * kSqrt2;
    r = level * std::sin(angle) * kSqrt2;
}

// Adds a stereo block into the buses its route names: 0 filter 1, 1 filter 2, 2 both, 3 and above direct.
void route(unsigned to, const float* l, const float* r, Buses& buses, std::size_t b) {
    auto add = [&](StereoBus& bus) {
        for (std::size_t i = 0; i < b; ++i) {
            bus.l[i] += l[i];
            bus.r[i] += r[i];
        }
    };
    // Route 2 feeds both filters at full level, not half to each.
    if (to == 0 || to == 2) add(buses[0]);
    if (to == 1 || to == 2) add(buses[1]);
    if (to >= 3) add(buses[2]);
}

// Ramps gains from (pl, pr) to (tl, tr) across the block while scaling a stereo block in place.
void apply_gains(float* l, float* r, std::size_t b, float pl, float pr, float tl, float tr) {
    const float dl = (tl - pl) / float(b), dr = (tr - pr) / float(b);
    for (std::size_t i = 0; i < b; ++i) {
        // Counting from 1 makes the last frame land on the target, which the caller stores as the
        // next block's starting gain.
        const float step = float(i + 1);
        l[i] *= pl + step * dl;
        r[i] *= pr + step * dr;
    }
}

// The increment of each step of a block whose increment ramps from prev to next: frame 0 reads at the
// present phase, step j (1..b) adds prev + j * d with d truncated toward zero.
std::int32_t ramp_step(std::uint32_t prev, std::uint32_t next, std::size_t b) {
    // The subtraction needs 64 bits because the operands are unsigned and the slope may be
    // negative. From 1000 to 1100 over 64 frames gives d = 1, ending at 1064; the lost remainder
    // does not build up, because callers store the exact new increment.
    return std::int32_t((std::int64_t(next) - std::int64_t(prev)) / std::int64_t(b));
}

}  // namespace

void Voice::prepare(float sample_rate) {
    rate_ = sample_rate;
    for (filter::Filter& f : filters_) f.prepare(sample_rate);
}

void Voice::start(const Shared& shared, std::uint8_t note, std::uint8_t channel, std::uint64_t stamp,
                  std::uint32_t seed, float velocity, float start_pitch) noexcept {
    state_ = kHeld;
    note_ = note;
    channel_ = channel;
    velocity_ = velocity;
    stamp_ = stamp;
    target_ = float(note);
    pitch_ = start_pitch;
    const float glide = shared.plain[kGlideMs];
    // Semitones per millisecond, so a glide takes the same time whatever the interval: 12
    // semitones in 100 ms is 0.12. A rate of 0 makes render jump straight to the target.
    glide_rate_ = glide > 0.5f ? std::fabs(float(note) - start_pitch) / glide : 0.0f;

    mod_.start(shared, seed);  // random value, LFO seeds, envelopes, sums and sources
    // Oscillator phases and then the noise seed draw from this one generator in a fixed order, so
    // reordering the draws changes how a given seed sounds.
    std::uint32_t& g = mod_.generator;
    for (std::size_t n = 0; n < osc_.size(); ++n) {
        const float* row = shared.params.data() + kOscRow + n * kOscStride;
        Osc& o = osc_[n];
        for (std::uint32_t& phase : o.phase) {
            const float r = float(step(g) >> 8) * (1.0f / 16777216.0f);
            const double p = double(row[kPhase]) + double(row[kPhaseRand]) * double(r);
            // The fraction is scaled to 32 bits, so phase 0.25 with random depth 0.5 and r = 0.5
            // starts at half a cycle, 2^31. Going through 64 bits lets a fraction rounded up to 1
            // wrap to 0 instead of overflowing the cast.
            phase = std::uint32_t(std::uint64_t((p - std::floor(p)) * 4294967296.0));
        }
        o.modulator_phase = 0;
        o.fresh = true;
    }
    sub_phase_ = 0;
    noise_.start(step(g));
    for (filter::Filter& f : filters_) f.reset();
    amplitude_ = 0;
    fade_ = 1;
    fresh_ = true;
}

// Moves a sounding voice to another note without touching its oscillator phases, filters or
// amplitude, so the waveform carries on unbroken.
void Voice::slide(const Shared& shared, std::uint8_t note, bool retrigger, std::uint64_t stamp,
                  float velocity) noexcept {
    note_ = note;
    stamp_ = stamp;
    target_ = float(note);
    const float glide = shared.plain[kGlideMs];
    if (glide > 0.5f) {
        // The glide starts from wherever the pitch is now, so a slide during an unfinished glide
        // does not jump.
        glide_rate_ = std::fabs(float(note) - pitch_) / glide;
    } else {
        pitch_ = target_;
    }
    // A held voice played legato keeps its velocity and envelopes. One that is already released or
    // stolen is retriggered even when retrigger is false, because its envelopes are on their way
    // out.
    if (!retrigger && state_ == kHeld) return;
    velocity_ = velocity;
    state_ = kHeld;
    mod_.retrigger(shared);
}

void Voice::release() noexcept {
    // A free or stolen voice ignores the release, so a late note-off cannot turn a fading voice
    // back into a released one.
    if (state_ != kHeld) return;
    state_ = kReleased;
    mod_.release();
}

void Voice::kill() noexcept {
    state_ = kFree;
    mod_.zero();
    amplitude_ = 0;
}

// Renders each flagged source as a plain single copy, without warp or unison, for the fm and ring
// warps to read. It has its own phase per oscillator, so a source works even when its oscillator
// is switched off.
void Voice::render_modulators(const Shared& shared, const float* osc_hz, float sub_hz, std::size_t b,
                              std::array<Block, 4>& out) noexcept {
    for (std::size_t n = 0; n < 4; ++n) {
        if (!shared.modulator[n]) {
            out[n].fill(0.0f);  // a warp reading a source nobody flagged hears silence, not stale memory
            continue;
        }
        const bool sub = n == 3;
        const tables::Table* table = shared.tables[sub ? kSubTable : n];
        if (table == nullptr) {
            out[n].fill(0.0f);
            continue;
        }
        const std::uint32_t inc = phase_increment(sub ? sub_hz : osc_hz[n], rate_);
        const std::size_t level = band_level(float(inc) * (1.0f / 4294967296.0f), 1.0f);
        const std::size_t last = table->frames - 1;
        std::size_t frame = 0;
        if (sub) {
            frame = std::min<std::size_t>(raw_uint(shared.params[kSubShape]), last);
        } else {
            const float pos = std::clamp(mod_.value(shared, kOscRow + n * kOscStride + kPos), 0.0f, 1.0f);
            // Takes the nearest frame rather than blending two as render_osc does: with 5 frames,
            // position 0.6 gives 2.4 and reads frame 2.
            frame = std::min(std::size_t(std::round(pos * float(last))), last);
        }
        const float* row = table->row(level, frame);
        std::uint32_t phase = sub ? sub_phase_ : osc_[n].modulator_phase;
        for (std::size_t i = 0; i < b; ++i) {
            out[n][i] = read_phase(row, phase);
            phase += inc;
        }
        // The sub's phase is not written back, because render_sub starts from the same phase later
        // in the block and advances it itself.
        if (!sub) osc_[n].modulator_phase = phase;
    }
}

// Renders one oscillator's unison stack into local sums, applies ring modulation, level and pan to
// the whole stack, and routes it. The block length must not exceed the 64 frames of the local
// buffers.
void Voice::render_osc(const Shared& shared, std::size_t n, float hz, const float* source_hz,
                       const std::array<Block, 4>& modulators, Buses& buses, std::size_t b) noexcept {
    const std::size_t base = kOscRow + n * kOscStride;
    const float* raw = shared.params.data() + base;
    const tables::Table* table = shared.tables[n];
    Osc& o = osc_[n];
    if (table == nullptr) return;

    const std::size_t count = std::clamp<std::size_t>(raw_uint(raw[kUnison]), 1, kMaxUnison);
    const float detune = mod_.value(shared, base + kDetune);
    const float blend = mod_.value(shared, base + kBlend);
    const float width = mod_.value(shared, base + kWidth);
    const float amount = mod_.value(shared, base + kWarpAmt);
    unsigned warp = raw_uint(raw[kWarpMode]);
    if (warp > kWarpQuantize) warp = kWarpOff;
    const std::size_t src = std::min<std::size_t>(raw_uint(raw[kWarpSrc]), 3);

    // Level: the fastest copy's cycle, widened by the warp's bandwidth.
    const float bandwidth = warp_bandwidth(warp, amount, source_hz[src], hz);
    // The 0.06 margin covers the outermost copy at detune 1, whose ratio is about 1.0594. One
    // level serves the whole stack, so it has to suit the fastest copy.
    const float fastest = std::min((1.0f + 0.06f * detune) * hz / rate_, 0.49f);
    const std::size_t level = band_level(fastest, bandwidth);

    // Frame pair and the mix between its two frames, smoothed within a pair.
    const std::size_t frames = table->frames;
    const float pos = std::clamp(mod_.value(shared, base + kPos), 0.0f, 1.0f);
    // Five frames at position 0.6 give s = 2.4: frames 2 and 3 with a mix of 0.4. On the last
    // frame both indices coincide and the mix is 0.
    const float s = pos * float(frames - 1);
    const std::size_t i0 = std::min(std::size_t(s), frames - 1);
    const std::size_t i1 = std::min(i0 + 1, frames - 1);
    const float fe = i1 == i0 ? 0.0f : s - float(i0);
    float fs = fe;
    // The mix ramps from the last block's position only while that lies in the same frame pair; a
    // fraction from another pair would mean a different waveform here, so the mix then starts at
    // its new value.
    if (!o.fresh && std::min(std::size_t(o.frame_position), frames - 1) == i0) fs = o.frame_position - float(i0);
    if (i1 == i0) fs = 0.0f;
    o.frame_position = s;
    const float* row_a = table->row(level, i0);
    const float* row_b = table->row(level, i1);

    const Unison stack = unison(count, blend);
    float sum_l[64] = {}, sum_r[64] = {};
    const Block& modulator = modulators[src];
    for (std::size_t k = 0; k < stack.count; ++k) {
        const float ratio = stack.count == 1 ? 1.0f : detune_ratio(stack.offset[k], detune);
        const std::uint32_t inc = std::uint32_t(double(std::min(hz * ratio / rate_, 0.49f)) * 4294967296.0);
        // On the first block the ramp starts at its own target, so the stored increment of an
        // earlier note is not heard as a pitch sweep.
        const std::uint32_t prev = o.fresh ? inc : o.increment[k];
        o.increment[k] = inc;
        const std::int32_t d = ramp_step(prev, inc, b);

        float gl = stack.gain[k], gr = stack.gain[k];
        // A lone copy skips panning here and keeps its plain gain on both sides; the oscillator's
        // own pan is applied to the finished sum.
        if (stack.count > 1) pan_gains(stack.gain[k], unison_pan(k, stack.count, stack.offset[k], width), gl, gr);

        std::uint32_t phase = o.phase[k];
        std::uint32_t step_inc = prev;
        for (std::size_t i = 0; i < b; ++i) {
            float v = 0;
            // Ring reads the cycle straight like off, since its multiplication happens once on the
            // summed stack further down.
            if (warp == kWarpOff || warp == kWarpRing) {
                const float a = read_phase(row_a, phase);
                // With both ends of the mix at zero the second row contributes nothing, so its
                // read is skipped.
                if (std::max(fe, fs) == 0.0f) {
                    v = a;
                } else {
                    const float fr = fs + (fe - fs) * float(i + 1) / float(b);
                    v = a + fr * (read_phase(row_b, phase) - a);
                }
            } else {
                const float phi = float(phase) * (1.0f / 4294967296.0f);
                const float at = warp_phase(warp, phi, amount, modulator[i]);
                const float a = read_position(row_a, at);
                // Warped reads hold the new mix for the whole block instead of ramping it from fs.
                v = fe > 0.0f ? a + fe * (read_position(row_b, at) - a) : a;
                if (warp == kWarpSync) v *= sync_window(phi, amount);
            }
            sum_l[i] += v * gl;
            sum_r[i] += v * gr;
            // A negative d becomes a large unsigned number whose addition wraps to a subtraction;
            // the phase likewise wraps at 2^32, which is exactly one cycle.
            step_inc += std::uint32_t(d);
            phase += step_inc;
        }
        o.phase[k] = phase;
    }

    if (warp == kWarpRing && amount > 0.0f) {
        for (std::size_t i = 0; i < b; ++i) {
            // Crossfades from the dry signal to the product: at amount 0.5 a modulator sample of
            // -1 gives 0, and at amount 1 the modulator alone is the gain.
            const float m = (1.0f - amount) + amount * modulator[i];
            sum_l[i] *= m;
            sum_r[i] *= m;
        }
    }

    float tl = 0, tr = 0;
    pan_gains(mod_.value(shared, base + kLevel), mod_.value(shared, base + kPan), tl, tr);
    const float pl = o.fresh ? tl : o.gain_l, pr = o.fresh ? tr : o.gain_r;
    apply_gains(sum_l, sum_r, b, pl, pr, tl, tr);
    o.gain_l = tl;
    o.gain_r = tr;
    // Cleared after the gain ramp, because the increments, the frame mix and the gains above all
    // test it.
    o.fresh = false;
    route(raw_uint(raw[kRoute]), sum_l, sum_r, buses, b);
}

void Voice::render_sub(const Shared& shared, float hz, Buses& buses, std::size_t b) noexcept {
    const std::uint32_t inc = phase_increment(hz, rate_);
    const tables::Table* table = shared.tables[kSubTable];
    if (!(shared.params[kSubOn] > 0.5f) || table == nullptr) {
        // Off, but still an fm or ring source: keep the phase running so the modulator stays continuous.
        if (shared.modulator[3]) sub_phase_ += inc * std::uint32_t(b);
        return;
    }
    const std::size_t level = band_level(float(inc) * (1.0f / 4294967296.0f), 1.0f);
    const std::size_t frame = std::min<std::size_t>(raw_uint(shared.params[kSubShape]), table->frames - 1);
    const float* row = table->row(level, frame);
    // The sub and the noise rely on the voice-wide fresh flag, which render clears only after both
    // have run.
    const std::uint32_t prev = fresh_ ? inc : sub_increment_;
    sub_increment_ = inc;
    const std::int32_t d = ramp_step(prev, inc, b);
    float l[64], r[64];
    std::uint32_t step_inc = prev;
    for (std::size_t i = 0; i < b; ++i) {
        l[i] = r[i] = read_phase(row, sub_phase_);
        step_inc += std::uint32_t(d);
        sub_phase_ += step_inc;
    }
    float tl = 0, tr = 0;
    pan_gains(mod_.value(shared, kSubLevel), mod_.value(shared, kSubPan), tl, tr);
    apply_gains(l, r, b, fresh_ ? tl : sub_gain_l_, fresh_ ? tr : sub_gain_r_, tl, tr);
    sub_gain_l_ = tl;
    sub_gain_r_ = tr;
    route(raw_uint(shared.params[kSubRoute]), l, r, buses, b);
}

void Voice::render_noise(const Shared& shared, Buses& buses, std::size_t b) noexcept {
    if (!(shared.params[kNoiseOn] > 0.5f)) return;
    NoiseSettings s;
    s.type = raw_uint(shared.params[kNoiseType]);
    s.color = std::clamp(mod_.value(shared, kNoiseColor), -1.0f, 1.0f);
    // Width is read raw, so slots do not move it, unlike colour, level and pan.
    s.width = shared.params[kNoiseWidth];
    // This is the glided note alone; bend and the pitch and fine rows do not change the step rate
    // of digital noise.
    s.pitch = pitch_;
    s.sample_rate = rate_;
    float l[64], r[64];
    noise_.render(s, l, r, b);
    float tl = 0, tr = 0;
    pan_gains(mod_.value(shared, kNoiseLevel), mod_.value(shared, kNoisePan), tl, tr);
    apply_gains(l, r, b, fresh_ ? tl : noise_gain_l_, fresh_ ? tr : noise_gain_r_, tl, tr);
    noise_gain_l_ = tl;
    noise_gain_r_ = tr;
    route(raw_uint(shared.params[kNoiseRoute]), l, r, buses, b);
}

// Adds into left and right rather than overwriting them, so voices can share one output. It
// handles at most kMaxBlock frames per call and leaves any beyond that untouched.
void Voice::render(const Shared& shared, float* left, float* right, std::size_t n) noexcept {
    if (state_ == kFree || n == 0) return;
    const std::size_t b = std::min<std::size_t>(n, kMaxBlock);
    // The block's length in milliseconds: 64 frames at 48000 is 1.33.
    const float dt = float(b) * 1000.0f / rate_;

    // Envelopes, LFOs, sources and this block's modulation sums.
    mod_.run(shared, {velocity_, pitch_, channel_}, dt);

    if (pitch_ != target_) {
        const float move = dt * glide_rate_;
        // At 0.12 semitones per millisecond a 1.33 ms block moves 0.16. Once the remaining
        // distance is no more than a block's move, the pitch is set to the target exactly, so it
        // neither overshoots nor circles around it.
        if (glide_rate_ > 0.0f && std::fabs(target_ - pitch_) > move) {
            pitch_ += target_ > pitch_ ? move : -move;
        } else {
            pitch_ = target_;
        }
    }

    const float* p = shared.params.data();
    // Everything is summed in semitones before conversion to Hz; the fine rows are in cents, hence
    // the division by 100.
    float played = pitch_ + mod_.value(shared, kPitch) + mod_.value(shared, kFine) / 100.0f +
                   shared.bend * p[kBendRange];
    // Channel 0 takes just the shared bend; other channels add their own bend on top, with its
    // separate range.
    if (channel_ != 0) played += shared.channel_bend[std::min<std::size_t>(channel_, 15)] * p[kMpeBendRange];
    float osc_hz[3];
    for (std::size_t n_osc = 0; n_osc < 3; ++n_osc) {
        const std::size_t base = kOscRow + n_osc * kOscStride;
        osc_hz[n_osc] = note_hz(played + 12.0f * p[base + kOctave] + mod_.value(shared, base + kSemi) +
                                mod_.value(shared, base + kOscFine) / 100.0f);
    }
    const float sub_hz = note_hz(played + 12.0f * p[kSubOctave]);
    const float source_hz[4] = {osc_hz[0], osc_hz[1], osc_hz[2], sub_hz};

    std::array<Block, 4> modulators;
    // All sources are finished before any oscillator runs, since an oscillator may read one with a
    // higher number than its own.
    render_modulators(shared, osc_hz, sub_hz, b, modulators);

    Buses buses;
    // The bus arrays are not initialised by their declaration here and the sources add into them,
    // so the b frames in use are zeroed first.
    for (StereoBus& bus : buses) {
        std::fill_n(bus.l.begin(), b, 0.0f);
        std::fill_n(bus.r.begin(), b, 0.0f);
    }
    for (std::size_t n_osc = 0; n_osc < 3; ++n_osc) {
        if (p[kOscRow + n_osc * kOscStride + kOn] >= 0.5f) {
            render_osc(shared, n_osc, osc_hz[n_osc], source_hz, modulators, buses, b);
        }
    }
    render_sub(shared, sub_hz, buses, b);
    render_noise(shared, buses, b);

    StereoBus mix;
    run_filters(shared, mod_, pitch_, filters_, buses, mix, b);

    // Output stage: velocity law, amplitude envelope and the stolen voice's fade, ramped across the block.
    const float v = p[kVelocityAmp];
    // Blends a fixed gain of 1 with the squared velocity: at velocity 0.5, v = 1 gives 0.25, v =
    // 0.5 gives 0.625 and v = 0 gives 1.
    const float velocity_gain = 1.0f - v + v * velocity_ * velocity_;
    if (state_ == kStolen) {
        // A stolen voice loses a quarter of full level per millisecond: blocks of 64 frames at
        // 48000 take off a third each, so it is gone in three.
        fade_ -= 0.25f * dt;
        // The float steps of 4 ms in whole blocks may stop a hair above zero: that is the end of the fade.
        if (fade_ < 1e-6f) fade_ = 0.0f;
    }
    const float target = fade_ * velocity_gain * mod_.env[0].level * 0.4f;
    // A new note rises from silence across its first block, which avoids a click at the onset.
    const float from = fresh_ ? 0.0f : amplitude_;
    const float da = (target - from) / float(b);
    for (std::size_t i = 0; i < b; ++i) {
        const float amp = from + float(i + 1) * da;
        left[i] += amp * mix.l[i];
        right[i] += amp * mix.r[i];
    }
    amplitude_ = target;
    fresh_ = false;

    // Tested after the block is mixed, so the closing ramp down to the target is heard before the
    // voice is freed.
    if (ends(shared, target)) kill();
}

// A voice ends when it rests silently in a zero sustain, when its amplitude envelope is idle, or
// when its stolen fade is complete.
bool Voice::ends(const Shared& shared, float target) const noexcept {
    const Env& amp = mod_.env[0];
    if (target == 0.0f && amp.stage == Env::kSustain && shared.plain[kEnv1Sustain] == 0.0f) {
        bool modulated = false;
        // Any per-voice slot aimed at the sustain row keeps the voice alive, because it could lift
        // the level above zero again in a later block.
        for (std::size_t i = 0; i < shared.slot_count; ++i) modulated |= shared.slots[i].dest == kEnv1Sustain;
        if (!modulated) return true;
    }
    if (amp.stage == Env::kIdle) return true;
    return state_ == kStolen && fade_ <= 0.0f;
}

}  // namespace dsp::nimb::voice
