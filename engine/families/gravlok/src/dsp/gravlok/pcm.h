// The shared sample store: decoded audio kept at 16 bits with one 32-bit float scale per 256-frame block and
// channel, read at fractional positions with four-point cubic interpolation. Depends on the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp::gravlok {

// Built once on a loader thread with encode, then never changed: any number of threads may read it at once.
// Players hold it through shared references.
struct Pcm {
    static constexpr std::size_t kBlock = 256;  // frames per scale

    std::vector<std::int16_t> data;  // channel after channel: all frames of channel 0, then of channel 1
    std::vector<float> scales;       // channel c, block k at c * blocks + k
    std::size_t frames = 0;          // per channel
    std::size_t channels = 0;        // stored: 0, 1 or 2
    std::size_t blocks = 1;          // per channel: frames / 256 rounded up, at least 1
    float rate = 0;                  // Hz, as given to encode
    bool stereo = false;             // the source had two channels or more, even when stored once

    // [any thread] Stores the first channel, and the second when it differs from the first by more than 1e-7
    // anywhere (over their common length); the first channel's length counts, a stored second channel's
    // missing samples are 0. Each block maps its largest finite magnitude to 32767; NaN becomes 0 and an
    // infinity the block's full scale. Cannot fail.
    static Pcm encode(const std::vector<std::vector<float>>& channels, float rate);

    // [audio thread] The sample of the channel (clamped to the last stored one) at a fractional frame
    // position, by Catmull-Rom interpolation over frames n - 1 to n + 2 (n = floor(position)); frames outside
    // the store count as 0. An empty store or a position that is NaN or lies wholly outside gives 0.
    float read(std::size_t channel, double position) const noexcept;

    // [any thread] The stored value of one frame, 0 outside the store.
    float frame(std::size_t channel, std::int64_t index) const noexcept;
};

}  // namespace dsp::gravlok
