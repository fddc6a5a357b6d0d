// The sampled player's voice pool: 64 sample voices that play an instrument's samples, with an equal-power
// cross-fade into the neighbouring velocity layer near a layer boundary, round robins, looping, a linear
// attack, an exponential release and linear fade-outs. Audio thread only: no locks, no allocation. Depends on
// dsp/sampled/load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/sampled/load.h"

namespace dsp::sampled::voice {

struct Voice {
    std::array<float, 2> gains{1, 0};  // cross-fade gain of each play head
    double pos = 0;                    // read position, shared by both heads
    double rate = 1;                   // frames per output sample
    double target = 1;                 // where a glide goes
    double glide = 1;                  // per-sample factor of a glide, 1 when none
    std::uint64_t stamp = 0;
    std::array<std::uint16_t, 2> layer{0, 0};
    std::array<std::uint16_t, 2> rr{0, 0};
    float gain = 0;
    float env = 1;
    float attack = 0;   // envelope increment per sample while attacking
    float release = 1;  // per-sample envelope factor while releasing
    float fade = 1;
    float fade_step = 0;
    std::uint32_t delay = 0;
    float meter = 0;
    std::uint16_t art = 0;
    std::uint16_t zone = 0;
    std::uint8_t heads = 1;
    std::uint8_t note = 0;
    std::uint8_t tag = 0xff;  // the key that owns the voice; 0xff: none
    std::int8_t string = -1;
    load::Kind kind = load::Kind::sustain;
    bool active = false;
    bool retired = false;  // plays the player's previous instrument
    bool held = false;
    bool releasing = false;
};

// What a profile asks to start.
struct Req {
    std::uint16_t art = 0;
    std::uint16_t zone = 0;
    float vel = 100;  // 1..127, chooses the layers
    float gain = 1;
    float skip_ms = 0;
    float attack_ms = 0;
    std::uint32_t delay = 0;
    float cents = 0;
    std::uint8_t note = 60;
    std::uint8_t tag = 0xff;
    std::int8_t string = -1;
};

class Voices {
public:
    static constexpr std::size_t kVoices = 64;
    static constexpr std::size_t kCounters = 4096;
    static constexpr std::size_t kKeepFree = 4;

    std::array<Voice, kVoices> voice{};
    std::array<std::uint16_t, kCounters> rr_next{};
    std::uint64_t last_stamp = 0;
    float rate = 48000;

    // [audio thread] Starts (or steals) a voice for the request; false for an articulation or zone the
    // instrument lacks, or a zone without layers.
    std::pair<bool, std::size_t> start(const load::Inst& inst, const Req& req) noexcept;
    // [audio thread] Adds one voice's output for n frames into left and right, weighting output k of the
    // samples by weights[k].
    void render(std::size_t index, const load::Inst& inst, std::array<float, 2> weights, float* left, float* right,
                std::size_t n) noexcept;
    // [audio thread] Every active voice fades out over ms (at least 0.5) and belongs to the previous instrument.
    void retire_all(float ms) noexcept;
    void reset_rr() noexcept { rr_next.fill(0); }

    // [audio thread] Fades the voice out over ms unless it already fades faster; it is no longer held.
    void fade_out(Voice& v, float ms) const noexcept;
    // [audio thread] The voice falls by 60 dB in ms.
    void release(Voice& v, float ms) const noexcept;
    // [audio thread] The voice started with that stamp still sounds and has not begun to fade.
    bool ringing(int index, std::uint64_t stamp) const noexcept;
    // [audio thread] The largest stamp of any voice, active or not.
    std::uint64_t voices_started() const noexcept;
    // [audio thread] Every voice silent at once.
    void clear() noexcept;

private:
    std::size_t victim(std::size_t except) const noexcept;
};

}  // namespace dsp::sampled::voice
