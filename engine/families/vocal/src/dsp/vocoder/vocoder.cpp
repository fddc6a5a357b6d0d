/*
 * Runs the whole vocoder: it tracks the pitch of the input, chooses carrier notes, synthesises the
 * carrier or takes it from the sidechain, and passes voice and carrier to the bank. process works
 * per sample and calls control_tick at every kTick-th one; that tick sets voice targets, envelopes
 * and oscillator steps, which synth_sample then reads until the next tick. Pitch decisions are
 * kept in sources_ and reach the voices at the following tick. The voices are shared by the MIDI
 * and the pitch-driven sources, so held and gate carry over when the source changes. set_params
 * and prepare both configure the bank, and reset brings back the state of a new instance.
 */
#include "dsp/vocoder/vocoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "dsp/records.h"
#include "dsp/tap/traces.h"

namespace dsp::vocoder {
namespace {

// Rounds half away from zero, clamped; NaN gives lo.
std::int64_t rounded(double v, std::int64_t lo, std::int64_t hi) {
    // Written as a negated comparison so that NaN, which fails every ordering, takes this branch.
    if (!(v >= double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return std::int64_t(std::round(v));
}

float clamp01(double v) { return !(v > 0.0) ? 0.0f : v >= 1.0 ? 1.0f : float(v); }

// The correction that rounds off a sawtooth's jump over one step on each side of the wrap, which
// reduces aliasing. At p = 0 it is -1, so saw gives 0, the middle of the jump. dt must stay below
// 0.5 to keep the two sides apart.
inline float poly_blep(float p, float dt) noexcept {
    if (p < dt) {
        const float t = p / dt;
        return 2.0f * t - t * t - 1.0f;
    }
    if (p > 1.0f - dt) {
        const float t = (p - 1.0f) / dt;
        return t * t + 2.0f * t + 1.0f;
    }
    return 0.0f;
}

inline float saw(float p, float dt) noexcept { return 2.0f * p - 1.0f - poly_blep(p, dt); }

// One subtraction is enough because the phase is below 1 and so is what gets added.
inline float wrapped(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

// The detune of oscillator k of n, in units of the spread.
constexpr float kUnison3[3] = {-1.0f, 0.0f, 1.0f};
constexpr float kUnison5[5] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};

}  // namespace

// Parameters go in first: prepare builds the bank from the settings it already holds.
Vocoder::Vocoder() : TracedProcessor(tap::Traces(0, 2)) {
    set_params(dsp::default_params(records::vocoder()));
    prepare(0, 48000.0f);
}

void Vocoder::prepare(std::size_t, float sample_rate) {
    sr_ = sample_rate;
    detector_.prepare(sample_rate);
    const float r = detector_.rate();
    // The lags cover pitches from 65 to 1000 Hz at the detector's own rate, which is known only
    // after its prepare.
    detector_.set_lags(std::max<std::uint64_t>(std::uint64_t(std::floor(r / 1000.0f)), 3),
                       std::min<std::uint64_t>(std::uint64_t(std::ceil(r / 65.0f)), 258));
    // Counted in control ticks, giving about 50 trace updates a second; never 0, even at very low
    // rates.
    tap_interval_ = std::max<std::uint32_t>(1, std::uint32_t(std::floor(sample_rate / 50.0f)) / kTick);
    traces_.hub().set_rates(sample_rate, sample_rate / float(kTick * tap_interval_));
    bank_.prepare(sample_rate);
    reset();
}

double tail_seconds(const ParamMap& params) {
    const auto rows = records::vocoder().params;
    auto value = [&](std::string_view key) { return row_number(params, rows, key); };
    constexpr double kSilent = 3.16e-5;
    constexpr double kFilterRing = 0.05;
    const bool midi = std::round(value("notes")) == double(kMidi);
    // A frozen vowel stays open for as long as the carrier sounds: the followed note, the harmony and the held
    // chord never end.
    const bool frozen = value("freeze") > 0.5;
    if (frozen && !midi) return std::numeric_limits<double>::infinity();
    // The wet signal may stand well above the voice (clarity levels the carrier up, tilt and output gain add):
    // counted down from +40 dB over the output gain.
    const double drop = std::log(std::pow(10.0, (40.0 + std::max(value("output_db"), 0.0)) / 20.0) / kSilent);
    if (frozen) {
        // The MIDI notes end: the carrier's voices release (down to 1e-5), then its bands ring. Three sections
        // in a row: a few time constants more than one alone.
        return double(kMidiRelease) * std::log(1e5) + Bank::ring_seconds(bank_settings(params)) * (drop + 6.0) +
               kFilterRing;
    }
    // The voice gate: the power follower falls from full scale to the gate level, then the gate closes.
    const double gate_db = std::clamp(value("gate_db"), -90.0, -20.0);
    // Power falling with time constant T needs T * ln(10) * dB / 10 to drop by that many dB. At
    // -60 dB this is 0.14 s, the closing gate adds about 1.2 s at 0 dB output, and the total is
    // about 1.39 s.
    return double(Bank::kPowerFollow) * std::log(10.0) * -gate_db / 10.0 + double(Bank::kGateClose) * drop +
           kFilterRing;
}

BankSettings bank_settings(const ParamMap& params) {
    const auto rows = records::vocoder().params;
    auto value = [&](std::string_view key) { return double(float(row_value(params, rows, key))); };
    BankSettings b;
    b.bands = std::uint32_t(rounded(value("bands"), 8, 32));
    b.low_hz = std::clamp(float(value("low_hz")), 50.0f, 500.0f);
    b.high_hz = std::clamp(float(value("high_hz")), 2000.0f, 16000.0f);
    b.formant = std::clamp(float(value("formant")), -12.0f, 12.0f);
    b.sharpness = clamp01(value("sharpness"));
    b.clarity = clamp01(value("clarity"));
    b.attack_ms = std::max(float(value("attack_ms")), 0.5f);
    b.release_ms = std::max(float(value("release_ms")), 5.0f);
    b.gate_db = float(value("gate_db"));
    b.tilt_db = std::clamp(float(value("tilt_db")), -12.0f, 12.0f);
    b.width = clamp01(value("width"));
    b.mix = clamp01(value("mix"));
    b.gain = std::pow(10.0f, float(value("output_db")) / 20.0f);
    b.freeze = value("freeze") > 0.5;
    // NaN thresholds and edges would poison the bank: they count as the clamps' lower ends.
    if (std::isnan(b.low_hz)) b.low_hz = 50.0f;
    if (std::isnan(b.high_hz)) b.high_hz = 2000.0f;
    if (std::isnan(b.formant)) b.formant = 0.0f;
    if (std::isnan(b.tilt_db)) b.tilt_db = 0.0f;
    return b;
}

void Vocoder::set_params(const ParamMap& params) {
    const auto rows = records::vocoder().params;
    auto value = [&](std::string_view key) { return double(float(row_value(params, rows, key))); };

    // Any value that does not round to 0 or below selects the sidechain.
    carrier_ = rounded(value("carrier"), 0, 1 << 30) != 0 ? 1 : 0;
    source_ = std::uint32_t(rounded(value("notes"), 0, 3));
    chord_ = std::uint32_t(rounded(value("chord"), 0, 5));
    wave_ = std::uint32_t(rounded(value("wave"), 0, 3));
    root_ = std::int32_t(rounded(value("root"), -1000000, 1000000));
    octave_ = std::int32_t(rounded(value("octave"), -2, 2));
    snap_ = clamp01(value("snap"));
    glide_ms_ = std::max(float(value("glide_ms")), 1.0f);
    detune_ = clamp01(value("detune"));
    noise_ = clamp01(value("noise"));
    consonants_ = clamp01(value("consonants"));

    const BankSettings b = bank_settings(params);

    // The effective key and scale: the project's while following it and it is known, else the own ones.
    key_ = std::uint32_t(rounded(value("key"), 0, 11));
    std::uint32_t scale = std::uint32_t(rounded(value("scale"), 0, 12));
    const auto pkey = params.find("_pkey");
    // A missing, negative or NaN project key leaves the own key and scale in force; the upper
    // bound keeps the integer conversion in range.
    if (value("follow_project") > 0.5 && pkey != params.end() && pkey->second >= 0.0 && pkey->second < 1e9) {
        key_ = std::uint32_t(std::int64_t(pkey->second) % 12);
        // A project key without a scale allows all twelve notes.
        scale = std::uint32_t(tune::kChromaticScale);
        if (auto ps = params.find("_pscale"); ps != params.end()) {
            scale = !(ps->second >= 0.0) ? 0u : ps->second >= 12.0 ? 12u : std::uint32_t(ps->second);
        }
    }
    mask_ = tune::allowed_notes(key_, scale);
    bank_.set(b);
}

void Vocoder::reset() noexcept {
    bank_.reset();
    detector_.reset();
    detected_ = 0.0f;
    clock_ = 0;
    sources_ = NoteSources{};
    // Every voice as a fresh instance has it, with fixed, distinct starting phases for the forty oscillators, and
    // the noise generator at its seed: a reset plays as a new instance does.
    static constexpr float kFirst[2][kOscillators] = {{0.2610f, 0.9107f, 0.2484f, 0.3776f, 0.8344f},
                                                      {0.0860f, 0.5867f, 0.2774f, 0.8776f, 0.6412f}};
    for (std::size_t v = 0; v < kVoices; ++v) {
        voices_[v] = Voice{};
        for (std::size_t k = 0; k < kOscillators; ++k) {
            // Fractional parts of multiples of the golden ratio spread evenly and do not repeat.
            // The first oscillator of the third voice has index 11: 11 * 0.618 = 6.798, so its
            // phase is 0.798.
            const double golden = double(v * kOscillators + k + 1) * 0.6180339887498949;
            voices_[v].phase[k] = v < 2 ? kFirst[v][k] : float(golden - std::floor(golden));
        }
    }
    note_ons_ = 0;
    normaliser_ = 1.0f;
    loudest_ = 0.0f;
    d_ = 1e-18f;
    // The generator's shifts and exclusive-ors would stay at 0 for good if it started there, so
    // the seed must not be 0.
    noise_state_ = 625341585u;
    // Zero makes the next processed sample run a control tick first, so steps and gains exist
    // before any sound.
    counter_ = 0;
    tap_counter_ = 0;
}

std::uint32_t Vocoder::unison() const noexcept { return wave_ == 3 ? 5 : detune_ > 0.01f ? 3 : 1; }

// Wave 3 spreads from 6 to 50 cents, so its five oscillators never coincide; the others go from 0
// to 22 cents.
float Vocoder::spread_cents() const noexcept { return wave_ == 3 ? 44.0f * detune_ + 6.0f : 22.0f * detune_; }

void Vocoder::midi_event(MidiEvent e) noexcept {
    const std::uint8_t kind = e.status() & 0xf0;
    const std::uint8_t note = e.data1() & 0x7f;
    const std::uint8_t velocity = e.data2() & 0x7f;
    // A note-on with velocity 0 is a note-off in MIDI. The mask has dropped the channel, so all
    // channels play the same voices.
    if (kind == 0x80 || (kind == 0x90 && velocity == 0)) {
        for (Voice& v : voices_) {
            if (v.held == note) {
                // 255 marks a voice without a key; it cannot clash with a note, which has seven
                // bits. The target stays, so the release keeps its pitch.
                v.held = 255;
                v.gate = 0.0f;
            }
        }
    } else if (kind == 0xb0 && (e.data1() == 120 || e.data1() == 123)) {
        for (Voice& v : voices_) {
            v.held = 255;
            v.gate = 0.0f;
        }
    } else if (kind == 0x90) {
        ++note_ons_;
        std::size_t pick = kVoices;
        // Each call searches only while no voice is picked, so the order of the calls is the
        // priority: the same note again, a silent free voice, a releasing one. If all are held,
        // the oldest note gives way.
        auto first = [&](auto&& ok) {
            for (std::size_t i = 0; i < kVoices && pick == kVoices; ++i) {
                if (ok(voices_[i])) pick = i;
            }
        };
        first([&](const Voice& v) { return v.held == note; });
        first([](const Voice& v) { return v.held == 255 && v.envelope < 0.001f; });
        first([](const Voice& v) { return v.held == 255; });
        if (pick == kVoices) {
            pick = 0;
            for (std::size_t i = 1; i < kVoices; ++i) {
                if (voices_[i].stamp < voices_[pick].stamp) pick = i;
            }
        }
        Voice& v = voices_[pick];
        v.held = note;
        v.stamp = note_ons_;
        v.target = float(note);
        if (v.envelope < 0.001f) v.current = float(note);
        // Even the softest note opens the gate to just over 0.5, and velocity 127 gives 1.
        v.gate = 0.5f + 0.5f * float(velocity) / 127.0f;
    }
}

void Vocoder::control_tick() noexcept {
    clock_ += kTick;
    const bool midi = source_ == kMidi;
    if (!midi) {
        std::int32_t base = 0;
        float offset = 0.0f;
        bool active = true;
        if (source_ == kFollow) {
            base = sources_.followed;
            offset = sources_.offset;
            active = sources_.has_note;
        } else if (source_ == kChord) {
            // Only chords built on scale steps need a root in the key; unison, octave and fifth
            // take the root as set.
            base = chord_ >= kTriad ? nearest_in_scale(mask_, float(root_)) : root_;
        } else {
            base = sources_.followed;
            active = sources_.has_note;
        }
        const ChordTones t = chord_tones(base, chord_, mask_);
        for (std::size_t j = 0; j < kVoices; ++j) {
            Voice& v = voices_[j];
            // Drops any key held under the MIDI source, so a return to MIDI finds no stuck note.
            v.held = 255;
            if (active && j < t.count) {
                const float target = float(t.notes[j]) + offset + 12.0f * float(octave_);
                // A silent voice starts on its note; a sounding one glides there from where it is.
                if (v.envelope < 0.001f && v.gate == 0.0f) v.current = target;
                v.target = target;
                v.gate = 1.0f;
            } else {
                v.gate = 0.0f;
            }
        }
    }

    const float fc = sr_ / float(kTick);
    // These factors are applied once per tick, so they are computed for the control rate, not the
    // sample rate.
    const float gl = std::exp(-1.0f / (std::max(glide_ms_, 0.01f) * 0.001f * fc));
    const float ea = std::exp(-1.0f / (0.004f * fc));
    const float er = std::exp(-1.0f / ((midi ? kMidiRelease : 0.120f) * fc));
    const std::uint32_t n = unison();
    const float spread = spread_cents();
    const float* u = n == 5 ? kUnison5 : kUnison3;
    float detune_ratio[kOscillators];
    for (std::uint32_t k = 0; k < n; ++k) detune_ratio[k] = n == 1 ? 1.0f : std::exp2(u[k] * spread / 1200.0f);

    float sum_sq = 0.0f, loudest = 0.0f, lowest = 1e9f;
    std::uint32_t classes = 0;
    for (Voice& v : voices_) {
        v.envelope += (v.gate - v.envelope) * (1.0f - (v.gate > v.envelope ? ea : er));
        // Setting the envelope to exactly 0 lets synth_sample skip the voice, which would
        // otherwise approach 0 without reaching it.
        if (v.gate == 0.0f && v.envelope < 1e-5f) {
            v.envelope = 0.0f;
            continue;
        }
        v.current = midi ? v.target : v.current + (v.target - v.current) * (1.0f - gl);
        // MIDI targets are bare note numbers, so the octave is added here; the other sources
        // already have it in the target.
        const float m = v.current + (midi ? 12.0f * float(octave_) : 0.0f);
        const float f = 440.0f * std::exp2((m - 69.0f) / 12.0f);
        // The cap keeps the oscillator below the Nyquist frequency and within the range poly_blep
        // needs.
        for (std::uint32_t k = 0; k < n; ++k) v.inc[k] = std::min(f * detune_ratio[k] / sr_, 0.45f);
        sum_sq += v.envelope * v.envelope;
        loudest = std::max(loudest, std::min(v.envelope, 1.0f));
        if (v.gate > 0.0f) {
            const auto note = std::int64_t(std::round(v.target + (midi ? 12.0f * float(octave_) : 0.0f)));
            // One bit per pitch class: C, E and G give 1 + 16 + 128 = 145. Releasing voices are
            // left out.
            classes |= 1u << std::uint32_t(((note % 12) + 12) % 12);
            lowest = std::min(lowest, m);
        }
    }
    // Keeps the carrier's power steady as voices and oscillators come and go: four full voices of
    // three oscillators aim at 1 / sqrt(12), about 0.29. The lower bound of 1 stops a single
    // fading voice from being turned up again. The small step per tick avoids a jump in level.
    normaliser_ += (1.0f / std::sqrt(std::max(sum_sq, 1.0f) * float(n)) - normaliser_) * 0.05f;
    loudest_ = loudest;

    bank_.control_tick();
    bank_.flush_tiny_states();

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(kMeterBands, float(bank_.bands()));
    hub.set_meter(kMeterDetected, detected_);
    hub.set_meter(kMeterLowest, classes != 0 ? lowest : 0.0f);
    hub.set_meter(kMeterClasses, float(classes));
    hub.set_meter(kMeterConsonant, bank_.consonant());
    hub.set_meter(kMeterGate, bank_.gate());
    if (++tap_counter_ >= tap_interval_) {
        tap_counter_ = 0;
        // Each trace gets kMaxBands values whatever the band count, with zeros for the unused
        // ones.
        for (std::size_t k = 0; k < Bank::kMaxBands; ++k) {
            traces_.scope(0, k < bank_.bands() ? bank_.envelope(k) * bank_.gate() : 0.0f);
        }
        for (std::size_t k = 0; k < Bank::kMaxBands; ++k) traces_.scope(1, k < bank_.bands() ? bank_.band_peak(k) : 0.0f);
        // Cleared only after being sent, so a short peak between two updates still shows.
        bank_.clear_peaks();
    }
}

float Vocoder::synth_sample() noexcept {
    const std::uint32_t n = unison();
    float out = 0.0f;
    for (Voice& v : voices_) {
        if (v.envelope == 0.0f) continue;
        float s = 0.0f;
        for (std::uint32_t k = 0; k < n; ++k) {
            const float p = v.phase[k], dt = v.inc[k];
            switch (wave_) {
                // Two sawtooths half a cycle apart subtract to a square wave, here of height 0.5.
                case 1: s += 0.5f * (saw(p, dt) - saw(wrapped(p + 0.5f), dt)); break;
                // An offset of a tenth gives a narrow pulse: -0.2 for nine tenths of the cycle and
                // 1.8 for the rest before scaling, so its mean is 0.
                case 2: s += 0.85f * (saw(p, dt) - saw(wrapped(p + 0.1f), dt)); break;
                default: s += saw(p, dt); break;
            }
            v.phase[k] = wrapped(p + dt);
        }
        out += v.envelope * s;
    }
    return out * normaliser_ * 0.4f;
}

void Vocoder::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    // A sidechain shorter than the block counts as absent, and the synthesiser plays instead.
    const bool sidechain = carrier_ == 1 && ctx.sidechain.has_value() && ctx.sidechain->left.size() >= frames &&
                           ctx.sidechain->right.size() >= frames;
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(kMeterSidechain, sidechain ? 1.0f : 0.0f);
    const bool midi = source_ == kMidi;
    std::size_t next_event = 0;
    float in_peak = 0.0f, out_peak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        if (midi) {
            // Events must be in order of offset, since the first later one ends the loop. They are
            // applied before the tick, so a tick on the same sample already sees the new gates.
            while (next_event < ctx.events.size() && ctx.events[next_event].offset() <= i) {
                midi_event(ctx.events[next_event++]);
            }
        }
        if (counter_ == 0) control_tick();
        counter_ = (counter_ + 1) % kTick;

        const float mono = (left[i] + right[i]) * 0.5f;
        // An offset of 1e-18 that flips sign each sample keeps the filter states out of the slow
        // denormal range in silence, without adding a constant level.
        const float x = mono - d_;
        d_ = -d_;
        in_peak = std::max(in_peak, std::abs(x));
        if (detector_.push(x)) {
            if (detector_.voiced() && detector_.period() > 0.0f) {
                // Converts the period to a note number with A at 440 Hz as 69; 220 Hz gives 57.
                detected_ = 12.0f * std::log2(detector_.rate() / detector_.period() / 440.0f) + 69.0f;
                const std::int32_t q = nearest_in_scale(mask_, detected_);
                // The time of change must be stored before the calls below, which measure from it
                // how long the note has held.
                if (q != sources_.last_snapped) {
                    sources_.last_snapped = q;
                    sources_.change_time = clock_;
                }
                if (source_ == kHarmony) {
                    sources_.harmony(q, clock_, sr_, key_, mask_, root_);
                } else {
                    // Runs for the fixed chord and MIDI sources too, so a switch to follow starts
                    // from a current note.
                    sources_.follow(detected_, q, clock_, sr_, snap_);
                }
            } else {
                // Only the reading is cleared; the followed note stays, so the carrier holds
                // through unvoiced sounds.
                detected_ = 0.0f;
            }
        }
        bank_.analyse(x);

        float car, amp;
        if (sidechain) {
            car = (ctx.sidechain->left[i] + ctx.sidechain->right[i]) * 0.5f;
            amp = 1.0f;
        } else {
            car = synth_sample();
            // Noise fades with the loudest synthesised voice, so it does not sound on when no note
            // plays.
            amp = loudest_;
        }
        noise_state_ ^= noise_state_ << 13;
        noise_state_ ^= noise_state_ >> 17;
        noise_state_ ^= noise_state_ << 5;
        // The upper 24 bits scaled to the range from -1 up to, but not including, 1.
        const float white = float(noise_state_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
        const float cons = bank_.consonant() * consonants_ * 0.7f;
        // Noise takes the carrier's place during consonants: with a full measure, consonants at 1
        // and noise at 0, the mix is 0.3 carrier and 0.7 noise.
        const float e = car * (1.0f - noise_) * (1.0f - cons) + amp * white * (0.5f * noise_ + cons) + d_;
        // analyse has already run on this x, so the gate belongs to the same sample; left and
        // right go in dry and come back mixed.
        bank_.process(x, e, left[i], right[i]);
        out_peak = std::max(out_peak, std::max(std::abs(left[i]), std::abs(right[i])));
    }
    // A lower peak leaves the meter alone, so a loud moment in an earlier block is not
    // overwritten.
    if (in_peak > hub.meter(kMeterInputPeak)) hub.set_meter(kMeterInputPeak, in_peak);
    if (out_peak > hub.meter(kMeterOutputPeak)) hub.set_meter(kMeterOutputPeak, out_peak);
}

}  // namespace dsp::vocoder
