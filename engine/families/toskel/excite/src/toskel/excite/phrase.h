// The two fixed phrases of the built-in riff and the constants of the plucked-string voices that play them.
// Depends on the standard library only.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace toskel::excite {

// One event of a phrase: its notes start one after another (a strum) and sound together.
struct Event {
    std::array<std::uint8_t, 6> notes{};  // MIDI note numbers; the first `count` are used, lowest string first
    std::uint8_t count = 0;
    float dur = 0.0f;    // seconds until the next event (before the gap)
    float mute = 0.0f;   // 0 open, 1 fully palm-muted
    float strum = 0.0f;  // milliseconds between the onsets of successive notes

    std::span<const std::uint8_t> played() const noexcept { return {notes.data(), count}; }
};

// The voice constants of one instrument.
struct Voice {
    float brightness_hz;  // corner of the noise burst's first low-pass
    float decay_s;        // T0: the open string's T60 before muting and pitch scaling
    float pickup_comb;    // pickup position as a share of the period
    float pickup_hz;      // pickup low-pass corner
    float pickup_q;
};

// [any thread] The guitar phrase (20 events) and the bass phrase (16 events), in playing order.
std::span<const Event> phrase(bool bass) noexcept;

// [any thread] The guitar or the bass voice.
const Voice& voice(bool bass) noexcept;

// Common to both instruments.
inline constexpr std::array<float, 4> kAccents{1.0f, 0.8f, 0.9f, 0.7f};
inline constexpr float kPluckComb = 0.13f;        // pluck position as a share of the period
inline constexpr float kGapSeconds = 0.04f;       // silence between events
inline constexpr float kFadeSeconds = 0.02f;      // fade at the end of each event
inline constexpr float kLevelWindowSeconds = 0.1f;  // start of a note over which its level is set
inline constexpr std::uint32_t kNoiseSeed = 0x9E3779B9u;

// [any thread] 440 x 2^((note - 69) / 12) Hz.
float note_hz(int note) noexcept;

}  // namespace toskel::excite
