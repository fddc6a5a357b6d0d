#include "rt/held_notes.h"

namespace rt {

HeldNotes::HeldNotes(std::uint16_t apart) : apart_(apart), ids_(new std::int32_t[kChannels * kKeys * kIds]) {}

HeldNotes::Taken HeldNotes::take(const NoteEvent& e, std::uint32_t offset, bool room,
                                 std::vector<dsp::MidiEvent>& out) noexcept {
    if (e.wildcard) {
        end_named(e, offset, out);
        return Taken::ended;
    }
    const dsp::MidiEvent ev = e.event.with_offset(offset);
    const std::uint8_t kind = ev.status() & 0xF0;
    const std::uint8_t channel = ev.status() & 0x0F;
    const std::uint8_t key = ev.data1() & 0x7F;
    const bool on = kind == 0x90 && ev.data2() > 0;
    const bool off = kind == 0x80 || (kind == 0x90 && !on);
    if (off) {
        // An end of this key and channel: it ends the note held there when it names it, and nothing otherwise,
        // whatever other channels hold.
        if (!held(channel, key) || !names(channel, key, e.id, true)) return Taken::dropped;
        if (end(channel, key) && out.size() < out.capacity()) out.push_back(ev);
        return Taken::ended;
    }
    if (kind == 0xB0 && (ev.data1() == 120 || ev.data1() == 123)) return end_channel(ev, room, out);
    // Everything else needs room; the ends above can never run out of it, as each ends a note held before the
    // sub-block or struck in it.
    if (!room || out.size() == out.capacity()) return Taken::dropped;
    out.push_back(ev);
    if (on) strike(channel, key, e.id);
    return Taken::passed;
}

HeldNotes::Taken HeldNotes::end_channel(const dsp::MidiEvent& ev, bool room,
                                        std::vector<dsp::MidiEvent>& out) noexcept {
    const std::uint8_t channel = ev.status() & 0x0F;
    if (count_ == 0) {
        // Nothing held: the message ends none of the host's notes and goes in as it is.
        if (!room || out.size() == out.capacity()) return Taken::dropped;
        out.push_back(ev);
        return Taken::passed;
    }
    if (count_ == channel_count_[channel]) {
        // Every held note is this channel's: the processor takes the message itself (all sound off stays abrupt).
        if (out.size() == out.capacity()) return Taken::dropped;
        out.push_back(ev);
        for (std::size_t key = 0; key < kKeys && channel_count_[channel] > 0; ++key) {
            if (held(channel, key)) end(channel, key);
        }
        return Taken::ended;
    }
    // Other channels hold notes, which a processor would end with the message: a note-off for each key of this
    // channel instead, as its keys end.
    for (std::size_t key = 0; key < kKeys && channel_count_[channel] > 0; ++key) {
        if (!held(channel, key) || !end(channel, key) || out.size() == out.capacity()) continue;
        out.push_back(dsp::MidiEvent::make(ev.offset(), std::uint8_t(0x80 | channel), std::uint8_t(key), 0, 3));
    }
    return Taken::ended;
}

// The held notes a wildcard names, in channel and key order (two strikes of one key and channel are one held
// note and end together). A wildcard is never exact, not even one that names a key of every channel: with an id
// it names only the notes one of whose kept strikes carried it, never a note struck without one.
void HeldNotes::end_named(const NoteEvent& e, std::uint32_t offset, std::vector<dsp::MidiEvent>& out) noexcept {
    const std::uint8_t velocity = e.event.data2();
    const std::size_t first_channel = e.channel < 0 ? 0 : std::size_t(e.channel);
    const std::size_t end_channel = e.channel < 0 ? kChannels : first_channel + 1;
    const std::size_t first_key = e.key < 0 ? 0 : std::size_t(e.key);
    const std::size_t end_key = e.key < 0 ? kKeys : first_key + 1;
    for (std::size_t channel = first_channel; channel < end_channel && count_ > 0; ++channel) {
        if (channel_count_[channel] == 0) continue;
        for (std::size_t key = first_key; key < end_key; ++key) {
            if (!held(channel, key) || !names(channel, key, e.id, false)) continue;
            if (!end(channel, key) || out.size() == out.capacity()) continue;
            out.push_back(dsp::MidiEvent::make(offset, std::uint8_t(0x80 | channel), std::uint8_t(key), velocity, 3));
        }
    }
}

bool HeldNotes::names(std::size_t channel, std::size_t key, std::int32_t id, bool exact) const noexcept {
    if (id < 0) return true;
    const std::size_t n = slot(channel, key);
    for (std::size_t i = 0; i < id_count_[n]; ++i) {
        if (id_at(n, i) == id) return true;
    }
    // A host that struck the note without an id may still end it with one: the key and channel name it.
    return exact && idless_[channel].test(key);
}

void HeldNotes::strike(std::size_t channel, std::size_t key, std::int32_t id) noexcept {
    const std::size_t n = slot(channel, key);
    if (!held(channel, key)) {
        held_[channel].set(key);
        idless_[channel].reset(key);
        id_count_[n] = 0;
        first_[n] = 0;
        ++count_;
        ++channel_count_[channel];
        if (!apart(channel)) ++shared_count_[key];
    }
    if (id < 0) {
        idless_[channel].set(key);
        return;
    }
    std::int32_t* const ring = &ids_[n * kIds];
    for (std::size_t i = 0; i < id_count_[n]; ++i) {
        if (id_at(n, i) != id) continue;
        // An id struck again is the newest strike: it moves behind the others, so the oldest of them gives way
        // before it does.
        for (std::size_t j = i + 1; j < id_count_[n]; ++j) ring[(first_[n] + j - 1) % kIds] = id_at(n, j);
        ring[(first_[n] + id_count_[n] - 1) % kIds] = id;
        return;
    }
    if (id_count_[n] < kIds) {
        ring[(first_[n] + id_count_[n]) % kIds] = id;
        ++id_count_[n];
    } else {
        // The oldest strike's id gives way.
        ring[first_[n]] = id;
        first_[n] = std::uint8_t((first_[n] + 1) % kIds);
    }
}

bool HeldNotes::end(std::size_t channel, std::size_t key) noexcept {
    if (!held(channel, key)) return false;
    held_[channel].reset(key);
    idless_[channel].reset(key);
    id_count_[slot(channel, key)] = 0;
    --count_;
    --channel_count_[channel];
    if (apart(channel)) return true;
    return --shared_count_[key] == 0;
}

void HeldNotes::clear() noexcept {
    for (auto& keys : held_) keys.reset();
    for (auto& keys : idless_) keys.reset();
    channel_count_.fill(0);
    shared_count_.fill(0);
    id_count_.fill(0);
    count_ = 0;
}

}  // namespace rt
