/*
 * Translates between a flat map of named parameters and per-band equaliser settings. Reading goes
 * two ways: `read_bands` walks the map once and parses each key, while `from_params` looks up one
 * band's fields by row name; both hand values to `assign`, so the same rounding and fallback rules
 * apply. Writing goes through `put`, which also clamps to the row's range, and `init_band` is a
 * series of such writes. Bands count from 0 in code but from 1 in the keys.
 */
#include "dsp/eq/band_params.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "dsp/records.h"

namespace dsp::eq {
namespace {

constexpr double kSlopes[] = {6, 12, 18, 24, 36, 48, 72, 96};

std::uint8_t whole_in(double value, std::uint8_t max) noexcept {
    const double r = round_half_away(value);
    if (!(r > 0)) return 0;  // also a value that is not a number
    return r >= max ? max : std::uint8_t(r);
}

}  // namespace

double round_half_away(double value) noexcept { return std::round(value); }

double snap_slope(double value) noexcept {
    // A NaN makes every comparison below false, which would otherwise leave the first slope, 6.
    if (std::isnan(value)) return 12;
    double best = kSlopes[0];
    for (double s : kSlopes) {
        // Strictly nearer only, so a tie keeps the smaller slope found first.
        if (std::abs(value - s) < std::abs(value - best)) best = s;
    }
    return best;
}

const ParamSpec& band_row(std::size_t band, std::size_t field) {
    // The global rows come first, then `kFields` rows per band, so the record's order must match
    // the field constants. Neither index is checked.
    return records::eq().params[kGlobalRows + band * kFields + field];
}

const ParamSpec& global_row(std::size_t index) { return records::eq().params[index]; }

namespace {

// Applies one band field's value to a configuration, as from_params reads it.
void assign(BandCfg& c, std::size_t band, std::size_t field, double raw) noexcept {
    // Frequency, gain, Q and the dynamics fields are not clamped here: any finite value passes as
    // it is.
    const double v = std::isfinite(raw) ? raw : band_row(band, field).def;
    switch (field) {
        case kOn: c.on = v > 0.5; break;
        case kType: c.kind = whole_in(v, kTilt); break;
        case kFreq: c.freq = v; break;
        case kGain: c.gain = v; break;
        case kQ: c.q = v; break;
        case kSlope: c.slope = snap_slope(v); break;
        case kPlace: c.place = whole_in(v, kSide); break;
        case kDynThresh: c.dyn_thresh = v; break;
        case kDynRange: c.dyn_range = v; break;
        default: c.bypass = v > 0.5; break;
    }
}

// Indexed by field constant: the position of a match is what `assign` receives as its field.
constexpr std::string_view kSuffixes[kFields] = {"on",    "type",  "freq",       "gain",      "q",
                                                 "slope", "place", "dyn_thresh", "dyn_range", "bypass"};

}  // namespace

void read_bands(const ParamMap& map, BandCfg (&bands)[kBands]) noexcept {
    for (std::size_t b = 0; b < kBands; ++b) {
        bands[b] = BandCfg{};
        // Fields missing from the map keep `BandCfg`'s own initial values, so these must equal the
        // row defaults for both readers to agree.
        bands[b].freq = band_row(b, kFreq).def;
    }
    for (const auto& [key, value] : map) {
        // Exactly the record's keys: "b", 1 to 24 without leading zeros, "_", a suffix.
        if (key.size() < 4 || key[0] != 'b' || key[1] < '1' || key[1] > '9') continue;
        // "b12_freq" gives number 12 and pos 3, so band index 11; "b123_q" stops at the 3, which
        // is not an underscore. The minimum size of 4 keeps `key[pos]` in range.
        std::size_t pos = 2;
        std::size_t number = std::size_t(key[1] - '0');
        if (key[2] >= '0' && key[2] <= '9') {
            number = number * 10 + std::size_t(key[2] - '0');
            pos = 3;
        }
        if (number > kBands || key[pos] != '_') continue;
        const std::string_view suffix = std::string_view(key).substr(pos + 1);
        for (std::size_t f = 0; f < kFields; ++f) {
            if (suffix == kSuffixes[f]) {
                assign(bands[number - 1], number - 1, f, value);
                break;
            }
        }
    }
}

BandCfg BandCfg::from_params(const ParamMap& map, std::size_t band) {
    BandCfg c;
    for (std::size_t f = 0; f < kFields; ++f) {
        const ParamSpec& row = band_row(band, f);
        // A value that is not finite reads as the row default, so no broken number reaches a glide.
        assign(c, band, f, get(map, row.name, row.def));
    }
    return c;
}

void put(ParamMap& map, std::size_t band, std::size_t field, double value) {
    const ParamSpec& row = band_row(band, field);
    double v = value;
    // NaN goes first because `std::clamp` would return it unchanged.
    if (std::isnan(v)) {
        v = row.def;
    } else if (field == kOn || field == kBypass) {
        v = v > 0.5 ? 1 : 0;
    } else if (field == kType || field == kPlace) {
        v = round_half_away(v);
    } else if (field == kSlope) {
        v = snap_slope(v);
    }
    v = std::clamp(v, row.min, row.max);
    auto it = map.find(row.name);
    if (it != map.end()) {
        it->second = v;
    } else {
        map.emplace(std::string(row.name), v);
    }
}

// Leaves the band's on switch untouched, so the caller decides whether it sounds.
void init_band(ParamMap& map, std::size_t band, std::uint8_t kind, double freq) {
    put(map, band, kType, kind);
    put(map, band, kFreq, freq);
    put(map, band, kGain, 0);
    // Kinds above 7 share the last entry used here.
    put(map, band, kQ, kDefaultQ[std::min<std::size_t>(kind, 7)]);
    put(map, band, kSlope, 12);
    put(map, band, kPlace, kStereo);
    put(map, band, kDynThresh, band_row(band, kDynThresh).def);
    put(map, band, kDynRange, 0);
    put(map, band, kBypass, 0);
}

}  // namespace dsp::eq
