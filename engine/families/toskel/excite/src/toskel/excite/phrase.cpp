/*
 * Holds the riff's note tables and voice constants as compile-time data, chosen by one bass flag,
 * and converts note numbers to frequencies. Callers get views and references to static storage,
 * which stay valid for the whole run.
 */
#include "toskel/excite/phrase.h"

#include <cmath>

namespace toskel::excite {
namespace {

// Count ends at the number of notes listed, at most six, the size of the array. In a six-note
// event with a strum of 14 the last note starts 5 x 14 = 70 ms after the first.
constexpr Event ev(std::initializer_list<std::uint8_t> notes, float dur, float mute, float strum) {
    Event e;
    for (const std::uint8_t n : notes) e.notes[e.count++] = n;
    e.dur = dur;
    e.mute = mute;
    e.strum = strum;
    return e;
}

// Muted low chugs, open triads, a full strummed E, A and D, then single notes climbing two octaves.
constexpr Event kGuitar[] = {
    ev({40}, 0.28f, 1.0f, 0),
    ev({40}, 0.28f, 1.0f, 0),
    ev({40, 47}, 0.3f, 0.9f, 0),
    ev({43, 50}, 0.3f, 0.9f, 0),
    ev({40, 47, 52}, 1.0f, 0.0f, 6),
    ev({45, 52, 57}, 1.0f, 0.0f, 6),
    ev({43, 50, 55}, 0.8f, 0.0f, 6),
    ev({45}, 0.3f, 0.95f, 0),
    ev({47, 54}, 0.3f, 0.9f, 0),
    ev({40, 47, 52, 56, 59, 64}, 1.3f, 0.0f, 14),
    ev({45, 52, 57, 60, 64}, 1.2f, 0.0f, 14),
    ev({50, 57, 62, 66}, 1.2f, 0.0f, 14),
    ev({52}, 0.6f, 0.0f, 0),
    ev({57}, 0.6f, 0.0f, 0),
    ev({62}, 0.7f, 0.0f, 0),
    ev({59, 64}, 0.8f, 0.0f, 4),
    ev({67}, 0.7f, 0.0f, 0),
    ev({71}, 0.7f, 0.0f, 0),
    ev({76}, 0.8f, 0.0f, 0),
    ev({81}, 0.8f, 0.0f, 0),
};

// A walking line over two octaves with a few muted repeats.
constexpr Event kBass[] = {
    ev({28}, 0.7f, 0.0f, 0), ev({28}, 0.3f, 0.8f, 0), ev({31}, 0.6f, 0.0f, 0), ev({33}, 0.7f, 0.0f, 0),
    ev({33}, 0.3f, 0.8f, 0), ev({35}, 0.5f, 0.0f, 0), ev({36}, 0.7f, 0.0f, 0), ev({38}, 0.6f, 0.0f, 0),
    ev({40}, 0.7f, 0.0f, 0), ev({40}, 0.3f, 0.7f, 0), ev({43}, 0.6f, 0.0f, 0), ev({45}, 0.6f, 0.0f, 0),
    ev({47}, 0.5f, 0.0f, 0), ev({50}, 0.6f, 0.0f, 0), ev({52}, 0.6f, 0.0f, 0), ev({55}, 0.6f, 0.0f, 0),
};

// Values follow the field order of Voice. At 48 kHz and 110 Hz the period is 436.4 samples, so
// 0.21 puts the pickup 91 samples back.
constexpr Voice kGuitarVoice{3000.0f, 3.5f, 0.21f, 3800.0f, 1.5f};
constexpr Voice kBassVoice{1800.0f, 5.0f, 0.17f, 2600.0f, 1.0f};

}  // namespace

std::span<const Event> phrase(bool bass) noexcept {
    if (bass) return kBass;
    return kGuitar;
}

const Voice& voice(bool bass) noexcept { return bass ? kBassVoice : kGuitarVoice; }

// Notes below 69 give a negative exponent: 45 gives 2^-2 x 440 = 110 Hz.
float note_hz(int note) noexcept { return 440.0f * std::exp2(float(note - 69) / 12.0f); }

}  // namespace toskel::excite
