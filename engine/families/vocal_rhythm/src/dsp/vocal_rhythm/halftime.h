// The "halftime" plug-in: cuts the song's beat grid into windows of length_beats and, in the windows its
// pattern selects, replaces the live signal with a replay of the window's own audio from a ring of at least six
// seconds: at half speed, as a stuttered first slice, as slices played backwards or as a tape stop. Every jump of
// the replay is joined by an equal-power crossfade. No latency. Beat positions come from the transport (or the
// context's tempo map); while the transport is stopped a free-running beat keeps the rhythm. Depends on
// tap::Traces and the tempo map.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "dsp/processor.h"
#include "dsp/traced.h"

namespace dsp::vocal_rhythm::halftime {

class Halftime final : public TracedProcessor {
public:
    // [main thread] Traces: input peak, output peak; prepared for 48 kHz with the record's defaults.
    Halftime();

    // [main thread] Allocates the rings (the smallest power of two at or above six seconds), then clears.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Takes effect at the next sample; nothing is rebuilt.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; reads the transport from ctx.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the rings and the window; the free-running beat, wet amount and parameters stay.
    void reset() noexcept override;

    // [audio thread] The rings at a fractional write-counter position (Catmull-Rom), clamped into the audio
    // still held and written since the last clearing.
    std::pair<float, float> read(double position) const noexcept;

    // [any thread] Seconds the output goes on once the input stops, at these parameters, rate and tempo (in
    // BPM, as process reads the context's): none while the effect is off or its pattern plays no window; else a
    // window replays its own audio until it ends and the next one's first reversed slice plays the audio just
    // before it, then the jump's crossfade. A grid window longer than the replay ring holds replays its capped
    // length's slices until the grid window ends, so the tail counts the whole grid window.
    static double tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept;

private:
    // Where a replay reads at elapsed samples e of the present window, and how it moves.
    struct Reader {
        double position = 0.0;
        double step = 0.0;
        float gain = 0.0f;
        std::int64_t slice = 0;
    };
    Reader reader(double elapsed) const noexcept;
    void start_fade(const Reader& from) noexcept;
    bool pattern_hit(std::int64_t window) const noexcept;

    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

    std::vector<float> ring_l_, ring_r_;
    std::uint64_t mask_ = 0;
    std::uint64_t write_ = 0;        // the counter of the sample being written; its slot is write_ & mask_
    std::uint64_t valid_start_ = 0;  // the counter at the last clearing: nothing before it is read
    double length_ = 4.0;            // beats
    double slice_ = 0.25;            // beats
    std::int64_t window_ = kNone;
    double window_start_ = 0.0;      // write-counter position where the window began
    double window_length_ = 0.0;     // samples
    std::int64_t slice_index_ = 0;
    double free_beat_ = 0.0;
    std::int64_t expected_position_ = -1;
    double expected_beat_ = 0.0;
    double fade_position_ = 0.0;
    double fade_step_ = 0.0;
    float fade_gain_ = 0.0f;
    float wet_ = 1.0f;
    float wet_c_ = 0.0f;
    float sample_rate_ = 48000.0f;
    std::uint32_t pattern_ = 255;
    float mix_ = 1.0f;
    float smooth_ms_ = 4.0f;
    std::uint32_t fade_remaining_ = 0;
    std::uint32_t fade_length_ = 0;
    bool active_ = true;
    bool started_ = false;
    bool hit_ = false;
    bool too_long_ = false;
    std::uint8_t mode_ = 0;  // 0 halftime, 1 stutter, 2 reverse, 3 tape stop
};

}  // namespace dsp::vocal_rhythm::halftime
