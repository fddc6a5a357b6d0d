/*
 * Turns key events into calls on the voice pool. A key press looks up a zone, fades the voices
 * that key still owns, then starts a request tagged with the key. The key release finds its voices
 * by that tag, starts their decay and fires the release noises. Velocity, delay and detune draw
 * from one random state shared through the context, so the order of draws shapes the result.
 */
#include "dsp/sampled/profile.h"

#include <algorithm>
#include <cmath>

namespace dsp::sampled::profile {

float Cx::draw() noexcept {
    // The state must not be 0, as xorshift would then stay at 0. The top 24 bits fit a float
    // exactly, which keeps the result below 1.
    std::uint32_t x = rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng = x;
    return float(x >> 8) / 16777216.0f;
}

float Cx::vel(int raw) noexcept {
    const float x = float(raw) / 127.0f;
    const float c = std::clamp(settings.vel_curve, -1.0f, 1.0f);
    // A positive curve lifts soft notes: at 1 the exponent is 0.5, so raw 32 gives sqrt(0.252) *
    // 127, about 64.
    float v = std::pow(x, std::exp2(-c)) * 127.0f;
    if (settings.humanize > 0) v += (2 * draw() - 1) * 10 * settings.humanize;
    return std::clamp(v, 1.0f, 127.0f);
}

voice::Req Cx::note_req(std::size_t a, std::size_t zone, int note, int raw_velocity, int string) noexcept {
    voice::Req r;
    r.art = std::uint16_t(a);
    r.zone = std::uint16_t(zone);
    r.vel = vel(raw_velocity);
    r.gain = r.vel / 127.0f * 0.45f + 0.55f;
    const float h = settings.humanize;
    if (h > 0) {
        r.delay = std::uint32_t(draw() * 0.006f * h * voices.rate);
        r.cents = (2 * draw() - 1) * 3 * h;
    }
    r.note = std::uint8_t(note);
    r.tag = std::uint8_t(note);
    r.string = std::int8_t(string);
    return r;
}

int Cx::fire(bool release, load::On trigger, int note, std::optional<int> string, float velocity,
             float gain) noexcept {
    if (gain <= 0.0005f) return 0;
    const load::Served& served = release ? inst.releases : inst.noises;
    int started = 0;
    served.each(art, [&](std::size_t j) {
        const load::Art& a = inst.arts[j];
        if (!release && a.on != trigger) return;
        if (a.zones.empty()) return;
        const auto z = inst.zone_near(j, note, string);
        if (!z) return;
        const load::Zone& zone = a.zones[*z];
        voice::Req r;
        r.art = std::uint16_t(j);
        r.zone = std::uint16_t(*z);
        r.vel = velocity;
        r.gain = gain;
        // A note outside the zone's keys plays the sample at its root, unshifted.
        r.note = std::uint8_t(zone.lo <= note && note <= zone.hi ? note : zone.root);
        r.tag = 0xff;
        r.string = std::int8_t(string.value_or(-1));
        if (voices.start(inst, r).first) ++started;
    });
    return started;
}

void Generic::note_on(Cx& cx, int, int note, int velocity) noexcept {
    const auto zone = cx.inst.zone_for(cx.art, note, std::nullopt, std::nullopt);
    if (!zone) return;
    // Fading must come before the start, or the new voice, which has the same tag, would fade too.
    for (voice::Voice& v : cx.voices.voice) {
        if (v.active && !v.retired && v.tag == note) cx.voices.fade_out(v, 25.0f);
    }
    cx.voices.start(cx.inst, cx.note_req(cx.art, *zone, note, velocity, -1));
}

void Generic::note_off(Cx& cx, int, int key) noexcept {
    bool noise = false;
    for (voice::Voice& v : cx.voices.voice) {
        if (!v.active || v.retired || v.tag != key || !v.held) continue;
        v.held = false;
        if (!load::holds(v.kind)) continue;
        if (!v.releasing) cx.voices.release(v, cx.settings.release_ms);
        if (!noise) {
            noise = true;
            // The voice may stem from another articulation than the current one; its own release
            // sounds win where it has some, and the loop needs the old value back afterwards.
            const std::size_t keep = cx.art;
            if (cx.inst.releases.any(v.art)) cx.art = v.art;
            cx.fire(true, load::On::release, v.note, std::nullopt, 64, cx.settings.release_noise);
            cx.art = keep;
        }
    }
}

}  // namespace dsp::sampled::profile
