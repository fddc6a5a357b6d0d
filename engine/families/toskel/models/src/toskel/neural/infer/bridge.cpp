/*
 * Sets up two resampling stages, host to model and back, and picks their offsets so that the round
 * trip takes a whole number of host samples. Latency and both offsets come from the same helpers
 * and the same sanitized rates, so they agree with one another.
 */
#include "toskel/neural/infer/bridge.h"

#include <algorithm>
#include <cmath>

namespace toskel::neural::infer {
namespace {

// Rates that are not finite and positive would make every figure below meaningless; no caller passes one.
double sane(float rate) { return std::isfinite(rate) && rate > 0.0f ? double(rate) : 48000.0; }

std::uint32_t latency_of(double host, double model) {
    const double f_up = double(Kernel::half_for(host / model));
    const double f_down = double(Kernel::half_for(model / host));
    // The kernel caps the ratio; so does this, keeping C finite for any rates.
    const double r = std::clamp(host / model, 1.0 / Kernel::kMaxRatio, Kernel::kMaxRatio);
    return std::uint32_t(std::ceil((f_down + 1.0) * r + f_up));
}

double up_offset(double host, double model) { return double(Kernel::half_for(host / model)); }

// Takes the up stage's share off the total latency and converts the rest from host to model
// samples. Within the ratio cap, rounding up in latency_of leaves at least f_down + 1 here.
double down_offset(double host, double model) {
    return (double(latency_of(host, model)) - up_offset(host, model)) * model / host;
}

}  // namespace

Bridge::Bridge(float host_rate, float model_rate)
    : up_(sane(host_rate), sane(model_rate), up_offset(sane(host_rate), sane(model_rate))),
      down_(sane(model_rate), sane(host_rate), down_offset(sane(host_rate), sane(model_rate))),
      latency_(latency_of(sane(host_rate), sane(model_rate))) {}

std::uint32_t Bridge::latency_for(float host_rate, float model_rate) noexcept {
    return latency_of(sane(host_rate), sane(model_rate));
}

bool Bridge::needed(float host_rate, float model_rate) noexcept {
    // Written as a negation so that a NaN rate, which fails every comparison, counts as needing a
    // bridge.
    return !(std::abs(double(host_rate) - double(model_rate)) <= 0.5);
}

void Bridge::clear() noexcept {
    up_.clear();
    down_.clear();
}

void Bridge::copy_state(const Bridge& other) noexcept {
    auto copy = [](Stage& dst, const Stage& src) {
        // A direction whose ring differs in length is left untouched, while the other may still be
        // copied. Steps and offsets are not copied, so both bridges should have the same rates.
        if (dst.ring.size() != src.ring.size()) return;
        std::copy(src.ring.begin(), src.ring.end(), dst.ring.begin());
        dst.written = src.written;
        dst.produced = src.produced;
    };
    copy(up_, other.up_);
    copy(down_, other.down_);
}

}  // namespace toskel::neural::infer
