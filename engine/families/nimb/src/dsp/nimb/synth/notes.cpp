// What the flagship synthesizer does with each MIDI event: notes in poly, mono and legato modes, voice choice
// and stealing, glide start notes, the sustain pedal, channel-wide and per-channel controllers.
#include <algorithm>

#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/synth/rows.h"
#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::synth {
namespace {

constexpr std::uint8_t kPoly = 0, kMonoMode = 1, kLegato = 2;

using State = voice::Voice::State;

}  // namespace

std::uint8_t Nimb::mode() const noexcept {
    // Fractions are cut, so 1.6 is mono; values above 2 are legato, and zero, negatives and values
    // that are not numbers are poly.
    const float m = shared_->params[kMode];
    return m > 0.0f ? std::uint8_t(std::min(m, 2.0f)) : kPoly;
}

void Nimb::handle(MidiEvent event) noexcept {
    const std::uint8_t status = event.status();
    const std::uint8_t channel = status & 0x0f;
    // The masks keep the note below 128, the size of the tables it indexes.
    const std::uint8_t d1 = event.data1() & 0x7f, d2 = event.data2() & 0x7f;
    voice::Shared& sh = *shared_;
    switch (status >> 4) {
        case 0x8: note_off(d1); break;
        case 0x9:
            // MIDI lets a note-on with velocity 0 stand for a note-off.
            if (d2 == 0) note_off(d1);
            else note_on(d1, float(d2) / 127.0f, channel);
            break;
        // Pressure on a single key is applied to the whole synthesizer; the key number is not
        // used.
        case 0xa: aftertouch_ = float(d2) / 127.0f; break;
        case 0xb: controller(d1, d2, channel); break;
        case 0xd:
            // Channel 0 speaks for the whole synthesizer, the other channels only for themselves;
            // pitch bend below splits the same way.
            if (channel == 0) aftertouch_ = float(d1) / 127.0f;
            else sh.channel_pressure[channel] = float(d1) / 127.0f;
            break;
        case 0xe: {
            // Fourteen bits around a centre of 8192: data bytes 0 and 64 give 0, and the range
            // runs from -1 to just under 1.
            const float v = float(int(d1) + 128 * int(d2) - 8192) / 8192.0f;
            if (channel == 0) bend_ = v;
            else sh.channel_bend[channel] = v;
            break;
        }
        default: break;
    }
}

void Nimb::controller(std::uint8_t cc, std::uint8_t value, std::uint8_t channel) noexcept {
    switch (cc) {
        case 1: modwheel_ = float(value) / 127.0f; break;
        case 64:
            // Acts only when the pedal comes up. Voices whose key was let go meanwhile are
            // released; keys still down carry no mark and sound on.
            if (value < 64 && sustain_) {
                for (voice::Voice& v : voices_) {
                    if (v.state() == State::kHeld && sustained_[v.note()]) v.release();
                }
                sustained_.fill(false);
            }
            sustain_ = value >= 64;
            break;
        case 74: shared_->channel_slide[channel] = float(value) / 127.0f; break;
        case 120:
        case 123:
            for (voice::Voice& v : voices_) v.release();  // only held voices release
            sustain_ = false;
            sustained_.fill(false);
            // A note left on the stack would be slid back to when a later mono note ends.
            stack_len_ = 0;
            down_.reset();
            break;
        default: break;
    }
}

// Always finds a voice. At the limit one sounding voice is stolen first, then the search prefers a
// free slot, then the quietest stolen voice, then the quietest of all. The limit never exceeds 32
// of the 40 slots, which leaves room for stolen voices to finish while the new note starts
// elsewhere.
voice::Voice& Nimb::alloc() noexcept {
    const float raw = shared_->params[kVoicesRow];
    const std::size_t limit = std::clamp<std::size_t>(raw > 0.0f ? std::size_t(raw) : 0, 1, 32);
    if (sounding() >= limit) {
        // The oldest released voice goes first; only when none is released, the oldest held one.
        voice::Voice* victim = nullptr;
        for (State wanted : {State::kReleased, State::kHeld}) {
            for (voice::Voice& v : voices_) {
                if (v.state() == wanted && (!victim || v.stamp() < victim->stamp())) victim = &v;
            }
            if (victim) break;
        }
        if (victim) victim->steal();
    }
    for (voice::Voice& v : voices_) {
        if (v.state() == State::kFree) return v;
    }
    voice::Voice* quietest = nullptr;
    for (voice::Voice& v : voices_) {
        if (v.state() == State::kStolen && (!quietest || v.loudness() < quietest->loudness())) quietest = &v;
    }
    if (quietest) return *quietest;
    quietest = &voices_[0];
    for (voice::Voice& v : voices_) {
        if (v.loudness() < quietest->loudness()) quietest = &v;
    }
    return *quietest;
}

// The newest note is last and each note appears once, so a key struck again moves to the end. When
// the stack is full, the oldest note drops out.
void Nimb::push_note(std::uint8_t note, float velocity) noexcept {
    remove_note(note);
    if (stack_len_ == kStack) {
        std::move(stack_.begin() + 1, stack_.end(), stack_.begin());
        --stack_len_;
    }
    stack_[stack_len_++] = {note, velocity};
}

void Nimb::remove_note(std::uint8_t note) noexcept {
    const auto end = std::remove_if(stack_.begin(), stack_.begin() + std::ptrdiff_t(stack_len_),
                                    [&](const StackEntry& e) { return e.note == note; });
    stack_len_ = std::size_t(end - stack_.begin());
}

void Nimb::note_on(std::uint8_t note, float velocity, std::uint8_t channel) noexcept {
    voice::Shared& sh = *shared_;
    // A new note on such a channel must not inherit the pressure of the one before.
    if (channel > 0) sh.channel_pressure[channel] = 0;
    // Idle, nothing has sounded for a while and the smoothing has stood still (it runs only while the synthesizer
    // plays): the note plays every value as last set, the voices' and the rack's units', from its first frame.
    if (idle_) {
        settle();
        rack_.snap(rack_params());
    }
    idle_ = false;
    silence_ = 0;
    ++note_counter_;
    const std::uint32_t seed = voice::step(random_);
    const bool no_glide = sh.plain[kGlideMs] <= 0.5f;
    const bool glide_legato = sh.params[kGlideLegato] > 0.5f;

    if (mode() == kPoly) {
        // Glides from the previous note unless the glide time is 0.5 ms or less, or legato glide
        // is on and no key is down. With 60 held, 64 then starts at 60. The test needs down_
        // without the new key, which is why that key is entered only at the end.
        const float from = (no_glide || (glide_legato && down_.none())) ? float(note) : last_note_;
        retrigger_lfos();
        voice::Voice& v = alloc();
        v.start(sh, note, channel, note_counter_, seed, velocity, from);
        // The key is down again, so lifting the pedal must not release it.
        sustained_[note] = false;
    } else {
        push_note(note, velocity);
        voice::Voice& v = voices_[0];
        switch (v.state()) {
            case State::kFree: {
                // A free voice has no sounding note to connect to, so legato glide starts at the
                // note itself.
                const float from = (glide_legato || no_glide) ? float(note) : last_note_;
                retrigger_lfos();
                v.start(sh, note, channel, note_counter_, seed, velocity, from);
                break;
            }
            case State::kHeld:
                // Mono restarts the LFOs and envelopes on every note; legato only moves the
                // sounding voice to the new one.
                if (mode() == kMonoMode) retrigger_lfos();
                v.slide(sh, note, mode() == kMonoMode, note_counter_, velocity);
                break;
            default:  // released or stolen: the voice comes back with its envelopes restarted
                retrigger_lfos();
                v.slide(sh, note, true, note_counter_, velocity);
                break;
        }
    }
    last_note_ = float(note);
    down_.set(note & 127);
}

void Nimb::note_off(std::uint8_t note) noexcept {
    // Follows the keys and not the sound, so it is cleared even while the pedal holds the note.
    down_.reset(note & 127);
    if (mode() == kPoly) {
        if (sustain_) {
            sustained_[note] = true;
            return;
        }
        for (voice::Voice& v : voices_) {
            if (v.state() == State::kHeld && v.note() == note) v.release();
        }
        return;
    }
    remove_note(note);
    voice::Voice& v = voices_[0];
    // Letting go of a key that is not the one playing only takes it off the stack: with 60 then 64
    // held, releasing 60 changes nothing to hear, while releasing 64 first slides back to 60 with
    // the velocity 60 was struck with.
    if (v.state() != State::kHeld || v.note() != note) return;
    if (stack_len_ == 0) {
        // The pedal matters only once no key is left; until then the voice returns to the newest
        // remaining note even with the pedal down.
        if (sustain_) sustained_[note] = true;
        else v.release();
        return;
    }
    ++note_counter_;
    const StackEntry& back = stack_[stack_len_ - 1];
    v.slide(*shared_, back.note, mode() == kMonoMode, note_counter_, back.velocity);
    last_note_ = float(back.note);
}

}  // namespace dsp::nimb::synth
