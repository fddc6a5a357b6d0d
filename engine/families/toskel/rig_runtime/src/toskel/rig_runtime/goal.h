// The goal values of the amp channels: what a rig and the player's knobs ask of them. Shared by the processor
// and the offline rig renderer so both play a rig alike. Depends on amp/chan_params and rig/rig.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "toskel/amp/chan_params.h"
#include "toskel/rig/rig.h"

namespace toskel::rig_runtime {

// The player's parameters in table order; an index is the parameter's position.
namespace knob {
inline constexpr std::size_t gain = 0, bass = 1, mid = 2, treble = 3, presence = 4, tight = 5, cab_blend = 6,
                             level_db = 7, input_db = 8, ab = 9;
}  // namespace knob
inline constexpr std::size_t kKnobCount = 10;
// The nine knobs that shape the sound (all but ab), as the renderer takes them.
inline constexpr std::size_t kToneKnobs = 9;

// Every knob at its default: 0, except cab_blend at 1.
std::array<float, kKnobCount> default_knobs() noexcept;

// [any thread] The channel goal for a rig and the nine tone knobs (values beyond their ranges are clamped).
// The rig's own values are clamped to ranges the channel stays sane in, and a value that is not finite
// counts as its neutral value. `cut_db` lowers the rig's level further: what a rig asking to play louder than
// the player's own rigs is held by (toskel/rig/bound.h). Allocates nothing.
amp::ChanParams goal_params(const rig::Rig& rig, std::span<const float, kToneKnobs> knobs,
                            double cut_db = 0.0) noexcept;

// Whether the rig's network is the whole amp (a NAM capture, or a learned network playing solo).
bool network_only(const rig::Rig& rig) noexcept;

}  // namespace toskel::rig_runtime