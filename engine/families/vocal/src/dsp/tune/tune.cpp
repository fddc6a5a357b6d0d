/*
 * Runs a pitch corrector sample by sample: input goes into rings, its mono sum feeds the detector,
 * and windowed grains read back from the rings are blended with the delayed dry signal. set_params
 * turns a parameter map into derived fields, control turns a measured period into a pitch ratio
 * and a read-speed ratio, and process does the mixing and publishes the meters. The rings and the
 * grain pad are indexed by pos_ under power-of-two masks, so prepare has to size them before
 * anything else runs. Changes of look-ahead go through take_lookahead, either at once or after
 * process has seen the grains drain.
 */
#include "dsp/tune/tune.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/records.h"
#include "dsp/tap/traces.h"
#include "dsp/tune/scale.h"

namespace dsp::tune {
namespace {

constexpr std::string_view kNoteKeys[12] = {"note_c",  "note_cs", "note_d",  "note_ds", "note_e",  "note_f",
                                            "note_fs", "note_g",  "note_gs", "note_a",  "note_as", "note_b"};

// Trace rings: sung, output and target note (newest value each period), input level (largest).
tap::Traces make_traces() { return tap::Traces(4, 0).make_signed(0).make_signed(1).make_signed(2); }

// Rounds half away from zero, clamped to lo..hi; NaN gives lo.
std::int64_t rounded(double v, std::int64_t lo, std::int64_t hi) {
    // True for NaN as well, which therefore never reaches the integer cast.
    if (!(v >= double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return std::int64_t(std::round(v));
}

float smoothstep(float x) noexcept {
    // The clamp lets callers pass times before a ramp starts or after it ends: these give 0 and 1.
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// For 60, 72, 61 this is max(60, min(72, 61)) = 61, so a single stray reading among three is
// dropped.
float median3(float a, float b, float c) noexcept { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

Tune::Tune() : TracedProcessor(make_traces()), scratch_(4096, 0.0f) {
    // Row p: the eight windowed-sinc weights for a position p/256 past a sample, tap i at distance i - 3 - x.
    table_.assign(kTableRows * 8, 0.0f);
    for (std::size_t p = 0; p < 256; ++p) {
        const double x = double(p) / 256.0;
        double w[8], sum = 0.0;
        for (int i = 0; i < 8; ++i) {
            const double d = double(i) - 3.0 - x;
            // At p = 0 tap 3 has d = 0, where the quotient would be 0/0; its limit is 1.
            const double sinc = std::abs(d) < 1e-6 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double c = std::clamp(d / 4.0, -1.0, 1.0);
            // A Blackman window over four samples each side: 0.42 + 0.5 + 0.08 = 1 at the centre
            // and 0.42 - 0.5 + 0.08 = 0 at distance 4.
            const double win = 0.42 + 0.5 * std::cos(std::numbers::pi * c) + 0.08 * std::cos(2.0 * std::numbers::pi * c);
            w[i] = sinc * win;
            sum += w[i];
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level at
        // every fractional position.
        for (int i = 0; i < 8; ++i) table_[p * 8 + std::size_t(i)] = float(w[i] / sum);
    }
    // Row 256 stands for a position one whole sample on, where tap 4 is at distance 4 - 3 - 1 = 0
    // and takes the full weight.
    table_[256 * 8 + 4] = 1.0f;
    prepare(0, 48000.0f);
}

void Tune::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    // Mix and output gain glide with a time constant of 5.2 ms: 0.004 of the way a sample at 48 kHz.
    smooth_ = float(1.0 - std::pow(0.996, 48000.0 / double(sample_rate)));
    // At 48 kHz 0.3 s is about 14400 samples, which becomes 16384. The power of two lets "& mask_"
    // stand in for a modulo.
    const auto want = std::max<std::uint64_t>(std::uint64_t(0.3 * double(sample_rate)), 8192);
    const std::uint64_t n = std::bit_ceil(want);
    ring_l_.assign(n, 0.0f);
    ring_r_.assign(n, 0.0f);
    ring_m_.assign(n, 0.0f);
    mask_ = n - 1;
    // Taken over all voice ranges, so a later change of voice or hold fits the pad without
    // allocating.
    longest_ = 0;
    for (std::size_t k = 0; k < std::size(kVoiceRanges); ++k) {
        longest_ = std::max(longest_, lookahead_frames(k, double(sample_rate)));
    }
    // The pad is written at pos_ and read up to longest_ samples back, hence the extra slot: 960
    // samples at 48 kHz give bit_ceil(961) = 1024.
    const std::uint64_t pad_size = std::bit_ceil(longest_ + 1);
    pad_l_.assign(pad_size, 0.0f);
    pad_r_.assign(pad_size, 0.0f);
    pad_z_.assign(pad_size, -1.0f);
    pad_mask_ = pad_size - 1;
    hold_on_ = false;
    hold_ = 0;
    pad_ = 0;
    switching_ = false;
    detector_.prepare(sample_rate);
    const float r = detector_.rate();
    // A lag is the detector's rate over a frequency, so the highest pitch gives the shortest lag.
    // floor and ceil widen the range outward: at a rate of 12000, 720 Hz gives 16 and 90 Hz gives
    // 134. These are the limits of the "mid" voice until set_params puts in those of the chosen
    // one.
    detector_.set_lags(std::max<std::uint64_t>(std::uint64_t(std::floor(r / 720.0f)), 3),
                       std::min<std::uint64_t>(std::uint64_t(std::ceil(r / 90.0f)), 258));
    traces_.prepare(sample_rate);
    reset();
}

void Tune::set_params(const ParamMap& params) {
    const auto rows = records::tune().params;
    auto value = [&](std::string_view key) { return row_value(params, rows, key); };
    auto on = [&](std::string_view key) { return value(key) > 0.5; };

    const bool hard = on("hard_tune");
    const auto voice = std::size_t(rounded(value("voice"), 0, 3));
    KeyScale own{std::uint32_t(rounded(value("key"), 0, 11)), std::uint32_t(rounded(value("scale"), 0, 13))};
    // The cap of 12 keeps the project from selecting the custom row, so the per-note settings
    // below apply only through the tool's own scale.
    const KeyScale ks = project_or_own(params, on("follow_project"), own, 12);

    if (ks.scale == kCustomScale) {
        // State 0 bars a note as a target, 1 corrects toward it, and 2 lets it be chosen but
        // leaves the voice uncorrected there (see pass in control). Scale masks give only 0 and 1.
        for (std::size_t k = 0; k < 12; ++k) note_states_[k] = std::uint8_t(rounded(value(kNoteKeys[k]), 0, 2));
    } else {
        const NoteMask mask = allowed_notes(ks.key, ks.scale);
        for (std::size_t k = 0; k < 12; ++k) note_states_[k] = mask[k] ? 1 : 0;
    }

    if (hard) {
        // Zero time makes control jump to the full correction in one grain, and with vib_keep_ at
        // zero none of the singer's vibrato is put back.
        retune_ms_ = 0.0f;
        humanize_ = 0.0f;
        vib_keep_ = 0.0f;
        amount_ = 1.0f;
    } else {
        retune_ms_ = std::max(float(value("speed_ms")), 0.0f);
        humanize_ = std::clamp(float(value("humanize")), 0.0f, 1.0f);
        vib_keep_ = std::clamp(float(value("vibrato")), 0.0f, 1.0f);
        amount_ = std::clamp(float(value("amount")), 0.0f, 1.0f);
    }
    vib_depth_ = std::max(float(value("vib_depth")), 0.0f);
    vib_rate_ = float(value("vib_rate_hz"));
    vib_delay_ms_ = float(value("vib_delay_ms"));

    tolerance_ = std::max(float(value("tolerance")), 0.0f) / 100.0f;
    shift_ = float(value("transpose") + value("fine") / 100.0);
    const double reference = std::clamp(value("reference_hz"), 400.0, 480.0);
    // In semitones: a reference of 432 Hz moves the note grid by about -0.318. control subtracts
    // this from the sung note, so targets stay whole numbers.
    grid_offset_ = float(12.0 * std::log2(reference / 440.0) + value("detune") / 100.0);

    formant_ratio_ = float(std::exp2(std::clamp(value("formant"), -12.0, 12.0) / 12.0));
    formant_follow_ = on("formant_follow");
    mix_ = std::clamp(float(value("mix")), 0.0f, 1.0f);
    gain_ = float(std::pow(10.0, value("output_db") / 20.0));
    midi_target_ = on("midi_target");
    range_low_ = float(value("range_low"));
    range_high_ = float(value("range_high"));

    const VoiceRange& vr = kVoiceRanges[voice];
    const float r = detector_.rate();
    detector_.set_lags(std::max<std::uint64_t>(std::uint64_t(std::floor(r / vr.high_hz)), 3),
                       std::min<std::uint64_t>(std::uint64_t(std::ceil(r / vr.low_hz)), 258));

    want_ = on("mode") ? lookahead_frames(voice, double(rate_)) : 0;
    const std::uint64_t next = allowed_lookahead();
    // Only an engine that has played under a held latency has to wait for a new look-ahead.
    // Without a hold the delay may move, and after a reset there is nothing to fade out.
    if (next == lookahead_) {
        switching_ = false;  // back before the change happened: the engine starts again where it faded out
    } else if (!hold_on_ || fresh_) {
        take_lookahead(next);
    } else {
        // Cleared only when the wait begins, so repeated calls during it do not start the count
        // again, while next_lookahead_ follows the latest settings.
        if (!switching_) quiet_ = 0;
        switching_ = true;
        next_lookahead_ = next;
    }
    traces_.hub().set_meter(kMeterLatency, float(delay()));

    if (fresh_) {
        // Nothing has played since the last reset: start at the settings rather than glide from the old ones.
        mix_smooth_ = mix_;
        gain_smooth_ = gain_;
    }
}

void Tune::take_lookahead(std::uint64_t frames) noexcept {
    lookahead_ = frames;
    // With 960 samples held and 768 taken by the engine, the pad is 192. While a latency is held,
    // frames must not exceed hold_, or this unsigned subtraction would wrap; allowed_lookahead
    // sees to that.
    pad_ = hold_on_ ? hold_ - frames : 0;
    switching_ = false;
    quiet_ = 0;
    // Whatever the pad still held was the dry alone (the engine fell silent at least that long ago).
    std::fill(pad_z_.begin(), pad_z_.end(), -1.0f);
    stop_engine();
}

void Tune::hold_latency(std::size_t frames) noexcept {
    hold_on_ = true;
    // Limited to longest_ because the pad rings were sized for it.
    hold_ = std::min<std::uint64_t>(frames, longest_);
    const std::uint64_t next = allowed_lookahead();
    // The second test catches a new total with the same look-ahead: in live mode a hold moved from
    // 0 to 480 leaves next at 0, yet the pad must grow to 480.
    if (next != lookahead_ || lookahead_ + pad_ != hold_) {
        take_lookahead(next);
    } else {
        switching_ = false;
    }
    traces_.hub().set_meter(kMeterLatency, float(delay()));
}

void Tune::reset() noexcept {
    std::fill(ring_l_.begin(), ring_l_.end(), 0.0f);
    std::fill(ring_r_.begin(), ring_r_.end(), 0.0f);
    std::fill(ring_m_.begin(), ring_m_.end(), 0.0f);
    // Starting four ring lengths in keeps differences such as pos_ - lookahead_ - pad_ from
    // wrapping below zero; a multiple of the ring size starts writing at index 0.
    pos_ = 4 * (mask_ + 1);
    detector_.reset();
    marks_ = {};
    mark_count_ = 0;
    last_mark_ = 0.0;
    next_mark_at_ = 0;
    last_period_ = 100.0f;
    slope_ = 0.0f;
    predicted_ = 100.0f;
    misses_ = 0;
    reseeds_ = 0;
    marks_active_ = false;

    target_valid_ = false;
    target_ = 0;
    applied_ = age_ = smooth_pitch_ = slow_dev_ = fast_dev_ = vib_phase_ = 0.0f;
    median_ = {};
    latch_ = false;
    sung_ = target_out_ = shift_out_ = 0.0f;
    // The host holds no note across a reset: it sends no note-off for what it held before.
    held_.fill(false);
    held_classes_.fill(0);
    held_total_ = 0;

    // A waiting change need not wait any longer, as the reset cuts off the grains it was waiting
    // for.
    if (switching_) {
        take_lookahead(next_lookahead_);
    } else {
        std::fill(pad_z_.begin(), pad_z_.end(), -1.0f);
        stop_engine();
    }
    mix_smooth_ = mix_;
    gain_smooth_ = gain_;
    // Until a block with samples is processed, set_params applies mix, gain and look-ahead at
    // once.
    fresh_ = true;
}

void Tune::reset_target() noexcept {
    // With no valid target, the next candidate counts as a change in control, which then sets the
    // smoothed pitch and deviations anew.
    target_valid_ = false;
    applied_ = 0.0f;
    age_ = 0.0f;
    latch_ = false;
    // NaN marks an empty history: control fills all three places with its next reading, so older
    // notes have no vote.
    median_.fill(std::numeric_limits<float>::quiet_NaN());
}

void Tune::handle_midi(std::span<const MidiEvent> events) noexcept {
    for (const MidiEvent e : events) {
        // The channel bits are dropped, so notes from all channels share one set.
        const std::uint8_t kind = e.status() & 0xf0;
        const std::uint8_t n = e.data1() & 0x7f;
        // A note-on with velocity 0 is a note-off in MIDI and falls through to the next branch.
        if (kind == 0x90 && e.data2() > 0) {
            // Repeated note-ons are not counted again and stray note-offs are ignored, so the
            // counts always match held_.
            if (!held_[n]) {
                held_[n] = true;
                // A count rather than a flag: with two Cs held, releasing one leaves the class
                // allowed.
                ++held_classes_[n % 12];
                ++held_total_;
            }
        } else if (kind == 0x80 || kind == 0x90) {
            if (held_[n]) {
                held_[n] = false;
                --held_classes_[n % 12];
                --held_total_;
            }
        } else if (kind == 0xb0 && (e.data1() == 120 || e.data1() == 123)) {
            // Controllers 120 (all sound off) and 123 (all notes off) release everything.
            held_.fill(false);
            held_classes_.fill(0);
            held_total_ = 0;
        }
    }
}

bool Tune::allowed(std::int64_t note, bool midi_mode) const noexcept {
    // % keeps the sign in C++: -1 gives -1, then 11 after adding 12 and reducing again.
    const auto pc = std::size_t(((note % 12) + 12) % 12);
    return midi_mode ? held_classes_[pc] != 0 : note_states_[pc] != 0;
}

Tune::Control Tune::control(float pa, float dt) noexcept {
    // The period pa is in input samples and must be above zero; dt is in seconds. At 48 kHz a
    // period of 100 is 480 Hz, or note 70.51.
    const float sung = 12.0f * std::log2(rate_ / pa / 440.0f) + 69.0f;
    const float r = sung - grid_offset_;

    if (std::isnan(median_[0])) {
        median_.fill(r);
    } else {
        median_ = {median_[1], median_[2], r};
    }
    // The median serves only to choose the note. The correction below uses r itself, so it does
    // not lag behind the voice.
    const float big_r = median3(median_[0], median_[1], median_[2]);
    const auto w = std::int64_t(std::round(big_r));

    const bool midi_mode = midi_target_ && held_total_ > 0;
    bool have_candidate = false;
    std::int64_t candidate = 0;
    // Eleven semitones each way reach every pitch class, so a candidate is found whenever any
    // class is allowed. Since j rises and the comparison is strict, a tie goes to the lower note.
    for (std::int64_t j = w - 11; j <= w + 11; ++j) {
        if (!allowed(j, midi_mode)) continue;
        if (!have_candidate || std::abs(float(j) - big_r) < std::abs(float(candidate) - big_r)) {
            have_candidate = true;
            candidate = j;
        }
    }

    // Hysteresis: the present target stays unless a candidate is 0.15 semitone nearer or its note is off.
    const bool keep = target_valid_ && have_candidate && allowed(target_, midi_mode) &&
                      std::abs(big_r - float(target_)) <= std::abs(big_r - float(candidate)) + 0.15f;
    bool changed = false;
    // With 60 as target and 61 allowed, 60.55 keeps 60 (0.55 against 0.45 + 0.15), while 60.6
    // moves to 61 (0.6 against 0.4 + 0.15).
    if (!keep) {
        if (have_candidate) {
            changed = !target_valid_ || candidate != target_;
            target_ = std::int32_t(candidate);
            target_valid_ = true;
        } else if (target_valid_) {
            target_valid_ = false;
            changed = true;
        }
    }
    if (changed) {
        age_ = 0.0f;
        smooth_pitch_ = r;
        // Starting at the present deviation keeps the jump between notes from passing for vibrato.
        slow_dev_ = r - (target_valid_ ? float(target_) : float(w));
        fast_dev_ = 0.0f;
        latch_ = false;
    }

    age_ += dt;
    // The share is worked out from dt, so the 0.15 s time constant holds whatever the spacing of
    // the grains.
    smooth_pitch_ += (r - smooth_pitch_) * (1.0f - std::exp(-dt / 0.15f));

    const auto pc = std::size_t(((target_ % 12) + 12) % 12);
    // Passing through zeroes only the correction c: transposition and added vibrato still apply.
    // The sung range has half a semitone of margin at both ends.
    const bool pass = !target_valid_ || (!midi_mode && note_states_[pc] == 2) || sung < range_low_ - 0.5f ||
                      sung > range_high_ + 0.5f;

    const float t = target_valid_ ? float(target_) : float(w);
    const float e = std::abs(t - smooth_pitch_);
    // Once inside, the limit widens so the state does not flutter at the edge: a tolerance of 0.2
    // is entered at 0.2 and left above 0.33.
    const bool inside = tolerance_ > 0.0f && e <= (latch_ ? 1.5f * tolerance_ + 0.03f : tolerance_);
    latch_ = inside;

    const float v = r - t;
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    // Two low-passes split the deviation: below about 2.5 Hz is drift, and what remains up to
    // about 10 Hz is taken as vibrato. The slow part must be updated first, as the fast one
    // subtracts it.
    slow_dev_ += (v - slow_dev_) * (1.0f - std::exp(-kTwoPi * 2.5f * dt));
    fast_dev_ += ((v - slow_dev_) - fast_dev_) * (1.0f - std::exp(-kTwoPi * 10.0f * dt));

    float c = 0.0f;
    if (!pass && !inside) {
        // The singer's vibrato is flattened for the first 60 ms of a note and returns over the next 150 ms.
        const float kept = std::clamp(fast_dev_ * smoothstep((age_ - 0.06f) / 0.15f), -1.0f, 1.0f) * vib_keep_;
        // Singing 60.4 toward 60 with 0.1 of vibrato kept gives -0.3 at full amount and -0.15 at
        // half.
        c = amount_ * (t + kept - r);
    }

    // Long notes are corrected more slowly: 20 ms with humanize at 0.3 grows to 110 ms between
    // 0.12 s and 0.52 s into the note.
    const float tau = retune_ms_ + humanize_ * 300.0f * smoothstep((age_ - 0.12f) / 0.4f);
    // The direct path also avoids dividing by a tau of zero.
    if (tau < 0.5f) {
        applied_ = c;
    } else {
        applied_ += (c - applied_) * (1.0f - std::exp(-1000.0f * dt / tau));
    }
    // Cuts the endless tail of the glide to an exact zero once no correction is wanted.
    if (std::abs(applied_) < 2e-4f && c == 0.0f) applied_ = 0.0f;

    vib_phase_ += dt * vib_rate_;
    vib_phase_ -= std::floor(vib_phase_);
    float added = 0.0f;
    if (vib_depth_ > 0.0f) {
        added = vib_depth_ / 100.0f * smoothstep((age_ * 1000.0f - vib_delay_ms_) / 300.0f) *
                std::sin(kTwoPi * vib_phase_);
    }

    sung_ = sung;
    target_out_ = pass ? 0.0f : t + grid_offset_;
    shift_out_ = applied_ + added + shift_;

    Control out;
    const float u = shift_out_;
    // The limits are reached at about -13.8 and +14.4 semitones, so an octave either way passes
    // unclipped.
    out.rho = std::clamp(std::exp2(u / 12.0f), 0.45f, 2.3f);
    out.phi = std::clamp(formant_ratio_ * (formant_follow_ ? out.rho : 1.0f), 0.5f, 2.0f);
    out.no_change = std::abs(u) < 5e-4f && std::abs(out.phi - 1.0f) < 1e-6f;
    return out;
}

void Tune::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    // All MIDI events of the block take effect before its first sample.
    handle_midi(ctx.events);
    const std::size_t n = std::min(left.size(), right.size());
    if (n > 0) fresh_ = false;
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = pos_ & mask_;
        const float m = (left[i] + right[i]) * 0.5f;
        // The input has to be stored before the end of this pass, which overwrites left[i] and
        // right[i] with the output.
        ring_l_[at] = left[i];
        ring_r_[at] = right[i];
        ring_m_[at] = m;
        if (detector_.push(m)) seed_after_analysis();
        lay_marks();
        schedule();

        // Synthesis: the active grains, then the cross-fade with the dry signal.
        const std::uint64_t dry_at = (pos_ - lookahead_) & mask_;
        const float dry_l = ring_l_[dry_at], dry_r = ring_r_[dry_at];
        float sum_l = 0.0f, sum_r = 0.0f;
        bool any = false;
        for (Grain& g : slots_) {
            if (!g.active) continue;
            const auto delta = float(double(pos_) - g.centre);
            if (delta >= g.right_half) {
                g.active = false;
                continue;
            }
            const float z = delta < 0.0f ? -delta / g.left_half : delta / g.right_half;
            // Before its left half begins a grain is silent but keeps its slot; only passing the
            // right edge frees it.
            if (z >= 1.0f) continue;
            // The read point equals the analysis time at the grain's centre and drifts from it by
            // phi - 1 per sample: offset 50, phi 1.2 and delta 10 read at pos_ - 48. The minimum
            // keeps it from running ahead of the input.
            const double t = std::min(double(pos_) - g.offset + double(g.phi - 1.0f) * double(delta), double(pos_));
            // The falling half of one grain and the rising half of the next add up to 1 where they
            // span the same stretch.
            const float weight = g.gain * (1.0f - smoothstep(z));
            sum_l += weight * read(ring_l_, t);
            sum_r += weight * read(ring_r_, t);
            any = true;
        }
        // z is the share of dry signal laid under the grains: 1 while idle, 0 while running, and
        // moving between them in the fades.
        float z = 1.0f;
        bool dry_only = false;
        switch (fade_) {
            case Fade::idle: dry_only = !any; break;
            case Fade::running: z = 0.0f; break;
            case Fade::in: {
                const float p = float((double(pos_) - fade_start_) / double(fade_len_));
                if (p >= 1.0f) {
                    fade_ = Fade::running;
                    z = 0.0f;
                } else {
                    z = 1.0f - smoothstep(p);
                }
                break;
            }
            case Fade::out: {
                const float p = float((double(pos_) - fade_start_) / double(fade_len_));
                if (p >= 1.0f) {
                    fade_ = Fade::idle;
                    z = 1.0f;
                } else {
                    z = smoothstep(p);
                }
                break;
            }
        }
        float out_l = dry_l, out_r = dry_r;
        if (pad_ == 0) {
            if (!dry_only) {
                mix_smooth_ += (mix_ - mix_smooth_) * smooth_;
                // At mix 0 this is the dry signal, at mix 1 the grains plus their dry share.
                out_l = dry_l + mix_smooth_ * (sum_l + z * dry_l - dry_l);
                out_r = dry_r + mix_smooth_ * (sum_r + z * dry_r - dry_r);
            }
        } else {
            // The grains of pad_ samples ago, over the dry of the held delay (the dry they were made against).
            const std::uint64_t in = pos_ & pad_mask_, out = (pos_ - pad_) & pad_mask_;
            // The mix is applied after the pad, on reading, so a change of mix is heard without
            // waiting for the padded grains.
            pad_l_[in] = sum_l;
            pad_r_[in] = sum_r;
            pad_z_[in] = dry_only ? -1.0f : z;
            const std::uint64_t late = (pos_ - lookahead_ - pad_) & mask_;
            out_l = ring_l_[late];
            out_r = ring_r_[late];
            if (const float share = pad_z_[out]; share >= 0.0f) {
                mix_smooth_ += (mix_ - mix_smooth_) * smooth_;
                out_l += mix_smooth_ * (pad_l_[out] + share * out_l - out_l);
                out_r += mix_smooth_ * (pad_r_[out] + share * out_r - out_r);
            }
        }
        if (std::abs(gain_ - gain_smooth_) > 1e-6f) {
            gain_smooth_ += (gain_ - gain_smooth_) * smooth_;
        } else {
            // Landing exactly on the target ends the glide, so a gain of 1 leaves samples
            // unaltered.
            gain_smooth_ = gain_;
        }
        left[i] = out_l * gain_smooth_;
        right[i] = out_r * gain_smooth_;
        peak = std::max(peak, std::max(std::abs(left[i]), std::abs(right[i])));

        traces_.feed(0, running_ ? sung_ : 0.0f);
        traces_.feed(1, running_ ? sung_ + shift_out_ : 0.0f);
        traces_.feed(2, running_ ? target_out_ : 0.0f);
        traces_.feed(3, std::abs(m));
        ++pos_;
        if (switching_) {
            // The new look-ahead once the engine has played the dry alone for longer than the pad.
            quiet_ = dry_only && !running_ ? quiet_ + 1 : 0;
            if (quiet_ > pad_) take_lookahead(next_lookahead_);
        }
    }

    tap::FxTap& hub = traces_.hub();
    const bool shown = sung_ > 0.0f && running_;
    hub.set_meter(kMeterSung, shown ? sung_ : 0.0f);
    hub.set_meter(kMeterTarget, shown ? target_out_ : 0.0f);
    // A target of 0 means the note is passing through, so there is no distance to show.
    hub.set_meter(kMeterCents, shown && target_out_ > 0.0f ? (sung_ - target_out_) * 100.0f : 0.0f);
    hub.set_meter(kMeterShown, shown ? 1.0f : 0.0f);
    if (peak > hub.meter(kMeterPeak)) hub.set_meter(kMeterPeak, peak);
    hub.set_meter(kMeterApplied, shown ? applied_ * 100.0f : 0.0f);
    hub.set_meter(kMeterOutput, shown ? sung_ + shift_out_ : 0.0f);
    std::uint32_t held = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        // C and E held give 1 + 16 = 17; twelve bits fit a float exactly.
        if (held_classes_[k] != 0) held |= 1u << k;
    }
    hub.set_meter(kMeterHeld, float(held));
    hub.set_meter(kMeterClarity, detector_.clarity());
}

}  // namespace dsp::tune
