// Playing profiles: how the sampled player turns MIDI notes into voice starts, releases and fades. Generic
// plays like a keyboard (one key, one voice); Fretted plays an instrument with strings like a player: it
// picks a string and fret from the hand position, keeps each string monophonic and turns overlapping notes on
// one string into hammer-ons, pull-offs and slides. Audio thread only; nothing allocates. Depends on
// dsp/sampled/voice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "dsp/sampled/load.h"
#include "dsp/sampled/voice.h"

namespace dsp::sampled::profile {

// The player's parameters as the profiles read them.
struct Settings {
    float release_ms = 120;
    float slide_ms = 0;
    float release_noise = 0.5f;
    float fret_noise = 0.4f;
    float humanize = 0;
    float vel_curve = 0;
    std::uint8_t string_lock = 0;
    bool legato = true;
    bool chan_strings = false;
};

// The context of one profile call.
struct Cx {
    const load::Inst& inst;
    voice::Voices& voices;
    const Settings& settings;
    std::uint32_t& rng;
    std::size_t art;     // the current articulation (a profile may replace it for one call)
    std::uint64_t now;   // the event's time in samples

    // One draw of the xorshift generator, in 0..1.
    float draw() noexcept;
    // The playing velocity of a raw MIDI velocity (curve, humanize), 1..127.
    float vel(int raw) noexcept;
    // Starts the release (release true) or the noise articulations answering the trigger; the count started.
    int fire(bool release, load::On trigger, int note, std::optional<int> string, float velocity, float gain) noexcept;
    // A played note's start: velocity, gain and (with humanize) delay and detune.
    voice::Req note_req(std::size_t art, std::size_t zone, int note, int raw_velocity, int string) noexcept;
};

class Generic {
public:
    void reset() noexcept {}
    void note_on(Cx& cx, int channel, int note, int velocity) noexcept;
    void note_off(Cx& cx, int channel, int key) noexcept;
    void control(Cx&, int, int, int) noexcept {}
};

class Fretted {
public:
    struct StringState {
        std::uint64_t stamp = 0;
        std::int16_t voice = -1;
        std::uint16_t art = 0;
        std::uint8_t key = 0xff;
        std::uint8_t note = 0;
        std::uint8_t vel = 0;
        bool held = false;
        std::array<std::pair<std::uint8_t, std::uint8_t>, 4> stack{};  // (key, velocity), oldest first
        std::uint8_t stack_len = 0;
    };

    Fretted() noexcept { reset(); }
    void reset() noexcept;
    void note_on(Cx& cx, int channel, int note, int velocity) noexcept;
    void note_off(Cx& cx, int channel, int key) noexcept;
    void control(Cx&, int, int, int) noexcept {}
    // Continues string s to the note as a legato (recorded transition, glide, or the note without its pluck).
    void legato_to(Cx& cx, int s, int note, int velocity) noexcept;

    const StringState& string(std::size_t i) const noexcept { return strings_[i]; }
    float hand() const noexcept { return hand_; }

private:
    bool ringing(const Cx& cx, const StringState& r) const noexcept;
    void play_unstrung(Cx& cx, int note, int velocity) noexcept;

    std::array<StringState, 8> strings_{};
    std::uint64_t last_on_ = 0;
    float hand_ = 3;
};

struct Profiles {
    Generic generic;
    Fretted fretted;
    void reset() noexcept {
        generic.reset();
        fretted.reset();
    }
};

}  // namespace dsp::sampled::profile
