// One rack unit as a processor of its own: host parameter maps become the unit's slice (absent keys take
// the row defaults, values clamped into the rows), host blocks are cut into runs of at most 64 frames with the
// position advanced and the sidechain narrowed per run, and the input and output go to two scope rings.
// Depends on the unit interface, the built-in records and the tap.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "dsp/nimb/fx/unit.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::nimb::fx {

class Standalone final : public Processor {
public:
    static constexpr std::size_t kMaxValues = 10;
    static constexpr std::size_t kScopeLength = 8192;

    // [main thread] rows has at most kMaxValues entries, in the unit's slice order.
    Standalone(std::unique_ptr<Unit> unit, std::span<const ParamSpec> rows);

    // [main thread] The unit's prepare, then its reset; the frame count is not needed.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [audio thread] Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread]
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    void reset() noexcept override { unit_->reset(); }
    std::size_t latency() const noexcept override { return unit_->latency(); }
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    std::span<const float> values() const noexcept { return std::span(values_).first(rows_.size()); }

    // [any thread] The unit's slice for a host parameter map: absent keys and values that are not numbers take
    // the row defaults, the rest are clamped into the rows.
    static std::array<float, kMaxValues> slice(const ParamMap& params, std::span<const ParamSpec> rows) noexcept;

private:
    std::array<float, kMaxValues> values_{};
    std::unique_ptr<Unit> unit_;
    std::span<const ParamSpec> rows_;
    std::shared_ptr<tap::FxTap> tap_;
    float sample_rate_ = 48000.0f;
};

// [main thread] The unit U as the processor of the plug-in whose record `record` gives.
template <class U, const BuiltinInfo& (*record)()>
std::unique_ptr<Processor> make_standalone() {
    return std::make_unique<Standalone>(std::make_unique<U>(), record().params);
}

}  // namespace dsp::nimb::fx
