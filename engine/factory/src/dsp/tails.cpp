// Each plug-in's tail: the time its output takes to fall below -90 dB after its input stops, from its present
// parameters. Effects whose output is their input times a gain only ring as long as their filters do.
#include "dsp/tails.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "dsp/echo/echo.h"
#include "dsp/factory.h"
#include "dsp/modfx/flanger.h"
#include "dsp/modfx/phaser.h"
#include "dsp/more/chorus.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/fx/standalone.h"
#include "dsp/records.h"
#include "dsp/space/reverb.h"
#include "dsp/tune/tune.h"
#include "dsp/vocal_rhythm/halftime.h"
#include "dsp/vocoder/bank.h"
#include "dsp/vocoder/vocoder.h"

namespace dsp {
namespace tails {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();
// A filter's ringing at the Q and frequency range these effects use, to -90 dB.
constexpr double kFilterRing = 0.05;
// -90 dB as an amplitude ratio: the level a tail is counted down to.
constexpr double kSilent = 3.16e-5;

using Params = TailParams;

double value(const Params& p, std::string_view key) { return row_number(p.map, p.rows, key); }

// The grains of the pitch corrector's resynthesis at the lowest pitch of a `voice` range: a grain reads up to a
// period behind its analysis mark, spans up to 2.2 periods each side when the voice moves an octave down, and
// reads up to a period further back again with the formant moved; the last grain rings out over one period.
// Eight periods hold all of that.
double grains(double voice_range) {
    const auto k = std::size_t(std::clamp(std::round(voice_range), 0.0, 3.0));
    return 8.0 / double(tune::kVoiceRanges[k].low_hz);
}

// The character compressors' 5 Hz output DC blocker: the offset their saturating stages add, up to full scale
// through the output gain (and 12 dB of drive), dies away with the blocker's time constant.
double dc_blocked(double gain_db) {
    const double offset = std::pow(10.0, (std::max(gain_db, 0.0) + 12.0) / 20.0);
    return std::log(offset / kSilent) / (2.0 * std::numbers::pi * 5.0) + kFilterRing;
}

}  // namespace

double instrument(const Params&) { return kEndless; }

double notes_only(const Params&) { return 0.0; }

double gain_only(const Params&) { return 0.0; }

double filters_only(const Params&) { return kFilterRing; }

double saturator(const Params&) {
    // The 10 Hz DC blocker behind the asymmetric curves settles last.
    return 0.3;
}

double eq(const Params&) {
    // A narrow bell (Q 30) at 20 Hz rings for about half a second before it is 90 dB down.
    return 1.0;
}

double autowah(const Params& p) {
    // The resonant filter at its highest Q on the lowest rest frequency.
    return kFilterRing + 0.5 * std::clamp(value(p, "res"), 0.0, 1.0);
}

// The loops' answers live with their designs: each processor works its tail out from the parameters as it reads
// them, at the rate it runs at.
double chorus(const Params& p) { return more::Chorus::tail_seconds(p.map, float(p.sample_rate)); }

double flanger(const Params& p) { return modfx::Flanger::tail_seconds(p.map, float(p.sample_rate)); }

double phaser(const Params& p) { return modfx::Phaser::tail_seconds(p.map, float(p.sample_rate)); }

double delay(const Params& p) { return echo::Echo::tail_seconds(p.map, float(p.sample_rate)); }

double reverb(const Params& p) { return space::Reverb::tail_seconds(p.map, float(p.sample_rate)); }

double shimmer(const Params& p) {
    const auto slice = nimb::fx::Standalone::slice(p.map, records::shimmer().params);
    return nimb::fx::Shimmer::tail_seconds(slice, float(p.sample_rate));
}

double shifter(const Params& p) {
    const auto slice = nimb::fx::Standalone::slice(p.map, records::shifter().params);
    return nimb::fx::Shifter::tail_seconds(slice, float(p.sample_rate));
}

double fet(const Params& p) { return dc_blocked(value(p, "output_db")); }

double opto(const Params& p) { return dc_blocked(value(p, "gain_db")); }

double low_filters(const Params&) {
    // Shelves, crossovers and tone stacks cornered in the lowest octaves, a cabinet's response, an oversampler's
    // filters: a tenth to a fifth of a second.
    return 4.0 * kFilterRing;
}

double tube_eq(const Params&) {
    // The low boost and cut, down to 20 Hz with the resonance the boost's bump gives.
    return 10.0 * kFilterRing;
}

double retro(const Params& p) {
    // Noise plays whatever the input does (while the transport runs).
    if (value(p, "noise") * value(p, "magnitude") > 0.0) return kEndless;
    return 0.5;  // the short room and the wobble's line
}

double pitch_grains(const Params& p) { return grains(value(p, "voice")); }

double resonance(const Params&) {
    // One transform frame past the frame of latency (2048 samples from 60 kHz up, 1024 below): a cut spreads
    // what a frame holds over the whole frame.
    return 2048.0 / 60000.0;
}

double halftime(const Params& p) {
    return vocal_rhythm::halftime::Halftime::tail_seconds(p.map, float(p.sample_rate));
}

double vocoder(const Params& p) {
    const bool midi = std::round(value(p, "notes")) == double(vocoder::kMidi);
    // A frozen vowel stays open for as long as the carrier sounds: the followed note, the harmony and the held
    // chord never end.
    const bool frozen = value(p, "freeze") > 0.5;
    if (frozen && !midi) return kEndless;
    // The wet signal may stand well above the voice (clarity levels the carrier up, tilt and output gain add):
    // counted down from +40 dB over the output gain.
    const double drop = std::log(std::pow(10.0, (40.0 + std::max(value(p, "output_db"), 0.0)) / 20.0) / kSilent);
    if (frozen) {
        // The MIDI notes end: the carrier's voices release (30 ms down to 1e-5), then its bands ring.
        // Three sections in a row: a few time constants more than one alone.
        return 0.030 * std::log(1e5) + vocoder::Bank::ring_seconds(vocoder::bank_settings(p.map)) * (drop + 6.0) +
               kFilterRing;
    }
    // The voice gate: the 10 ms power follower falls from full scale to the gate level, then the gate closes
    // with its 80 ms time constant.
    const double gate_db = std::clamp(value(p, "gate_db"), -90.0, -20.0);
    return 0.010 * std::log(10.0) * -gate_db / 10.0 + 0.080 * drop + kFilterRing;
}

}  // namespace tails

std::optional<double> tail_seconds(std::string_view id, const ParamMap& params, double sample_rate) {
    const Registration* row = registration(id);
    if (!row) return std::nullopt;
    const double s = row->tail({params, row->record().params, sample_rate});
    if (!std::isfinite(s)) return std::nullopt;
    return s;
}

}  // namespace dsp
