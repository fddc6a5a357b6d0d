/*
 * Builds the hub and its decimators and sets how each one gathers. Ring i belongs to decimator i,
 * which feed relies on, and prepare gives them all one period.
 */
#include "dsp/tap/traces.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace dsp::tap {
namespace {

// Traces come first because scope finds ring j at decimators_.size() + j.
std::vector<TapRing> trace_and_scope_rings(std::size_t n, std::size_t m) {
    std::vector<TapRing> rings;
    rings.reserve(n + m);
    for (std::size_t i = 0; i < n; ++i) rings.emplace_back(Traces::kTraceLen);
    for (std::size_t i = 0; i < m; ++i) rings.emplace_back(Traces::kScopeLen);
    return rings;
}

}  // namespace

Traces::Traces(std::size_t n, std::size_t m)
    : decimators_(n), hub_(std::make_shared<FxTap>(trace_and_scope_rings(n, m))) {}

Traces& Traces::make_signed(std::size_t i) & {
    assert(i < decimators_.size());
    if (i < decimators_.size()) {
        Decimator& d = decimators_[i];
        // feed tests this mark before keep_max, so keep_smallest has no effect on a signed trace.
        d.reset = -std::numeric_limits<float>::infinity();
        d.acc = 0.0f;
        d.keep_max = true;
    }
    return *this;
}

Traces&& Traces::make_signed(std::size_t i) && { return std::move(make_signed(i)); }

Traces& Traces::keep_smallest(std::size_t i) & {
    assert(i < decimators_.size());
    if (i < decimators_.size()) decimators_[i].keep_max = false;
    return *this;
}

Traces&& Traces::keep_smallest(std::size_t i) && { return std::move(keep_smallest(i)); }

void Traces::prepare(float sample_rate) noexcept {
    // Rounded half away from zero: 44100 Hz gives 368 (367.5), not 367.
    const float rounded = std::round(sample_rate / 120.0f);
    // A zero, negative or NaN rate fails the comparison and gives 1, so the division below never
    // meets 0.
    const std::uint32_t every = rounded >= 1.0f ? std::uint32_t(rounded) : 1u;
    for (Decimator& d : decimators_) d.every = every;
    hub_->set_rates(sample_rate, sample_rate / float(every));
}

}  // namespace dsp::tap
