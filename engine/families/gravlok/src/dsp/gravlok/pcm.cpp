/*
 * Stores float audio as 16-bit integers with a scale per block and turns it back into floats when
 * read. Encoding fills the samples and scales channel after channel and block after block, and
 * frame relies on that same order to find a value and its scale. Interpolated reads fetch their
 * four neighbours through frame, which supplies the zeros beyond both ends.
 */
#include "dsp/gravlok/pcm.h"

#include <algorithm>
#include <cmath>

namespace dsp::gravlok {
namespace {

constexpr float kFullScale = 32767.0f;

// Two channels count as one when every pair over their common length is within this; NaN never is.
constexpr float kSameSides = 1e-7f;

bool same_sides(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!(std::abs(a[i] - b[i]) <= kSameSides)) return false;
    }
    return true;
}

std::int16_t quantise(float v, float inverse) {
    const float scaled = v * inverse;
    // In a block with no finite magnitude above 0 the inverse is 0, so an infinity becomes NaN
    // here too and is stored as 0. The test must precede the integer cast, which is undefined for
    // NaN.
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::round(scaled), -kFullScale, kFullScale));
}

}  // namespace

Pcm Pcm::encode(const std::vector<std::vector<float>>& channels, float rate) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.frames = channels.empty() ? 0 : channels.front().size();
    // 257 frames give 512 / 256 = 2 blocks; 0 frames give 0, raised to 1.
    pcm.blocks = std::max<std::size_t>(1, (pcm.frames + kBlock - 1) / kBlock);
    pcm.stereo = channels.size() >= 2;
    pcm.channels = channels.empty() ? 0 : (pcm.stereo && !same_sides(channels[0], channels[1])) ? 2 : 1;

    pcm.data.reserve(pcm.frames * pcm.channels);
    pcm.scales.reserve(pcm.blocks * pcm.channels);
    for (std::size_t c = 0; c < pcm.channels; ++c) {
        const std::vector<float>& source = channels[c];
        // A second channel shorter than the first is read as silence past its end.
        auto sample = [&](std::size_t i) { return i < source.size() ? source[i] : 0.0f; };
        for (std::size_t k = 0; k < pcm.blocks; ++k) {
            const std::size_t begin = k * kBlock;
            const std::size_t end = std::min(begin + kBlock, pcm.frames);
            float peak = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const float v = std::abs(sample(i));
                if (std::isfinite(v)) peak = std::max(peak, v);
            }
            // With a peak of 0.5 the inverse is about 65534, so 0.1 becomes 6553.4, is stored as
            // 6553 and reads back as about 0.09999.
            const float scale = peak / kFullScale;
            pcm.scales.push_back(scale);
            const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
            for (std::size_t i = begin; i < end; ++i) pcm.data.push_back(quantise(sample(i), inverse));
        }
    }
    return pcm;
}

float Pcm::frame(std::size_t channel, std::int64_t index) const noexcept {
    if (channels == 0 || index < 0 || static_cast<std::uint64_t>(index) >= frames) return 0.0f;
    const std::size_t c = std::min(channel, channels - 1);
    const auto i = static_cast<std::size_t>(index);
    // With 600 frames there are 3 blocks, so frame 300 of channel 1 is data[900] with scales[1 * 3
    // + 1].
    return static_cast<float>(data[c * frames + i]) * scales[c * blocks + i / kBlock];
}

float Pcm::read(std::size_t channel, double position) const noexcept {
    // Also keeps NaN and positions beyond any integer out of the conversion below.
    if (channels == 0 || !(position > -3.0 && position < static_cast<double>(frames) + 2.0)) return 0.0f;
    // Floor, unlike truncation, keeps t from going negative: -1.5 gives n = -2 and t = 0.5, and
    // frame 0 still counts as y2.
    const double whole = std::floor(position);
    const auto n = static_cast<std::int64_t>(whole);
    const auto t = static_cast<float>(position - whole);

    const float ym1 = frame(channel, n - 1);
    const float y0 = frame(channel, n);
    const float y1 = frame(channel, n + 1);
    const float y2 = frame(channel, n + 2);

    // At t = 0 the result is exactly y0. The curve can overshoot its neighbours: 0, 1, 1, 0 at t =
    // 0.5 gives 1.125.
    const float c0 = y0;
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * t + c2) * t + c1) * t + c0;
}

}  // namespace dsp::gravlok
