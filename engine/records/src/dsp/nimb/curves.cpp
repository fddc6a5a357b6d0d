// Curve records and normalisation of the flagship synthesizer's rows.
#include "dsp/nimb/curves.h"

#include <algorithm>
#include <vector>

#include "dsp/nimb/params.h"

namespace dsp::nimb {
namespace {

// Derives one curve record per parameter row and uses it to turn values into positions 0..1 and
// back. build_meta runs once, on the first meta() call, and keeps row order, so one row number
// indexes both tables. The exponential curve divides by the minimum and needs a logarithm, hence
// the test for a minimum above 0: mono_below is in Hz but starts at 0, so it stays linear.
bool exponential(const ParamSpec& row) { return (row.unit == "Hz" || row.unit == "s") && row.min > 0; }

std::vector<voice::Meta> build_meta() {
    std::vector<voice::Meta> out;
    out.reserve(kNumRows);
    for (const ParamSpec& row : rows()) {
        std::uint8_t curve = voice::kLinear;
        if (exponential(row)) {
            curve = voice::kExponential;
        } else if (row.unit == "ms") {
            curve = voice::kCubic;
        }
        out.push_back({float(row.min), float(row.max), curve});
    }
    return out;
}

}  // namespace

namespace voice {

std::span<const Meta> meta() {
    static const std::vector<Meta> table = build_meta();
    return table;
}

}  // namespace voice

float to_norm(std::size_t row, float x) noexcept {
    const voice::Meta& m = voice::meta()[row];
    float n = 0.0f;
    if (m.curve == voice::kExponential) {
        // Raising x to the minimum keeps the logarithm at 0 or above. For 20..20000 Hz, 632 Hz
        // gives log(31.6) / log(1000) = 0.5.
        n = std::log(std::max(x, m.min) / m.min) / std::log(m.max / m.min);
    } else if (m.curve == voice::kCubic) {
        // Undoes the cube: in 0..3000 ms, 375 is 0.125 of the range and lands at 0.5.
        n = std::cbrt(std::clamp((x - m.min) / (m.max - m.min), 0.0f, 1.0f));
    } else {
        n = (x - m.min) / (m.max - m.min);
    }
    // clamp would let NaN through, so it is caught first and becomes 0.
    return std::isnan(n) ? 0.0f : std::clamp(n, 0.0f, 1.0f);
}

float from_norm(std::size_t row, float n) noexcept { return voice::from_norm(voice::meta()[row], n); }

}  // namespace dsp::nimb
