// Row kinds, structural rows, modulation destinations and the key index of the flagship synthesizer.
#include "dsp/nimb/param_model.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/nimb/params.h"
#include "dsp/row_index.h"

namespace dsp::nimb {
namespace {

// Rack units addressed here, by their place in kUnitStart.
constexpr std::size_t kCompUnit = 6;
constexpr std::size_t kReverbUnit = 8;
constexpr std::size_t kShimmerUnit = 9;

// The compressor's threshold, ratio, attack, release and make-up rows (4 to 8 of its unit) and the hall reverb's
// size, damping, pre-delay, low cut and width rows (2 to 6 of its unit) set up the unit itself, so they are
// structural and never modulated.
constexpr std::size_t kCompSetupFirst = kRackRow + kUnitStart[kCompUnit] + 4;
constexpr std::size_t kCompSetupLast = kCompSetupFirst + 4;
constexpr std::size_t kReverbSetupFirst = kRackRow + kUnitStart[kReverbUnit] + 2;
constexpr std::size_t kReverbSetupLast = kReverbSetupFirst + 4;

std::size_t must_find(std::string_view key) {
    std::optional<std::size_t> row = index(key);
    // The keys below are spelled against the constant row table; a miss is a typo caught by the tests.
    return row ? *row : kNumRows;
}

std::vector<std::size_t> build_dests() {
    std::vector<std::size_t> out;
    out.reserve(kNumDests);
    auto add = [&](const std::string& key) { out.push_back(must_find(key)); };

    for (std::size_t n = 1; n <= kNumOscs; ++n) {
        for (const char* field : {"pos", "semi", "fine", "level", "pan", "detune", "blend", "width", "warp_amt"}) {
            add("osc" + std::to_string(n) + "_" + field);
        }
    }
    for (const char* key : {"sub_level", "sub_pan", "noise_level", "noise_pan", "noise_color"}) add(key);
    for (std::size_t n = 1; n <= kNumFilters; ++n) {
        for (const char* field : {"cutoff", "res", "drive", "morph", "mix"}) {
            add("filter" + std::to_string(n) + "_" + field);
        }
    }
    for (const char* key : {"filter_balance", "pitch", "fine", "level_db", "glide_ms"}) add(key);
    for (std::size_t n = 1; n <= kNumEnvs; ++n) {
        for (const char* field : {"attack_ms", "hold_ms", "decay_ms", "sustain", "release_ms"}) {
            add("env" + std::to_string(n) + "_" + field);
        }
    }
    for (std::size_t n = 1; n <= kNumLfos; ++n) add("lfo" + std::to_string(n) + "_rate");

    // Each rack unit's settings after its on/off and position rows: the continuous ones, except the structural
    // setup rows, every hall reverb row but its mix, and the shimmer's low cut.
    const std::size_t reverb_mix = must_find("fx_reverb_mix");
    const std::size_t shimmer_low_cut = must_find("fx_shimmer_low_cut");
    for (std::size_t u = 0; u < kNumUnits; ++u) {
        for (std::size_t row = kRackRow + kUnitStart[u] + 2; row < kRackRow + kUnitStart[u + 1]; ++row) {
            if (kind(row) != Kind::continuous || control_rate(row)) continue;
            if (u == kReverbUnit && row != reverb_mix) continue;
            if (u == kShimmerUnit && row == shimmer_low_cut) continue;
            out.push_back(row);
        }
    }
    return out;
}

}  // namespace

Kind kind(std::size_t row) noexcept {
    const std::string_view unit = rows()[row].unit;
    if (unit == "bool") return Kind::boolean;
    if (unit == "enum") return Kind::enumerated;
    if (unit == "oct" || unit == "slot" || unit == "steps" || unit == "voices") return Kind::stepped;
    return Kind::continuous;
}

bool control_rate(std::size_t row) noexcept {
    if (row >= kNumRows) return false;
    if (row >= kCompSetupFirst && row <= kCompSetupLast) return true;
    if (row >= kReverbSetupFirst && row <= kReverbSetupLast) return true;
    return rows()[row].name.ends_with("_table");
}

std::span<const std::size_t> dests() {
    static const std::vector<std::size_t> list = build_dests();
    return list;
}

std::optional<std::size_t> index(std::string_view key) {
    static const RowIndex map(rows());  // built once, on first use
    return map.find(key);
}

}  // namespace dsp::nimb
