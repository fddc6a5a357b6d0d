// The writer side of a processor's traces: decimates a per-sample value into one point per period (about 120
// a second) and pushes it into the trace's ring; scope rings take raw samples. Depends on dsp/tap/fx_tap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/tap/fx_tap.h"

namespace dsp::tap {

class Traces {
public:
    static constexpr std::size_t kTraceLen = 1024;  // about 8.5 s at 120 points a second
    static constexpr std::size_t kScopeLen = 8192;

    // [main thread] A new hub with n trace rings followed by m scope rings, and n level decimators (each
    // period pushes the largest value fed, then restarts from 0), 400 samples a period until prepared.
    Traces(std::size_t n, std::size_t m);
    // One writer per hub: a copy would be a second one, so traces only move.
    Traces(const Traces&) = delete;
    Traces& operator=(const Traces&) = delete;
    Traces(Traces&&) noexcept = default;
    Traces& operator=(Traces&&) noexcept = default;

    // [main thread] Makes trace i a signed trace: each period pushes the last value fed (a gain, a position)
    // instead of the largest. i must be below n.
    Traces& make_signed(std::size_t i) &;
    Traces&& make_signed(std::size_t i) &&;
    // [main thread] Makes trace i keep the smallest value of each period instead of the largest.
    Traces& keep_smallest(std::size_t i) &;
    Traces&& keep_smallest(std::size_t i) &&;

    // [main thread] Period = max(round(sample_rate / 120), 1) samples for every trace; the hub gets the
    // sample rate and the resulting trace rate. Periods in progress keep their gathered value.
    void prepare(float sample_rate) noexcept;

    // [audio thread] One sample of trace i; pushes a point when its period is full. An i past the last trace
    // is ignored.
    void feed(std::size_t i, float v) noexcept {
        if (i >= decimators_.size()) return;
        Decimator& d = decimators_[i];
        if (d.reset == -std::numeric_limits<float>::infinity()) {
            d.acc = v;
        } else if (d.keep_max ? v > d.acc : v < d.acc) {
            d.acc = v;
        }
        if (++d.count >= d.every) {
            hub_->ring(i).push(d.acc);
            if (d.reset != -std::numeric_limits<float>::infinity()) d.acc = d.reset;
            d.count = 0;
        }
    }

    // [audio thread] Samples of trace i left in its present period (at least 1). An i past the last trace has
    // no period: the answer is then the largest count.
    std::uint32_t room(std::size_t i) const noexcept {
        if (i >= decimators_.size()) return std::numeric_limits<std::uint32_t>::max();
        const Decimator& d = decimators_[i];
        return d.every > d.count ? d.every - d.count : 1u;
    }
    // [audio thread] `count` samples of trace i at once (1 <= count <= room(i)), v being the one that counts
    // among them: their largest (or smallest, or last, by the trace's kind). The same points as feeding them
    // one by one, for a writer that gathers a run itself and skips the per-sample bookkeeping.
    void feed_run(std::size_t i, float v, std::uint32_t count) noexcept {
        if (i >= decimators_.size() || count == 0) return;
        decimators_[i].count += count - 1;
        feed(i, v);
    }
    // [audio thread] One raw sample into scope ring j (the hub's ring n + j). A j past the last is ignored.
    void scope(std::size_t j, float v) noexcept {
        const std::size_t r = decimators_.size() + j;
        if (r < hub_->ring_count()) hub_->ring(r).push(v);
    }

    // [audio thread] The hub, for the processor's meter slots.
    FxTap& hub() noexcept { return *hub_; }
    // [main thread] A new shared reference to the hub, for the editor.
    std::shared_ptr<FxTap> tap() const { return hub_; }

    // [any thread] The number of decimated traces and a trace's period in samples.
    std::size_t trace_count() const noexcept { return decimators_.size(); }
    std::uint32_t period(std::size_t i) const noexcept { return decimators_[i].every; }

private:
    struct Decimator {
        std::uint32_t every = 400;  // samples per point
        std::uint32_t count = 0;    // samples since the last point
        float acc = 0.0f;           // the value gathered for the coming point
        float reset = 0.0f;         // what acc restarts from; minus infinity marks a signed (last-value) trace
        bool keep_max = true;
    };

    std::vector<Decimator> decimators_;
    std::shared_ptr<FxTap> hub_;
};

}  // namespace dsp::tap