/*
 * Splits each block at note events: process renders up to an event, applies it and goes on, so a
 * change lands on its exact sample. Host notes and pattern notes end in one key list, from which
 * retarget picks the glide targets, while trigger and release drive both envelopes. Per output
 * sample, render moves smoothing and modulators, sums the matrix into shared members and calls
 * prepare_voice when an input of the voice settings has moved. The voice's four samples are then
 * halved twice, passed through delay and spring, and levelled. A new sample rate needs prepare
 * first, since it resizes the effects and drops rate-bound results.
 */
#include "dsp/sorva/synth.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cmath>

#include "dsp/flush.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/rows.h"

namespace dsp::sorva::synth {
namespace {

// Whole-number rows as integers; a value that is not a number reads as lo.
int whole(float v, int lo, int hi) noexcept {
    // Tested first because NaN would pass through the clamp below, and converting it to int is
    // undefined.
    if (std::isnan(v)) return lo;
    // std::round (halves away from zero) without the library call: v - trunc(v) is exact.
    float r = std::trunc(v);
    // For v = -2.5, trunc gives -2 and the remainder is 0.5, so r becomes -3.
    if (std::abs(v - r) >= 0.5f) r += std::copysign(1.0f, v);
    // The clamp works on floats, before the conversion, so a huge or infinite value ends at a
    // bound instead of overflowing the int.
    return int(std::clamp(r, float(lo), float(hi)));
}

// Exactly 0.5 reads as off, and so does NaN, because the comparison is then false.
bool on(float v) noexcept { return v > 0.5f; }

// The C library's exp2f: a pitch's increment must not move by an ulp (the phase would carry it for as long as the
// note plays). The callers keep each result for as long as its input holds, so it is computed seldom.
float exp2_float(float x) noexcept { return std::exp2(x); }

// Equal temperament around note 69: 69 gives 440 Hz and 57, twelve semitones lower, gives 220 Hz.
float note_hz(float pitch) noexcept { return 440.0f * exp2_float((pitch - 69.0f) / 12.0f); }

// Octaves of cutoff shift per octave of distance from note 60, indexed by the keytrack row.
constexpr float kKeytrack[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};

// Meter cells of the tap.
enum Meter : std::size_t {
    // The order fixes the cell numbers passed to set_meter, so a name inserted in the middle
    // renumbers all that follow it.
    m_load = 0, m_peak, m_amp_env, m_filter_env, m_cutoff, m_step, m_note_ons, m_last_note, m_held, m_pitch1,
    m_pitch2, m_lfo1, m_lfo2, m_osc3, m_idle, m_voices, m_running, m_resonance, m_drive,
};

}  // namespace

// Copies the defaults without store and leaves smoothing_ready_ false, so the first set_params
// snaps the smoothing instead of fading in from zero.
Sorva::Sorva() : TracedProcessor(tap::Traces(0, 1)) {
    const auto spec = rows();
    for (std::size_t i = 0; i < kNumRows; ++i) params_[i] = float(spec[i].def);
}

void Sorva::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    // The cache key is the pitch alone, so results for the old rate would still match. Fresh
    // entries hold NaN keys, which equal nothing and force a new calculation.
    increments_ = {};  // they hang on the rate
    delay_.prepare(sample_rate);
    spring_.prepare(sample_rate);
    traces_.prepare(sample_rate);
    reset();
}

// Clamps before rounding and narrowing to float. NaN passes std::clamp unchanged; whole() later
// reads it as its low bound and on() as off.
void Sorva::store(std::size_t r, double value) noexcept {
    const ParamSpec& spec = rows()[r];
    float v = float(std::clamp(value, spec.min, spec.max));
    if (kind(r) != Kind::continuous) v = std::round(v);  // halves away from zero
    params_[r] = v;
}

void Sorva::set_params(const ParamMap& params) {
    const auto spec = rows();
    for (std::size_t r = 0; r < kNumRows; ++r) {
        const auto it = params.find(spec[r].name);
        store(r, it == params.end() ? spec[r].def : it->second);
    }
    // Later calls leave the stages alone, so changed values move to their targets over the
    // following samples in render.
    if (!smoothing_ready_) {
        snap_smoothing();
        smoothing_ready_ = true;
    }
}

bool Sorva::set_param_real(std::size_t index, double value) noexcept {
    if (index < kNumRows) store(index, value);
    return true;
}

// The slot numbers are a contract with prepare_voice and render, which read stage2_ by the same
// literal indices; moving a slot means changing all three places, and adding one means raising
// kSmoothed.
void Sorva::smoothing_targets(std::array<float, kSmoothed>& t) const noexcept {
    const float* p = params_.data();
    // The floor keeps the logarithm finite, and NaN takes the same 10 Hz.
    const float cutoff = std::isnan(p[row::cutoff]) ? 10.0f : std::max(p[row::cutoff], 10.0f);
    // Cutoff is smoothed in octaves from 261.6256 Hz, so sweeps move evenly in pitch: 523.25 Hz
    // gives 1, and the 10 Hz floor gives about -4.71.
    t[0] = std::log2(cutoff / 261.6256f);
    t[1] = p[row::resonance];
    // Relies on the five mixer rows lying next to each other, starting at mix_osc1.
    for (std::size_t i = 0; i < 5; ++i) t[2 + i] = p[row::mix_osc1 + i];
    t[7] = p[row::feedback];
    t[8] = p[row::drive];
    t[9] = p[row::out_drive];
    t[10] = p[row::osc1_wave + row::shape];
    t[11] = p[row::osc2_wave + row::shape];
    t[12] = p[row::osc3_wave + row::shape];
    t[13] = std::pow(10.0f, p[row::level_db] / 20.0f);
    t[14] = p[row::env_amount];
    // A switched-off effect aims at a mix of zero instead of being cut, so it fades out; render
    // keeps it running until the smoothed mix is tiny.
    t[15] = on(p[row::delay_on]) ? p[row::delay_mix] : 0.0f;
    t[16] = p[row::delay_feedback];
    t[17] = on(p[row::spring_on]) ? p[row::spring_mix] : 0.0f;
    t[18] = p[row::bass_comp];
}

void Sorva::snap_smoothing() noexcept {
    smoothing_targets(target_);
    stage1_ = target_;
    stage2_ = target_;
}

// Empties the audio memory but leaves envelopes, phases and smoothing as they are. Used by reset
// and when render falls idle, so old sound cannot return with the next note.
void Sorva::clear_tails() noexcept {
    voice_.clear_filter();
    half_[0].clear();
    half_[1].clear();
    delay_.reset();
    spring_.reset();
}

void Sorva::reset() noexcept {
    clear_tails();
    fenv_.clear();
    aenv_.clear();
    gen_.stop();
    key_count_ = 0;
    played_ = false;
    bend_ = wheel_ = pressure_ = 0.0f;
    idle_ = true;
    silence_ = 0;
    // Phases, random generators, glides and counters start over too, so a reset plays as a freshly prepared
    // synthesizer does.
    lfo_[0] = env::Lfo(7);
    lfo_[1] = env::Lfo(19);
    lfo_inc_[0] = lfo_inc_[1] = 0.0;
    drift_ = env::Drift{};
    glide_[0] = glide_[1] = env::Glide{};
    mod_noise_ = 0x0bad5eedu;
    voice_ = voice::Voice{};
    velocity_ = 0.8f;
    accent_ = 0.0f;
    note_ = 60.0f;
    note_on_count_ = 0;
    last_midi_note_ = 60;
    own_counter_ = 0;
    last_playing_ = false;
    // The parameters survive a reset, so the smoothing jumps to their present values.
    snap_smoothing();
}

// Notes.

void Sorva::remove_key(std::uint8_t note) noexcept {
    // Shifts later keys down to keep press order, which retarget depends on: removing 64 from 60,
    // 64, 67 leaves 60, 67. An unknown note changes nothing.
    for (std::size_t i = 0; i < key_count_; ++i) {
        if (keys_[i].note == note) {
            std::copy(keys_.begin() + long(i) + 1, keys_.begin() + long(key_count_), keys_.begin() + long(i));
            --key_count_;
            return;
        }
    }
}

// The newest key is the last one. Callers remove the same note first, so a note is held in the
// list at most once.
void Sorva::push_key(std::uint8_t note, std::uint8_t velocity) noexcept {
    if (key_count_ == kMaxKeys) {  // the oldest key makes room
        std::copy(keys_.begin() + 1, keys_.end(), keys_.begin());
        --key_count_;
    }
    keys_[key_count_++] = Key{note, velocity};
}

// The first note after a reset has no earlier pitch to slide from, so it snaps; played_ is
// therefore set after the test.
void Sorva::set_glides(float t1, float t2, bool allowed, float glide_ms) noexcept {
    if (allowed && glide_ms > 0.0f && played_) {
        // Glide length in output samples: 70 ms at 48 kHz gives 3360. At least one sample, however
        // short the time.
        const float n = std::max(glide_ms * 0.001f * rate_, 1.0f);
        const bool exp_curve = whole(params_[row::glide_curve], 0, 1) == 1;
        glide_[0].slide(t1, n, exp_curve);
        glide_[1].slide(t2, n, exp_curve);
    } else {
        glide_[0].snap(t1);
        glide_[1].snap(t2);
    }
    played_ = true;
}

void Sorva::retarget(bool allowed, float glide_ms) noexcept {
    if (key_count_ == 0) return;
    float t1, t2;
    // With two keys in duo, the newest two sound and the priority row is ignored. Held 60, 67, 64
    // gives 64 to the first glide and 67 to the second.
    if (whole(params_[row::voicing], 0, 1) == 1 && key_count_ >= 2) {
        const float a = keys_[key_count_ - 1].note, b = keys_[key_count_ - 2].note;
        t1 = std::min(a, b);
        t2 = std::max(a, b);
    } else {
        // Priority 0 keeps the newest key, 1 takes the lowest and 2 the highest: held 60, 67, 64
        // gives 64, 60 or 67.
        std::uint8_t n = keys_[key_count_ - 1].note;
        const int priority = whole(params_[row::priority], 0, 2);
        for (std::size_t i = 0; i < key_count_ && priority != 0; ++i) {
            n = priority == 1 ? std::min(n, keys_[i].note) : std::max(n, keys_[i].note);
        }
        t1 = t2 = float(n);
    }
    // In duo the lower note is the one that drives filter key tracking and the note modulation
    // source.
    note_ = t1;
    set_glides(t1, t2, allowed, glide_ms);
}

void Sorva::trigger() noexcept {
    fenv_.trigger();
    aenv_.trigger();
    for (std::size_t i = 0; i < 2; ++i) {
        // The fourth row of each LFO's group decides whether a new attack restarts it.
        if (on(params_[row::lfo1 + 3 + i * kLfoStride])) lfo_[i].retrigger();
    }
}

void Sorva::release() noexcept {
    fenv_.release();
    aenv_.release();
}

// While other keys remain, the pitch returns to them without a new attack, and it glides whenever
// a glide time is set, whatever the glide mode. The envelopes are released once the list is empty.
void Sorva::key_up(std::uint8_t note) noexcept {
    remove_key(note);
    const float glide_ms = params_[row::glide_ms];
    if (key_count_ > 0) {
        retarget(glide_ms > 0.0f, glide_ms);
    } else {
        release();
    }
}

// Drops the keys at once but lets the envelopes run out through their release, so the sound ends
// without a jump.
void Sorva::all_off() noexcept {
    gen_.stop();
    key_count_ = 0;
    release();
}

void Sorva::apply_gen(const seq::SeqEvent& e) noexcept {
    // Even a note-off wakes the renderer, because an idle render writes zeros and does not advance
    // the envelopes.
    idle_ = false;
    if (e.kind == seq::SeqEvent::note_off) {
        key_up(e.note);
        return;
    }
    const bool legato = e.kind == seq::SeqEvent::legato_on;
    bool held_before = false;
    if (legato) {
        // A legato note replaces whatever was held, so the previous note needs no note-off of its
        // own.
        key_count_ = 0;
    } else {
        // Removed before counting, so repeating the same note does not count as playing over a
        // held key.
        remove_key(e.note);
        held_before = key_count_ > 0;
    }
    push_key(e.note, e.velocity);
    velocity_ = float(e.velocity) / 127.0f;
    accent_ = e.accent ? 1.0f : 0.0f;

    const float ms = params_[row::glide_ms];
    bool allowed;
    float time = ms;
    if (e.slide) {
        allowed = true;
        // A slide step glides even when the glide time is below 1 ms, using 70 ms instead; the
        // negated test catches NaN too.
        if (!(ms >= 1.0f)) time = 70.0f;
    } else {
        // Glide mode 0 glides on every note; the other mode needs a key already held, or a legato
        // event.
        allowed = ms > 0.0f && (whole(params_[row::glide_mode], 0, 1) == 0 || held_before || legato);
    }
    retarget(allowed, time);

    const bool amp_idle = aenv_.stage() == env::Env::idle;
    // Legato keeps running envelopes going and starts them only from idle. Other notes attack when
    // nothing was held, when the trigger row is 0, or from idle.
    const bool attack = legato ? amp_idle
                               : (!held_before || whole(params_[row::env_trigger], 0, 1) == 0 || amp_idle);
    if (attack) trigger();
    silence_ = 0;
}

void Sorva::apply_host(MidiEvent e, std::uint64_t position, bool playing) noexcept {
    // The low four bits, the channel, are dropped, so the synthesizer answers on all channels.
    const std::uint8_t kind = e.status() & 0xf0;
    const std::uint8_t d1 = e.data1() & 0x7f, d2 = e.data2() & 0x7f;
    // MIDI lets a note-on with velocity 0 stand for a note-off; it falls through to the branch
    // below.
    if (kind == 0x90 && d2 > 0) {
        ++note_on_count_;
        last_midi_note_ = d1;
        // With a pattern on, the key feeds the generator and sounds later through apply_gen, so
        // keys_ and the envelopes are left alone here.
        if (gen_.pattern_on()) {
            gen_.note_on(d1, d2, position, playing);
            idle_ = false;
            return;
        }
        remove_key(d1);
        const bool held_before = key_count_ > 0;
        push_key(d1, d2);
        velocity_ = float(d2) / 127.0f;
        accent_ = 0.0f;
        const float ms = params_[row::glide_ms];
        retarget(ms > 0.0f && (whole(params_[row::glide_mode], 0, 1) == 0 || held_before), ms);
        if (!held_before || whole(params_[row::env_trigger], 0, 1) == 0 || aenv_.stage() == env::Env::idle) {
            trigger();
        }
        idle_ = false;
        silence_ = 0;
    } else if (kind == 0x80 || kind == 0x90) {
        if (gen_.pattern_on()) {
            // The generator answers with a note-off when this release stops it; until then the
            // pattern plays on and the envelopes are not touched.
            if (auto off = gen_.key_off(d1)) key_up(off->note);
        } else {
            key_up(d1);
        }
    } else if (kind == 0xb0) {
        if (d1 == 1) wheel_ = float(d2) / 127.0f;
        // Controllers 120 and 123 are all sound off and all notes off; both take the same released
        // ending here.
        if (d1 == 120 || d1 == 123) all_off();
    } else if (kind == 0xd0) {
        pressure_ = float(d1) / 127.0f;
    } else if (kind == 0xe0) {
        // Joins two 7-bit halves, low half first: 64 and 0 make 8192, the centre, giving 0. The
        // range runs from -1 to just under 1.
        bend_ = (float(d2 * 128 + d1) - 8192.0f) / 8192.0f;
    }
}

// Rendering.

void Sorva::prepare_voice() noexcept {
    const float* p = params_.data();
    voice::Settings& s = settings_;
    // The voice runs at four times the output rate, so every increment is in cycles per fast
    // sample.
    const float R = 4.0f * rate_;
    s.rate = R;
    const float age = p[row::age];
    const float master = p[row::transpose] + p[row::tune] / 100.0f;
    const float bend = bend_ * p[row::bend_range];
    const float base1 = glide_[0].position + master + bend + mod_pitch_;
    const float base2 = glide_[1].position + master + bend + mod_pitch_;
    auto offset = [&](std::size_t first) {
        // Octave value 2 is neutral. Octave 3, semi -5 and fine 20 give 12 - 5 + 0.2 = 7.2
        // semitones.
        return float(whole(p[first + row::octave], 0, 4) - 2) * 12.0f + p[first + row::semi] + p[first + row::fine] / 100.0f;
    };
    const float pitch1 = base1 + offset(row::osc1_wave) + age * drift_.output(0) * 0.09f;
    const float pitch2 = base2 + offset(row::osc2_wave) + mod_pitch2_ + age * drift_.output(1) * 0.09f;
    const bool keytrack3 = on(p[row::osc3_keytrack]);
    // Without key tracking, oscillator 3 stands at note 60 plus transpose and tune, untouched by
    // glide, bend or pitch modulation.
    const float pitch3 = (keytrack3 ? base1 : 60.0f + master) + offset(row::osc3_wave) + age * drift_.output(2) * 0.09f;
    const float sub = pitch1 - (whole(p[row::sub_octave], 0, 1) == 1 ? 24.0f : 12.0f);
    const auto increment = [R](Memo& memo, float pitch) noexcept {
        // Written as a negated equality so that the initial NaN key counts as changed; a plain
        // equality shortcut would have to handle it apart.
        if (!(pitch == memo.key)) {
            memo.key = pitch;
            // The cap holds the increment below half a cycle per fast sample, however high
            // modulation pushes the pitch.
            memo.value = std::min(note_hz(pitch) / R, 0.45f);
        }
        return memo.value;
    };
    const auto shape = [this](std::size_t i, int wave, float shape, float m) noexcept {
        ShapeMemo& memo = shapes_[i];
        if (wave != memo.wave || !(shape == memo.shape) || !(m == memo.m)) {
            memo.wave = wave;
            memo.shape = shape;
            memo.m = m;
            memo.mix = osc::shape_of(wave, shape, m);
        }
        return memo.mix;
    };
    s.increment[0] = increment(increments_[0], pitch1);
    s.increment[1] = increment(increments_[1], pitch2);
    s.sub_increment = increment(increments_[3], sub);

    const float wave_mod = mod_wave_;
    const float shape1 = std::clamp(stage2_[10] + wave_mod, 0.0f, 1.0f);
    const float shape2 = std::clamp(stage2_[11] + wave_mod, 0.0f, 1.0f);
    s.mix[0] = shape(0, whole(p[row::osc1_wave], 0, 6), shape1, mod_pwm_);
    s.mix[1] = shape(1, whole(p[row::osc2_wave], 0, 6), shape2, mod_pwm_);
    const int wave3 = whole(p[row::osc3_wave], 0, 5);
    if (on(p[row::osc3_lfo])) {
        // Low range: sub-audio rates from the footage (1.4 octaves a step), semi and fine.
        const float k = keytrack3 ? (glide_[0].position - 60.0f) / 12.0f : 0.0f;
        // Exponent in octaves around 2 Hz: octave value 4 with the rest at zero gives 2.8, or
        // about 13.9 Hz.
        const float e = float(whole(p[row::osc3_wave + row::octave], 0, 4) - 2) * 1.4f +
                        p[row::osc3_wave + row::semi] / 12.0f + p[row::osc3_wave + row::fine] / 1200.0f + k;
        Memo& memo = increments_[4];
        if (!(e == memo.key)) {
            memo.key = e;
            memo.value = 2.0f * exp2_float(e) / R;
        }
        s.increment[2] = memo.value;
        s.mix[2] = shape(2, wave3, stage2_[12], 0.0f);
    } else {
        s.increment[2] = increment(increments_[2], pitch3);
        s.mix[2] = shape(2, wave3, std::clamp(stage2_[12] + wave_mod, 0.0f, 1.0f), mod_pwm_);
    }
    s.sync = on(p[row::osc2_sync]);
    s.sub_sine = whole(p[row::sub_wave], 0, 1) == 1;
    s.pink = whole(p[row::noise_type], 0, 1) == 1;
    for (std::size_t i = 0; i < 5; ++i) s.level[i] = stage2_[2 + i];

    // In octaves: full tracking on note 72 with no transpose or tune raises the cutoff by 1,
    // one-third tracking by 1/3.
    const float kt = kKeytrack[whole(p[row::keytrack], 0, 3)] * (note_ + master - 60.0f) / 12.0f;
    // Velocity 0.5 is neutral; at full depth, velocity 1 opens the filter one octave and velocity
    // 0 closes it one.
    const float vel_oct = p[row::filter_velocity] * 2.0f * (velocity_ - 0.5f);
    s.base_cutoff = stage2_[0] + kt + vel_oct + mod_cutoff_ + age * drift_.output(3) * 0.12f;
    const float fvel = p[row::fenv + 5];
    // Full amount spans six octaves before accent. With full velocity depth, velocity 0.5 and an
    // accent, the factor is 0.95, or 5.7 octaves.
    s.env_octaves = 6.0f * stage2_[14] * ((1.0f - fvel) + fvel * velocity_ + 0.45f * accent_);
    resonance_now_ = std::clamp(stage2_[1] + mod_res_, 0.0f, 1.0f);
    s.loop_gain = 4.5f * resonance_now_;
    drive_now_ = std::clamp(stage2_[8] + mod_drive_, 0.0f, 1.0f);
    // The results stay in settings_, which outlives the call, so the memo needs just its key.
    // Drive 0 gives a gain of 0.5 and makeup 1.41; drive 1 gives about 3.73 and 0.52.
    if (!(drive_now_ == drive_.key)) {
        drive_.key = drive_now_;
        s.drive = 0.5f * exp2_float(2.9f * drive_now_);
        s.makeup = 1.0f / std::sqrt(s.drive);
    }
    s.feedback = 2.2f * stage2_[7] * stage2_[7];
    s.compensation = 1.0 + double(stage2_[18]) * double(s.loop_gain);
    const float avel = p[row::aenv + 5];
    s.amp = mod_amp_ * ((1.0f - avel) + avel * velocity_);
    const float o = stage2_[9];
    s.out_drive = o;
    const float pre = 1.0f + 7.0f * o * o;
    // Compares with the previous out_pre, so it must come before the next line stores the new one.
    // At full drive pre is 8 and the make-up about 0.29.
    if (pre != s.out_pre) s.out_post = std::pow(pre, -0.6f);  // a power only while the output drive moves
    s.out_pre = pre;
    s.out_blend = std::min(8.0f * o, 1.0f);
    s.tap = whole(p[row::slope], 0, 3);
}

// Renders one stretch in which no event falls, so parameters, held keys, bend and velocity stay
// fixed throughout. Phases, envelopes and smoothing carry over from one stretch to the next.
void Sorva::render(float* left, float* right, std::size_t frames, double tempo) noexcept {
    if (frames == 0) return;
    if (idle_) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    const float* p = params_.data();
    const float R = 4.0f * rate_;
    // The envelopes are given the fast rate because step4 moves them inside the voice; the LFOs
    // and glides step at the output rate.
    fenv_.set(p[row::fenv], p[row::fenv + 1], p[row::fenv + 2], p[row::fenv + 3], on(p[row::fenv + 4]), R);
    aenv_.set(p[row::aenv], p[row::aenv + 1], p[row::aenv + 2], p[row::aenv + 3], on(p[row::aenv + 4]), R);
    smoothing_targets(target_);
    // One-pole coefficient for 3 ms per stage, about 0.0069 at 48 kHz.
    smooth_k_ = float(1.0 - std::exp(-1.0 / (0.003 * double(rate_))));

    modwheel_ = std::min(p[row::modwheel] + wheel_, 1.0f);
    mod_count_ = 0;
    for (std::size_t i = 0; i < kNumMods; ++i) {
        const float* m = p + row::mod1 + i * kModStride;
        ModRow r{whole(m[0], 0, 10), whole(m[1], 0, 8), m[2]};
        if (on(m[3])) r.amount *= modwheel_;
        // Rows that cannot contribute are left out, which shortens the per-sample loop. A
        // wheel-scaled row drops out here while the wheel is at zero.
        if (r.src == 0 || r.dst == 0 || r.amount == 0.0f) continue;
        mods_[mod_count_++] = r;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const float* l = p + row::lfo1 + i * kLfoStride;
        lfo_inc_[i] = env::lfo_increment(l[2], l[1], tempo, rate_);
    }
    const int sync = whole(p[row::delay_sync], 0, 13);
    // Synced time is seconds per beat times the table's beats: at 120 BPM one beat is 0.5 s. The
    // tempo floor avoids a division by zero, and the result stops at 2 s.
    delay_seconds_ = sync > 0 ? float(std::min(60.0 / std::max(tempo, 1.0) * env::kSyncBeats[sync], 2.0))
                              : p[row::delay_ms] / 1000.0f;
    // The switch starts the effect at once; after switching off, the smoothed mix keeps it active
    // until the fade is done.
    delay_active_ = on(p[row::delay_on]) || stage2_[15] > 1e-4f;
    spring_active_ = on(p[row::spring_on]) || stage2_[17] > 1e-4f;

    float peak = 0.0f;
    std::array<float, 11> src{};
    std::array<float, 14> voice_inputs;
    voice_inputs.fill(__builtin_nanf(""));  // the first sample prepares the voice
    // Starts true because the targets may have changed since the last segment.
    bool smoothing_moves = true;
    const int osc3_wave = whole(p[row::osc3_wave], 0, 5);
    const int lfo_shape[2] = {whole(p[row::lfo1], 0, 6), whole(p[row::lfo1 + kLfoStride], 0, 6)};
    osc::WaveMix osc3_mix = osc::shape_of(osc3_wave, stage2_[12], 0.0f);  // osc 3 as a modulation source
    for (std::size_t i = 0; i < frames; ++i) {
        if (smoothing_moves) {
            // A step that moves no value is a fixed point: every later step of this segment would move nothing
            // either (the targets hold still until the next segment).
            bool moved = false;
            for (std::size_t k = 0; k < kSmoothed; ++k) {
                const float s1 = stage1_[k] + (target_[k] - stage1_[k]) * smooth_k_;
                // The second stage follows the value just computed for the first, which gives a
                // start without a corner.
                const float s2 = stage2_[k] + (s1 - stage2_[k]) * smooth_k_;
                moved |= s1 != stage1_[k] || s2 != stage2_[k];
                stage1_[k] = s1;
                stage2_[k] = s2;
            }
            smoothing_moves = moved;
        }
        drift_.step(rate_);
        src[1] = lfo_[0].step(lfo_inc_[0], lfo_shape[0]);
        src[2] = lfo_[1].step(lfo_inc_[1], lfo_shape[1]);
        glide_[0].step();
        glide_[1].step();

        if (smoothing_moves) osc3_mix = osc::shape_of(osc3_wave, stage2_[12], 0.0f);
        // Reads the phase before step4 advances it, so oscillator 3 modulates with the phase left
        // by the previous output sample.
        osc3_source_ = osc::naive(osc3_mix, voice_.oscillator(2).phase);
        src[3] = osc3_source_;
        src[4] = fenv_.level();
        src[5] = aenv_.level();
        src[6] = env::uniform(mod_noise_);
        src[7] = velocity_;
        // Reaches 1 two octaves above note 60 and -1 two octaves below.
        src[8] = std::clamp((note_ - 60.0f) / 24.0f, -1.0f, 1.0f);
        src[9] = modwheel_;
        src[10] = pressure_;
        // Cleared every sample because several rows may add to one destination; amplitude
        // multiplies, so it starts at 1.
        mod_pitch_ = mod_pitch2_ = mod_cutoff_ = mod_res_ = mod_wave_ = mod_pwm_ = mod_drive_ = 0.0f;
        mod_amp_ = 1.0f;
        for (std::size_t m = 0; m < mod_count_; ++m) {
            const float v = mods_[m].amount * src[std::size_t(mods_[m].src)];
            switch (mods_[m].dst) {
                case 1: mod_pitch_ += 24.0f * v; break;
                case 2: mod_pitch2_ += 24.0f * v; break;
                case 3: mod_cutoff_ += 5.0f * v; break;
                case 4: mod_res_ += v; break;
                case 5: mod_wave_ += v; break;
                case 6: mod_pwm_ += 0.45f * v; break;
                // Each factor stops at zero, so a negative swing cannot invert the signal. Two
                // rows at 0.5 multiply to 2.25.
                case 7: mod_amp_ *= std::max(1.0f + v, 0.0f); break;
                default: mod_drive_ += v; break;
            }
        }

        // The settings hang on the parameters and targets (fixed for this render), the smoothed values and the
        // values below; while none of them moves, the last settings still hold.
        const float age = p[row::age];  // the drift counts only through age x drift
        // Bend, velocity, accent and note are not listed: they change between render calls, and
        // each call starts from NaN entries that force a refresh. A new per-sample input of
        // prepare_voice must be added here.
        const std::array<float, 14> inputs = {
            glide_[0].position, glide_[1].position,    mod_pitch_,           mod_pitch2_,          mod_cutoff_,
            mod_res_,           mod_wave_,             mod_pwm_,             mod_drive_,           mod_amp_,
            age * drift_.output(0), age * drift_.output(1), age * drift_.output(2), age * drift_.output(3)};
        if (smoothing_moves || !(inputs == voice_inputs)) {
            prepare_voice();
            voice_inputs = inputs;
        }
        float v[4];
        voice_.step4(settings_, fenv_, aenv_, v);
        const float a = half_[0].process(v[0], v[1]);  // in this order: the first pair is the older
        // The first half-band runs twice, from four samples to two, and the second once, from two
        // to one. Both keep state, so each must see its samples in time order.
        const float y = half_[1].process(a, half_[0].process(v[2], v[3]));

        float l = y, r = y;
        if (delay_active_) {
            std::tie(l, r) = delay_.process(y, delay_seconds_, stage2_[16], stage2_[15], p[row::delay_tone]);
        }
        if (spring_active_) spring_.process(l, r, stage2_[17], p[row::spring_decay], p[row::spring_tone]);

        const float gain = stage2_[13];
        for (float* x : {&l, &r}) {
            float z = *x * gain;
            const float a = std::abs(z);
            // Levels up to 0.708 pass unchanged; the excess is bent towards a ceiling of 1.0. With
            // tanh(1) near 0.76, a level of 1.0 leaves at about 0.93.
            if (a > 0.708f) z = std::copysign(0.708f + 0.292f * fx::fast_tanh((a - 0.708f) / 0.292f), z);
            *x = z;
            peak = std::max(peak, std::abs(z));
        }
        left[i] = l;
        right[i] = r;
    }

    tap::FxTap& hub = traces_.hub();
    // Raises the cell but does not lower it, so a quiet later segment cannot hide an earlier peak
    // in the same block.
    if (peak > hub.meter(m_peak)) hub.set_meter(m_peak, peak);
    hub.set_meter(m_cutoff, voice_.cutoff_hz());
    const float master = p[row::transpose] + p[row::tune] / 100.0f;
    hub.set_meter(m_pitch1, glide_[0].position + master);
    hub.set_meter(m_pitch2, glide_[1].position + master);
    hub.set_meter(m_lfo1, lfo_[0].output());
    hub.set_meter(m_lfo2, lfo_[1].output());
    hub.set_meter(m_osc3, osc3_source_);
    hub.set_meter(m_resonance, resonance_now_);
    hub.set_meter(m_drive, drive_now_);

    // Silence after the last note: clear the tails and stop rendering.
    if (aenv_.stage() == env::Env::idle && key_count_ == 0 && peak < 1e-5f && !gen_.running()) {
        silence_ += frames;
        // The quiet time adds up over segments and blocks: 2400 samples at 48 kHz without effects,
        // 192000 with one active, leaving room for gaps between echoes.
        const double limit = double(rate_) * (delay_active_ || spring_active_ ? 4.0 : 0.05);
        if (double(silence_) > limit) {
            idle_ = true;
            clear_tails();
        }
    } else {
        silence_ = 0;
    }
}

void Sorva::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const auto started = std::chrono::steady_clock::now();
    FlushToZero guard;
    const std::size_t n = std::min(left.size(), right.size());

    // Taken before configure, which may change the switches, so that turning the pattern off can
    // be noticed.
    const bool pattern_was_on = gen_.pattern_on();
    gen_.configure(params_);
    if (pattern_was_on && !gen_.pattern_on()) {
        if (gen_.sounding()) idle_ = false;  // its note-off is heard as a release
        gen_.stop();
        // The list holds notes the generator started; once it has stopped, no note-off would come
        // for them.
        key_count_ = 0;
        release();
    }
    // Needs the previous block's transport state, so last_playing_ is updated after this call.
    gen_.align(ctx.tempo, rate_, ctx.playing, last_playing_, ctx.position, own_counter_, ctx.tempo_map);
    last_playing_ = ctx.playing;

    // Time base for the block: song position while playing, the processor's own counter otherwise.
    // Key presses and generator events must both use it.
    const std::uint64_t p0 = ctx.playing ? ctx.position : own_counter_;
    std::size_t f = 0;
    auto run_to = [&](std::size_t e) {
        // The limit is exclusive, so a generator event on the same sample as a host event is
        // applied after it.
        while (auto ev = gen_.pop_due(p0 + e)) {
            std::size_t frame = ev->time > p0 ? std::size_t(std::min<std::uint64_t>(ev->time - p0, n)) : 0;
            // An event dated before the rendered part is applied now, as f must not move back.
            // With p0 = 1000 and time 1130, 130 frames are rendered first.
            frame = std::max(frame, f);
            render(left.data() + f, right.data() + f, frame - f, ctx.tempo);
            f = frame;
            apply_gen(*ev);
        }
        if (e > f) {
            render(left.data() + f, right.data() + f, e - f, ctx.tempo);
            f = e;
        }
    };
    for (const MidiEvent e : ctx.events) {
        // An offset past the block is pulled back to its end; the event then takes effect for the
        // next block.
        const std::size_t at = std::min<std::size_t>(e.offset(), n);
        run_to(at);
        apply_host(e, p0 + at, ctx.playing);
    }
    // Renders what follows the last host event, or the whole block when there was none.
    run_to(n);

    // Stands still while the host plays, since p0 then comes from the song position.
    if (!ctx.playing) own_counter_ += n;
    if (n > 0 && !idle_) {
        for (std::size_t i = 0; i < n; ++i) traces_.scope(0, (left[i] + right[i]) * 0.5f);
    }
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(m_amp_env, aenv_.level());
    hub.set_meter(m_filter_env, fenv_.level());
    hub.set_meter(m_step, gen_.running() ? float(gen_.display_step()) : -1.0f);
    hub.set_meter(m_note_ons, float(note_on_count_));
    hub.set_meter(m_last_note, float(last_midi_note_));
    hub.set_meter(m_held, key_count_ > 0 ? 1.0f : 0.0f);
    hub.set_meter(m_idle, idle_ ? 1.0f : 0.0f);
    const bool duo = whole(params_[row::voicing], 0, 1) == 1;
    hub.set_meter(m_voices, key_count_ == 0 ? 0.0f : (duo && key_count_ >= 2 ? 2.0f : 1.0f));
    hub.set_meter(m_running, gen_.running() ? 1.0f : 0.0f);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Share of real time used: 256 frames at 48 kHz last 5.33 ms, so 1.07 ms of work gives about
    // 0.2. An empty block counts as one frame to avoid dividing by zero.
    const float load = float(elapsed / (double(std::max<std::size_t>(n, 1)) / double(rate_)));
    load_ += (load - load_) * 0.05f;
    hub.set_meter(m_load, load_);
}

}  // namespace dsp::sorva::synth
