#include "toskel/rig_runtime/goal.h"

#include <algorithm>
#include <cmath>

#include "toskel/rig/played.h"

namespace toskel::rig_runtime {
namespace {

// A knob or rig value inside [lo, hi]; one that is not finite takes `neutral`.
float within(double v, double lo, double hi, double neutral) noexcept {
    return float(std::isfinite(v) ? std::clamp(v, lo, hi) : neutral);
}

float db_to_gain(double db) noexcept { return float(std::pow(10.0, db / 20.0)); }

}  // namespace

std::array<float, kKnobCount> default_knobs() noexcept {
    std::array<float, kKnobCount> k{};
    k[knob::cab_blend] = 1.0f;
    return k;
}

bool network_only(const rig::Rig& rig) noexcept { return rig::played::network_only(rig); }

amp::ChanParams goal_params(const rig::Rig& rig, std::span<const float, kToneKnobs> k, double cut_db) noexcept {
    // The knobs, as their rows allow.
    const float gain = within(k[knob::gain], -24, 24, 0);
    const float bass = within(k[knob::bass], -12, 12, 0);
    const float mid = within(k[knob::mid], -12, 12, 0);
    const float treble = within(k[knob::treble], -12, 12, 0);
    const float presence = within(k[knob::presence], -12, 12, 0);
    const float tight = within(k[knob::tight], -1, 1, 0);
    const float blend = within(k[knob::cab_blend], 0, 1, 1);
    const float level_db = within(k[knob::level_db], -24, 12, 0);
    const float input_db = within(k[knob::input_db], -24, 24, 0);

    // Rig values come from documents anyone may write: they play inside the ranges the player's own rigs and
    // knobs make (toskel/rig/played.h).
    const float rig_gain = float(rig::played::held(rig.gain_db, rig::played::kGainDb, 0.0));
    const float rig_tight = float(rig::played::held(rig.tight_hz, rig::played::kTightHz, 15.0));
    const float push = float(rig::played::held(rig.push_db, rig::played::kPushDb, 0.0));
    const float sag = float(rig::played::held(rig.sag, rig::played::kSag, 0.0));
    const float low_clean = float(rig::played::held(rig.low_clean, rig::played::kLowClean, 0.0));
    const float rig_level = float(rig::played::level_db(rig) - (std::isfinite(cut_db) ? std::max(cut_db, 0.0) : 0.0));

    // A network that is the whole amp only ever gets tighter (up to 16 times); a modelled amp goes both ways.
    const double factor = network_only(rig) ? std::exp2(4.0 * std::max(tight, 0.0f)) : std::exp2(1.5 * tight);
    const float drive = rig_gain + gain;  // the stages and the network input share this sum

    amp::ChanParams p;
    p.input = db_to_gain(input_db);
    p.gain_db = std::clamp(drive, -12.0f, 80.0f);
    p.tight_hz = float(std::clamp(double(rig_tight) * factor, 15.0, 500.0));
    p.push_db = push;
    p.sag = sag;
    p.low_clean = low_clean;
    p.bass_db = bass;
    p.mid_db = mid;
    p.treble_db = treble;
    p.presence_db = presence;
    p.cab_blend = blend;
    p.level = db_to_gain(double(level_db) + rig_level);
    p.gain = db_to_gain(std::clamp(drive, -24.0f, 36.0f));
    return p;
}

}  // namespace toskel::rig_runtime