// Each plug-in's tail: the time its output takes to fall below -90 dB after its input stops, from its present
// parameters. Effects whose output is their input times a gain only ring as long as their filters do.
#include "dsp/tails.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "dsp/classic/fet.h"
#include "dsp/classic/opto.h"
#include "dsp/color/bassenh/bassenh.h"
#include "dsp/color/retro/retro.h"
#include "dsp/color/saturator/saturator.h"
#include "dsp/color/tubeeq/tubeeq.h"
#include "dsp/eq/eq.h"
#include "dsp/factory.h"
#include "dsp/more/imager.h"
#include "dsp/nimb/fx/standalone.h"
#include "dsp/nimb/fx/wah.h"
#include "dsp/tune/tune.h"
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
// -90 dB as an amplitude ratio: the level a tail is counted down to.
constexpr double kSilent = 3.16e-5;

using Params = TailParams;

double value(const Params& p, std::string_view key) { return row_number(p.map, p.rows, key); }

// Repeats of a loop with gain |g| until they fall below -90 dB, times the loop's length; endless at |g| >= 1.
double repeats(double loop_s, double gain) {
    const double g = std::abs(gain);
    if (!(g < 1.0)) return kEndless;
    if (g < 1e-6) return loop_s;
    return loop_s * (1.0 + std::log(kSilent) / std::log(g));
}

// A decay given as the time to fall 60 dB, to -90 dB, with room for a network that decays a little slower than
// its nominal time (and for the late, diffuse part that builds up before the decay sets in).
double decay_to_silence(double rt60_s) { return 2.0 * std::max(rt60_s, 0.0); }

}  // namespace

double instrument(const Params&) { return kEndless; }

double notes_only(const Params&) { return 0.0; }

double gain_only(const Params&) { return 0.0; }

double filters_only(const Params&) { return kFilterRing; }

double saturator(const Params& p) { return color::saturator::Saturator::tail_seconds(p.map, float(p.sample_rate)); }

double eq(const Params& p) { return eq::tail_seconds(p.map, p.sample_rate); }

double autowah(const Params& p) {
    const auto slice = nimb::fx::slice(p.map, p.rows);
    return nimb::fx::Wah::tail_seconds(std::span(slice).first(p.rows.size()), float(p.sample_rate));
}

double chorus(const Params& p) {
    const double loop = (value(p, "delay_ms") + value(p, "depth_ms")) * 0.001;
    return repeats(loop, value(p, "feedback")) + kFilterRing;
}

double flanger(const Params& p) {
    const double loop = (value(p, "delay_ms") + (value(p, "through_zero") > 0.5 ? 10.0 : 0.0)) * 0.001;
    return repeats(loop, value(p, "feedback")) + 0.01 + kFilterRing;
}

double phaser(const Params& p) {
    // All-pass stages near the low end of the sweep delay a loop by up to 15 ms and ring on after it.
    return repeats(0.015, value(p, "feedback")) + 2.0 * kFilterRing;
}

double delay(const Params& p) {
    const double sync = value(p, "sync");
    // Synced to the song: a beat counted at 60 BPM, slower than most songs.
    const double time = sync > 0.0 ? sync : value(p, "time_ms") * 0.001;
    // Feel moves every second repeat up to half a repeat later; the styles' loops add diffusion and filters.
    return repeats(1.5 * time, value(p, "feedback")) + 0.5;
}

double reverb(const Params& p) {
    const double predelay =
        value(p, "predelay_sync") > 0.0 ? value(p, "predelay_sync") : value(p, "predelay_ms") * 0.001;
    double rt60 = value(p, "decay_s");
    if (value(p, "algo") < 0.5) {
        // The classic network's size sets its comb feedback 0.7 to 0.98; its combs average about 32 ms.
        const double fb = 0.7 + 0.28 * std::clamp(value(p, "size"), 0.0, 1.0);
        rt60 = 3.0 * 0.032 / -std::log10(fb);
    }
    return predelay + decay_to_silence(rt60) + 0.1;
}

double shimmer(const Params& p) {
    if (value(p, "freeze") > 0.5) return kEndless;
    // The pitch-shifted halo feeds the lines' sum (which can stand twice a line's level) back into the network
    // at 1.2 times the halo amount of what the network loses on a pass (its lines average up to 60 ms). From a
    // halo of 0.45 on the loop can keep itself going: with a 0.5 s decay and a halo of 0.5 at 96 kHz it still
    // stood at -56 dBFS fifteen seconds after its input stopped. Below that a pass keeps that much more, and the
    // decay slows by the share it gives back.
    const double amount = std::clamp(value(p, "shimmer"), 0.0, 1.0);
    if (amount >= 0.45) return kEndless;
    const double decay_s = std::max(value(p, "decay_s"), 0.1);
    const double kept = std::pow(10.0, -3.0 * 0.06 / decay_s);
    const double decay = decay_s / std::max(1.0 - 2.4 * amount * (1.0 - kept), 0.05);
    return value(p, "predelay_ms") * 0.001 + 2.25 * decay_to_silence(decay) + 0.2;
}

double shifter(const Params& p) {
    // The feedback goes round the all-pass pairs, whose lowest sections delay a loop by up to 20 ms and ring
    // for a tenth of a second after it.
    return repeats(0.02, value(p, "feedback")) + 3.0 * kFilterRing;
}

double fet(const Params& p) { return classic::Fet::tail_seconds(p.map, float(p.sample_rate)); }

double opto(const Params& p) { return classic::Opto::tail_seconds(p.map, float(p.sample_rate)); }

double low_filters(const Params&) {
    // Shelves, crossovers and tone stacks cornered in the lowest octaves at Q 1.3 and below, a cabinet's
    // response, an oversampler's filters: driven at their lowest corners, boosted, they ring out within 0.12 s
    // (the contract test's worst cases hold each plug-in to it).
    return 4.0 * kFilterRing;
}

double imager(const Params& p) { return more::Imager::tail_seconds(p.map, float(p.sample_rate)); }

double bass_enhancer(const Params& p) { return color::bassenh::BassEnh::tail_seconds(p.map, float(p.sample_rate)); }

double tube_eq(const Params& p) { return color::tubeeq::TubeEq::tail_seconds(p.map, float(p.sample_rate)); }

double retro(const Params& p) { return color::retro::Retro::tail_seconds(p.map, float(p.sample_rate)); }

double pitch_grains(const Params& p) { return tune::grains_seconds(value(p, "voice")); }

double resonance(const Params& p) { return vocal_rhythm::resonance::Resonance::tail_seconds(float(p.sample_rate)); }

double halftime(const Params& p) {
    if (value(p, "active") < 0.5 || std::round(value(p, "pattern")) < 1.0) return 0.0;
    // A window replays its own audio until it ends; the next one's first reversed slice plays the audio just
    // before it. Synced to the song: beats counted at 60 BPM, slower than most songs, and a window never longer
    // than the replay ring allows (0.45 of a ring under twelve seconds).
    const double window = std::min(std::clamp(value(p, "length_beats"), 0.25, 8.0), 0.45 * 12.0);
    const double slice = std::min(std::clamp(value(p, "slice_beats"), 0.0625, 2.0), window);
    return window + slice + std::clamp(value(p, "smooth_ms"), 1.0, 20.0) * 0.001 + 0.01;
}

double vocoder(const Params& p) { return vocoder::tail_seconds(p.map); }

}  // namespace tails

std::optional<double> tail_seconds(std::string_view id, const ParamMap& params, double sample_rate) {
    const Registration* row = registration(id);
    if (!row) return std::nullopt;
    const double s = row->tail({params, row->record().params, sample_rate});
    if (!std::isfinite(s)) return std::nullopt;
    return s;
}

}  // namespace dsp
