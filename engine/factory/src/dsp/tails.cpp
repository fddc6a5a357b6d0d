// Each plug-in's tail: the time its output takes to fall below -90 dB after its input stops, from its present
// parameters. Effects whose output is their input times a gain only ring as long as their filters do.
#include "dsp/tails.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "dsp/builtin/compressor.h"
#include "dsp/classic/fet.h"
#include "dsp/classic/opto.h"
#include "dsp/color/bassenh/bassenh.h"
#include "dsp/color/retro/retro.h"
#include "dsp/color/saturator/saturator.h"
#include "dsp/color/tubeeq/tubeeq.h"
#include "dsp/echo/echo.h"
#include "dsp/eq/eq.h"
#include "dsp/factory.h"
#include "dsp/modfx/flanger.h"
#include "dsp/modfx/phaser.h"
#include "dsp/more/chorus.h"
#include "dsp/more/imager.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/fx/standalone.h"
#include "dsp/nimb/fx/wah.h"
#include "dsp/records.h"
#include "dsp/space/reverb.h"
#include "dsp/tune/tune.h"
#include "dsp/vocal_rhythm/halftime.h"
#include "dsp/vocal_rhythm/resonance.h"
#include "dsp/vocoder/vocoder.h"

namespace dsp {
namespace tails {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();
// The ringing to -90 dB of the gentle filters of the dynamics, gain and modulation effects (crossovers, key and
// band-split filters at Q 0.7 and up from 120 Hz, oversamplers): the longest, driven at its corner, rings under
// 30 ms (the contract test's worst cases hold each plug-in to it).
constexpr double kFilterRing = 0.05;
// Where a low rate holds a corner at its clamp just below half the rate (a 2.5 kHz crossover, a 4 kHz presence
// peak at 1 or 8 kHz), the section's poles crowd towards z = -1 and it rings for a number of samples rather than
// of seconds: at 1 kHz the longest such ring (a boosted presence peak of the amp or toskel at full output
// level) stays under 600 samples.
constexpr double kClampedRingSamples = 1024.0;

// The constant rules' ring at a rate: their seconds, and the samples of the sections a low rate clamps.
double clamped(double seconds, const TailParams& p) { return seconds + kClampedRingSamples / p.sample_rate; }

using Params = TailParams;

double value(const Params& p, std::string_view key) { return row_number(p.map, p.rows, key); }


}  // namespace

double instrument(const Params&) { return kEndless; }

double notes_only(const Params&) { return 0.0; }

double gain_only(const Params&) { return 0.0; }

double filters_only(const Params& p) { return clamped(kFilterRing, p); }

double compressor(const Params& p) {
    return std::max(filters_only(p), builtin::Compressor::listened_key_seconds(p.map, float(p.sample_rate)));
}

double saturator(const Params& p) { return color::saturator::Saturator::tail_seconds(p.map, float(p.sample_rate)); }

double eq(const Params& p) { return eq::tail_seconds(p.map, p.sample_rate); }

double autowah(const Params& p) {
    const auto slice = nimb::fx::Standalone::slice(p.map, p.rows);
    return nimb::fx::Wah::tail_seconds(std::span(slice).first(p.rows.size()), float(p.sample_rate));
}

// The loops' answers live with their designs: each processor works its tail out from the parameters as it reads
// them, at the rate it runs at.
double chorus(const Params& p) { return more::Chorus::tail_seconds(p.map, float(p.sample_rate)); }

double flanger(const Params& p) { return modfx::Flanger::tail_seconds(p.map, float(p.sample_rate)); }

double phaser(const Params& p) { return modfx::Phaser::tail_seconds(p.map, float(p.sample_rate)); }

double delay(const Params& p) { return echo::Echo::tail_seconds(p.map, float(p.sample_rate), p.tempo); }

double reverb(const Params& p) { return space::Reverb::tail_seconds(p.map, float(p.sample_rate), p.tempo); }

double shimmer(const Params& p) {
    const auto slice = nimb::fx::Standalone::slice(p.map, records::shimmer().params);
    return nimb::fx::Shimmer::tail_seconds(slice, float(p.sample_rate));
}

double shifter(const Params& p) {
    const auto slice = nimb::fx::Standalone::slice(p.map, records::shifter().params);
    return nimb::fx::Shifter::tail_seconds(slice, float(p.sample_rate));
}

double fet(const Params& p) { return classic::Fet::tail_seconds(p.map, float(p.sample_rate)); }

double opto(const Params& p) { return classic::Opto::tail_seconds(p.map, float(p.sample_rate)); }

double low_filters(const Params& p) {
    // Shelves, crossovers and tone stacks cornered in the lowest octaves at Q 1.3 and below, a cabinet's
    // response, an oversampler's filters: driven at their lowest corners, boosted, they ring out within 0.12 s
    // (the contract test's worst cases hold each plug-in to it).
    return clamped(4.0 * kFilterRing, p);
}

double imager(const Params& p) { return more::Imager::tail_seconds(p.map, float(p.sample_rate)); }

double bass_enhancer(const Params& p) { return color::bassenh::BassEnh::tail_seconds(p.map, float(p.sample_rate)); }

double tube_eq(const Params& p) { return color::tubeeq::TubeEq::tail_seconds(p.map, float(p.sample_rate)); }

double retro(const Params& p) { return color::retro::Retro::tail_seconds(p.map, float(p.sample_rate)); }

double pitch_grains(const Params& p) { return tune::grains_seconds(value(p, "voice")); }

double resonance(const Params& p) { return vocal_rhythm::resonance::Resonance::tail_seconds(float(p.sample_rate)); }

double halftime(const Params& p) {
    return vocal_rhythm::halftime::Halftime::tail_seconds(p.map, float(p.sample_rate), p.tempo);
}

double vocoder(const Params& p) { return vocoder::tail_seconds(p.map); }

}  // namespace tails

namespace {

static_assert(ProcessCtx{}.tempo == kDefaultTempo, "tails count synced times at the tempo processors play them");

// What a tail bound is given on top: a few per cent and one block of the runtime's largest, so that a ring that
// ends exactly at its bound (a plain line at no feedback) is never cut by a host that stops at it.
constexpr double kMarginShare = 0.03;
constexpr double kMarginFrames = 1024.0;

// An effect with a dry/wet mix set to 0 plays its input through its dry path, which holds nothing: what its wet
// path still held when the mix was turned down is the earlier setting's tail (TailHold). A switch that lets one
// hear the processing itself (a key listen, the removed part) plays it at any mix.
bool dry_only(const Registration& row, const TailParams& p) {
    if (row.record().instrument) return false;
    if (row.listing && row.listing->kind != PluginKind::audio_effect) return false;
    bool mix = false;
    for (const ParamSpec& spec : p.rows) {
        const bool listens = spec.name == "delta" || spec.name.ends_with("_listen");
        if (listens && row_number(p.map, p.rows, spec.name) > 0.5) return false;
        mix = mix || spec.name == "mix";
    }
    return mix && !(row_number(p.map, p.rows, "mix") > 0.0);
}

thread_local std::uint64_t tl_rules_evaluated = 0;

}  // namespace

std::uint64_t tail_rules_evaluated() noexcept { return tl_rules_evaluated; }

std::optional<double> tail_seconds(std::string_view id, const ParamMap& params, double sample_rate, double tempo) {
    const Registration* row = registration(id);
    if (!row) return std::nullopt;
    ++tl_rules_evaluated;
    const TailParams p{params, row->record().params, sample_rate,
                       std::isfinite(tempo) && tempo > 0.0 ? tempo : kDefaultTempo};
    const double s = dry_only(*row, p) ? 0.0 : row->tail(p);
    if (!std::isfinite(s)) return std::nullopt;
    if (!(s > 0.0)) return 0.0;
    return s * (1.0 + kMarginShare) + kMarginFrames / sample_rate;
}

void TailHold::change(std::uint64_t frames, std::uint64_t settle) noexcept {
    const std::uint64_t before = this->frames();
    if (frames < before) {
        held_ = before;
        held_left_ = before != kEndless ? before : settle;
    } else {
        held_ = held_left_ = 0;
    }
    now_ = frames;
}

void TailHold::advance(std::uint64_t frames) noexcept { held_left_ = frames >= held_left_ ? 0 : held_left_ - frames; }

namespace {

// Each value of `target` whose key `source` holds takes the source's value; nothing is added or allocated.
void copy_values(ParamMap& target, const ParamMap& source) noexcept {
    auto s = source.begin();
    for (auto& [key, value] : target) {
        // Both maps are sorted alike: walk the source along, skipping keys the target lacks.
        while (s != source.end() && s->first < key) ++s;
        if (s != source.end() && s->first == key) value = s->second;
    }
}

}  // namespace

void TailGlide::start(const ParamMap& params) {
    low_ = high_ = corner_ = params;
    left_ = 0;
}

void TailGlide::land(const ParamMap& params) noexcept {
    copy_values(low_, params);
    copy_values(high_, params);
    left_ = 0;
}

void TailGlide::moved(std::string_view key, double value, std::uint64_t frames) noexcept {
    const auto lo = low_.find(key);
    const auto hi = high_.find(key);
    if (lo == low_.end() || hi == high_.end() || std::isnan(value)) return;
    lo->second = std::min(lo->second, value);
    hi->second = std::max(hi->second, value);
    left_ = std::max<std::uint64_t>(frames, 1);
}

bool TailGlide::advance(std::uint64_t frames) noexcept {
    if (left_ == 0) return false;
    left_ = frames >= left_ ? 0 : left_ - frames;
    return left_ == 0;
}

std::optional<double> TailGlide::tail_seconds(std::string_view id, const ParamMap& now, double sample_rate,
                                              double tempo) noexcept {
    // All three maps hold the same keys in the same order: a key's span is open where its low and high differ.
    std::size_t open = 0;
    for (auto lo = low_.begin(), hi = high_.begin(); lo != low_.end(); ++lo, ++hi) open += lo->second != hi->second;
    // The open keys at their low (a clear bit of `mask`) or high (a set bit) ends, the rest at the present values.
    const auto set_corner = [&](std::uint64_t mask) {
        copy_values(corner_, now);
        std::size_t bit = 0;
        auto c = corner_.begin();
        for (auto lo = low_.begin(), hi = high_.begin(); lo != low_.end(); ++lo, ++hi, ++c) {
            if (lo->second == hi->second) continue;
            c->second = (mask >> std::min<std::size_t>(bit, 63)) & 1 ? hi->second : lo->second;
            ++bit;
        }
    };
    const auto tail = [&] { return dsp::tail_seconds(id, corner_, sample_rate, tempo); };
    if (open == 0) {
        copy_values(corner_, now);
        return tail();
    }
    double longest = 0.0;
    if (open <= kSearched) {
        std::uint64_t worst = 0;
        for (std::uint64_t mask = 0; mask < (std::uint64_t(1) << open); ++mask) {
            set_corner(mask);
            const std::optional<double> s = tail();
            if (!s) return std::nullopt;
            if (*s > longest) {
                longest = *s;
                worst = mask;
            }
        }
        // A setting inside a span can ring longer than both its ends (a filter switched in above a threshold
        // starts at its lowest, most resonant corner there): from the longest corner, each open value is also
        // tried just inside either end of its span and at its middle.
        static constexpr double kInside[] = {1.0 / 32, 0.5, 31.0 / 32};
        set_corner(worst);
        auto c = corner_.begin();
        for (auto lo = low_.begin(), hi = high_.begin(); lo != low_.end(); ++lo, ++hi, ++c) {
            if (lo->second == hi->second) continue;
            const double kept = c->second;
            for (const double f : kInside) {
                c->second = lo->second + f * (hi->second - lo->second);
                const std::optional<double> s = tail();
                if (!s) return std::nullopt;
                longest = std::max(longest, *s);
            }
            c->second = kept;
        }
        return longest;
    }
    // Many values at once (a host setting a whole preset): the longest of the present values, all low and all
    // high, then each open key in turn moved to its other end where that rings longer.
    constexpr std::uint64_t kAllLow = 0, kAllHigh = ~std::uint64_t(0);
    int from = 0;
    for (int which = 0; which < 3; ++which) {
        if (which == 0) {
            copy_values(corner_, now);
        } else {
            set_corner(which == 1 ? kAllLow : kAllHigh);
        }
        const std::optional<double> s = tail();
        if (!s) return std::nullopt;
        if (which == 0 || *s > longest) {
            longest = *s;
            from = which;
        }
    }
    if (from == 0) {
        copy_values(corner_, now);
    } else {
        set_corner(from == 1 ? kAllLow : kAllHigh);
    }
    auto c = corner_.begin();
    for (auto lo = low_.begin(), hi = high_.begin(); lo != low_.end(); ++lo, ++hi, ++c) {
        if (lo->second == hi->second) continue;
        const double kept = c->second;
        c->second = kept == hi->second ? lo->second : hi->second;
        const std::optional<double> s = tail();
        if (!s) return std::nullopt;
        if (*s > longest) {
            longest = *s;
        } else {
            c->second = kept;
        }
    }
    return longest;
}

}  // namespace dsp
