// The resynthesis half of the pitch corrector: pitch marks on the mono input, grain scheduling and the
// pitch-synchronous overlap-add with its cross-fade to the dry signal.
#include <algorithm>
#include <cmath>

#include "dsp/tune/tune.h"

namespace dsp::tune {
namespace {

// Halves away from zero, as a signed position.
std::int64_t round_pos(double v) noexcept { return std::int64_t(std::round(v)); }

}  // namespace

// Stored marks are left in place, but with marks_active_ off schedule() cannot start again until
// seed() has run.
void Tune::stop_engine() noexcept {
    marks_active_ = false;
    for (Grain& g : slots_) g.active = false;
    running_ = false;
    pending_on_ = false;
    fade_ = Fade::idle;
}

std::size_t Tune::free_slot() const noexcept {
    for (std::size_t s = 0; s < kSlots; ++s) {
        if (!slots_[s].active) return s;
    }
    // With every slot busy, the one after the most recently used slot is overwritten.
    return (last_slot_ + 1) % kSlots;
}

float Tune::read(const std::vector<float>& ring, double t) const noexcept {
    const double fk = std::floor(t);
    const auto k = std::int64_t(fk);
    const double x = t - fk;
    // The fraction is rounded to one of 256 table rows; t = 100.5 uses row 128 and samples 97 to
    // 104. Rows 0 and 256 fall on a sample, which is returned unfiltered.
    const auto row = std::int64_t(x * 256.0 + 0.5);
    auto at = [&](std::int64_t p) { return ring[std::uint64_t(p) & mask_]; };
    if (row >= 256) return at(k + 1);
    if (row == 0) return at(k);
    // The eight-tap kernel reaches four samples past k; nearer to the newest position, linear
    // interpolation takes over.
    if (k + 4 <= std::int64_t(pos_)) {
        const float* w = table_.data() + std::size_t(row) * 8;
        float s = 0.0f;
        for (std::int64_t i = 0; i < 8; ++i) s += w[i] * at(k - 3 + i);
        return s;
    }
    const float a = at(k), b = at(std::min(k + 1, std::int64_t(pos_)));
    return a + float(x) * (b - a);
}

// Measures the period at a mark by comparing up to 128 samples taken before it with the same
// pattern one lag later (direction > 0) or earlier. Lags within about 8 % of the estimate are
// tried: an estimate of 200 gives lags 182 to 218 and, with a step of 2, 100 compared points.
Tune::Measured Tune::period_at(std::uint64_t centre, int direction, float estimate) noexcept {
    Measured out;
    const std::int64_t rx = round_pos(estimate);
    const auto n_len = std::clamp<std::int64_t>(rx, 16, 1200);
    const auto g = std::int64_t(std::ceil(0.08f * estimate)) + 2;
    const auto a = std::int64_t(centre);
    // The longest forward lag reads up to a - 1 + rx + g, so the search waits until those samples
    // have been written.
    if (direction > 0 && std::int64_t(pos_) < a + rx + (g - 2) + 2) return out;

    const std::int64_t step = (n_len + 127) / 128;
    const std::int64_t n = std::min<std::int64_t>(n_len / step, 128);
    auto mono = [&](std::int64_t p) { return ring_m_[std::uint64_t(p) & mask_]; };
    float* ref = scratch_.data();
    float e0 = 0.0f;
    for (std::int64_t j = 0; j < n; ++j) {
        ref[j] = mono(a - 1 - j * step);
        e0 += ref[j] * ref[j];
    }
    const std::int64_t b = direction > 0 ? 1 : -1;
    float* values = scratch_.data() + 128;  // 2g + 1 values, g at most a few hundred
    const std::int64_t count = std::min<std::int64_t>(2 * g + 1, std::int64_t(scratch_.size()) - 128);
    std::int64_t best = 0;
    for (std::int64_t e = 0; e < count; ++e) {
        const std::int64_t lag = rx - g + e;
        float dot = 0.0f, energy = 0.0f;
        for (std::int64_t j = 0; j < n; ++j) {
            const float c = mono(a - 1 + b * lag - j * step);
            dot += ref[j] * c;
            energy += c * c;
        }
        values[e] = 2.0f * dot / (e0 + energy + 1e-12f);
        if (values[e] > values[best]) best = e;
    }
    float delta = 0.0f;
    // A best lag at the edge of the search has only one neighbour and stays a whole number.
    if (best > 0 && best < count - 1) {
        const float l = values[best - 1], r = values[best + 1];
        const float q = l + r - 2.0f * values[best];
        if (std::abs(q) > 1e-9f) delta = std::clamp((l - r) * 0.5f / q, -0.5f, 0.5f);
    }
    out.found = true;
    out.period = float(rx - g + best) + delta;
    out.height = values[best];
    return out;
}

// Restarts the marks from a known period: the first goes on the highest sample of the newest
// period, the earliest one on a tie. With a look-ahead, further marks are traced backwards from it
// for as long as the measured match stays above 0.6.
void Tune::seed(float period) noexcept {
    const std::int64_t back = round_pos(period);
    std::int64_t x0 = std::int64_t(pos_) - back;
    float best = ring_m_[std::uint64_t(x0) & mask_];
    for (std::int64_t p = x0 + 1; p <= std::int64_t(pos_); ++p) {
        const float v = ring_m_[std::uint64_t(p) & mask_];
        if (v > best) {
            best = v;
            x0 = p;
        }
    }

    mark_count_ = 0;
    if (lookahead_ > 0) {
        // Marks backwards over the look-ahead, so that the first grains can be cut from it.
        const auto h = std::int64_t(std::ceil(double(lookahead_) / double(period)));
        // Two marks more than cover the look-ahead, up to 24: a look-ahead of 1000 and a period of
        // 300 ask for 6.
        const std::size_t wanted = std::size_t(std::min<std::int64_t>(h + 2, 24));
        Mark recorded[24];
        std::size_t got = 0;
        double o = double(x0);
        float m = period;
        while (got < wanted) {
            const Measured found = period_at(std::uint64_t(round_pos(o)), -1, m);
            if (!found.found || found.height <= 0.6f) break;
            recorded[got++] = Mark{o, found.period};
            m = found.period;
            o -= double(m);
        }
        if (got > 0) {
            // The backward walk recorded newest first, so the order is reversed here. The extra
            // oldest mark is where the walk stopped, and x0 ends up as the newest entry, matching
            // last_mark_.
            marks_[0] = Mark{o, recorded[got - 1].period};
            for (std::size_t k = 0; k < got; ++k) marks_[k + 1] = recorded[got - 1 - k];
            mark_count_ = got + 1;
        }
    }
    if (mark_count_ == 0) {
        marks_[0] = Mark{double(x0), period};
        mark_count_ = 1;
    }

    last_mark_ = double(x0);
    last_period_ = period;
    slope_ = 0.0f;
    misses_ = 0;
    marks_active_ = true;
    predicted_ = std::max(period, 8.0f);
    // One sample later than period_at() needs for its forward search: for a predicted period of
    // 100 that is x0 + 111.
    next_mark_at_ = std::uint64_t(std::max<std::int64_t>(
        x0 + round_pos(predicted_) + std::int64_t(std::ceil(0.08f * predicted_)) + 3, 0));
}

void Tune::seed_after_analysis() noexcept {
    if (!detector_.voiced()) {
        marks_active_ = false;
        return;
    }
    // The detector counts decimated samples, while the marks are in input samples.
    const float p = detector_.period() * float(detector_.decim());
    if (!marks_active_) {
        seed(p);
    } else if (std::abs(std::log2(last_period_ / p)) > 0.3f) {
        ++reseeds_;
        if (reseeds_ >= 4) seed(p);
    } else {
        reseeds_ = 0;
    }
}

void Tune::lay_marks() noexcept {
    if (!marks_active_ || pos_ < next_mark_at_) return;
    const Measured m = period_at(std::uint64_t(round_pos(last_mark_)), 1, predicted_);
    if (!m.found) {
        // The samples for the forward search are not all there yet, so the next position tries
        // again.
        next_mark_at_ = pos_ + 1;
        return;
    }
    float s;
    if (m.height >= 0.7f) {
        s = m.period;
        misses_ = 0;
    } else {
        // A weak match is bridged with the predicted period twice; the third in a row ends the
        // marks, and schedule() then fades out.
        if (++misses_ >= 3) {
            marks_active_ = false;
            return;
        }
        s = predicted_;
    }
    // The smoothed trend steers the next prediction, limited to 3 % of the period: after 200, a
    // measured 204 with no earlier slope gives a slope of 2 and a prediction of 205.
    slope_ = 0.5f * slope_ + 0.5f * (s - last_period_);
    last_period_ = s;
    const double mark = last_mark_ + double(s);
    marks_[mark_count_ % kMarks] = Mark{mark, s};
    ++mark_count_;
    last_mark_ = mark;
    predicted_ = std::max(s + std::clamp(0.5f * slope_, -0.03f * s, 0.03f * s), 8.0f);
    next_mark_at_ = std::uint64_t(std::max<std::int64_t>(
        round_pos(mark) + round_pos(predicted_) + std::int64_t(std::ceil(0.08f * predicted_)) + 3, 0));
}

// Finds the latest mark at or before t, inventing one where none is stored. Past the newest mark
// it steps on by whole predicted periods, at most 12: mark 1000, period 200 and t = 1450 give
// 1400.
Tune::Mark Tune::analysis_mark(double t) const noexcept {
    if (mark_count_ == 0) return Mark{t, predicted_};
    if (last_mark_ <= t) {
        const double k = std::min(std::floor((t - last_mark_) / double(predicted_)), 12.0);
        if (k >= 1.0) return Mark{last_mark_ + k * double(predicted_), predicted_};
        return Mark{last_mark_, last_period_};
    }
    const std::uint64_t stored = std::min<std::uint64_t>(mark_count_, kMarks);
    for (std::uint64_t j = 1; j < stored; ++j) {
        const Mark& m = marks_[(mark_count_ - 1 - j) % kMarks];
        if (m.pos <= t) return m;
    }
    const Mark& oldest = marks_[(mark_count_ - stored) % kMarks];
    const double q = std::max(double(oldest.period), 8.0);
    // Rounding up keeps the result at or before t: oldest mark 1000, period 100 and t = 850 give
    // 800.
    return Mark{oldest.pos - std::ceil((oldest.pos - t) / q) * q, float(q)};
}

void Tune::start() noexcept {
    const double l = double(lookahead_);
    const double p0 = double(predicted_);
    // Taking a mark no earlier than this puts the first centre at least one predicted period
    // ahead, and the fade from dry ends exactly at that centre.
    const double a = double(pos_) + p0 - l;
    Mark m = analysis_mark(a + p0);
    while (m.pos < a) m.pos += std::max(double(m.period), 8.0);
    reset_target();
    last_pa_ = last_step_ = m.period;
    const std::size_t s = free_slot();
    const double centre = m.pos + l;
    const auto lead = float(std::max(centre - double(pos_), 1.0));
    slots_[s] = Grain{centre, l, lead, m.period, 1.0f, 1.0f, true};
    last_slot_ = s;
    last_centre_ = centre;
    last_offset_ = l;
    fade_ = Fade::in;
    fade_len_ = lead;
    fade_start_ = double(pos_);
    running_ = true;
    pending_on_ = false;
}

void Tune::next_grain() noexcept {
    const double l = double(lookahead_);
    const double c = last_centre_, f = last_offset_;
    const double pl = double(last_pa_);
    const double ta = c - f;
    Mark m = analysis_mark(ta + 1.5 * pl);
    // The next source mark should lie about one period on. If none is found beyond half a period,
    // one is placed a full period after the last: ta = 1000 and pl = 200 accept marks above 1100
    // up to 1300, else use 1200.
    if (m.pos <= ta + 0.5 * pl) m = Mark{ta + pl, last_pa_};
    const float pa = std::max(m.period, 8.0f);

    const Control k = control(pa, last_step_ / rate_);
    bool in_sync = false;
    double d, u;
    if (k.no_change) {
        double next;
        // Within half a sample of the look-ahead, the centre is tied to the mark itself, so no
        // drift can build up.
        if (std::abs(f - l) < 0.5) {
            in_sync = true;
            next = m.pos + l;
        } else {
            // The offset drifts back to L (or L + Pa) by at most 0.35 % of a period per grain.
            const double dev = f - l;
            if (dev <= 0.5 * pa) {
                next = c + pa - std::min(dev, 0.0035 * pa);
            } else {
                next = c + pa + std::min(std::max(double(pa) - dev, 0.0), 0.0035 * pa) + 0.001;
            }
        }
        d = std::max(next - c, 8.0);
        u = d;
    } else {
        // rho sets the spacing of the grains and phi their width: pa = 200, rho = 1 and phi = 1.25
        // give a step of 200, a half width of 160 and a gain of about 1.118 for the thinner
        // overlap.
        d = std::max(double(pa) / double(k.rho), 8.0);
        u = std::max(std::min(d, double(pa) / double(k.phi)), 6.0);
    }
    // The last grain now falls over the same length as the new one rises.
    slots_[last_slot_].right_half = float(u);
    last_pa_ = pa;
    last_step_ = float(d);
    pending_ = Pending{c + d, float(u), k.phi, float(std::sqrt(d / u)), in_sync, k.no_change};
    pending_on_ = true;
}

void Tune::place_pending() noexcept {
    const double l = double(lookahead_);
    const Pending& p = pending_;
    double offset = l;
    if (!p.in_sync) {
        // The source is sought further back when phi differs from 1, leaving room for a grain read
        // at another speed: phi = 1.2 and a half width of 100 add about 22 samples, plus 4.
        const double t = p.centre - (p.no_change ? l : l + 4.0) - double(p.half) * std::abs(double(p.phi) - 1.0) * 1.1 +
                         0.001;
        offset = std::max(p.centre - analysis_mark(t).pos, l);
    }
    const std::size_t s = free_slot();
    slots_[s] = Grain{p.centre, offset, p.half, p.half, p.phi, p.gain, true};
    last_slot_ = s;
    last_centre_ = p.centre;
    last_offset_ = offset;
    pending_on_ = false;
}

// Steps the grain engine at the current position: start when marks exist, place a waiting grain
// once its rising half begins, and choose the next one only after the last centre is reached.
// While a grain is waiting, no other is planned.
void Tune::schedule() noexcept {
    const double now = double(pos_);
    if (!running_) {
        if (marks_active_ && fade_ == Fade::idle && !switching_) start();
        return;
    }
    if (pending_on_) {
        if (now >= pending_.centre - double(pending_.half)) place_pending();
        return;
    }
    if (now < last_centre_) return;
    if (!marks_active_ || switching_) {
        // The voice has gone, or the look-ahead is about to change: the last grain rings out over one period while
        // the output fades back to dry.
        const float tail = std::max(last_pa_, 8.0f);
        slots_[last_slot_].right_half = tail;
        fade_ = Fade::out;
        fade_len_ = tail;
        fade_start_ = last_centre_;
        running_ = false;
        return;
    }
    next_grain();
    // Checked again at once, because a half width equal to the step makes the new grain begin at
    // the last centre, which is already now.
    if (now >= pending_.centre - double(pending_.half)) place_pending();
}

}  // namespace dsp::tune
