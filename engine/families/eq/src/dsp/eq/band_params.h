// One EQ band's configuration and how it is read from and written into a parameter map: the 24 bands' keys
// come from the EQ's built-in record. Depends on the processor interface and the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dsp/processor.h"

namespace dsp::eq {

constexpr std::size_t kBands = 24;
constexpr std::size_t kFields = 10;      // rows per band
constexpr std::size_t kGlobalRows = 4;   // output_db, auto_gain, scale, solo_band

// Field indexes of a band's rows, in row order.
enum Field : std::size_t {
    kOn = 0,
    kType = 1,
    kFreq = 2,
    kGain = 3,
    kQ = 4,
    kSlope = 5,
    kPlace = 6,
    kDynThresh = 7,
    kDynRange = 8,
    kBypass = 9,
};

// Band kinds, the value of a band's type row.
enum Kind : std::uint8_t {
    kBell = 0,
    kLowShelf = 1,
    kHighShelf = 2,
    kLowCut = 3,
    kHighCut = 4,
    kNotch = 5,
    kBandPass = 6,
    kTilt = 7,
};

// Where a band sits: both channels, one of them, mid or side.
enum Place : std::uint8_t { kStereo = 0, kLeft = 1, kRight = 2, kMid = 3, kSide = 4 };

// The Q that a fresh band of each kind starts with.
constexpr double kDefaultQ[8] = {1, 0.7071067811865476, 0.7071067811865476, 0.7071067811865476,
                                 0.7071067811865476, 4, 1, 0.5};

struct BandCfg {
    double freq = 1000;
    double gain = 0;
    double q = 1;
    double slope = 12;
    double dyn_thresh = -30;
    double dyn_range = 0;
    std::uint8_t kind = kBell;
    std::uint8_t place = kStereo;
    bool on = false;
    bool bypass = false;

    // [any thread] The band's ten keys, each absent or non-finite one read as its row default. band < 24.
    static BandCfg from_params(const ParamMap& map, std::size_t band);

    // Bells, shelves and tilts with more than 0.05 dB of dynamic range follow their band's level.
    bool dynamic() const noexcept {
        return (kind <= kHighShelf || kind == kTilt) && (dyn_range > 0.05 || dyn_range < -0.05);
    }
    bool operator==(const BandCfg&) const = default;
};

// [any thread] Every band's configuration as from_params reads it, in one pass over the map (for set_params on
// the audio thread, where 240 separate lookups would cost several times more). Allocates nothing.
void read_bands(const ParamMap& map, BandCfg (&bands)[kBands]) noexcept;

// [any thread] The allowed slope nearest to value (6, 12, 18, 24, 36, 48, 72, 96 dB/oct; a tie goes to the
// smaller); 12 for a value that is not a number.
double snap_slope(double value) noexcept;

// [any thread] Rounds halves away from zero.
double round_half_away(double value) noexcept;

// [any thread] The parameter row of a band's field (its key, range and default). band < 24, field < 10.
const ParamSpec& band_row(std::size_t band, std::size_t field);

// [any thread] A global row: 0 output_db, 1 auto_gain, 2 scale, 3 solo_band.
const ParamSpec& global_row(std::size_t index);

// [main thread] Writes one band key, normalised by its field (switches to 0 or 1, type and placement rounded,
// slope snapped) and clamped into its row's range. A value that is not a number writes the row default.
void put(ParamMap& map, std::size_t band, std::size_t field, double value);

// [main thread] Sets a band up as a fresh band of the kind at the frequency; leaves its on key as it was.
void init_band(ParamMap& map, std::size_t band, std::uint8_t kind, double freq);

}  // namespace dsp::eq
