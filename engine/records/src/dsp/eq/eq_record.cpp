// Built-in record of the EQ: four global rows, then the same ten rows for each of the 24 bands, built
// once on first use.
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr std::string_view kHelp =
    "Parametric EQ with up to 24 bands (b1…b24). Each band: on, type (bell, low/high shelf, low/high cut, notch, "
    "band-pass, tilt), freq, gain, Q, slope for cuts, stereo placement (stereo/left/right/mid/side) and an optional "
    "dynamic range that compresses or expands just that band. Setting any property of a band turns it on. Zero "
    "latency, minimum phase.";

constexpr ParamSpec kGlobalParams[] = {
    {"output_db", "dB", "output trim", -24, 24, 0},
    {"auto_gain", "bool", "compensate the loudness change the curve causes", 0, 1, 0},
    {"scale", "", "scales every band's gain and dynamic range: 0 = flat, 1 = as set, 2 = doubled", 0, 2, 1},
    {"solo_band", "band", "listen to only what band N affects; 0 = off", 0, 24, 0},
};

// One row of a band. Its key is "b<N>" followed by the suffix; the on/off row names its band in the help
// text and the frequency row takes its default from kBandFreqs.
struct BandRow {
    std::string_view suffix;
    std::string_view unit;
    std::string_view help;
    double min;
    double max;
    double def;
};

constexpr BandRow kBandRows[] = {
    {"_on", "bool", {}, 0, 1, 0},
    {"_type", "enum",
     "0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut, 5 notch, 6 band-pass, 7 tilt",
     0, 7, 0},
    {"_freq", "Hz", "frequency", 10, 30000, 0},
    {"_gain", "dB", "gain (bell, shelves, tilt)", -30, 30, 0},
    {"_q", "Q", "width / resonance", 0.05, 40, 1},
    {"_slope", "dB/oct", "cut steepness: 6, 12, 18, 24, 36, 48, 72 or 96", 6, 96, 12},
    {"_place", "enum", "0 stereo, 1 left, 2 right, 3 mid, 4 side", 0, 4, 0},
    {"_dyn_thresh", "dB", "dynamic: level inside this band where its gain starts to move", -90, 0, -30},
    {"_dyn_range", "dB",
     "dynamic: most the gain moves above the threshold. Negative compresses, positive expands, 0 = static band",
     -30, 30, 0},
    {"_bypass", "bool", "keep the band's settings but take it out of the signal", 0, 1, 0},
};

// Default frequency of each band in Hz, band 1 first.
constexpr double kBandFreqs[] = {300, 1000, 3500, 80, 120, 8000, 18000, 200, 500, 2000, 5000, 12000,
                                  60, 150, 400, 800, 1500, 2500, 4500, 6500, 10000, 15000, 40, 100};

constexpr std::size_t kBands = std::size(kBandFreqs);

struct Rows {
    std::deque<std::string> text;  // the generated keys and help texts; a deque never moves its elements
    std::vector<ParamSpec> params;

    Rows() {
        params.reserve(std::size(kGlobalParams) + kBands * std::size(kBandRows));
        params.assign(std::begin(kGlobalParams), std::end(kGlobalParams));
        for (std::size_t band = 1; band <= kBands; ++band) {
            const std::string number = std::to_string(band);
            for (const BandRow& row : kBandRows) {
                ParamSpec param{text.emplace_back("b" + number + std::string(row.suffix)), row.unit, row.help,
                               row.min, row.max, row.def};
                if (row.suffix == "_on") param.help = text.emplace_back("band " + number + " on/off");
                if (row.suffix == "_freq") param.def = kBandFreqs[band - 1];
                params.push_back(param);
            }
        }
    }
};

const Rows& rows() {
    static const Rows built;
    return built;
}

}  // namespace

const BuiltinInfo& eq() {
    static const BuiltinInfo info{"eq", "EQ", kHelp, rows().params, false};
    return info;
}

}  // namespace dsp::records
