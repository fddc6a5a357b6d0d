// The ranges a rig's own values play within. A rig text may ask for anything a JSON number holds; what plays
// stays inside what the player's own rigs and knobs make, so that no text (a rig file passed between users
// included) plays louder than the player can be set to. The text itself keeps what it asked for. Depends on
// rig/rig.h.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toskel/rig/rig.h"

namespace toskel::rig::played {

struct Range {
    double lo, hi;
    std::string_view unit;  // written after the ends in a log line ("dB", "Hz", or nothing)
};

// The cabinet's bands: the range the built-in curves are clamped to (the cabinet priors).
inline constexpr Range kCabDb{-60.0, 12.0, "dB"};
// The rig's output level: a modelled amp up to the top of the level knob; a capture that is the whole amp is
// levelled by measurement into -36..+36 dB when its rig is made, and keeps that range.
inline constexpr Range kLevelDb{-36.0, 12.0, "dB"};
inline constexpr Range kNetworkLevelDb{-36.0, 36.0, "dB"};
// The amp's drive before the knob's offset, and the rig's shaping values: beyond these the stages divide by
// zero (a negative sag) or turn every sample into a square wave. The mid push boosts no more than the tone
// knobs do; the clean low end blends back at most the whole of the low band.
inline constexpr Range kGainDb{-60.0, 120.0, "dB"};
inline constexpr Range kTightHz{0.0, 2000.0, "Hz"};
inline constexpr Range kPushDb{-24.0, 12.0, "dB"};
inline constexpr Range kSag{0.0, 4.0, ""};
inline constexpr Range kLowClean{0.0, 1.0, ""};

// Whether the rig plays through a network that is the whole amp (a NAM capture, or a learned network marked
// solo): its level keeps the wider range.
bool network_only(const Rig& rig) noexcept;

// The value inside the range; a value that is not a number plays as `neutral`.
double held(double v, const Range& range, double neutral) noexcept;

// The rig's level as it plays.
double level_db(const Rig& rig) noexcept;

// The cabinet curve as it plays: each band held to kCabDb (a band that is not a number is flat).
std::vector<float> cab_db(std::span<const float> curve);

// What the rig asks for beyond these ranges, one entry per field, each naming the field, the value and what
// plays instead ("\"level_db\": 36 lies outside -36 to 12 dB, so it plays as 12"); empty when every value plays
// as written.  [any thread]
std::vector<std::string> held_values(const Rig& rig);

// The held values as one reason, joined by "; "; empty when none is held.
std::string held_reason(const Rig& rig);

}  // namespace toskel::rig::played
