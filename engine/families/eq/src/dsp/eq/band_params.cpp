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
    if (std::isnan(value)) return 12;
    double best = kSlopes[0];
    for (double s : kSlopes) {
        // Strictly nearer only, so a tie keeps the smaller slope found first.
        if (std::abs(value - s) < std::abs(value - best)) best = s;
    }
    return best;
}

const ParamSpec& band_row(std::size_t band, std::size_t field) {
    return records::eq().params[kGlobalRows + band * kFields + field];
}

const ParamSpec& global_row(std::size_t index) { return records::eq().params[index]; }

BandCfg BandCfg::from_params(const ParamMap& map, std::size_t band) {
    auto value = [&](std::size_t field) {
        // A value that is not finite reads as the row default, so no broken number reaches a glide.
        const ParamSpec& row = band_row(band, field);
        const double v = get(map, row.name, row.def);
        return std::isfinite(v) ? v : row.def;
    };
    BandCfg c;
    c.on = value(kOn) > 0.5;
    c.kind = whole_in(value(kType), kTilt);
    c.freq = value(kFreq);
    c.gain = value(kGain);
    c.q = value(kQ);
    c.slope = snap_slope(value(kSlope));
    c.place = whole_in(value(kPlace), kSide);
    c.dyn_thresh = value(kDynThresh);
    c.dyn_range = value(kDynRange);
    c.bypass = value(kBypass) > 0.5;
    return c;
}

void put(ParamMap& map, std::size_t band, std::size_t field, double value) {
    const ParamSpec& row = band_row(band, field);
    double v = value;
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

void init_band(ParamMap& map, std::size_t band, std::uint8_t kind, double freq) {
    put(map, band, kType, kind);
    put(map, band, kFreq, freq);
    put(map, band, kGain, 0);
    put(map, band, kQ, kDefaultQ[std::min<std::size_t>(kind, 7)]);
    put(map, band, kSlope, 12);
    put(map, band, kPlace, kStereo);
    put(map, band, kDynThresh, band_row(band, kDynThresh).def);
    put(map, band, kDynRange, 0);
    put(map, band, kBypass, 0);
}

}  // namespace dsp::eq
