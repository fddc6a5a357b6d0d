/*
 * Runs one unit over host blocks of any length. The constructor and set_params fill values_,
 * prepare fixes the rate, and process hands both to the unit for each run. The unit writes over
 * its input, so ring 0 takes the block before the first run and ring 1 after the last.
 */
#include "dsp/nimb/fx/standalone.h"

#include <algorithm>
#include <cmath>

#include "dsp/tap/mid_scope.h"

namespace dsp::nimb::fx {

// rows_ is a view, so the records behind it must outlive this object. It is cut to kMaxValues
// entries, the size of values_.
Standalone::Standalone(std::unique_ptr<Unit> unit, std::span<const ParamSpec> rows)
    : unit_(std::move(unit)), rows_(rows.first(std::min(rows.size(), kMaxValues))),
      tap_(tap::FxTap::make(2, kScopeLength)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) values_[i] = float(rows_[i].def);
}

void Standalone::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    unit_->prepare(sample_rate);
    unit_->reset();
}

std::array<float, Standalone::kMaxValues> Standalone::slice(const ParamMap& params,
                                                            std::span<const ParamSpec> rows) noexcept {
    std::array<float, kMaxValues> values{};
    for (std::size_t i = 0; i < std::min(rows.size(), kMaxValues); ++i) {
        const ParamSpec& row = rows[i];
        const auto it = params.find(row.name);
        // A value that is not a number cannot be clamped into the row; it reads as absent.
        const double v = it == params.end() || std::isnan(it->second) ? row.def : it->second;
        values[i] = float(std::clamp(v, row.min, row.max));
    }
    return values;
}

void Standalone::set_params(const ParamMap& params) {
    values_ = slice(params, rows_);
    unit_->configure(values());
}

void Standalone::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    tap::push_mid(tap_->ring(0), left, right);
    for (std::size_t o = 0; o < n; o += kMaxRun) {
        // A block of 150 frames becomes runs of 64, 64 and 22.
        const std::size_t m = std::min(kMaxRun, n - o);
        ProcessCtx sub = ctx;
        sub.events = {};
        sub.position = ctx.position + o;
        if (ctx.sidechain) {
            auto narrow = [&](std::span<const float> s) {
                // The sidechain may be shorter than the block: with 100 frames of it, the run at
                // 64 gets 36 and the run at 128 an empty span.
                return o >= s.size() ? std::span<const float>() : s.subspan(o, std::min(m, s.size() - o));
            };
            sub.sidechain = Sidechain{narrow(ctx.sidechain->left), narrow(ctx.sidechain->right)};
        }
        unit_->run(values(), left.subspan(o, m), right.subspan(o, m), UnitCtx{sub, sample_rate_, 220.0f});
    }
    tap::push_mid(tap_->ring(1), left, right);
    // Zeroed because a unit may fill fewer than eight readouts.
    std::array<float, 8> meters{};
    unit_->meters(meters);
    for (std::size_t i = 0; i < meters.size(); ++i) tap_->set_meter(i, meters[i]);
    tap_->set_rates(sample_rate_, 0.0f);
}

}  // namespace dsp::nimb::fx
