// The metronome click: a short synthesized click (beep, wood block, tick or bell) on every tick of the
// transport's grid, the bar's first beat accented, up to four clicks per beat. It adds into its buffers.
// Depends on tempo::TempoMap, tap::FxTap and the processor interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/processor.h"

namespace dsp::click {

// Tick kinds.
enum : std::uint8_t { downbeat = 0, beat = 1, subdivision_tick = 2 };

enum class Sound : std::uint8_t { beep = 0, wood = 1, tick = 2, bell = 3 };

// One sounding click.
struct Voice {
    static constexpr std::uint32_t kNoiseSeed = 0x2545F491u;

    std::uint32_t remaining = 0;  // 0: silent
    std::uint32_t elapsed = 0;
    std::uint32_t length = 0;
    float gain = 0.0f;
    float frequency = 0.0f;
    std::uint32_t noise = 0;
    std::uint8_t sound = 0;

    // [audio thread] The next output sample; a silent voice answers 0 and stays as it is.
    float next(float sample_rate) noexcept;
};

struct Tick {
    std::optional<std::uint64_t> sample;  // none: no tick found
    std::uint8_t kind = downbeat;
};

class Click final : public Processor {
public:
    // [main thread] Silent, with the default settings (beep, accent on at +6 dB, beats only, -6 dB).
    Click();

    // [main thread] Stores the rate (at least 1).
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] Adds the clicks into both buffers (never clears them). New ticks start only while the
    // transport plays; a sounding click rings on.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Both voices silent.
    void reset() noexcept override;
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    // [audio thread] The first tick at or after sample position `position`: from the context's tempo map when
    // it has one, else from its constant tempo and meter (ticks counted from sample 0). Tries at most four
    // candidates, each later than the last.
    static Tick tick_at_or_after(std::uint32_t subdivision, const ProcessCtx& ctx, std::uint64_t position,
                                 float sample_rate) noexcept;

private:
    void start(std::uint8_t kind) noexcept;

    std::array<Voice, 2> voices_{};
    std::uint8_t next_voice_ = 0;
    float sample_rate_ = 48000.0f;
    float accent_db_ = 6.0f;
    std::uint32_t subdivision_ = 1;
    float level_ = 0.0f;
    std::uint8_t sound_ = 0;
    bool accent_ = true;
    std::shared_ptr<tap::FxTap> tap_;
};

}  // namespace dsp::click
