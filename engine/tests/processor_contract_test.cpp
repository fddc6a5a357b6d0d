// What every processor the factory makes owes its caller, checked over every row of the registration table that
// has a processor (a row that gains one is checked from then on): it prepares at the common rates, plays in any
// host block sizes with finite output and without allocating on the audio thread, reads no further than the
// shorter of its two slices, two instances with the same settings play the same samples, it plays the delay it
// reports, a reset after non-finite input makes it play finite samples again (an instrument then plays the notes
// it is given next, held ones included), and after a reset it plays as a fresh instance does. Effects with a
// dry/wet mix also give the input back at mix 0. A note effect (listed as one) is played notes through
// process_midi and owes the same in the notes it sends: some, without allocating, the same from twin instances,
// at the delay it reports, and again after a reset. A plug-in that prebuilds takes its parameters on the audio
// thread as a prebuilt object, as the runtime gives them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/write_wav.h"
#include "dsp/factory.h"
#include "dsp/pruv/source.h"
#include "dsp/registry.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"
#include "support/signal.h"

namespace {

using dsp::Registration;

constexpr std::size_t kMaxFrames = 1024;  // what the plug-in runtime prepares its processors for
constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f};
constexpr std::size_t kTrigger = 256;  // the frame of an instrument's notes and of the transport's first beat
constexpr double kTempo = 120.0;

std::vector<const Registration*> rows_with_a_processor() {
    std::vector<const Registration*> rows;
    for (const Registration& row : dsp::registry()) {
        if (row.make) rows.push_back(&row);
    }
    return rows;
}

const dsp::ParamSpec* find_row(const dsp::BuiltinInfo& info, std::string_view key) {
    for (const dsp::ParamSpec& row : info.params) {
        if (row.name == key) return &row;
    }
    return nullptr;
}

bool is_note_effect(const Registration& row) {
    return row.listing && row.listing->kind == dsp::PluginKind::note_effect;
}

bool is_effect(const Registration& row) { return !row.record().instrument && !is_note_effect(row); }

// An effect whose dry path is the plain input: it has a mix row.
bool has_plain_dry(const Registration& row) { return is_effect(row) && find_row(row.record(), "mix"); }

// The state an instrument needs before its keys sound: the vocal slice instrument's eight slices of a recording
// at a constant level (so its onset is the same wherever a slice starts), loaded once and kept for the process.
std::optional<std::string> instrument_state(std::string_view id) {
    if (id != "pruv") return std::nullopt;
    static const std::string text = [] {
        const auto path = std::filesystem::temp_directory_path() / ("korvane-contract-" + std::to_string(getpid()) + ".wav");
        EXPECT_TRUE(assets::write_wav(path.string(), {std::vector<float>(48000, 0.5f)}, 32, 48000).ok());
        static const auto kept = dsp::pruv::engine::load_source(path.string());
        EXPECT_TRUE(kept.ok());
        std::filesystem::remove(path);
        std::string state = "{\"source\":\"";
        state.append(path.string()).append("\",\"slices\":[");
        for (int i = 0; i < 8; ++i)
            state.append(i ? ",[" : "[").append(std::to_string(0.1 * i)).append(",").append(std::to_string(0.1 * i + 0.1)).append("]");
        return state.append("]}");
    }();
    return text;
}

// A prepared processor with its parameters set, holding what it may take up on the audio thread.
struct Rig {
    std::unique_ptr<dsp::Processor> processor;
    dsp::ParamMap params;
    std::vector<std::shared_ptr<const void>> kept;
    std::unique_ptr<dsp::Prebuilt> prebuilt;  // the parameters as the runtime brings them to the audio thread
    float rate = 48000.0f;
};

// The plug-in's defaults with the edits merged by its own rules (keys it lacks are left out).
dsp::ParamMap settings(const Registration& row, const dsp::ParamMap& edits = {}) {
    dsp::ParamMap params = dsp::default_params(row.id);
    dsp::ParamMap known;
    for (const auto& [key, value] : edits) {
        if (find_row(row.record(), key)) known.emplace(key, value);
    }
    const core::Status merged = dsp::merge_params(row.id, params, known);
    EXPECT_TRUE(merged.ok()) << row.id << ": " << merged.error();
    return params;
}

// A kit for the drum sampler, written once per process: pads on 36, 38 and 42 whose samples start at full level,
// so that the onset of what it plays is the onset of the note.
std::string drum_kit_state() {
    static korvane_test::TempFolder folder;
    static const std::string text = [] {
        std::vector<float> tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::cos(0.05 * double(i)));
        EXPECT_TRUE(assets::write_wav(folder.file("tone.wav"), {tone}, 32, 48000).ok());
        std::string pads;
        for (int note : {36, 38, 42}) {
            pads += (pads.empty() ? "" : ",") + std::string("{\"note\":") + std::to_string(note) +
                    ",\"layers\":[{\"vel\":[1,127],\"rr\":[{\"files\":{\"main\":\"tone.wav\"}}]}]}";
        }
        std::ofstream(folder.path() / "kit.json") << "{\"pads\":[" << pads << "]}";
        return "{\"kit\":\"" + folder.path().string() + "\"}";
    }();
    return text;
}

// An instruments folder of one package for the players that start from an instrument: cosines that sound at
// full level from their first frame (a recording's own attack would read as latency), one zone per octave.
const std::filesystem::path& contract_instruments() {
    static const korvane_test::TempFolder folder;
    static const bool written = [] {
        const std::filesystem::path dir = folder.path() / "tones";
        std::filesystem::create_directories(dir);
        std::string zones;
        for (int octave = 0; octave < 8; ++octave) {
            const int root = 18 + 12 * octave;
            const double hz = 440.0 * std::exp2((root - 69) / 12.0);
            std::vector<float> x(48000);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * float(std::cos(2 * M_PI * hz * double(i) / 48000));
            const std::string file = std::to_string(root) + ".wav";
            EXPECT_TRUE(assets::write_wav((dir / file).string(), {x}, 24, 48000).ok());
            zones += (octave ? "," : "") + std::string("{\"root\":") + std::to_string(root) + ",\"keys\":[" +
                     std::to_string(std::max(root - 6, 0)) + "," + std::to_string(std::min(root + 5, 127)) +
                     "],\"layers\":[{\"vel\":[1,127],\"rr\":[{\"files\":{\"main\":\"" + file + "\"}}]}]}";
        }
        std::ofstream(dir / "instrument.json")
            << "{\"articulations\":[{\"id\":\"tone\",\"kind\":\"sustain\",\"zones\":[" + zones + "]}]}";
        return true;
    }();
    (void)written;
    return folder.path();
}

Rig rig(const Registration& row, float rate, const dsp::ParamMap& params) {
    Rig r;
    r.processor = dsp::create(row.id);
    EXPECT_NE(r.processor, nullptr) << row.id;
    if (!r.processor) return r;
    r.rate = rate;
    r.params = params;
    r.kept = dsp::keep_alive(row.id, params);
    r.processor->prepare(kMaxFrames, rate);
    // A plug-in that starts from a state of its own gets it as the runtime gives it (the sampled player: the
    // first instrument of the instruments folder), loaded before the checks play.
    ::setenv("KORVANE_INSTRUMENTS_DIR", contract_instruments().c_str(), 1);
    if (auto state = dsp::default_state(row.id)) {
        r.processor->set_state(state);
        r.processor->set_offline(true);
        r.processor->set_offline(false);
    }
    if (row.id == "gravlok") {
        // The drum sampler plays a kit, loaded before the first block as an offline render waits; it replaces
        // the new instance's own state as a state the host loads does.
        r.processor->set_offline(true);
        r.processor->set_state(drum_kit_state());
    }
    if (const auto state = instrument_state(row.id)) r.processor->set_state(state);
    r.processor->set_params(params);
    if (row.prebuild) r.prebuilt = dsp::prebuild(row.id, params, dsp::default_state(row.id));
    return r;
}

// [audio thread] The whole parameter map as the runtime applies it there: a prebuilt object for a plug-in that
// prebuilds, else set_params.
void apply_on_audio_thread(Rig& r) {
    if (r.prebuilt) {
        EXPECT_TRUE(r.processor->install_prebuilt(*r.prebuilt));
    } else {
        r.processor->set_params(r.params);
    }
}

// Every row moved to a value drawn from its range, merged by the plug-in's own rules (which snap stepped rows).
dsp::ParamMap moved_settings(const Registration& row, unsigned seed) {
    std::mt19937 rng(seed);
    dsp::ParamMap edits;
    for (const dsp::ParamSpec& spec : row.record().params) {
        edits[std::string(spec.name)] = std::uniform_real_distribution<double>(spec.min, spec.max)(rng);
    }
    return settings(row, edits);
}

// What a processor is fed: noise into an effect; into an instrument silence, a chord at kTrigger and a running
// transport whose beat falls there (the metronome sounds on beats, the synthesizers on notes).
struct Stimulus {
    std::vector<float> left, right;
    std::vector<float> key;             // the sidechain input
    std::vector<dsp::MidiEvent> notes;  // at absolute frames
    std::uint64_t position = 0;         // song position of frame 0
    bool playing = true;
    bool midi = false;                  // a note effect: played through process_midi
    dsp::MidiOut out;                   // one call's output list
    std::vector<dsp::MidiEvent> sent;   // what a note effect sent, at absolute frames
};

Stimulus stimulus(const Registration& row, std::size_t frames, float rate, unsigned seed = 1) {
    Stimulus s;
    s.midi = is_note_effect(row);
    if (s.midi) {
        s.out.reserve(4096);
        s.sent.reserve(1 << 16);
    }
    if (is_effect(row)) {
        s.left = korvane_test::noise(frames, 0.25f, seed);
        s.right = korvane_test::noise(frames, 0.25f, seed + 1);
        s.key = korvane_test::noise(frames, 0.5f, seed + 2);
        return s;
    }
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    s.key.assign(frames, 0.0f);
    for (std::uint8_t key : {36, 38, 42, 60, 64, 67}) s.notes.push_back(dsp::MidiEvent::make(kTrigger, 0x90, key, 100));
    const auto beat = std::uint64_t(std::llround(60.0 / kTempo * rate));
    s.position = beat - kTrigger;
    return s;
}

// Plays the stimulus in place through the processor in host blocks of 1 to kMaxFrames frames drawn from the
// seed, each block's events moved to its own frames, the sidechain (where the plug-in has one) given on every
// other block, or on every block with `always_key`. Allocates nothing itself.
void play(dsp::Processor& p, float rate, Stimulus& s, unsigned seed, bool always_key = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, kMaxFrames);
    std::array<dsp::MidiEvent, 8> block_events;
    std::size_t at = 0;
    for (int block = 0; at < s.left.size(); ++block) {
        const std::size_t n = std::min(size(rng), s.left.size() - at);
        std::size_t count = 0;
        for (dsp::MidiEvent e : s.notes) {
            if (e.offset() >= at && e.offset() < at + n && count < block_events.size())
                block_events[count++] = e.with_offset(std::uint32_t(e.offset() - at));
        }
        dsp::ProcessCtx ctx;
        ctx.events = std::span(block_events).first(count);
        ctx.tempo = kTempo;
        ctx.position = s.position + at;
        ctx.playing = s.playing;
        ctx.sample_rate = rate;
        if (always_key || block % 2) ctx.sidechain = dsp::Sidechain{std::span(s.key).subspan(at, n), std::span(s.key).subspan(at, n)};
        if (s.midi) {
            // The runtime's way: the call's events come as the extra list, the context's list empty.
            const std::span<const dsp::MidiEvent> events = ctx.events;
            ctx.events = {};
            s.out.clear();
            p.process_midi(std::uint32_t(n), ctx, events, 0, s.out);
            for (dsp::MidiEvent e : s.out) {
                if (s.sent.size() < s.sent.capacity()) s.sent.push_back(e.with_offset(std::uint32_t(at + e.offset())));
            }
        }
        p.process(std::span(s.left).subspan(at, n), std::span(s.right).subspan(at, n), ctx);
        at += n;
    }
}

bool all_finite(const Stimulus& s) {
    auto finite = [](float v) { return std::isfinite(v); };
    return std::all_of(s.left.begin(), s.left.end(), finite) && std::all_of(s.right.begin(), s.right.end(), finite);
}

class Contract : public testing::TestWithParam<const Registration*> {
protected:
    const Registration& row() const { return *GetParam(); }
};

TEST_P(Contract, PlaysFiniteInRandomBlocksAtEveryRateWithoutAllocating) {
    for (float rate : kRates) {
        Rig r = rig(row(), rate, settings(row()));
        ASSERT_TRUE(r.processor);
        EXPECT_NE(r.processor->tap(), nullptr);
        Stimulus s = stimulus(row(), 6000, rate);
        {
            korvane_test::AllocScope scope;
            // The runtime applies a whole parameter map on the audio thread, and resets there.
            apply_on_audio_thread(r);
            play(*r.processor, rate, s, 7);
            r.processor->process({}, {}, {});
            r.processor->reset();
            EXPECT_EQ(scope.count(), 0u) << rate;
            EXPECT_EQ(scope.frees(), 0u) << rate;
        }
        EXPECT_TRUE(all_finite(s)) << rate;
        if (s.midi) {
            EXPECT_FALSE(s.sent.empty()) << rate << ": the notes bring notes out";
        } else if (!is_effect(row())) {
            EXPECT_GT(korvane_test::peak(s.left), 1e-3f) << rate << ": the notes (or the beat) are heard";
        }
    }
}

// Every row at either end of its range, the others where they start: the plug-in's own rules take the end as
// it is, a value one step past it is held to it (the whole map as at the end), and a short render from a reset
// plays finite. One instance per plug-in, its parameters applied as the runtime applies them.
TEST_P(Contract, EveryRowAtEitherEndOfItsRangeIsTakenAndPlaysFinite) {
    constexpr float kRate = 48000.0f;
    Rig r = rig(row(), kRate, settings(row()));
    ASSERT_TRUE(r.processor);
    const dsp::RowModel* model = row().record().rows;
    for (std::size_t i = 0; i < row().record().params.size(); ++i) {
        const dsp::ParamSpec& spec = row().record().params[i];
        const std::string key(spec.name);
        const double step = std::max((spec.max - spec.min) / 1000.0, 1.0e-6);
        // A choice's top is its last named value where its row leaves room past it (the host's range ends there).
        double top = spec.max;
        if (model && model->enum_names) {
            if (const auto names = model->enum_names(i)) top = std::min(top, double(names->size() - 1));
        }
        for (const auto& [end, past] : {std::pair{spec.min, spec.min - step}, std::pair{top, spec.max + step}}) {
            SCOPED_TRACE(testing::Message() << key << " at " << end);
            r.params = settings(row(), {{key, end}});
            // A map may leave out a value at its default (the flagship synthesizer's does).
            const auto taken = r.params.find(key);
            EXPECT_EQ(taken == r.params.end() ? spec.def : taken->second, end) << "the end is not taken as it is";
            EXPECT_EQ(settings(row(), {{key, past}}), r.params) << "one step past the end is not held to it";
            if (row().prebuild) r.prebuilt = dsp::prebuild(row().id, r.params, dsp::default_state(row().id));
            apply_on_audio_thread(r);
            r.processor->reset();
            Stimulus s = stimulus(row(), 2048, kRate);
            play(*r.processor, kRate, s, 3);
            ASSERT_TRUE(all_finite(s));
        }
    }
}

TEST_P(Contract, AShortRightSliceBoundsTheBlock) {
    // The right slice is a separate allocation of 300 samples, so reading past it is an error the address
    // sanitizer reports; the left samples past it must come back as they went in. With a mix row at 1 the whole
    // wet path runs.
    Rig r = rig(row(), 48000.0f, settings(row(), {{"mix", 1.0}, {"depth", 1.0}}));
    ASSERT_TRUE(r.processor);
    Stimulus s = stimulus(row(), 1024, 48000.0f);
    const std::vector<float> in = s.left;
    auto right = std::make_unique<float[]>(300);
    std::copy_n(s.right.begin(), 300, right.get());
    dsp::ProcessCtx ctx;
    ctx.events = s.notes;
    ctx.playing = true;
    ctx.position = s.position;
    for (int block = 0; block < 4; ++block) {
        r.processor->process(s.left, {right.get(), 300}, ctx);
        ctx.events = {};
        ctx.position += 300;
    }
    EXPECT_TRUE(std::equal(s.left.begin() + 300, s.left.end(), in.begin() + 300));
    r.processor->process({}, {}, {});
}

TEST_P(Contract, TwoInstancesWithTheSameSettingsPlayTheSameSamples) {
    // Settings carried from one instance to a new one, as a saved state is: both play the same input in the same
    // blocks sample for sample (no state shared between instances, nothing left unset).
    for (unsigned seed : {1u, 2u, 3u}) {
        const dsp::ParamMap params = moved_settings(row(), seed);
        Rig a = rig(row(), 48000.0f, params), b = rig(row(), 48000.0f, params);
        ASSERT_TRUE(a.processor && b.processor);
        a.processor->set_state(std::nullopt);
        b.processor->set_state(std::nullopt);
        Stimulus sa = stimulus(row(), 4096, 48000.0f), sb = stimulus(row(), 4096, 48000.0f);
        play(*a.processor, 48000.0f, sa, seed);
        play(*b.processor, 48000.0f, sb, seed);
        EXPECT_TRUE(sa.left == sb.left && sa.right == sb.right) << "settings " << seed;
        EXPECT_EQ(sa.sent, sb.sent) << "settings " << seed;
    }
}

// The delay a processor plays, against the latency it reports (which a host compensates):
// - an effect is fed white noise; the delay is the lag of the largest cross-correlation between input and output
//   (the largest tap of its response). With a mix row it is measured at mix 0: the dry path is what delay
//   compensation lines up.
// - an instrument gets a chord and a beat at one frame; the delay is from there to the output's onset (the first
//   sample at 1 % of its peak).
// The delay is the latency or later by at most a quarter of a millisecond: the group delay of a causal filter
// (a cabinet's response, a half-band oversampler) that is not compensated. A latency too large shows as an
// earlier delay, one too small as a later one.
TEST_P(Contract, PlaysTheLatencyItReports) {
    for (float rate : kRates) {
        Rig r = rig(row(), rate, settings(row(), {{"mix", 0.0}}));
        ASSERT_TRUE(r.processor);
        const std::size_t latency = r.processor->latency();
        const auto slack = std::size_t(std::ceil(0.25e-3 * rate));
        Stimulus s = stimulus(row(), 8192, rate);
        const std::vector<float> in = s.left;
        play(*r.processor, rate, s, 3);
        std::size_t delay = 0;
        if (s.midi) {
            // The first note sent answers the chord at kTrigger.
            ASSERT_FALSE(s.sent.empty()) << rate;
            ASSERT_GE(s.sent.front().offset(), kTrigger) << rate << ": notes before the notes";
            delay = s.sent.front().offset() - kTrigger;
        } else if (is_effect(row())) {
            double best = -1.0;
            for (std::size_t lag = 0; lag < latency + 4 * slack; ++lag) {
                double c = 0.0;
                for (std::size_t i = 0; i + lag < in.size(); ++i) c += double(in[i]) * s.left[i + lag];
                if (std::abs(c) > best) {
                    best = std::abs(c);
                    delay = lag;
                }
            }
        } else {
            const float threshold = 0.01f * korvane_test::peak(s.left);
            ASSERT_GT(threshold, 0.0f) << rate;
            while (delay < s.left.size() && std::abs(s.left[delay]) < threshold) ++delay;
            ASSERT_GE(delay, kTrigger) << rate << ": sound before the notes";
            delay -= kTrigger;
        }
        EXPECT_GE(delay, latency) << rate;
        EXPECT_LE(delay, latency + slack) << rate;
    }
}

TEST_P(Contract, AResetAfterNonFiniteInputPlaysFiniteAgain) {
    // The plug-in runtime cleans its input, but a processor's own output can still go bad; the runtime then
    // silences the block and resets. A block of not-a-number, infinities and huge values stands in for that.
    Rig r = rig(row(), 48000.0f, settings(row()));
    ASSERT_TRUE(r.processor);
    Stimulus before = stimulus(row(), 2048, 48000.0f);
    play(*r.processor, 48000.0f, before, 1);
    std::vector<float> bad(512);
    const float poison[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
    for (std::size_t i = 0; i < bad.size(); ++i) bad[i] = poison[i % std::size(poison)];
    std::vector<float> bad_right = bad;
    r.processor->process(bad, bad_right, {});
    r.processor->reset();
    Stimulus after = stimulus(row(), 4096, 48000.0f, 9);
    play(*r.processor, 48000.0f, after, 2);
    EXPECT_TRUE(all_finite(after));
    if (after.midi) {
        EXPECT_FALSE(after.sent.empty());
    }
}

TEST_P(Contract, RendersTheSameAtAnyHostBlockSize) {
    // The same passage in two different random cuttings into host blocks gives the same samples: an effect's
    // control ticks, envelopes and modulation follow the stream, not the blocks. (The synthesizers' control
    // blocks start at their notes and at the host's blocks.)
    if (!is_effect(row())) GTEST_SKIP() << "an instrument";
    for (unsigned seed : {0u, 1u}) {
        const dsp::ParamMap params = seed == 0 ? settings(row()) : moved_settings(row(), seed);
        Rig a = rig(row(), 48000.0f, params), b = rig(row(), 48000.0f, params);
        ASSERT_TRUE(a.processor && b.processor);
        a.processor->set_state(std::nullopt);
        b.processor->set_state(std::nullopt);
        Stimulus sa = stimulus(row(), 16384, 48000.0f, 4), sb = sa;
        play(*a.processor, 48000.0f, sa, 21, true);
        play(*b.processor, 48000.0f, sb, 22, true);
        std::size_t differing = 0;
        float largest = 0.0f;
        for (std::size_t i = 0; i < sa.left.size(); ++i) {
            const float d = std::max(std::abs(sa.left[i] - sb.left[i]), std::abs(sa.right[i] - sb.right[i]));
            differing += d != 0.0f;
            largest = std::max(largest, d);
        }
        EXPECT_EQ(differing, 0u) << "settings " << seed << ", largest difference " << largest;
    }
}

// The settings of each filter and resonator that ring longest, read from its design, each with a stimulus at the
// resonance: a full-scale sine at sine_hz, long enough for the resonance to build up (a third of the reported
// tail, at least 2 s), the right channel inverted where the ring is in the side; 0 Hz plays the voiced burst of
// the test below. A plug-in whose rule is a constant has its longest ring here too.
struct WorstCase {
    std::string_view id;
    dsp::ParamMap edits;
    double sine_hz;
    bool side = false;
};

const WorstCase kFilterWorstCases[] = {
    // A boosted bell's poles have a Q of about A x Q: the narrowest, highest boost at the bottom of the range.
    {"eq", {{"b1_type", 0.0}, {"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_gain", 30.0}}, 20.0},
    {"eq", {{"b1_type", 0.0}, {"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 12.0}}, 20.0},
    // Scale 2 doubles the boost to +60 dB (a pole Q of 1265); placed higher up so that it rings for seconds,
    // not minutes, through a second band's boost and the output trim.
    {"eq", {{"b1_type", 0.0}, {"b1_freq", 300.0}, {"b1_q", 40.0}, {"b1_gain", 30.0}, {"scale", 2.0},
            {"b2_type", 0.0}, {"b2_freq", 300.0}, {"b2_q", 0.3}, {"b2_gain", 30.0}, {"output_db", 24.0}}, 300.0},
    // The steepest cut's first pair carries the corner's resonance (Q 40 on top of its own).
    {"eq", {{"b1_type", 3.0}, {"b1_freq", 20.0}, {"b1_q", 40.0}, {"b1_slope", 96.0}}, 20.0},
    {"eq", {{"b1_type", 4.0}, {"b1_freq", 40.0}, {"b1_q", 40.0}, {"b1_slope", 96.0}}, 40.0},
    // A dynamic band at rest is flat; a loud input moves it to its full range.
    {"eq", {{"b1_type", 0.0}, {"b1_freq", 30.0}, {"b1_q", 40.0}, {"b1_gain", 0.0}, {"b1_dyn_range", 24.0},
            {"b1_dyn_thresh", -60.0}}, 30.0},
    // Soloed: the listening band-pass on top of the band.
    {"eq", {{"b1_type", 1.0}, {"b1_freq", 20.0}, {"b1_q", 10.0}, {"b1_gain", 30.0}, {"solo_band", 1.0}}, 20.0},
    // The lowest shelves at full boost and cut, the sharpest, highest bell, full drive into the 10 Hz high-pass,
    // the output up.
    {"tubeeq", {{"low_freq", 0.0}, {"low_boost_db", 12.0}, {"low_atten_db", 12.0}, {"high_freq", 0.0},
                {"high_boost_db", 12.0}, {"high_bw", 0.0}, {"drive", 1.0}, {"output_db", 12.0}}, 32.0},
    {"tubeeq", {{"low_freq", 0.0}, {"low_boost_db", 12.0}, {"drive", 1.0}, {"output_db", 12.0}}, 10.0},
    // The filter at its highest resonance resting at its lowest frequency, low-pass and band-pass.
    {"autowah", {{"res", 1.0}, {"low_hz", 100.0}, {"range", 0.0}, {"type", 1.0}}, 100.0},
    {"autowah", {{"res", 1.0}, {"low_hz", 100.0}, {"range", 5.0}, {"direction", 1.0}, {"speed_ms", 1000.0}}, 100.0},
    // An asymmetric curve at full drive leaves DC for the 10 Hz blocker; tape adds its head bump; the filters
    // after the curve at their lowest, the output up.
    {"saturator", {{"mode", 4.0}, {"drive_db", 36.0}, {"punish", 1.0}, {"output_db", 12.0}, {"auto_gain", 0.0}},
     12.0},
    {"saturator", {{"mode", 6.0}, {"drive_db", 36.0}, {"punish", 1.0}, {"output_db", 12.0}, {"low_cut_hz", 1000.0},
                   {"tilt_db", 6.0}, {"tone_hz", 500.0}, {"oversample", 1.0}}, 75.0},
    // The character compressors' saturation at its least drive swings furthest; a slow sine fills the 5 Hz
    // blocker.
    {"fet", {{"input_db", 36.0}, {"output_db", 12.0}, {"all", 0.0}, {"mix", 1.0}}, 3.0},
    {"fet", {{"input_db", 36.0}, {"output_db", 12.0}, {"all", 1.0}, {"release_ms", 1100.0}}, 3.0},
    {"opto", {{"gain_db", 30.0}, {"warmth", 0.0}, {"peak_reduction", 0.0}}, 3.0},
    {"opto", {{"gain_db", 30.0}, {"warmth", 1.0}, {"peak_reduction", 1.0}}, 3.0},
    // Without noise: the room at full, the magnetic bump, the tone at each end, the output up.
    {"retro", {{"noise", 0.0}, {"space", 1.0}, {"magnetic", 1.0}, {"distort", 1.0}, {"tone", 1.0},
               {"output_db", 12.0}, {"wobble", 1.0}}, 0.0},
    {"retro", {{"noise", 0.0}, {"space", 1.0}, {"magnetic", 1.0}, {"tone", -1.0}, {"output_db", 12.0}}, 85.0},
    // Crossovers, tone stacks and cabinets at their lowest corners, boosted.
    {"amp", {{"model", 2.0}, {"gain_db", 48.0}, {"bass", 12.0}, {"mid", 12.0}, {"treble", 12.0}, {"presence", 12.0},
             {"level_db", 12.0}}, 60.0},
    {"amp", {{"model", 0.0}, {"gain_db", 0.0}, {"bass", 12.0}, {"level_db", 12.0}}, 115.0},
    {"bassenh", {{"freq", 40.0}, {"harmonics", 1.0}, {"bass_db", 6.0}, {"output_db", 12.0}}, 40.0},
    {"multiband", {{"low_freq", 40.0}, {"high_freq", 800.0}, {"low_gain_db", 12.0}, {"mid_gain_db", 12.0},
                   {"high_gain_db", 12.0}, {"low_ratio", 1.0}, {"mid_ratio", 1.0}, {"high_ratio", 1.0}}, 40.0},
    {"distortion", {{"pre_hz", 20.0}, {"tone_hz", 500.0}, {"drive_db", 36.0}, {"type", 9.0}}, 20.0},
    {"distortion", {{"pre_hz", 2000.0}, {"drive_db", 36.0}, {"type", 3.0}}, 2000.0},
    {"toskel", {{"gain", 24.0}, {"bass", 12.0}, {"mid", 12.0}, {"treble", 12.0}, {"presence", 12.0}, {"tight", -1.0},
                {"level_db", 12.0}}, 80.0},
    // Gains, envelopes and gentle filters: their filters at the lowest corners, their gains up.
    {"imager", {{"mono_below", 20.0}, {"width", 2.0}, {"output_db", 12.0}}, 20.0, true},
    {"deesser", {{"freq", 2000.0}, {"amount_db", 24.0}, {"threshold_db", -60.0}}, 2000.0},
    {"compressor", {{"makeup_db", 24.0}, {"threshold_db", -60.0}}, 50.0},
    {"buscomp", {{"threshold_db", -40.0}, {"makeup_db", 18.0}}, 50.0},
    {"limiter", {{"gain_db", 24.0}, {"release_ms", 1000.0}}, 50.0},
    {"clipper", {{"input_db", 24.0}, {"shape", 1.0}, {"output_db", 6.0}}, 50.0},
    {"transient", {{"attack_db", 12.0}, {"sustain_db", 12.0}}, 0.0},
    {"gate", {{"threshold_db", -80.0}, {"hold_ms", 500.0}, {"release_ms", 1000.0}}, 50.0},
    {"tremolo", {{"depth", 0.0}, {"smooth_ms", 20.0}}, 50.0},
    {"ott", {{"amount", 1.0}, {"makeup_db", 24.0}}, 120.0},
    {"gater", {{"depth", 0.0}, {"smooth", 1.0}}, 50.0},
    {"pump", {{"depth", 0.0}, {"smooth", 1.0}}, 50.0},
};

// The settings at which each feedback loop rings longest, found by reading its design, and what to drive it
// with: the delay's space echo with its furthest head feeding back, the feel's long tap, ping-pong at the most
// feedback and a saturated analog loop with its filters wide open; the phaser's twelve stages low in the band
// (their delay is longest at 0 Hz) and swept down to 20 Hz; the flanger through zero at its longest sweep and
// inverted; the chorus at its longest delay; the reverbs' slowest networks; the shimmer's halo just below
// where it sustains itself, just above (0.44 with a 0.5 s decay: a level held for ever that the low cut hides,
// finite) and well above in long lines (endless: after a second of DC it still plays above -90 dBFS 120 s later
// at 96 kHz, 500 s later at 32 kHz), and at its longest decay; the frequency shifter feeding back round its all-pass pair at a shift of 1 Hz and in ring
// mode. `sine_hz` 0 is the burst.
struct LoopCase {
    std::string_view id;
    dsp::ParamMap edits;
    bool endless = false;
    double sine_hz = 0.0;
};
const LoopCase kLoopWorstCases[] = {
    {"delay", {{"style", 3.0}, {"feedback", 0.7}, {"mix", 1.0}}},
    {"delay", {{"style", 3.0}, {"heads", 2.0}, {"time_ms", 300.0}, {"feedback", 0.8}, {"wobble", 1.0},
               {"low_cut", 20.0}, {"high_cut", 20000.0}, {"mix", 1.0}}},
    {"delay", {{"style", 1.0}, {"feel", 50.0}, {"time_ms", 200.0}, {"feedback", 0.9}, {"low_cut", 20.0},
               {"width", 2.0}, {"mix", 1.0}}},
    {"delay", {{"style", 4.0}, {"time_ms", 50.0}, {"feedback", 0.95}, {"low_cut", 20.0}, {"high_cut", 20000.0},
               {"mix", 1.0}}},
    {"delay", {{"style", 2.0}, {"time_ms", 30.0}, {"feedback", 0.95}, {"saturation", 1.0}, {"low_cut", 20.0},
               {"high_cut", 20000.0}, {"mix", 1.0}}},
    {"phaser", {{"stages", 12.0}, {"center_hz", 100.0}, {"depth", 0.0}, {"feedback", 0.9}, {"mix", 1.0}}},
    {"phaser", {{"stages", 12.0}, {"center_hz", 100.0}, {"depth", 0.0}, {"feedback", -0.9}, {"mix", 1.0}}},
    {"phaser", {{"stages", 12.0}, {"center_hz", 100.0}, {"depth", 1.0}, {"rate_hz", 0.02}, {"feedback", 0.9},
                {"mix", 1.0}}},
    {"flanger", {{"through_zero", 1.0}, {"delay_ms", 10.0}, {"depth", 1.0}, {"feedback", 0.95}, {"mix", 1.0}}},
    {"flanger", {{"delay_ms", 10.0}, {"depth", 0.0}, {"feedback", -0.95}, {"mix", 1.0}}},
    {"chorus", {{"delay_ms", 40.0}, {"depth_ms", 10.0}, {"feedback", 0.9}, {"mix", 1.0}}},
    {"reverb", {{"algo", 0.0}, {"size", 1.0}, {"damping", 0.0}, {"low_cut", 20.0}, {"mix", 1.0}}},
    {"reverb", {{"algo", 5.0}, {"decay_s", 8.0}, {"size", 1.0}, {"damping", 0.0}, {"mod_depth", 1.0},
                {"low_cut", 20.0}, {"mix", 1.0}}},
    {"reverb", {{"algo", 2.0}, {"decay_s", 5.0}, {"predelay_ms", 500.0}, {"damping", 0.0}, {"mix", 1.0}}},
    {"shimmer", {{"shimmer", 0.44}, {"decay_s", 0.5}, {"mix", 1.0}}},
    {"shimmer", {{"shimmer", 0.713}, {"decay_s", 40.0}, {"size", 0.0}, {"damping", 0.128}, {"low_cut", 986.0},
                 {"mix", 1.0}}, true},
    {"shimmer", {{"shimmer", 0.40}, {"decay_s", 0.5}, {"mix", 1.0}}},
    {"shimmer", {{"shimmer", 0.0}, {"decay_s", 20.0}, {"damping", 0.0}, {"low_cut", 20.0}, {"mix", 1.0}}},
    {"shimmer", {{"freeze", 1.0}}, true},
    {"shifter", {{"shift_hz", 1.0}, {"feedback", 0.9}, {"spread", 1.0}, {"mix", 1.0}}},
    {"shifter", {{"mode", 1.0}, {"feedback", 0.9}, {"mix", 1.0}}},
};

// Seconds of output a loop case may take to render: beyond this a row is a mistake in the table, not a check.
constexpr double kLongestLoopRender = 200.0;

// The tail a plug-in reports (in seconds at its parameters and rate, its latency apart) holds what it plays: a
// burst of a voiced sound (a sawtooth gliding through a sung range, with breath noise) and a chord of notes held
// through it, or a worst case's sine, then silence and the notes' ends; from the stimulus's end plus the latency
// plus the tail on, the output stays below -90 dBFS. At 8, 44.1 and 96 kHz, for the defaults, the settings of each
// plug-in that ring longest, and one drawn at random (for those two, none checked past kLongestChecked: rendering
// it would take long and check nothing new; the worst cases are all checked). Settings whose sound can go on for
// ever report none, and so do instruments.
TEST_P(Contract, FallsSilentWithinTheTailItReports) {
    constexpr double kLongestChecked = 12.0;
    const float silent = float(korvane_test::db_to_lin(-90.0));
    struct Long {
        std::string_view id;
        dsp::ParamMap edits;
    };
    const Long longest[] = {
        {"eq", {{"b3_gain", 12.0}, {"b3_q", 10.0}}},
        {"chorus", {{"feedback", 0.9}, {"mix", 1.0}}},
        {"flanger", {{"feedback", 0.95}, {"through_zero", 1.0}}},
        {"phaser", {{"feedback", 0.9}, {"mix", 1.0}}},
        {"delay", {{"time_ms", 300.0}, {"feedback", 0.7}, {"mix", 1.0}}},
        {"reverb", {{"algo", 2.0}, {"decay_s", 2.0}, {"mix", 1.0}}},
        {"reverb", {{"algo", 0.0}, {"size", 0.9}, {"mix", 1.0}}},
        {"shimmer", {{"decay_s", 2.0}, {"mix", 1.0}}},
        {"shimmer", {{"decay_s", 1.0}, {"shimmer", 0.0}, {"mix", 1.0}}},
        {"shimmer", {{"decay_s", 0.3}, {"shimmer", 0.4}, {"mix", 1.0}}},
        {"shifter", {{"feedback", 0.9}}},
        {"autowah", {{"res", 1.0}}},
        {"retro", {{"noise", 0.0}}},
        {"tune", {{"voice", 3.0}, {"mode", 1.0}, {"transpose", -12.0}, {"formant", 12.0}, {"formant_follow", 1.0}}},
        {"tune", {{"voice", 0.0}, {"hard_tune", 1.0}, {"transpose", 12.0}, {"formant", -12.0}}},
        {"voice", {{"voice", 0.0}, {"pitch", -12.0}, {"formant", -12.0}, {"drive_db", 24.0}}},
        {"voice", {{"voice", 3.0}, {"mode", 1.0}, {"robot", 1.0}, {"pitch", 12.0}, {"formant", 12.0}}},
        {"resonance", {{"depth_db", 24.0}, {"release_ms", 1000.0}, {"selectivity", 0.0}}},
        {"resonance", {{"stereo", 1.0}, {"delta", 1.0}}},
        {"rider", {{"range_db", 18.0}, {"output_db", 12.0}, {"speed_ms", 2000.0}}},
        {"halftime", {{"length_beats", 8.0}, {"mode", 2.0}, {"slice_beats", 2.0}, {"smooth_ms", 20.0}}},
        {"halftime", {{"length_beats", 2.0}, {"mode", 0.0}}},
        {"halftime", {{"length_beats", 4.0}, {"mode", 3.0}}},
        {"vocoder", {{"release_ms", 2000.0}, {"gate_db", -90.0}, {"output_db", 24.0}, {"clarity", 0.0}}},
        {"vocoder", {{"notes", 2.0}, {"freeze", 1.0}, {"formant", -12.0}, {"sharpness", 1.0}, {"low_hz", 50.0},
                     {"bands", 32.0}, {"output_db", 24.0}}},
        {"vocoder", {{"carrier", 1.0}, {"notes", 1.0}, {"release_ms", 2000.0}, {"gate_db", -90.0}}},
    };
    struct Trial {
        dsp::ParamMap params;
        double sine_hz = 0.0;
        bool worst = false;
        bool side = false;
    };
    std::vector<Trial> tried = {{settings(row())}};
    for (const Long& l : longest) {
        if (l.id == row().id) tried.push_back({settings(row(), l.edits)});
    }
    for (const WorstCase& w : kFilterWorstCases) {
        if (w.id != row().id) continue;
        for (const auto& [key, value] : w.edits) EXPECT_TRUE(find_row(row().record(), key)) << key;
        tried.push_back({settings(row(), w.edits), w.sine_hz, true, w.side});
    }
    tried.push_back({moved_settings(row(), 11)});
    int checked = 0;
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
        for (std::size_t t = 0; t < tried.size(); ++t) {
            const Trial& trial = tried[t];
            const std::optional<double> tail = dsp::tail_seconds(row().id, trial.params, rate);
            if (!tail) continue;
            if (*tail > kLongestChecked && !trial.worst) continue;
            Rig r = rig(row(), rate, trial.params);
            ASSERT_TRUE(r.processor);
            const double seconds = trial.sine_hz > 0.0 ? std::max(2.0, *tail / 3.0) : 0.5;
            const auto burst = std::size_t(seconds * rate);
            const std::size_t quiet_from = burst + r.processor->latency() + std::size_t(std::ceil(*tail * rate));
            Stimulus s;
            s.midi = is_note_effect(row());
            s.out.reserve(4096);
            s.sent.reserve(1 << 16);
            s.left.assign(quiet_from + std::size_t(0.5 * rate), 0.0f);
            if (trial.sine_hz > 0.0) {
                for (std::size_t i = 0; i < burst; ++i) {
                    s.left[i] = float(std::sin(2.0 * M_PI * trial.sine_hz * double(i) / rate));
                }
            } else {
                const std::vector<float> breath = korvane_test::noise(burst, 0.05f, 7 + unsigned(t));
                double phase = 0.0;
                for (std::size_t i = 0; i < burst; ++i) {
                    phase += (110.0 + 110.0 * double(i) / double(burst)) / rate;
                    phase -= std::floor(phase);
                    s.left[i] = float(0.45 * (2.0 * phase - 1.0)) + breath[i];
                }
            }
            s.right = s.left;
            if (trial.side) {
                for (float& v : s.right) v = -v;
            }
            s.key = s.left;
            for (std::uint8_t key : {48, 55, 60, 64}) {
                s.notes.push_back(dsp::MidiEvent::make(0, 0x90, key, 100));
                s.notes.push_back(dsp::MidiEvent::make(std::uint32_t(burst), 0x80, key, 0));
            }
            play(*r.processor, rate, s, 5 + unsigned(t), true);
            const float after = std::max(korvane_test::peak(s.left, quiet_from), korvane_test::peak(s.right, quiet_from));
            // Where the output last stood at -90 dBFS or above, for the message.
            std::size_t last = s.left.size();
            while (last > burst && std::abs(s.left[last - 1]) < silent && std::abs(s.right[last - 1]) < silent) --last;
            EXPECT_LT(after, silent) << rate << " Hz, settings " << t << ": " << korvane_test::db(after)
                                     << " dBFS after a tail of " << *tail << " s; it rang for "
                                     << double(last - burst) / rate << " s";
            ++checked;
        }
    }
    // The loops' worst cases, streamed through in the runtime's largest blocks (a render of minutes needs no
    // buffer of its length): the stimulus, then silence to the reported tail's end and a tenth of the tail (at
    // least half a second) past it, where the output must stay below -90 dBFS.
    for (const LoopCase& c : kLoopWorstCases) {
        if (c.id != row().id) continue;
        const dsp::ParamMap params = settings(row(), c.edits);
        for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
            const std::optional<double> tail = dsp::tail_seconds(row().id, params, rate);
            EXPECT_EQ(!tail, c.endless) << rate << " Hz, case " << (&c - kLoopWorstCases) << ": tail "
                                        << (tail ? *tail : -1.0);
            if (!tail) continue;
            ASSERT_LT(*tail, kLongestLoopRender) << rate << " Hz, case " << (&c - kLoopWorstCases);
            Rig r = rig(row(), rate, params);
            ASSERT_TRUE(r.processor);
            const auto burst = std::size_t(0.5 * rate);
            const std::size_t quiet_from = burst + r.processor->latency() + std::size_t(std::ceil(*tail * rate));
            const std::size_t total = quiet_from + std::size_t(std::max(0.5, 0.1 * *tail) * rate);
            const std::vector<float> breath = korvane_test::noise(burst, 0.05f, 7);
            std::vector<float> left(kMaxFrames), right(kMaxFrames);
            double phase = 0.0;
            float after = 0.0f;
            for (std::size_t at = 0; at < total; at += kMaxFrames) {
                const std::size_t n = std::min(kMaxFrames, total - at);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t k = at + i;
                    float v = 0.0f;
                    if (k < burst && c.sine_hz > 0.0) {
                        v = float(0.5 * std::sin(2.0 * std::numbers::pi * c.sine_hz * double(k) / rate));
                    } else if (k < burst) {
                        phase += (110.0 + 110.0 * double(k) / double(burst)) / rate;
                        phase -= std::floor(phase);
                        v = float(0.45 * (2.0 * phase - 1.0)) + breath[k];
                    }
                    left[i] = right[i] = v;
                }
                dsp::ProcessCtx ctx;
                ctx.tempo = kTempo;
                ctx.position = at;
                ctx.sample_rate = rate;
                r.processor->process(std::span(left).first(n), std::span(right).first(n), ctx);
                for (std::size_t i = 0; i < n; ++i) {
                    if (at + i >= quiet_from) after = std::max({after, std::abs(left[i]), std::abs(right[i])});
                }
            }
            EXPECT_LT(after, silent) << rate << " Hz, case " << (&c - kLoopWorstCases) << ": "
                                     << korvane_test::db(after) << " dBFS after a tail of " << *tail << " s";
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no setting with a tail: an instrument, or endless";
}

TEST_P(Contract, AResetGivesTheSoundOfAFreshInstance) {
    // A host's reset before a bounce: the processor plays a second of input, is reset, and then plays the next
    // passage as a freshly prepared instance with the same settings does (modulation phases, random generators,
    // smoothers, envelopes and delay lines all back where they start), to within -100 dBFS: the flagship
    // synthesizer with moved settings comes back within 2e-7, a rounding apart.
    for (unsigned seed : {0u, 1u}) {
        const dsp::ParamMap params = seed == 0 ? settings(row()) : moved_settings(row(), seed);
        Rig used = rig(row(), 48000.0f, params), fresh = rig(row(), 48000.0f, params);
        ASSERT_TRUE(used.processor && fresh.processor);
        used.processor->set_state(std::nullopt);
        fresh.processor->set_state(std::nullopt);
        Stimulus first = stimulus(row(), 48000, 48000.0f, 5);
        play(*used.processor, 48000.0f, first, 4);
        used.processor->reset();
        Stimulus a = stimulus(row(), 16384, 48000.0f, 6), b = a;
        play(*used.processor, 48000.0f, a, 8);
        play(*fresh.processor, 48000.0f, b, 8);
        std::size_t differing = 0;
        float largest = 0.0f;
        for (std::size_t i = 0; i < a.left.size(); ++i) {
            const float d = std::max(std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i]));
            differing += d > 1e-5f;
            largest = std::max(largest, d);
        }
        EXPECT_EQ(differing, 0u) << "settings " << seed << ", largest difference " << largest;
    }
}

TEST_P(Contract, AnInstrumentResetWhileNotesAreHeldPlaysTheNextNotes) {
    if (is_effect(row())) GTEST_SKIP() << "an effect";
    if (is_note_effect(row())) GTEST_SKIP() << "a note effect: its notes after a reset are checked above";
    // The runtime's safety net resets a processor whose output went bad while the host still holds notes; the
    // host is told they ended and plays on. The same keys pressed again, and any others, must sound.
    Rig r = rig(row(), 48000.0f, settings(row()));
    ASSERT_TRUE(r.processor);
    Stimulus held = stimulus(row(), 4096, 48000.0f);  // its notes are never released
    play(*r.processor, 48000.0f, held, 1);
    const double before = korvane_test::rms(held.left, kTrigger) + korvane_test::rms(held.right, kTrigger);
    ASSERT_GT(before, 1e-4);
    r.processor->reset();
    Stimulus again = stimulus(row(), 4096, 48000.0f, 5);
    play(*r.processor, 48000.0f, again, 2);
    const double after = korvane_test::rms(again.left, kTrigger) + korvane_test::rms(again.right, kTrigger);
    EXPECT_GT(after, 0.25 * before) << "before the reset " << before << ", after " << after;
}

TEST_P(Contract, MixZeroGivesTheInputBackDelayedByTheLatency) {
    if (!has_plain_dry(row())) GTEST_SKIP() << "no plain dry path";
    // The defaults, and settings whose wet path would be loud if any of it leaked. (Not every setting: an output
    // trim or a detector-listen switch rightly acts on the dry too.)
    std::vector<dsp::ParamMap> tried = {settings(row())};
    struct Loud {
        std::string_view id;
        dsp::ParamMap edits;
    };
    const Loud loud[] = {
        {"compressor", {{"makeup_db", 24.0}, {"threshold_db", -60.0}}},
        {"fet", {{"input_db", 36.0}, {"output_db", 12.0}, {"all", 1.0}}},
        {"opto", {{"peak_reduction", 1.0}, {"gain_db", 30.0}, {"warmth", 1.0}}},
        {"buscomp", {{"threshold_db", -40.0}, {"makeup_db", 18.0}}},
        {"flanger", {{"through_zero", 1.0}, {"feedback", 0.95}}},
        {"flanger", {{"through_zero", 1.0}, {"feedback", -0.95}, {"delay_ms", 10.0}}},
    };
    for (const Loud& k : loud) {
        if (k.id == row().id) tried.push_back(settings(row(), k.edits));
    }
    for (std::size_t t = 0; t < tried.size(); ++t) {
        dsp::ParamMap params = tried[t];
        ASSERT_TRUE(dsp::merge_params(row().id, params, {{"mix", 0.0}}).ok());
        Rig r = rig(row(), 48000.0f, params);
        ASSERT_TRUE(r.processor);
        const std::size_t latency = r.processor->latency();
        Stimulus s = stimulus(row(), 4096, 48000.0f);
        const Stimulus in = s;
        play(*r.processor, 48000.0f, s, 5);
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            const float l = i < latency ? 0.0f : in.left[i - latency];
            const float rt = i < latency ? 0.0f : in.right[i - latency];
            ASSERT_EQ(s.left[i], l) << "settings " << t << ", frame " << i;
            ASSERT_EQ(s.right[i], rt) << "settings " << t << ", frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, Contract, testing::ValuesIn(rows_with_a_processor()),
                         [](const testing::TestParamInfo<const Registration*>& info) {
                             return std::string(info.param->id);
                         });

// The listed plug-ins whose processors are not part of the engine yet. Each one leaves this table in the change
// that adds its processor (the contract above then covers it); the table is empty once every plug-in plays.
TEST(Registry, RowsWithoutAProcessorAreThePendingOnes) {
    const std::set<std::string_view> pending = {};
    std::set<std::string_view> without;
    for (const Registration& row : dsp::registry()) {
        if (!row.make) {
            without.insert(row.id);
            EXPECT_EQ(dsp::create(row.id), nullptr) << row.id;
        }
    }
    EXPECT_EQ(without, pending);
}

// The saturating stages of the character compressors add an offset; a 5 Hz blocker at their output takes it out
// together with any constant input.
TEST(CharacterCompressors, ADcInputDiesAway) {
    struct Case {
        const char* id;
        float level;
    };
    for (const Case& k : {Case{"fet", 0.5f}, Case{"fet", -0.9f}, Case{"opto", 0.5f}, Case{"opto", -0.9f}}) {
        auto p = dsp::create(k.id);
        ASSERT_TRUE(p) << k.id;
        p->prepare(kMaxFrames, 48000.0f);
        p->set_params(dsp::default_params(k.id));
        std::vector<float> l(48000, k.level), r(48000, k.level);
        for (std::size_t at = 0; at < l.size(); at += kMaxFrames) {
            const std::size_t n = std::min(kMaxFrames, l.size() - at);
            p->process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), {});
        }
        float tail = 0.0f;
        for (std::size_t i = 24000; i < l.size(); ++i) tail = std::max(tail, std::abs(l[i]) + std::abs(r[i]));
        EXPECT_LT(tail, 1e-6f) << k.id << " " << k.level;
        EXPECT_GT(std::abs(l[0]), 0.1f) << k.id;  // it did pass at first
    }
}

}  // namespace
