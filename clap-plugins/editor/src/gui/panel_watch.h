// What a panel shows that moves without the editor's knowing: values written by the audio thread into the meter
// tap (meters, lamps, a playhead, spectra) and by loader threads (a kit loading). A panel's watch hashes exactly
// the values the panel reads from there, so an idle editor can tell by comparing two hashes that a toolkit pass
// would show nothing new. Depends on the meter tap.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <span>

#include "dsp/tap/fx_tap.h"

namespace gui {

// [main thread] The hash of what the panel reads from outside the main thread; `tap` may be null.
using PanelWatch = std::function<std::uint64_t(dsp::tap::FxTap* tap)>;

// [any thread] Steps of a watch's hash.
inline std::uint64_t watch_mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ull;
}
inline std::uint64_t watch_floats(std::uint64_t h, std::span<const float> values) {
    for (float v : values) h = watch_mix(h, std::bit_cast<std::uint32_t>(v));
    return h;
}
// The meter slots [first, first + count) of a tap.
inline std::uint64_t watch_meters(std::uint64_t h, const dsp::tap::FxTap& tap, std::size_t first, std::size_t count) {
    for (std::size_t s = first; s < first + count; ++s) h = watch_mix(h, std::bit_cast<std::uint32_t>(tap.meter(s)));
    return h;
}

}  // namespace gui
