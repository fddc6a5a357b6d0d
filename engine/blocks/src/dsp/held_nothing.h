// Whether a processor has held any sound since its states were last cleared: the answer to
// Processor::holds_nothing for processors whose states stay exactly zero while only zeros come in. Depends on
// nothing.
#pragma once

#include <cstddef>
#include <span>

namespace dsp {

class HeldNothing {
public:
    // [any thread] True from construction and from `cleared` until a block brings a sample other than 0.
    bool now() const noexcept { return nothing_; }
    // [audio thread] Every state was just cleared (prepare, reset).
    void cleared() noexcept { nothing_ = true; }
    // [audio thread] A block's input, before the processor takes it in; looked at only while nothing is held.
    void take(std::span<const float> left, std::span<const float> right) noexcept {
        if (!nothing_) return;
        for (const float v : left) nothing_ = nothing_ && v == 0.0f;
        for (const float v : right) nothing_ = nothing_ && v == 0.0f;
    }

private:
    bool nothing_ = true;
};

}  // namespace dsp
