// What every flagship voice reads from the engine, refreshed once per control block: raw, smoothed and
// effective parameter values, compiled modulation slots, LFO settings, synthesizer-wide sources and the
// flags saying which envelopes, LFOs and modulators some slot or warp needs. Depends on the row table, the
// curve records, the wavetable bank and the modulation and LFO records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/nimb/curves.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/voice/lfo.h"
#include "dsp/nimb/voice/modulation.h"

namespace dsp::nimb::voice {

inline constexpr std::size_t kNumChannels = 16;

struct Shared {
    std::array<Slot, kNumMods> slots{};  // per-voice slots
    std::size_t slot_count = 0;
    std::array<LfoSettings, kNumLfos> lfos{};

    std::array<float, kNumChannels> channel_bend{};  // -1..1
    std::array<float, kNumChannels> channel_pressure{};
    std::array<float, kNumChannels> channel_slide{};
    std::array<float, kNumLfos> lfo_values{};  // the LFOs shared by all notes
    std::array<float, 4> macros{};

    // The tables osc1_table, osc2_table and osc3_table name, then factory table 0 ("Basic Shapes": sine,
    // triangle, saw, square), which the sub oscillator plays. Immutable, and kept alive by the engine (its
    // reader's slots or its own handles); null renders nothing.
    std::array<const tables::Table*, 4> tables{};

    std::span<const Meta> meta = voice::meta();
    float sample_rate = 48000.0f;
    float tempo = 120.0f;

    std::array<float, kNumRows> params{};  // raw values as last set
    std::array<float, kNumRows> norm{};    // smoothed normalised positions
    std::array<float, kNumRows> plain{};   // effective values without per-voice modulation

    float bend = 0;  // -1..1
    float modwheel = 0, aftertouch = 0;
    float chaos = 0;
    float follower = 0;

    std::array<bool, 8> needed{};      // envelopes 1..4, then LFOs 1..4, used by some per-voice slot
    std::array<bool, 4> modulator{};   // oscillators 1..3 and the sub, used as an fm or ring source

    // [main thread] Every row at its default, unsmoothed; no slots, settings at a tempo of 120.
    void set_defaults() noexcept;
    // [main or audio thread] After params changed: norm and plain follow them at once (no smoothing), the
    // slots, LFO settings and the needed flags are compiled again.
    void refresh() noexcept;
    // [main or audio thread] The slots of params: the per-voice ones stored here with the needed and modulator
    // flags; the whole compiled set returned, so the engine can take the synthesizer-wide ones.
    CompiledSlots compile() noexcept;
    // [main or audio thread] Flags the envelope or LFO a slot reads as its source or via as needed; other
    // sources need nothing.
    void need(std::uint8_t source) noexcept {
        if (source >= kEnv1 && source < kLfo1 + kNumLfos) needed[source - kEnv1] = true;
    }
};

}  // namespace dsp::nimb::voice
