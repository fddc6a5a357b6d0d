// Compiled without fused multiply-adds: the glides, fades and mixes are fixed to separate multiplies and adds.
#include "dsp/eq/eq.h"

#include <algorithm>
#include <cmath>

#include "dsp/records.h"
#include "dsp/tap/mid_scope.h"

namespace dsp::eq {
namespace {

// The level lies far above the smallest normal double, so a decaying filter tail is cut to 0 long
// before it reaches subnormal numbers, which many processors handle slowly.
constexpr double kFlush = 1e-30;  // state words below this become 0 after each chunk

double move_towards(double value, double target, double step) noexcept {
    return target > value ? std::min(value + step, target) : std::max(value - step, target);
}

// Frequencies and Q glide geometrically and stop exactly on the target once within a factor of e^0.0001.
double glide_geometric(double present, double target, double e) noexcept {
    // The logarithm below needs a positive ratio, so a zero, negative or NaN value on either side
    // jumps straight to the target.
    if (present == target || !(present > 0) || !(target > 0)) return target;
    const double ratio = present / target;
    // Without this stop the value would creep on for many chunks, and the exact comparisons in
    // update_band would ask for a redesign each time.
    if (std::abs(std::log(ratio)) < 1e-4) return target;
    // e is the share of the logarithmic distance that remains: from 2000 to 1000 with e = 0.5
    // gives 1000 * 2^0.5, about 1414.
    return target * std::pow(ratio, e);
}

// Callers that find filters_a false go on to filter B without asking filters_b, so each place must
// filter at least one channel.
bool filters_a(std::uint8_t place) noexcept { return place == kStereo || place == kLeft || place == kMid; }
bool filters_b(std::uint8_t place) noexcept { return place == kStereo || place == kRight || place == kSide; }
bool mid_side(std::uint8_t place) noexcept { return place == kMid || place == kSide; }

// Only the set gain is scaled here, because update_band has already scaled the range that limits
// the offset. A gain of 6 dB at scale 0.5 with an offset of -2 dB gives 1 dB. The range test needs
// the kinds without gain to stay consecutive, from kLowCut to kBandPass.
double effective_gain(const BandCfg& c, double scale, double offset) noexcept {
    if (c.kind >= kLowCut && c.kind <= kBandPass) return 0.0;
    return scale * c.gain + offset;
}

bool has_gain(std::uint8_t kind) noexcept { return kind < kLowCut || kind > kBandPass; }

void flush(SectionState& s) noexcept {
    if (std::abs(s.s1) < kFlush) s.s1 = 0.0;
    if (std::abs(s.s2) < kFlush) s.s2 = 0.0;
}

}  // namespace

void Band::redesign(double rate, double scale) noexcept {
    const double gain = effective_gain(active, scale, offset);
    const bool dynamic = active.dynamic();
    // The detector and its release follow only the frequency, Q and kind: redesigned when those moved, or when
    // the band has just become dynamic.
    const bool detector_stale = !designed_dynamic || active.freq != designed_freq || active.q != designed_q;
    count = design(active, sections.data(), rate, gain);
    ++designs;
    // These records must follow the detector_stale test, which would otherwise compare the active
    // values with themselves. update_band compares them later to decide whether the sections still
    // fit.
    designed_freq = active.freq;
    designed_gain = gain;
    designed_q = active.q;
    designed_dynamic = dynamic;
    if (dynamic && detector_stale) {
        detector = listening(active.kind, active.freq, active.q, rate);
        const double f = std::clamp(active.freq, 20.0, 20000.0);
        // The detector releases over three periods of the band frequency, held between 4 and 100
        // ms: 30 ms at 100 Hz, and 4 ms at 1 kHz, where three periods would be 3 ms.
        const double tau = std::clamp(3.0 / f, 0.004, 0.1);
        c_det = std::exp(-1.0 / (rate * tau));
    }
}

double curve_loudness_db(const BandCfg* configs, std::size_t count, double rate, double scale) noexcept {
    constexpr std::size_t kPoints = 40;
    double w[kPoints];
    double p[kPoints];
    for (std::size_t n = 0; n < kPoints; ++n) {
        // The points are spaced geometrically, from 40 Hz at n = 0 to 40 * 300 = 12000 Hz at n =
        // 39. The upper limit keeps the tangent below its pole at half the rate; at 16 kHz the
        // points stop at 7998.4 Hz.
        const double f = std::clamp(40.0 * std::pow(300.0, double(n) / 39.0), 0.0, 0.4999 * rate);
        w[n] = std::tan(M_PI * f / rate);
        p[n] = 1.0;
    }
    Section sections[kMaxSections];
    for (std::size_t b = 0; b < count; ++b) {
        const BandCfg& c = configs[b];
        if (!c.on || c.bypass) continue;
        // The configured gain is used without a dynamic offset, so the result depends on the
        // parameters alone and not on the signal.
        const std::size_t used = design(c, sections, rate, scale * c.gain);
        for (std::size_t n = 0; n < kPoints; ++n) {
            double power = 1.0;
            for (std::size_t j = 0; j < used; ++j) power *= power_response(sections[j], w[n]);
            power = std::max(power, 1e-30);
            // A band on one channel leaves the other at power 1, so a power gain of 4 counts as
            // 0.5 * 4 + 0.5 = 2.5. Bands in series multiply.
            p[n] *= c.place == kStereo ? power : 0.5 * power + 0.5;
        }
    }
    double sum = 0.0;
    for (double v : p) sum += v;
    // The mean is taken over power and only then turned into dB; the floor limits the result to
    // -120 dB.
    return 10.0 * std::log10(std::max(sum / double(kPoints), 1e-12));
}

Eq::Eq() : bands_(new Band[kBands]), steady_(new SteadyChain), tap_(tap::FxTap::make(2, 8192)) {
    // The record's rows are built on first use: build them here, off the audio thread.
    (void)band_row(0, kOn);
}

void Eq::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    tap_->set_rates(sample_rate, 0.0f);
    // The sections and gain glides still belong to the previous rate at this point. Clearing the
    // flag makes the next set_params rebuild them through apply_all, while process renews its own
    // factors by comparing constants_rate_.
    initialised_ = false;
}

void Eq::set_params(const ParamMap& params) {
    BandCfg targets[kBands];
    read_bands(params, targets);
    for (std::size_t i = 0; i < kBands; ++i) {
        BandCfg& t = targets[i];
        // Bypass is folded into the on switch, so a bypassed band fades out like one switched off
        // and the audio code tests only target.on.
        t.on = t.on && !t.bypass;
        t.bypass = false;
        bands_[i].target = t;
    }
    const auto rows = records::eq().params;
    // New targets end the shortcut in process, which would otherwise go on running the loaded
    // chain without looking at the bands.
    quiet_ = false;
    trim_db_ = row_number(params, rows, "output_db");
    auto_gain_ = row_number(params, rows, "auto_gain") > 0.5;
    scale_target_ = std::clamp(row_number(params, rows, "scale"), 0.0, 2.0);
    // 0 means no solo and 1 to 24 name a band, so readers subtract 1 to index bands_.
    solo_target_ = std::size_t(std::clamp(round_half_away(row_number(params, rows, "solo_band")), 0.0, 24.0));

    auto_gain_db_ = 0.0;
    if (auto_gain_) {
        // The correction is the opposite of the curve's loudness: a curve of +6 dB gives -6 dB,
        // within 18 dB either way. It is computed from the targets, not the gliding values, and
        // the output glide in process smooths the change.
        auto_gain_db_ = std::clamp(-curve_loudness_db(targets, kBands, rate_, scale_target_), -18.0, 18.0);
    }
    // Meters 0 to 23 carry the bands' dynamic offsets, written in process, so the automatic gain
    // takes the next one.
    tap_->set_meter(24, float(auto_gain_db_));

    // Nothing sounds that a jump could click while the bands hold nothing: the new values hold from the next
    // frame, as if set before.
    if (!initialised_ || held_.now()) {
        initialised_ = true;
        apply_all();
    }
}

void Eq::reset() noexcept {
    apply_all();
    held_.cleared();
}

// Puts every present value on its target without a glide or fade. The targets themselves stay, so
// reset returns to the current settings and not to the defaults.
void Eq::apply_all() noexcept {
    quiet_ = false;
    scale_ = scale_target_;
    out_gain_ = std::pow(10.0, (trim_db_ + auto_gain_db_) / 20.0);
    solo_active_ = solo_target_;
    solo_mix_ = solo_active_ != 0 ? 1.0 : 0.0;
    solo_states_ = {};
    for (std::size_t i = 0; i < kBands; ++i) {
        Band& b = bands_[i];
        b.active = b.target;
        b.mix = b.target.on ? 1.0 : 0.0;
        b.envelope = 0.0;
        b.offset = 0.0;
        b.activity = 0.0;
        b.states = {};
        b.detector_states = {};
        // The offset and this flag must be cleared before redesign: the offset enters the designed
        // gain, and the false flag forces a new detector even when frequency and Q have not moved.
        b.designed_dynamic = false;
        b.gain_glide.set_coefficient(Smoother::per_step(0.006f, float(rate_)));
        b.gain_glide.set_target(float(b.target.gain));
        b.gain_glide.settle();
        b.gain_moving = false;
        b.redesign(rate_, scale_target_);
    }
}

// Runs once per chunk, ahead of the audio. A faded-out band takes its whole target, a band at rest
// leaves early, and any other band glides, updates its dynamic offset and is redesigned only where
// a designed value differs. A dynamic band's offset therefore follows the envelope left by the
// previous chunk.
bool Eq::update_band(Band& b, std::size_t m, double e12, double e1) noexcept {
    BandCfg& a = b.active;
    const BandCfg& t = b.target;
    if (b.mix <= 0.0) {
        // Faded out: a new kind, slope or placement (or any other change) is taken at once.
        if (a == t) return false;
        a = t;
        b.envelope = 0.0;
        b.offset = 0.0;
        b.activity = 0.0;
        // The states belong to the old coefficients; kept, they would ring through the new filter
        // as it fades in.
        b.states = {};
        b.detector_states = {};
        b.designed_dynamic = false;
        b.gain_glide.set_target(float(t.gain));
        b.gain_glide.settle();
        b.gain_moving = false;
        b.redesign(rate_, scale_);
        // The sections have just changed, so the band must not count as at rest in this chunk.
        return false;
    }

    // A band at rest (every value on its target, its sections designed from them) has nothing to update.
    const float gain_target = float(t.gain);
    const auto at_rest = [gain_target](const Smoother& s) {
        return s.set && s.value == gain_target && s.target == gain_target;
    };
    // Equal configurations also cover kind, slope and placement. Dynamic bands never pass, as
    // their offset follows the signal, and a scale still gliding shows up as a difference in the
    // designed gain.
    if (a == t && !b.gain_moving && !a.dynamic() && !b.designed_dynamic && b.offset == 0.0 && b.activity == 0.0 &&
        at_rest(b.gain_glide.first) && at_rest(b.gain_glide.second) && b.designed_freq == a.freq &&
        b.designed_q == a.q && b.designed_gain == effective_gain(a, scale_, 0.0)) {
        return true;
    }

    // Glide. Kind, slope and placement wait for the fade-out; the rest moves now.
    a.freq = glide_geometric(a.freq, t.freq, e12);
    a.q = glide_geometric(a.q, t.q, e12);
    // The gain glides sample by sample in run_band (a cut, notch or band-pass has none: it takes its target).
    b.gain_glide.set_target(gain_target);
    // Settling keeps gain_moving false for these kinds; otherwise run_band would send them to
    // gliding_gain, which shapes a single section by gain.
    if (!has_gain(a.kind)) b.gain_glide.settle();
    // Both stages are tested because the second trails the first and may still move after the
    // first has arrived.
    b.gain_moving = b.gain_glide.first.value != gain_target || b.gain_glide.second.value != gain_target;
    if (!b.gain_moving) a.gain = t.gain;
    a.dyn_thresh = t.dyn_thresh;
    a.dyn_range = t.dyn_range;
    // The fade reads the target's switch, not this copy; copying it lets a == t become true again.
    a.on = t.on;

    if (!a.dynamic()) {
        // A band that stops being dynamic lets its offset glide out instead of dropping it, and
        // snaps to 0 below 0.001 dB so that it can come to rest.
        b.offset = e12 * b.offset;
        if (std::abs(b.offset) < 0.001) b.offset = 0.0;
        b.activity = 0.0;
    } else {
        const double f = std::clamp(a.freq, 20.0, 20000.0);
        // The level over the threshold in dB. The floor of 1e-9 reads silence as -180 dB instead
        // of taking the logarithm of 0.
        const double o = 20.0 * std::log10(std::max(b.envelope, 1e-9)) - a.dyn_thresh;
        // A soft knee 6 dB wide: 0 up to 3 dB below the threshold, 0.75 at the threshold, and 36 /
        // 12 = 3 at 3 dB above it, where it meets the straight line.
        const double knee = o <= -3.0 ? 0.0 : (o < 3.0 ? (o + 3.0) * (o + 3.0) / 12.0 : o);
        const double r = scale_ * a.dyn_range;
        const double sign = r > 0.0 ? 1.0 : (r < 0.0 ? -1.0 : 0.0);
        // The offset is half the excess, limited by the scaled range. With a range of -6 dB, an
        // excess of 8 dB gives -4 dB and one of 20 dB gives -6 dB.
        const double target = sign * std::min(knee * 0.5, std::abs(r));
        const double attack_ms = std::clamp(2000.0 / f, 1.0, 40.0);
        // Times shorten as the frequency rises: 100 Hz has a 20 ms attack and a 300 ms release, 1
        // kHz has 2 ms and 80 ms. A band that has lately been busy releases up to three times
        // slower.
        const double release_ms = std::clamp(30000.0 / f, 80.0, 400.0) * (1.0 + 2.0 * b.activity);
        const double time_ms = std::abs(target) > std::abs(b.offset) ? attack_ms : release_ms;
        // The exponent uses the real chunk length, so a short last chunk moves the offset by just
        // its share.
        b.offset = target + (b.offset - target) * std::exp(-double(m) / (rate_ * time_ms * 0.001));
        // The share of the range in use, from 0 to 1; a range close to 0 would make the division
        // meaningless. activity follows it with a time constant of one second.
        const double reach = std::abs(r) > 1e-6 ? std::min(std::abs(b.offset / r), 1.0) : 0.0;
        b.activity = b.activity + e1 * (reach - b.activity);
    }

    if (b.gain_moving) {
        // run_band designs the section every sample; the detector follows the frequency and Q as usual.
        b.g_warp = warped(a.freq, rate_);
        if (a.dynamic() && (!b.designed_dynamic || a.freq != b.designed_freq || a.q != b.designed_q)) {
            b.redesign(rate_, scale_);
        }
        return false;
    }
    // Exact comparisons are enough because the glides stop on their targets. Skipping needless
    // redesigns also keeps b.designs unchanged, which lets the steady chain stay loaded.
    if (a.freq != b.designed_freq || a.q != b.designed_q || effective_gain(a, scale_, b.offset) != b.designed_gain ||
        a.dynamic() != b.designed_dynamic) {
        b.redesign(rate_, scale_);
    }
    return false;
}

// Works in place on one sample at a time: step the glide, reshape section 0, filter the sample.
// The states carry over between samples, so only the coefficients move. Frequency, Q, scale and
// offset stay fixed within the chunk.
void Eq::gliding_gain(Band& b, double* y, double* yb, bool on_a, bool on_b, std::size_t m) noexcept {
    BandCfg& a = b.active;
    Section& s = b.sections[0];
    for (std::size_t i = 0; i < m; ++i) {
        const double gain = scale_ * double(b.gain_glide.step()) + b.offset;
        shape_section(s, a.kind, b.g_warp, a.q, gain_amplitude(gain));
        b.designed_gain = gain;
        if (on_a && on_b) {
            run_pair(&s, 1, &b.states[0][0], &b.states[1][0], y + i, yb + i, 1);
        } else if (on_a) {
            run(&s, 1, &b.states[0][0], y + i, 1);
        } else {
            run(&s, 1, &b.states[1][0], yb + i, 1);
        }
    }
    b.count = 1;
    const float target = float(b.target.gain);
    b.gain_moving = b.gain_glide.first.value != target || b.gain_glide.second.value != target;
    // While the gain moves, the active gain follows the glide, so a redesign for the detector
    // starts from the present value. At the end the target itself is taken, not the glide's float
    // copy, so that a == t holds exactly.
    a.gain = b.gain_moving ? double(b.gain_glide.value()) : b.target.gain;
    b.designed_freq = a.freq;
    b.designed_q = a.q;
}

namespace {

// A waiting change of kind, slope or placement sends the fade to 0, where update_band takes the
// target, and the next chunk's fade then rises to 1. At 48 kHz each direction takes 288 samples,
// or 18 full chunks.
double fade_target_of(const Band& b) noexcept {
    const BandCfg& a = b.active;
    const BandCfg& t = b.target;
    return a.kind == t.kind && a.slope == t.slope && a.place == t.place && t.on ? 1.0 : 0.0;
}

// States below the flush level become 0 after every chunk, and so does the envelope.
void flush_band(Band& b) noexcept {
    for (auto& channel : b.states) {
        for (std::size_t j = 0; j < b.count; ++j) flush(channel[j]);
    }
    for (SectionState& s : b.detector_states) flush(s);
    if (b.envelope < kFlush) b.envelope = 0.0;
}

}  // namespace

// The chunk is split into channels A and B, the detector updates the envelope, the filter runs on
// copies, and the copies are cross-faded with the untouched input before the channels are joined
// again. m must not exceed kChunk, the size of the local buffers.
void Eq::run_band(Band& b, double* l, double* r, std::size_t m, double fade_step) noexcept {
    const BandCfg& a = b.active;
    const double fade_target = fade_target_of(b);
    const std::uint8_t place = a.place;

    double mix[kChunk], ch_a[kChunk], ch_b[kChunk], y[kChunk];
    for (std::size_t i = 0; i < m; ++i) {
        b.mix = move_towards(b.mix, fade_target, fade_step);
        mix[i] = b.mix;
    }
    if (mid_side(place)) {
        for (std::size_t i = 0; i < m; ++i) {
            // Halving here lets the way back be a plain sum and difference: 1 and 0.5 become mid
            // 0.75 and side 0.25, then 1 and 0.5 again.
            ch_a[i] = (l[i] + r[i]) * 0.5;
            ch_b[i] = (l[i] - r[i]) * 0.5;
        }
    } else {
        std::copy(l, l + m, ch_a);
        std::copy(r, r + m, ch_b);
    }
    const bool on_a = filters_a(place);
    const bool on_b = filters_b(place);

    double yb[kChunk];
    // The joint run takes exactly one section that is not one_pole, with coefficients fixed for
    // the chunk, so a moving gain or a longer band uses the separate paths.
    const bool together =
        a.dynamic() && on_a && on_b && b.count == 1 && !b.sections[0].one_pole && !b.gain_moving;
    if (a.dynamic()) {
        double da[kChunk], db[kChunk];
        // A channel the band does not filter stays 0 and cannot win the maximum that feeds the
        // envelope.
        std::fill(da, da + m, 0.0);
        std::fill(db, db + m, 0.0);
        if (on_a) std::copy(ch_a, ch_a + m, da);
        if (on_b) std::copy(ch_b, ch_b + m, db);
        if (together) {
            // A stereo dynamic band: its section and its detector hear the same input, so they run together.
            std::copy(ch_a, ch_a + m, y);
            std::copy(ch_b, ch_b + m, yb);
            run_two_pairs(b.sections[0], b.states[0][0], b.states[1][0], y, yb, b.detector, b.detector_states[0],
                          b.detector_states[1], da, db, m);
        } else if (on_a && on_b) {
            run_pair(&b.detector, 1, &b.detector_states[0], &b.detector_states[1], da, db, m);
        } else if (on_a) {
            run(&b.detector, 1, &b.detector_states[0], da, m);
        } else {
            run(&b.detector, 1, &b.detector_states[1], db, m);
        }
        for (std::size_t i = 0; i < m; ++i) {
            const double d = std::max(std::abs(da[i]), std::abs(db[i]));
            // The envelope rises at once to a new peak and falls by c_det per sample, so short
            // peaks between two control updates still count.
            b.envelope = d > b.envelope ? d : b.envelope * b.c_det;
        }
    }

    if (b.gain_moving) {
        std::copy(ch_a, ch_a + m, y);
        std::copy(ch_b, ch_b + m, yb);
        gliding_gain(b, y, yb, on_a, on_b, m);
    } else if (!together) {
        if (on_a && on_b) {
            std::copy(ch_a, ch_a + m, y);
            std::copy(ch_b, ch_b + m, yb);
            run_pair(b.sections.data(), b.count, b.states[0].data(), b.states[1].data(), y, yb, m);
        } else if (on_a) {
            std::copy(ch_a, ch_a + m, y);
            run(b.sections.data(), b.count, b.states[0].data(), y, m);
        } else {
            std::copy(ch_b, ch_b + m, yb);
            run(b.sections.data(), b.count, b.states[1].data(), yb, m);
        }
    }
    if (on_a) {
        for (std::size_t i = 0; i < m; ++i) ch_a[i] = ch_a[i] + mix[i] * (y[i] - ch_a[i]);
    }
    if (on_b) {
        for (std::size_t i = 0; i < m; ++i) ch_b[i] = ch_b[i] + mix[i] * (yb[i] - ch_b[i]);
    }

    if (mid_side(place)) {
        for (std::size_t i = 0; i < m; ++i) {
            l[i] = ch_a[i] + ch_b[i];
            r[i] = ch_a[i] - ch_b[i];
        }
    } else {
        std::copy(ch_a, ch_a + m, l);
        std::copy(ch_b, ch_b + m, r);
    }

    flush_band(b);
}

void Eq::run_solo(const double* dry_l, const double* dry_r, double* l, double* r, std::size_t m,
                  double fade_step) noexcept {
    // Moving the solo from band 3 to band 5 first fades band 3 out; only at 0 is the new band
    // taken, with cleared states, and faded in.
    if (solo_target_ != solo_active_ && solo_mix_ <= 0.0) {
        solo_active_ = solo_target_;
        solo_states_ = {};
    }
    if (solo_active_ == 0) return;
    const BandCfg& c = bands_[solo_active_ - 1].target;
    // Designed in every chunk from the band's target, so the solo follows an edit without waiting
    // for the band's own glide.
    solo_filter_ = listening(c.kind, c.freq, c.q, rate_);
    const double fade_target = solo_target_ == solo_active_ ? 1.0 : 0.0;

    double mix[kChunk], ch_a[kChunk], ch_b[kChunk];
    for (std::size_t i = 0; i < m; ++i) {
        solo_mix_ = move_towards(solo_mix_, fade_target, fade_step);
        mix[i] = solo_mix_;
    }
    const bool ms = mid_side(c.place);
    for (std::size_t i = 0; i < m; ++i) {
        ch_a[i] = ms ? (dry_l[i] + dry_r[i]) * 0.5 : dry_l[i];
        ch_b[i] = ms ? (dry_l[i] - dry_r[i]) * 0.5 : dry_r[i];
    }
    if (filters_a(c.place)) {
        run(&solo_filter_, 1, &solo_states_[0], ch_a, m);
    } else {
        // The channel the band does not touch is silenced: a left band solos on the left only, and
        // a mid band is heard equally on both sides.
        std::fill(ch_a, ch_a + m, 0.0);
    }
    if (filters_b(c.place)) {
        run(&solo_filter_, 1, &solo_states_[1], ch_b, m);
    } else {
        std::fill(ch_b, ch_b + m, 0.0);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double sl = ms ? ch_a[i] + ch_b[i] : ch_a[i];
        const double sr = ms ? ch_a[i] - ch_b[i] : ch_b[i];
        l[i] = l[i] + mix[i] * (sl - l[i]);
        r[i] = r[i] + mix[i] * (sr - r[i]);
    }
    for (SectionState& s : solo_states_) flush(s);
}

void Eq::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    // This and the input scope must come before the loop, which overwrites the same buffers with
    // the output.
    held_.take(left.first(n), right.first(n));
    tap::push_mid(tap_->ring(0), left, right);

    if (constants_rate_ != rate_) {
        constants_rate_ = rate_;
        c_out_ = std::exp(-1.0 / (0.01 * rate_));
        e12_full_ = std::exp(-double(kChunk) / (0.012 * rate_));
        e1_full_ = 1.0 - std::exp(-double(kChunk) / rate_);
    }
    // out_db_ starts as NaN, which differs from every number, so the first call always computes
    // the target.
    if (out_db_ != trim_db_ + auto_gain_db_) {
        out_db_ = trim_db_ + auto_gain_db_;
        out_target_ = std::pow(10.0, out_db_ / 20.0);
    }
    const double c_out = c_out_;
    const double out_target = out_target_;
    // A full fade takes 6 ms, whatever the chunk length.
    const double fade_step = 1.0 / (0.006 * rate_);
    const double e12_full = e12_full_;
    const double e1_full = e1_full_;

    // A steady chain: consecutive chunks whose bands are all chained, fully in and not redesigned since the
    // chain was loaded. Their samples wait and run through the chain at once: the same numbers as chunk by
    // chunk, without refilling the wavefront every 16 samples.
    bool waiting = false;
    std::size_t wait_from = 0, wait_len = 0;
    double l[kSpan], r[kSpan], dry_l[kSpan], dry_r[kSpan];
    // Runs the samples put off so far and writes the states back to the bands. It must be called
    // before other code filters later samples or touches those bands' states, and before l and r
    // are refilled.
    const auto run_waiting = [&]() noexcept {
        if (!waiting) return;
        steady_->run(l + wait_from, r + wait_from, wait_len);
        // The bands' flush: their sections' states (their detectors and envelopes do not move while chained).
        steady_->store(kFlush);
        waiting = false;
    };
    const auto start_waiting = [&](std::size_t at) noexcept {
        ChainBand chain[kBands];
        for (std::size_t k = 0; k < steady_count_; ++k) {
            Band& b = *steady_bands_[k];
            // The null pointer stands where run_chain gets a mix curve; bands in the steady chain
            // are fully in and need none.
            chain[k] = {b.sections.data(), b.count, b.states[0].data(), b.states[1].data(), nullptr};
        }
        steady_->load(chain, steady_count_);
        waiting = true;
        wait_from = at;
        wait_len = 0;
    };
    for (std::size_t base = 0; base < n; base += kSpan) {
        const std::size_t span = std::min(kSpan, n - base);
        for (std::size_t i = 0; i < span; ++i) {
            l[i] = dry_l[i] = left[base + i];
            r[i] = dry_r[i] = right[base + i];
        }
        for (std::size_t at = 0; at < span; at += kChunk) {
            const std::size_t m = std::min(kChunk, span - at);
            if (scale_ != scale_target_) {
                scale_ = std::abs(scale_ - scale_target_) < 1e-4
                             ? scale_target_
                             : scale_target_ + std::exp(-double(m) / (0.02 * rate_)) * (scale_ - scale_target_);
            }
            // Only the last chunk of a call can be shorter than kChunk; it gets factors for its
            // own length, so glide times do not depend on the block size.
            const double e12 = m == kChunk ? e12_full : std::exp(-double(m) / (0.012 * rate_));
            const double e1 = m == kChunk ? e1_full : 1.0 - std::exp(-double(m) / rate_);

            if (quiet_) {
                // Nothing moves: the chunk joins the steady chain as loaded (its bands and their designs are
                // those of the chunk that found them at rest; only their states may have moved since).
                if (!waiting) {
                    // The sections are still loaded from an earlier chunk; only the states are
                    // fetched again from the bands.
                    steady_->reload_states();
                    waiting = true;
                    wait_from = at;
                    wait_len = 0;
                }
                wait_len += m;
                continue;
            }

            // The bands' controls first (none of them reads this chunk's audio), then the audio in band order:
            // stereo static bands whose gain holds run as one chain, their recursions side by side; any other
            // band runs on its own between them.
            ChainBand chain[kBands];
            double chain_mix[kBands][kChunk];
            Band* order[kBands];
            bool linked[kBands];
            std::size_t count = 0, links = 0;
            bool steady = solo_target_ == 0 && solo_active_ == 0;
            bool rest = true;
            for (std::size_t i = 0; i < kBands; ++i) {
                Band& b = bands_[i];
                if (!b.target.on && b.mix <= 0.0) continue;
                // update_band stands on the left of && so that it runs for each band, even after
                // one has answered false.
                rest = update_band(b, m, e12, e1) && rest;
                const bool link = b.active.place == kStereo && !b.active.dynamic() && !b.gain_moving;
                if (link) {
                    const double fade_target = fade_target_of(b);
                    double mix = b.mix;
                    if (mix == fade_target) {
                        std::fill(chain_mix[links], chain_mix[links] + m, mix);
                    } else {
                        for (std::size_t j = 0; j < m; ++j) {
                            mix = move_towards(mix, fade_target, fade_step);
                            chain_mix[links][j] = mix;
                        }
                    }
                    // The mix must be 1 before and after the chunk, so a band in its last fading
                    // chunk does not join yet.
                    steady = steady && b.mix == 1.0 && mix == 1.0;
                    b.mix = mix;
                    chain[links] = {b.sections.data(), b.count, b.states[0].data(), b.states[1].data(),
                                    chain_mix[links]};
                    ++links;
                } else {
                    steady = false;
                }
                order[count] = &b;
                linked[count++] = link;
                tap_->set_meter(i, b.active.dynamic() ? float(b.offset) : 0.0f);
            }
            // With no band on there is no chain to load, and the samples pass on unchanged.
            steady = steady && links > 0;

            if (steady) {
                // After a chunk that was not steady, and at the start of each span, nothing is
                // waiting, so the chain is loaded afresh.
                bool same = waiting && steady_count_ == links;
                for (std::size_t k = 0; same && k < links; ++k) {
                    same = steady_bands_[k] == order[k] && steady_designs_[k] == order[k]->designs;
                }
                if (!same) {
                    // The waiting samples belong to the old chain and run first. steady_ holds its
                    // own copy of the sections, so redesigns made above do not reach them.
                    run_waiting();
                    steady_count_ = links;
                    for (std::size_t k = 0; k < links; ++k) {
                        steady_bands_[k] = order[k];
                        steady_designs_[k] = order[k]->designs;
                    }
                    start_waiting(at);
                }
                wait_len += m;
                quiet_ = rest;
                continue;
            }
            // Earlier samples must be finished and their states stored before this chunk's filters
            // continue from those states.
            run_waiting();
            std::size_t next_link = 0, unrun_links = 0;
            // Runs the linked bands gathered since the last separate band. For the order link,
            // link, own, link it runs chain[0] and chain[1], then the own band, then chain[2], so
            // the band order is kept.
            const auto run_links = [&]() noexcept {
                if (unrun_links == 0) return;
                run_chain(chain + next_link, unrun_links, l + at, r + at, m);
                next_link += unrun_links;
                unrun_links = 0;
            };
            for (std::size_t k = 0; k < count; ++k) {
                if (linked[k]) {
                    ++unrun_links;
                    continue;
                }
                run_links();
                run_band(*order[k], l + at, r + at, m, fade_step);
            }
            run_links();
            for (std::size_t k = 0; k < count; ++k) {
                // run_band flushes its own band, so only the chained ones remain to be done here.
                if (linked[k]) flush_band(*order[k]);
            }
            run_solo(dry_l + at, dry_r + at, l + at, r + at, m, fade_step);
        }
        // l and r are refilled for the next span, so nothing may wait beyond this point.
        run_waiting();

        if (out_gain_ == out_target) {
            // Settled: every step of the glide below would give the target.
            for (std::size_t i = 0; i < span; ++i) {
                left[base + i] = float(out_target * l[i]);
                right[base + i] = float(out_target * r[i]);
            }
        } else {
            for (std::size_t i = 0; i < span; ++i) {
                // The snap makes the glide end on the target exactly, which opens the settled path
                // above for later spans.
                out_gain_ = std::abs(out_gain_ - out_target) <= 1e-6
                                ? out_target
                                : out_target + c_out * (out_gain_ - out_target);
                left[base + i] = float(out_gain_ * l[i]);
                right[base + i] = float(out_gain_ * r[i]);
            }
        }
    }

    tap::push_mid(tap_->ring(1), left, right);
}

}  // namespace dsp::eq
