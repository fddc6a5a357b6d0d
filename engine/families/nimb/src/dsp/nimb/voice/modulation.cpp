// Slot compilation and per-voice sums of the flagship synthesizer's modulation matrix.
#include "dsp/nimb/voice/modulation.h"

#include <algorithm>

#include "dsp/nimb/merge.h"
#include "dsp/nimb/voice/shared.h"

namespace dsp::nimb::voice {
namespace {

// Reduces the modulation rows to lists of slots that can have an effect, then adds up their
// contributions per destination. compile_slots splits the list between voices and engine;
// ModSums::add fills the sums from a set of sources, and value reads them, so add must run first.
constexpr std::size_t kSrc = 0, kDst = 1, kAmt = 2, kVia = 3;  // offsets in a slot's rows
constexpr std::size_t kLastVoiceRow = kRackRow - 1;

std::uint8_t source_of(float raw) {
    // The negated test catches NaN as well as negatives.
    if (!(raw >= 0.0f)) return 0;
    const unsigned s = unsigned(raw);
    return s < kNumSources ? std::uint8_t(s) : 0;
}

}  // namespace

CompiledSlots compile_slots(std::span<const float> params) noexcept {
    CompiledSlots out;
    for (std::size_t m = 0; m < kNumMods; ++m) {
        const float* row = params.data() + kModRow + m * kModStride;
        const std::uint8_t source = source_of(row[kSrc]);
        const std::optional<std::size_t> dest = dest_param(row[kDst]);
        const float amount = row[kAmt];
        if (source == kNone || !dest || amount == 0.0f) continue;
        const Slot slot{amount, std::uint16_t(*dest), source, source_of(row[kVia])};
        // Row 0 and the rows from the rack on go to the engine.
        if (*dest >= 1 && *dest <= kLastVoiceRow) {
            out.voice[out.voice_count++] = slot;
        } else {
            out.engine[out.engine_count++] = slot;
        }
    }
    return out;
}

void ModSums::add(std::span<const Slot> slots, const std::array<float, kNumSources>& sources) noexcept {
    clear();
    for (const Slot& s : slots) {
        // Each slot adds at most one entry, even when sums cancel to zero midway.
        if (sum[s.dest] == 0.0f) touched[touched_count++] = s.dest;
        sum[s.dest] += contribution(s, sources);
    }
}

float ModSums::value(const Shared& shared, std::size_t row) const noexcept {
    const float s = sum[row];
    if (s == 0.0f) return shared.plain[row];
    // The sum applies in normalised units: 0.8 + 0.5 stops at 1.
    return voice::from_norm(shared.meta[row], std::clamp(shared.norm[row] + s, 0.0f, 1.0f));
}

}  // namespace dsp::nimb::voice
