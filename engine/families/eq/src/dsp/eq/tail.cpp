// The EQ's tail, from the sections its bands design.
#include <algorithm>
#include <cmath>
#include <span>

#include "dsp/eq/eq.h"
#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::eq {
namespace {

// A band's sections, designed as Band::redesign designs them at the given gain, in series.
void add_design(ring::Cascade& chain, const BandCfg& c, double rate, double gain_db) noexcept {
    Section sections[kMaxSections];
    const std::size_t used = design(c, sections, rate, gain_db);
    for (std::size_t j = 0; j < used; ++j) {
        const Section& s = sections[j];
        if (s.one_pole) {
            chain.one_pole(s.g, s.m0, s.m2);
        } else {
            chain.svf(s.g, s.k, s.m0, s.m1, s.m2);
        }
    }
}

}  // namespace

double tail_seconds(const ParamMap& params, double rate) noexcept {
    BandCfg bands[kBands];
    read_bands(params, bands);
    const auto rows = records::eq().params;
    const double scale = std::clamp(row_number(params, rows, "scale"), 0.0, 2.0);
    ring::Cascade chain(rate);
    const auto solo = std::size_t(std::clamp(round_half_away(row_number(params, rows, "solo_band")), 0.0, 24.0));
    // A soloed band is heard alone, through its listening filter from the input, the bands' output left out.
    for (const BandCfg& c : solo != 0 ? std::span<const BandCfg>() : std::span<const BandCfg>(bands)) {
        if (!c.on || c.bypass) continue;
        const bool gain = c.kind < kLowCut || c.kind > kBandPass;
        const double rest = gain ? scale * c.gain : 0.0;
        // A dynamic band moves between its gain and its gain plus its range; a boost rings longest at its top.
        ring::Cascade at_rest(rate), moved(rate);
        add_design(at_rest, c, rate, rest);
        add_design(moved, c, rate, c.dynamic() ? rest + scale * c.dyn_range : rest);
        chain.chain(at_rest.seconds() >= moved.seconds() ? at_rest : moved);
    }
    if (solo != 0) {
        const BandCfg& c = bands[solo - 1];
        const Section s = listening(c.kind, c.freq, c.q, rate);
        chain.svf(s.g, s.k, s.m0, s.m1, s.m2);
    }
    double out_db = row_number(params, rows, "output_db");
    if (row_number(params, rows, "auto_gain") > 0.5) {
        out_db += std::clamp(-curve_loudness_db(bands, kBands, rate, scale), -18.0, 18.0);
    }
    chain.gain(std::pow(10.0, out_db / 20.0));
    return chain.seconds();
}

}  // namespace dsp::eq
