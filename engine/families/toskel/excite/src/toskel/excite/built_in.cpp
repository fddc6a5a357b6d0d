/*
 * Renders a phrase of plucked notes into one mono buffer. select chooses the events, and built_in
 * sizes the buffer from their durations, then mixes them in order while o moves past each event
 * and its gap. One Noise object serves every pluck, so the order of the notes matters. The pickup
 * and the final level are applied last, to the whole mix.
 */
#include "toskel/excite/built_in.h"

#include <algorithm>
#include <cmath>

#include "toskel/excite/level.h"
#include "toskel/excite/phrase.h"
#include "toskel/excite/pickup.h"
#include "toskel/excite/pluck.h"

namespace toskel::excite {
namespace {

constexpr std::size_t kMinEvents = 8;
constexpr std::size_t kTailSamples = 64;

std::vector<Event> select(bool bass, const std::optional<std::pair<float, float>>& range) {
    const std::span<const Event> all = phrase(bass);
    std::vector<Event> used;
    if (range) {
        // A range of 100 to 400 Hz keeps first notes from 60 to 680 Hz.
        const float lo = 0.6f * range->first, hi = 1.7f * range->second;
        for (const Event& e : all) {
            const float hz = note_hz(e.notes[0]);
            if (hz >= lo && hz <= hi) used.push_back(e);
        }
    }
    if (!range || used.size() < kMinEvents) used.assign(all.begin(), all.end());
    return used;
}

// Rounds down; a negative product becomes 0, as converting it to an unsigned size would be
// undefined.
std::size_t samples_in(float rate, float seconds) { return std::size_t(std::max(0.0f, std::floor(rate * seconds))); }

}  // namespace

Excitation built_in(bool bass, std::optional<std::pair<float, float>> range, float rate) {
    const std::vector<Event> events = select(bass, range);
    float seconds = 0.0f;
    for (const Event& e : events) seconds += e.dur + kGapSeconds;
    const std::size_t total = samples_in(rate, seconds) + kTailSamples;

    Excitation out;
    out.samples.assign(total, 0.0f);
    out.notes.reserve(events.size());
    std::vector<float>& x = out.samples;
    Noise noise;
    const std::size_t fade = samples_in(rate, kFadeSeconds);
    const std::size_t gap = samples_in(rate, kGapSeconds);
    const std::size_t window = samples_in(rate, kLevelWindowSeconds);

    std::size_t o = 0;
    for (std::size_t e = 0; e < events.size(); ++e) {
        const Event& ev = events[e];
        const float accent = kAccents[e % kAccents.size()];
        const std::size_t len = samples_in(rate, ev.dur);
        const std::span<const std::uint8_t> notes = ev.played();
        for (std::size_t k = 0; k < notes.size(); ++k) {
            const Pluck note{note_hz(notes[k]), ev.mute, rate, bass};
            // strum is in milliseconds per note: at 10, a chord's third note starts 20 ms after
            // its first.
            const float onset = ev.strum * float(k) * 0.001f;
            const std::size_t start = o + samples_in(rate, onset);
            // The onset is taken off the duration, so a chord's notes end together; testing start
            // first keeps total - start from wrapping.
            const std::size_t count = start >= total ? 0 : std::min(samples_in(rate, ev.dur - onset), total - start);
            // Every note draws its burst, sounding or not, so the noise sequence never depends on the length.
            const std::vector<float> burst = pluck(note, noise);
            if (count == 0) continue;
            const std::vector<float> sound = string_note(note, burst, count);

            // Each note starts at the same level whatever its pitch or mute; chords share the accent's level.
            const std::size_t n = std::max<std::size_t>(1, std::min(count, window));
            float sum = 0.0f;
            for (std::size_t i = 0; i < n; ++i) sum += sound[i] * sound[i];
            const float rms = std::sqrt(sum / float(n));
            // Dividing by the root of the note count gives each note of a four-note chord half the
            // gain. The floor on rms avoids dividing by zero when a note is silent.
            const float gain = accent * 0.1f / std::sqrt(float(notes.size())) / std::max(rms, 1e-9f);
            for (std::size_t i = 0; i < count; ++i) x[start + i] += gain * sound[i];
        }
        const std::size_t end = std::min(o + len, total);
        const std::size_t faded = end > o ? std::min(fade, end - o) : 0;
        // Runs backwards from the event's last sample, which is multiplied by 0, and acts on the
        // mixed buffer, so a chord fades as one.
        for (std::size_t i = 0; i < faded; ++i) x[end - 1 - i] *= float(i) / float(fade);
        out.notes.push_back({o, len, note_hz(notes[0])});
        o += len + gap;
    }

    pickup(x, bass, rate);
    normalize(x, kRiffLevelDb);
    return out;
}

}  // namespace toskel::excite
