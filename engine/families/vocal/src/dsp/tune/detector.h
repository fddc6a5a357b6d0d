// The real-time pitch detector of the vocal tools: low-passes and decimates a mono voice to about 12 kHz, and
// every 2 ms (while it hears a voice) or 4 ms (while it does not) finds the period from the first strong peak
// of a normalised square-difference function, tracked with hysteresis so that octave errors and breaths do
// not make it jump. Fixed buffers; nothing allocates after construction. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp::tune {

class Detector {
public:
    static constexpr std::size_t kRing = 2048;  // decimated samples kept
    static constexpr std::size_t kWork = 528;   // newest samples copied out for one analysis (at most 517 used)
    static constexpr std::size_t kNsdf = 268;   // one value per searched lag (at most 258 used)
    static constexpr std::uint64_t kMaxLag = 258;
    static constexpr std::uint64_t kMinLag = 3;

    // [main thread] Decimation 4 at 12 kHz, lags 10..200, both filters passing; allocates the three buffers.
    Detector();

    // [main thread] Sets the decimation and both filters for the rate and clears the running state; the lag
    // bounds stay (the owner sets them afterwards, from rate()).
    void prepare(float sample_rate) noexcept;
    // [audio thread] Clears the running state; filter designs and lag bounds stay.
    void reset() noexcept;
    // [audio thread] Feeds one input sample; true when it completed a hop and an analysis ran (period, clarity
    // and voiced change only then).
    bool push(float x) noexcept;
    // [audio thread] One analysis of the ring (normally run by push).
    void analyze() noexcept;

    // [any thread of the owner] The searched periods in decimated samples, kept within kMinLag..kMaxLag.
    void set_lags(std::uint64_t min_lag, std::uint64_t max_lag) noexcept;
    std::uint64_t min_lag() const noexcept { return min_lag_; }
    std::uint64_t max_lag() const noexcept { return max_lag_; }

    // Input samples per decimated sample, and the decimated rate in Hz.
    std::uint64_t decim() const noexcept { return decim_; }
    float rate() const noexcept { return rate_; }
    // The tracked period in decimated samples (0 = none), the height of the chosen peak (about -1..1) and
    // whether a voice is being tracked.
    float period() const noexcept { return period_; }
    float clarity() const noexcept { return clarity_; }
    bool voiced() const noexcept { return voiced_; }
    // Decimated samples written since the last reset.
    std::uint64_t write_count() const noexcept { return write_count_; }

private:
    struct Section {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;
        float run(float x) noexcept {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void reject() noexcept;

    std::vector<float> ring_, work_, nsdf_;
    std::uint64_t decim_ = 4;
    std::uint64_t decim_count_ = 0;
    float acc_ = 0.0f;
    float rate_ = 12000.0f;
    std::uint64_t write_count_ = 0;
    std::uint64_t hop_count_ = 0;
    std::uint64_t min_lag_ = 10;
    std::uint64_t max_lag_ = 200;
    Section low_pass_;
    Section high_pass_;
    float denormal_ = 1e-15f;
    float period_ = 0.0f;
    float clarity_ = 0.0f;
    float jump_period_ = 0.0f;
    float energy_peak_ = 0.0f;
    float previous_candidate_ = 0.0f;
    bool voiced_ = false;
    std::uint8_t voiced_run_ = 0;
    std::uint8_t unvoiced_run_ = 0;
    std::uint8_t jump_run_ = 0;
};

}  // namespace dsp::tune
