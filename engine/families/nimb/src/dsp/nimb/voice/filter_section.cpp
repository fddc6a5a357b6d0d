// The flagship voice's filter section.
#include "dsp/nimb/voice/filter_section.h"

#include <algorithm>
#include <cmath>

#include "dsp/nimb/params.h"

namespace dsp::nimb::voice {
namespace {

// Runs a voice's three buses through up to two filters and mixes them into one output. run_filters
// asks filter_settings for each active filter's values, processes buses 0 and 1 in place, then
// lets combine weight them by the balance and add bus 2 at full level. The bus contents are used
// up on the way, so they must be filled anew for each block.
constexpr std::size_t kOn = 0, kType = 1, kCutoff = 2, kRes = 3, kDrive = 4, kKeytrackRow = 5, kMorph = 6, kMix = 7;
// Row numbers in the whole table, unlike the offsets above.
constexpr std::size_t kRouting = 9, kBalance = 10;

bool filter_on(const Shared& shared, std::size_t f) {
    return shared.params[kFilterRow + f * kFilterStride + kOn] > 0.5f;
}

// out = a x ga + b x gb + c, frame by frame.
void combine(const StereoBus& a, float ga, const StereoBus& b, float gb, const StereoBus& c, StereoBus& out,
             std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.l[i] = a.l[i] * ga + b.l[i] * gb + c.l[i];
        out.r[i] = a.r[i] * ga + b.r[i] * gb + c.r[i];
    }
}

}  // namespace

filter::Settings filter_settings(const Shared& shared, const VoiceMod& mod, std::size_t f, float pitch) noexcept {
    const std::size_t row = kFilterRow + f * kFilterStride;
    filter::Settings s;
    // Negative values are raised to 0 first, because converting them to unsigned is undefined.
    s.mode = unsigned(std::max(shared.params[row + kType], 0.0f));
    s.cutoff = mod.value(shared, row + kCutoff);
    const float kt = shared.params[row + kKeytrackRow];
    // At full keytrack, pitch 72 doubles the cutoff and 48 halves it; 60 leaves it alone.
    if (kt != 0.0f) s.cutoff *= std::exp2(kt * (pitch - 60.0f) / 12.0f);
    s.resonance = mod.value(shared, row + kRes);
    s.drive = mod.value(shared, row + kDrive);
    s.morph = mod.value(shared, row + kMorph);
    s.mix = mod.value(shared, row + kMix);
    return s;
}

void run_filters(const Shared& shared, const VoiceMod& mod, float pitch, std::array<filter::Filter, 2>& filters,
                 Buses& buses, StereoBus& out, std::size_t n) noexcept {
    StereoBus& b0 = buses[0];
    StereoBus& b1 = buses[1];
    const StereoBus& b2 = buses[2];
    if (filter_on(shared, 0)) {
        filters[0].process(filter_settings(shared, mod, 0, pitch), b0.l.data(), b0.r.data(), n);
    }
    const bool f2 = filter_on(shared, 1);
    const float b = mod.value(shared, kBalance);

    if (shared.params[kRouting] < 0.5f) {  // serial: filter 1 feeds filter 2
        for (std::size_t i = 0; i < n; ++i) {
            // Bus 0 stays intact here, as the balance may still need filter 1's output by itself.
            b1.l[i] += b0.l[i];
            b1.r[i] += b0.r[i];
        }
        // Bus 1 already contains bus 0, so adding it again would double it; balance has no effect
        // here.
        if (!f2) {
            combine(b1, 1.0f, b0, 0.0f, b2, out, n);
            return;
        }
        filters[1].process(filter_settings(shared, mod, 1, pitch), b1.l.data(), b1.r.data(), n);
        // From 0.5 upwards only filter 2 is heard. At 0.25 both weigh 0.5, and at 0 only filter 1
        // remains.
        combine(b1, std::min(2.0f * b, 1.0f), b0, std::max(1.0f - 2.0f * b, 0.0f), b2, out, n);
        return;
    }
    if (f2) filters[1].process(filter_settings(shared, mod, 1, pitch), b1.l.data(), b1.r.data(), n);
    // In parallel both are at full level at 0.5; at 0.25 filter 1 keeps 1 and filter 2 drops to
    // 0.5.
    combine(b0, std::min(2.0f * (1.0f - b), 1.0f), b1, std::min(2.0f * b, 1.0f), b2, out, n);
}

}  // namespace dsp::nimb::voice
