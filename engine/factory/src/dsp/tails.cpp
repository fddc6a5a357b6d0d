// Each effect's tail: the time its output takes to fall below -90 dB after its input stops, from its present
// parameters. A rule per plug-in; effects whose output is their input times a gain only ring as long as their
// filters do.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "dsp/factory.h"

namespace dsp {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();
// A filter's ringing at the Q and frequency range these effects use, to -90 dB.
constexpr double kFilterRing = 0.05;
// -90 dB as an amplitude ratio: the level a tail is counted down to.
constexpr double kSilent = 3.16e-5;

// The parameters of one effect with the rows of its record, which give each key absent from the map its default.
struct Params {
    const ParamMap& map;
    std::span<const ParamSpec> rows;
};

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

double chorus(const Params& p) {
    const double loop = (value(p, "delay_ms") + value(p, "depth_ms")) * 0.001;
    return repeats(loop, value(p, "feedback")) + kFilterRing;
}

double flanger(const Params& p) {
    const double loop = (value(p, "delay_ms") + (value(p, "through_zero") > 0.5 ? 10.0 : 0.0)) * 0.001;
    return repeats(loop, value(p, "feedback")) + 0.01 + kFilterRing;
}

double phaser(const Params& p) {
    // All-pass stages near the low end of the sweep delay a loop by a few milliseconds.
    return repeats(0.01, value(p, "feedback")) + kFilterRing;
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
    // The pitch-shifted halo feeds the tail back into the network: counted twice over.
    return value(p, "predelay_ms") * 0.001 + 2.0 * decay_to_silence(value(p, "decay_s")) + 0.1;
}

double shifter(const Params& p) {
    // The feedback goes round the all-pass pairs: a loop of a few milliseconds.
    return repeats(0.005, value(p, "feedback")) + kFilterRing;
}

double retro(const Params& p) {
    // Noise plays whatever the input does (while the transport runs).
    if (value(p, "noise") * value(p, "magnitude") > 0.0) return kEndless;
    return 0.5;  // the short room and the wobble's line
}

struct Rule {
    std::string_view id;
    double (*seconds)(const Params& params);
};

constexpr Rule kRules[] = {
    {"compressor", filters_only}, {"gate", filters_only},     {"deesser", filters_only},
    {"limiter", filters_only},    {"multiband", filters_only}, {"fet", filters_only},
    {"opto", filters_only},       {"buscomp", filters_only},  {"clipper", filters_only},
    {"transient", filters_only},  {"imager", filters_only},   {"tubeeq", filters_only},
    {"bassenh", filters_only},    {"saturator", saturator}, {"amp", filters_only},
    {"tremolo", filters_only},    {"ott", filters_only},      {"distortion", filters_only},
    {"gater", filters_only},      {"pump", filters_only},     {"toskel", filters_only},
    {"eq", eq},                   {"autowah", autowah},       {"chorus", chorus},
    {"flanger", flanger},         {"phaser", phaser},         {"delay", delay},
    {"reverb", reverb},           {"shimmer", shimmer},       {"shifter", shifter},
    {"retro", retro},
};

}  // namespace

std::optional<double> tail_seconds(std::string_view id, const ParamMap& params) {
    const Registration* row = registration(id);
    if (!row) return std::nullopt;
    for (const Rule& rule : kRules) {
        if (rule.id != row->id) continue;
        const double s = rule.seconds({params, row->record().params});
        if (!std::isfinite(s)) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

}  // namespace dsp
