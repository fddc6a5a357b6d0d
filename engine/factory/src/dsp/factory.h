// The one place that turns a plug-in id into a processor, builds heavy data off the audio thread, merges
// parameter edits and refills parameter maps in place. Depends on the processor interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "dsp/param_buf.h"
#include "dsp/processor.h"
#include "dsp/registry.h"

namespace dsp {

// [main thread] The processor of a plug-in id, or null when no processor of that id exists. The legacy id
// "floomar" is matched exactly (lower case).
std::unique_ptr<Processor> create(std::string_view id);

// [main thread] Heavy data for a processor to take in on the audio thread; only the chord generator has any.
std::unique_ptr<Prebuilt> prebuild(std::string_view id, const ParamMap& params, const std::optional<std::string>& state);

// [main thread] Shared objects that the id's processor may take up on the audio thread for these parameters and
// must find alive there so that taking them neither builds nor frees (the flagship synthesizer's factory
// wavetables). The plug-in instance keeps every one it was given for as long as it lives.
std::vector<std::shared_ptr<const void>> keep_alive(std::string_view id, const ParamMap& params);

// [main thread] The processor state a new instance of the id starts from (the sampled player's first installed
// instrument, the chord generator's default set); none for most plug-ins.
std::optional<std::string> default_state(std::string_view id);
// [any thread] What the id's processor cannot read in a state text (the reason its state_error gives the host's
// log); none when the text reads, and for a plug-in without a state text of its own.
std::optional<StateFault> state_fault(std::string_view id, std::string_view text);
// [any thread] Whether an instance finds its default state when it first needs it rather than when it is made
// (the sampled player: its default reads every installed instrument's manifest).
bool default_state_on_demand(std::string_view id);
// [any thread] How long, in seconds, the id's output may go on after its input falls silent, at these
// parameters, sample rate and tempo (synced times are played at it), not counting its latency: the ringing of
// its filters, its delay lines' repeats, its reverb's decay, with a margin of a few per cent and a block, so
// that a ring that ends exactly at its bound is never cut. An effect with a dry/wet mix at 0 plays only its
// dry path, which holds nothing. None when the sound can go on for ever (a frozen reverb, noise that plays
// without input) and for instruments, which have no input to fall silent.
// Allocates nothing and locks nothing.
std::optional<double> tail_seconds(std::string_view id, const ParamMap& params, double sample_rate,
                                   double tempo = kDefaultTempo);
// [any thread] How many tails tail_seconds has worked out on the calling thread so far (a tail rule each): the
// plug-in runtime promises none on the audio thread while it plays in real time, and its tests count them here.
std::uint64_t tail_rules_evaluated() noexcept;
// [any thread] Whether the id's tail changes with the tempo (it plays synced times); false for an unknown id.
bool tail_follows_tempo(std::string_view id) noexcept;

// The tail to report while the settings change. A processor glides to new values (a delay time, a mix, a
// filter's coefficients) and plays what its old settings put in its lines, so right after a change it can ring
// as long as the old settings did: a shorter tail only takes over once the old one has played out from the
// change. An endless tail that ends stays in force while the processor's values glide (`settle` frames): what
// it held is then no louder than the new settings can build up to, and their tail takes over. Frames, its
// latency counted in by the caller; `kEndless` stands for no end. Allocates nothing.
class TailHold {
public:
    static constexpr std::uint64_t kEndless = ~std::uint64_t(0);

    // [audio thread] The tail of the settings in force from now on (after activation: the first ones).
    void change(std::uint64_t frames, std::uint64_t settle = 0) noexcept;
    // [audio thread] The tail of the settings in force from now on, nothing earlier held: the processor held no
    // sound when they came.
    void restart(std::uint64_t frames) noexcept {
        now_ = frames;
        held_ = held_left_ = 0;
    }
    // [audio thread] Frames played since the last call.
    void advance(std::uint64_t frames) noexcept;
    // [any thread] The tail to report now.
    std::uint64_t frames() const noexcept { return held_left_ > 0 && held_ > now_ ? held_ : now_; }

private:
    std::uint64_t now_ = 0;        // the present settings' tail
    std::uint64_t held_ = 0;       // an earlier, longer tail still in force
    std::uint64_t held_left_ = 0;  // frames it stays in force
};

// The settings a processor passes through while its values glide. A processor moves a new mix, scale, feedback,
// time or corner to its target over a while and plays every value in between, so the tail of the target
// settings alone can be short of what it plays meanwhile (a mix gliding to 0 while the feedback rises lets the
// louder loop out; a scale gliding to 0 plays a band just switched on). From a change until `kSeconds` after the
// last one, each value's span (from where it was to every value it was set to since) counts: the tail is the
// longest of the settings at the corners of those spans, a value at exactly 0 no different from any other. Then
// the glide ends, the spans close on the present values and the tail is worked out for them alone (TailHold
// keeps the glide's while what it played rings out). Allocates nothing after `start`.
class TailGlide {
public:
    // How long after a change the processors' values may still be moving: their glides (the slowest, the
    // reverb's size, at 0.25 s a step of 1 - 1/e) come within a few per cent of their targets in it, and the
    // glide's tail, held on from its end, covers the rest of the way.
    static constexpr double kSeconds = 1.0;
    // The spans of up to this many values are searched corner by corner, then each at points inside its span
    // from the longest corner; more than that are walked one value at
    // a time from the longest of the three plain corners (all low, all high, the present values).
    static constexpr std::size_t kSearched = 3;

    // [main thread] No glide, at these values; reserves its maps with their keys.
    void start(const ParamMap& params);
    // [audio thread] No glide, at these values (a processor built from them starts there); keys the first map
    // lacked are left out.
    void land(const ParamMap& params) noexcept;
    // [audio thread] A value set now: its span widens to it, and the glide lasts `frames` from here (the rate
    // times kSeconds). A key the first map lacked is left out.
    void moved(std::string_view key, double value, std::uint64_t frames) noexcept;
    // [audio thread] Frames played; true when the glide ended within them (the caller lands on the present
    // values and works the tail out again).
    bool advance(std::uint64_t frames) noexcept;
    // [audio thread] Whether a value may still be moving.
    bool gliding() const noexcept { return left_ > 0; }
    // [audio thread] tail_seconds of the id for the settings the glide passes through, `now` standing for the
    // present values (a key of the spans `now` lacks counts at its spans only); none where one of them is
    // endless. Allocates nothing.
    std::optional<double> tail_seconds(std::string_view id, const ParamMap& now, double sample_rate,
                                       double tempo) noexcept;

private:
    ParamMap low_, high_;  // the lowest and highest value of each key since the glide began
    ParamMap corner_;      // the settings being tried
    std::uint64_t left_ = 0;
};

// [main thread] Stops the engine's own threads (the wavetable builder, pack installs, kit, instrument and sample
// loads) and waits for them, before the code is unloaded; they start again when next needed.
void stop_background();

// [any thread] Merges edits into a full map with the plug-in's rules. On an unknown key the edits before it
// stay applied.
core::Status merge_params(std::string_view id, ParamMap& values, const ParamMap& edits);

// [main thread] The map a processor of the id is built with: the parameter values, and for a plug-in whose record
// has a "follow_project" row (the pitch corrector, the voice shifter, the vocoder) the project's key and scale
// ("_pkey", "_pscale"), which the plug-in runtime does not know and so passes as unknown.
ParamMap processor_params(std::string_view id, ParamMap params);

// [any thread] Afterwards target equals source. Allocates nothing when target already holds exactly the
// source's keys.
void assign_params(ParamMap& target, const ParamMap& source);

namespace vocal_rhythm {
// [main thread] The processor of one of the vocal effects "voice", "resonance", "rider" and "halftime" (as the
// registration table makes it), or null for any other id.
std::unique_ptr<Processor> create(std::string_view id);
}  // namespace vocal_rhythm

}  // namespace dsp
