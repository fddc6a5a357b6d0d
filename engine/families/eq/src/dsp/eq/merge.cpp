/*
 * Brings EQ parameter maps into the 24-band layout and applies edits to them. merge first calls
 * migrate when needs_migration finds the older layout, then resolves each edit as a band key, a
 * global row or an older filter key, which legacy_band directs to a suitable band. Edits are
 * written straight into the caller's map, so those ahead of a failing key are already in place
 * when an error is returned. Bands edited without a word on their switch are turned on at the end.
 */
#include "dsp/eq/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/number_read.h"
#include "dsp/records.h"

namespace dsp::eq {
namespace {

// The older format's fixed filters, in the order migration sets them up.
struct Legacy {
    std::string_view prefix;
    std::string_view freq_key;
    std::string_view level_key;  // hp_on / lp_on, or ls_gain / hs_gain
    bool has_gain;               // the level key is a gain (shelves), else a switch (cuts)
    std::uint8_t kind;
    // Counted from 0, so 3 stands for the band whose keys begin with b4.
    std::size_t preferred;  // band index
    double freq;
};

constexpr Legacy kLegacy[] = {
    {"hp", "hp_freq", "hp_on", false, kLowCut, 3, 80},
    {"ls", "ls_freq", "ls_gain", true, kLowShelf, 4, 120},
    {"hs", "hs_freq", "hs_gain", true, kHighShelf, 5, 8000},
    {"lp", "lp_freq", "lp_on", false, kHighCut, 6, 18000},
};

constexpr double kOldBellFreqs[3] = {300, 1000, 3500};

// The position of a suffix is the field index handed to put and compared with kOn, so this order
// must match the field constants.
constexpr std::string_view kSuffixes[kFields] = {"on",    "type",  "freq",       "gain",      "q",
                                                 "slope", "place", "dyn_thresh", "dyn_range", "bypass"};

std::optional<double> find(const ParamMap& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

double value_or(const ParamMap& map, std::string_view key, double def) { return find(map, key).value_or(def); }

double band_value(const ParamMap& map, std::size_t band, std::size_t field) {
    const ParamSpec& row = band_row(band, field);
    return value_or(map, row.name, row.def);
}

bool band_on(const ParamMap& map, std::size_t band) { return band_value(map, band, kOn) > 0.5; }
bool band_free(const ParamMap& map, std::size_t band) { return band_value(map, band, kOn) < 0.5; }
// Rounds and limits to 0 to 7: 7.6 gives 7, while negative values and NaN fail both tests and give
// 0.
std::uint8_t band_kind(const ParamMap& map, std::size_t band) {
    const double k = std::round(band_value(map, band, kType));
    return k >= 7 ? 7 : (k > 0 ? std::uint8_t(k) : 0);
}

std::optional<std::size_t> first_on_of_kind(const ParamMap& map, std::uint8_t kind) {
    for (std::size_t b = 0; b < kBands; ++b) {
        if (band_on(map, b) && band_kind(map, b) == kind) return b;
    }
    return std::nullopt;
}

// A band key: "b", a decimal band number 1-24 (a leading "+" and leading zeros allowed), "_", a band suffix.
struct BandKey {
    std::size_t band;  // index
    std::size_t field;
};

// Splits at the first underscore, so b3_dyn_thresh keeps dyn_thresh whole and yields band 2 with
// that field. Band number 0 is refused, as the index is the number less 1.
std::optional<BandKey> parse_band_key(std::string_view key) {
    if (key.size() < 3 || key[0] != 'b') return std::nullopt;
    const std::size_t underscore = key.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> number = core::whole_number(key.substr(1, underscore - 1), kBands);
    if (!number || *number < 1) return std::nullopt;
    const std::size_t n = std::size_t(*number);
    const std::string_view suffix = key.substr(underscore + 1);
    for (std::size_t f = 0; f < kFields; ++f) {
        if (suffix == kSuffixes[f]) return BandKey{n - 1, f};
    }
    return std::nullopt;
}

const Legacy* legacy_of(std::string_view prefix) {
    for (const Legacy& l : kLegacy) {
        if (l.prefix == prefix) return &l;
    }
    return nullptr;
}

}  // namespace

ParamMap defaults() { return default_params(records::eq()); }

// An empty map counts as old too, since it lacks b1_on; migrate then fills in the defaults.
bool needs_migration(const ParamMap& map) {
    if (!map.contains(std::string_view("b1_on"))) return true;
    for (const Legacy& l : kLegacy) {
        if (map.contains(l.freq_key) || map.contains(l.level_key)) return true;
    }
    return false;
}

void migrate(ParamMap& map) {
    const ParamMap old = std::move(map);
    map.clear();
    ParamMap fresh = defaults();
    for (const auto& [key, value] : old) {
        auto it = fresh.find(key);
        // Only keys that exist among the defaults are carried over, which drops the older filter
        // keys from the result.
        if (it != fresh.end()) it->second = value;
    }

    if (!old.contains(std::string_view("b1_on"))) {
        for (std::size_t b = 0; b < 3; ++b) {
            const std::string n = std::to_string(b + 1);
            const double freq = value_or(old, "b" + n + "_freq", kOldBellFreqs[b]);
            // init_band comes first and the old values are written over it. The older bells have
            // no switch to read, so a gain beyond 0.01 dB either way counts as on.
            init_band(fresh, b, kBell, freq);
            const double gain = value_or(old, "b" + n + "_gain", 0.0);
            put(fresh, b, kGain, gain);
            put(fresh, b, kQ, value_or(old, "b" + n + "_q", 1.0));
            put(fresh, b, kOn, std::abs(gain) > 0.01 ? 1.0 : 0.0);
        }
    }

    for (const Legacy& l : kLegacy) {
        const std::optional<double> level = find(old, l.level_key);
        const std::optional<double> freq = find(old, l.freq_key);
        // Either key is enough to set the band up. With hp_freq = 100 alone, b4 becomes a low cut
        // at 100 Hz that stays off.
        if (!level && !freq) continue;
        init_band(fresh, l.preferred, l.kind, freq.value_or(l.freq));
        if (l.has_gain) {
            const double gain = level.value_or(0.0);
            put(fresh, l.preferred, kGain, gain);
            put(fresh, l.preferred, kOn, std::abs(gain) > 0.01 ? 1.0 : 0.0);
        } else {
            put(fresh, l.preferred, kOn, level.value_or(0.0));
        }
    }
    map = std::move(fresh);
}

// A band of this kind that is already on comes first, so repeated edits reach the same filter.
// Next comes the preferred band if it is off, set up anew only when its kind differs, so a
// matching one keeps its settings. Last comes the first band that is off.
core::Result<std::size_t> legacy_band(ParamMap& map, std::uint8_t kind, std::size_t preferred, double freq) {
    if (auto b = first_on_of_kind(map, kind)) return *b;
    if (band_free(map, preferred)) {
        if (band_kind(map, preferred) != kind) init_band(map, preferred, kind, freq);
        return preferred;
    }
    for (std::size_t b = 0; b < kBands; ++b) {
        if (band_free(map, b)) {
            init_band(map, b, kind, freq);
            return b;
        }
    }
    return core::error("all 24 EQ bands are in use — turn one off first (bN_on = 0)");
}

core::Status merge(ParamMap& present, const ParamMap& edits) {
    if (needs_migration(present)) migrate(present);
    std::array<bool, kBands> touched{};
    std::array<bool, kBands> on_given{};

    for (const auto& [key, value] : edits) {  // byte order of the keys
        if (auto bk = parse_band_key(key)) {
            // The on key is recorded apart from the other fields because b1_freq sorts before
            // b1_on; whether to switch the band on can only be decided after all edits are read.
            put(present, bk->band, bk->field, value);
            (bk->field == kOn ? on_given : touched)[bk->band] = true;
            continue;
        }

        bool global = false;
        for (std::size_t g = 0; g < kGlobalRows; ++g) {
            const ParamSpec& row = global_row(g);
            if (row.name != key) continue;
            double v = value;
            // NaN would pass through the clamp unchanged, so it is replaced by the row's default
            // first.
            if (std::isnan(v)) {
                v = row.def;
            } else if (row.unit == "bool" || row.unit == "band") {
                v = round_half_away(v);
            }
            present.insert_or_assign(std::string(row.name), std::clamp(v, row.min, row.max));
            global = true;
        }
        if (global) continue;

        const std::size_t underscore = key.find('_');
        const Legacy* legacy = underscore == 2 ? legacy_of(std::string_view(key).substr(0, 2)) : nullptr;
        const std::string_view suffix =
            underscore == std::string::npos ? std::string_view() : std::string_view(key).substr(underscore + 1);
        // A frequency edit alone does not switch the band on, and these older keys do not mark it
        // as touched either.
        if (legacy && suffix == "freq") {
            auto band = legacy_band(present, legacy->kind, legacy->preferred, legacy->freq);
            if (!band) return core::error(band.error());
            put(present, *band, kFreq, value);
        } else if (legacy && legacy->has_gain && suffix == "gain") {
            auto band = legacy_band(present, legacy->kind, legacy->preferred, legacy->freq);
            if (!band) return core::error(band.error());
            put(present, *band, kGain, value);
            // A gain near 0 leaves the switch as it is and does not turn the band off.
            if (std::abs(value) > 0.01) put(present, *band, kOn, 1.0);
        } else if (legacy && !legacy->has_gain && suffix == "on") {
            if (value > 0.5) {
                auto band = legacy_band(present, legacy->kind, legacy->preferred, legacy->freq);
                if (!band) return core::error(band.error());
                put(present, *band, kOn, 1.0);
            } else if (auto band = first_on_of_kind(present, legacy->kind)) {
                put(present, *band, kOn, 0.0);
            }
        } else {
            return core::error(unknown(key));
        }
    }

    for (std::size_t b = 0; b < kBands; ++b) {
        // Setting b5_freq alone turns band 5 on, while adding b5_on = 0 to the same edits keeps it
        // off.
        if (touched[b] && !on_given[b]) put(present, b, kOn, 1.0);
    }
    return core::Ok{};
}

// The global names are read from the rows themselves, so the message follows the table when a row
// is added.
std::string unknown(std::string_view key) {
    std::string globals;
    for (std::size_t g = 0; g < kGlobalRows; ++g) {
        if (g) globals += ", ";
        globals += global_row(g).name;
    }
    return fmt::format(
        "'eq' has no parameter '{}'. Valid: {}, and for each band b1…b24: bN_on, bN_type, bN_freq, bN_gain, bN_q, "
        "bN_slope, bN_place, bN_dyn_thresh, bN_dyn_range, bN_bypass",
        key, globals);
}

}  // namespace dsp::eq
