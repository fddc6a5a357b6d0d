// The host's notes as the runtime follows them, and the rules by which their ends reach the processor: which
// note an end names, which notes an all-notes-off ends, when the processor hears of an end. Fixed tables sized
// at construction; nothing here allocates after that. Depends on the MIDI event record.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/processor.h"

namespace rt {

// One host event as the note rules read it: a note-on, a note-off or choke (as a note-off), or a MIDI message.
struct NoteEvent {
    dsp::MidiEvent event;   // status (with the channel), key, velocity; offset 0
    std::int32_t id = -1;   // the host's note id; -1 for none (and for every MIDI message)
    // A note-off or choke that names its notes by wildcard: `channel` -1 every channel, `key` -1 every key.
    bool wildcard = false;
    std::int16_t channel = -1;
    std::int16_t key = -1;
};

// The notes the host holds, by channel and key. A key struck again on its channel is the same held note (the
// processor takes the strikes as one note, which one end ends); the note keeps the kIds ids it was struck with
// most recently (an id struck again counts as the newest) and whether a strike had no id.
//
// Processors key their voices by key alone, except on the channels they keep apart (a bit per channel in
// `apart`): every other channel shares its keys. So the processor hears of an end only once no channel sharing
// the key holds it any more; until then the key's voices sound on for the notes still held.
class HeldNotes {
public:
    static constexpr std::size_t kChannels = 16;
    static constexpr std::size_t kKeys = 128;
    // Strike ids a held note keeps: past this many, the one struck longest ago is forgotten (an end naming only it
    // ends nothing).
    static constexpr std::size_t kIds = 32;

    // [main thread] Sizes every table.
    explicit HeldNotes(std::uint16_t apart = 0);

    // How an event was taken.
    enum class Taken {
        ended,    // it ended held notes: whatever it handed over goes in whatever the room
        passed,   // it went in as one of the events that need room
        dropped,  // it names nothing, or there was no room
    };
    // [audio thread] One host event at `offset`: appends what the processor gets to `out` (never past its
    // reserved capacity) and follows the held notes. `room`: whether an event that is not an end of a held note
    // may still go in. An end names the note held on its key and channel when its id is -1 or one of the note's
    // strikes', or when it is exact (a key and a channel, neither a wildcard) and a strike had no id; an end that
    // names nothing held on its channel ends nothing. All notes off or all sound off (CC 123, 120) ends the held
    // notes of its own channel: as it is when no other channel holds a note, otherwise as a note-off for each of
    // its keys.
    Taken take(const NoteEvent& e, std::uint32_t offset, bool room, std::vector<dsp::MidiEvent>& out) noexcept;

    // [audio thread] Every note is forgotten (the processor dropped them).
    void clear() noexcept;

    // [audio thread] Every strike still held, as f(id, channel, key): each kept id, and -1 for a strike without.
    template <class F>
    void each_strike(F&& f) const {
        if (count_ == 0) return;
        for (std::size_t channel = 0; channel < kChannels; ++channel) {
            if (channel_count_[channel] == 0) continue;
            for (std::size_t key = 0; key < kKeys; ++key) {
                if (!held_[channel].test(key)) continue;
                const std::size_t n = slot(channel, key);
                for (std::size_t i = 0; i < id_count_[n]; ++i) f(id_at(n, i), channel, key);
                if (idless_[channel].test(key)) f(std::int32_t(-1), channel, key);
            }
        }
    }

    std::uint32_t count() const noexcept { return count_; }
    bool held(std::size_t channel, std::size_t key) const noexcept { return held_[channel].test(key); }

private:
    static std::size_t slot(std::size_t channel, std::size_t key) noexcept { return channel * kKeys + key; }
    std::int32_t id_at(std::size_t n, std::size_t i) const noexcept {
        return ids_[n * kIds + (first_[n] + i) % kIds];
    }
    bool apart(std::size_t channel) const noexcept { return (apart_ >> channel) & 1u; }
    // Whether an end carrying `id` names the note held on channel and key.
    bool names(std::size_t channel, std::size_t key, std::int32_t id, bool exact) const noexcept;
    void strike(std::size_t channel, std::size_t key, std::int32_t id) noexcept;
    // Ends the note held on channel and key; true when the processor is to hear of it (no channel sharing the
    // key still holds it).
    bool end(std::size_t channel, std::size_t key) noexcept;
    // A wildcard: a note-off at `offset` for each held note it names, as the processor is to hear of them.
    void end_named(const NoteEvent& e, std::uint32_t offset, std::vector<dsp::MidiEvent>& out) noexcept;
    // All notes off on a channel.
    Taken end_channel(const dsp::MidiEvent& ev, bool room, std::vector<dsp::MidiEvent>& out) noexcept;

    std::uint16_t apart_;
    std::array<std::bitset<kKeys>, kChannels> held_{};
    std::array<std::bitset<kKeys>, kChannels> idless_{};  // a strike of the held note had no id
    std::array<std::uint16_t, kChannels> channel_count_{};
    std::array<std::uint8_t, kKeys> shared_count_{};  // channels not kept apart that hold each key
    std::uint32_t count_ = 0;
    // Each note's strike ids, oldest first, in a ring of kIds from first_.
    std::array<std::uint8_t, kChannels * kKeys> id_count_{};
    std::array<std::uint8_t, kChannels * kKeys> first_{};
    std::unique_ptr<std::int32_t[]> ids_;
};

}  // namespace rt
