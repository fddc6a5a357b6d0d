/*
 * Turns audio into cuts, edits those cuts, and works out the key and length that let the editor
 * play one. plugin_command looks a name up in kCommands, and the shared run hands the arguments to
 * make or run_slice. make decodes audio, folds it to one channel for the slicer, and replaces the
 * model's encoded state and "slice" parameter only once nothing more can be refused. run_slice
 * leaves the edit to edit_slices and only builds the reply. audition_note reads the same state and
 * parameter but changes neither.
 */
#include "commands/pruv_cmd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "assets/decode.h"
#include "commands/args.h"
#include "commands/pruv_parts.h"
#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "dsp/pruv/slicer.h"
#include "dsp/pruv/source.h"

namespace commands::pruv {
namespace {

using nlohmann::json;
using dsp::pruv::SliceMode;
using dsp::pruv::State;

constexpr std::string_view kNothing = "found nothing to cut in that audio (silent?)";
// The fastest grid tempo taken.
constexpr double kGridTempoMax = 999.0;
constexpr std::size_t kDefaultSlices = 16;

// A non-negative JSON integer at key.
std::optional<std::uint64_t> whole(const json& args, std::string_view key) {
    const json* v = core::json_strict::member(args, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A value built from a signed integer in code is not stored as unsigned even when positive, so
    // it is taken here. A negative number, a fraction, a float such as 60.0 or a text gives none.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return std::uint64_t(v->get<std::int64_t>());
    return std::nullopt;
}

// The shortest cut the slicer keeps, in seconds, as the decimal it stands for.
double shortest_cut_s() { return std::round(double(dsp::pruv::kShortestCut) * 1e6) / 1e6; }

// Why a grid cuts nothing: its step is no longer than the shortest cut.
std::string too_short(const SliceMode& mode) {
    // Beats times seconds per beat: 0.0625 beats at 120 BPM is 0.03125 s, which the rounding to a
    // tenth of a millisecond below shows as 31.3 ms.
    const double step_s = mode.step * 60.0 / mode.tempo;
    return fmt::format(
        "grid: {} beats at {} BPM is a step of {} ms, too short to cut (a cut lasts more than {} ms: a longer grid "
        "or a slower bpm)",
        core::number_text(mode.step), core::number_text(mode.tempo), core::number_text(std::round(step_s * 1e4) / 10.0),
        core::number_text(std::round(shortest_cut_s() * 1e4) / 10.0));
}

// Why a cut found nothing: the grid's step at the audio's rate (a step a few microseconds past the shortest cut
// may still be no more frames than it), or the audio itself.
std::string nothing_cut(const SliceMode& mode, double rate) {
    // Asked only after the slicer came back empty. read_mode has already refused steps up to the
    // rounded shortest cut, so this catches the few that fail only once counted in frames at this
    // rate.
    if (mode.kind == SliceMode::Grid && !dsp::pruv::grid_keeps_cuts(mode, float(rate))) return too_short(mode);
    return std::string(kNothing);
}

// The slicer's settings together with the word kept in the state. The name is a view, so it must
// point at a literal that outlives the call.
struct Mode {
    SliceMode mode;
    std::string_view name;  // as the state stores it
};

// Maps the spellings of "how" to three modes, with notes when it is absent. A wrong grid or bpm
// leaves as an exception thrown by `of`; an unknown word or too short a step comes back as an
// error result.
core::Result<Mode> read_mode(const json& args) {
    const std::optional<std::string> how = os(args, "how");
    // Read whatever `how` is (the command table has checked their ranges), so that a wrong one is refused even
    // where the grid is not used.
    const std::optional<double> grid = of(args, "grid", core::Unit{core::UnitKind::beats});
    const std::optional<double> bpm = of(args, "bpm", core::Unit{core::UnitKind::bpm});
    Mode m{SliceMode{}, "notes"};
    if (!how || *how == "notes" || *how == "note" || *how == "syllables") return m;
    if (*how == "transients" || *how == "transient" || *how == "onsets") {
        m.mode.kind = SliceMode::Transients;
        m.name = "transients";
        return m;
    }
    if (*how == "grid") {
        m.mode.kind = SliceMode::Grid;
        // With neither value given the step is half a beat at 120 BPM, 0.25 s.
        m.mode.step = grid.value_or(0.5);
        m.mode.tempo = bpm.value_or(120.0);
        m.name = "grid";
        // A step no longer than the shortest cut would leave nothing to keep, whatever the audio holds: the
        // shortest cut as the decimal it stands for (60 ms), so that a step of exactly that is refused here.
        const double step_s = m.mode.step * 60.0 / m.mode.tempo;
        // Equality is refused too: 0.0625 beats at 62.5 BPM is exactly 0.06 s. Written as a
        // negated comparison, it would also refuse a NaN.
        if (!(step_s > shortest_cut_s())) return core::error(too_short(m.mode));
        return m;
    }
    return core::error(fmt::format("unknown how '{}': notes, transients, grid", core::shown_text(*how, false)));
}

// No channel: nothing; one: itself; two or more: the mean of the first two.
std::vector<float> fold(const assets::Channels& channels) {
    if (channels.empty()) return {};
    if (channels.size() == 1) return channels[0];
    return mono_of(channels[0], channels[1]);
}

// Hands back the stored number as it is, NaN or infinity included, so each caller must deal with
// those before using it as an index.
double param(const model::Plugin& model, std::string_view key, double absent) {
    const auto it = model.params.find(key);
    return it == model.params.end() ? absent : it->second;
}

// Why a cut made `made` slices where `asked` were asked for.
std::string fewer_because(std::uint64_t asked, std::size_t made, SliceMode::Kind kind) {
    // Only a request above the limit that also reached it is put down to the limit: 100 asked and
    // 48 made. With 100 asked and 30 made, the audio ran out first.
    if (asked > dsp::pruv::kMaxSlices && made == dsp::pruv::kMaxSlices) {
        return fmt::format("{} at most", dsp::pruv::kMaxSlices);
    }
    const std::string_view what = kind == SliceMode::Notes ? "notes" : kind == SliceMode::Transients ? "transients"
                                                                                                      : "grid steps";
    return fmt::format("that audio holds no more {} long and loud enough to cut", what);
}

// Cuts a new file when "source" is given, otherwise the recording the state already names. The new
// state is built aside in `next`, so an error return leaves the model as it was.
Reply make(model::Plugin& model, const json& args) {
    // Every argument is read and checked before anything is decoded.
    const std::optional<std::uint64_t> asked = ou(args, "slices");
    // 16 when not given, and a larger wish is capped instead of refused: 100 becomes 48. The
    // uncapped number stays in `asked` for the reply.
    const std::size_t slices = std::min<std::size_t>(asked.value_or(kDefaultSlices), dsp::pruv::kMaxSlices);
    core::Result<Mode> mode = read_mode(args);
    if (!mode) return core::error(mode.error());
    const std::optional<std::string> source = os(args, "source");
    const Range range = range_of(args);
    if (!source) {
        // The present recording is cut again whole.
        for (const char* key : {"start", "end"}) {
            // Refused instead of ignored, since the range would have no effect without a source.
            if (given(args, key)) {
                return core::error(fmt::format("{}: give source too (the present recording is cut again whole)", key));
            }
        }
    } else if (range.end) {
        // The end lies further than the shortest range after the start.
        if (std::optional<std::string> past =
                outside("end", *range.end, Bounds{range.start + kShortestRange, HUGE_VAL, "s", true})) {
            return core::error(std::move(*past));
        }
    }

    // What differs from what was asked, said in the reply: the length kept, the number of cuts.
    json reply = json::object();
    // Both the length and the number of cuts can fall short, so the reasons are collected and
    // joined into one "note" at the end.
    std::vector<std::string> notes;
    // The length kept where it is less than asked (asked 0: the file's length is not known).
    auto tell_kept = [&](double kept_s, double asked_s, double start, const std::string& because) {
        const double kept = seconds_ms(kept_s);
        reply["seconds"] = kept;
        const std::string from = start > 0.0 ? fmt::format("{} s from {} s", core::number_text(kept),
                                                           core::number_text(seconds_ms(start)))
                                             : fmt::format("the first {} s", core::number_text(kept));
        // Without a known length the reply carries "seconds" but no "seconds_asked".
        if (asked_s > 0.0) {
            reply["seconds_asked"] = seconds_ms(asked_s);
            notes.push_back(fmt::format("kept {} of the {} s asked: {}", from,
                                        core::number_text(seconds_ms(asked_s)), because));
        } else {
            notes.push_back(fmt::format("kept {}: {}", from, because));
        }
    };
    State next;
    if (source) {
        core::Result<FileAudio> audio = file_audio(core::shellexpand(*source), range);
        if (!audio) return core::error(audio.error());
        const std::vector<float> mono = fold(audio->channels);
        // Cutting comes before writing, so audio that yields no cuts leaves no new file in the
        // sources folder. Cut times count from the start of the range kept: with start 30, a cut
        // at 2 s lies at 32 s in the file given.
        next.slices = dsp::pruv::slice_audio(mono, mode->mode, slices, float(audio->rate));
        if (next.slices.empty()) return core::error(nothing_cut(mode->mode, audio->rate));
        if (!audio->shorter_because.empty()) {
            // channels[0] exists here, because file_audio refuses audio without channels or with
            // an empty first one.
            tell_kept(double(audio->channels[0].size()) / audio->rate, audio->asked_seconds, range.start,
                      audio->shorter_because);
        }
        // The written copy is normalised, while the slicer above heard the levels of the original
        // file.
        core::Result<std::string> path = write_source(audio->rate, audio->channels, audio->label);
        if (!path) return core::error(path.error());
        next.source = std::move(*path);
        next.from = audio->label;
    } else {
        const State present = State::parse(model.state);
        if (!present.source)
            return core::error("this Pruv has no recording yet: open or drop an audio file");
        // Its first 120 s, all that a recording keeps: a longer file (a state may name any) is read no further.
        auto decoded = assets::decode(*present.source, assets::Window{0.0, dsp::pruv::engine::kMostSeconds});
        if (!decoded) return core::error(decoded.error());
        if (decoded->longer) {
            // An unknown length becomes 0, which tell_kept takes as no length asked. A file of 300
            // s gives "seconds" 120 and "seconds_asked" 300.
            const double total = decoded->file_frames ? double(*decoded->file_frames) / decoded->rate : 0.0;
            const std::string most = core::number_text(dsp::pruv::engine::kMostSeconds);
            tell_kept(double(decoded->channels[0].size()) / decoded->rate, total, 0.0,
                      total > 0.0 ? "a recording is at most " + most + " s"
                                  : "the file goes on, and a recording is at most " + most + " s");
        }
        const std::vector<float> mono = fold(decoded->channels);
        next.slices = dsp::pruv::slice_audio(mono, mode->mode, slices, float(decoded->rate));
        if (next.slices.empty()) return core::error(nothing_cut(mode->mode, decoded->rate));
        // The same file and label are carried over and nothing is written. The old cuts are not
        // merged in, so their gains, tunings and names are lost.
        next.source = present.source;
        next.from = present.from;
    }
    next.how = std::string(mode->name);

    // At least 1, since both branches return on an empty list; the n - 1 below relies on it.
    const std::size_t n = next.slices.size();
    model.state = next.encode();
    const double present = param(model, "slice", 0.0);
    // Keeps the selection on a cut that exists: 12 with 8 new cuts becomes 7. NaN needs its own
    // case because std::min would hand it back unchanged.
    model.params.insert_or_assign("slice", std::isnan(present) ? double(n - 1) : std::min(present, double(n - 1)));
    reply["cuts"] = std::uint64_t(n);
    reply["from"] = next.from;
    // Compared with the number typed, not the capped one, so asking for 100 and getting 48 is
    // reported. Fewer than the default 16 is not, as nobody asked for it.
    if (asked && *asked != n) {
        reply["slices_asked"] = *asked;
        notes.push_back(fmt::format("made {} {} of the {} asked: {}", n, n == 1 ? "cut" : "cuts", *asked,
                                    fewer_because(*asked, n, mode->mode.kind)));
    }
    if (!notes.empty()) reply["note"] = fmt::format("{}", fmt::join(notes, "; "));
    return reply;
}

// edit_slices has already stored the new state and selection in the model when it succeeds, so
// only the reply is left to build.
Reply run_slice(model::Plugin& model, const json& args) {
    core::Result<State> edited = edit_slices(args, model);
    if (!edited) return core::error(edited.error());
    json reply = json{{"cuts", std::uint64_t(edited->slices.size())}};
    // The edit held the cuts' ends to the recording kept; a file that goes on past it is said.
    if (edited->source) {
        // A source that is not found just leaves the note out; the edit still stands.
        if (const dsp::pruv::engine::SourceRef source = dsp::pruv::engine::find_source(*edited->source);
            source && source->longer) {
            reply["note"] = fmt::format("the recording keeps the first {} s of its file: {}",
                                        core::number_text(dsp::pruv::engine::kMostSeconds),
                                        dsp::pruv::engine::shorter_because(*source));
        }
    }
    return reply;
}

constexpr Bounds kStart{0.0, HUGE_VAL, "s"};
constexpr Bounds kEnd{0.0, HUGE_VAL, "s", true};
// A step within this bound can still be refused by read_mode, because its length in seconds
// depends on the tempo.
constexpr Bounds kGrid{dsp::pruv::kGridStepMin, HUGE_VAL, "beats"};
// The lower bound also keeps the divisions by the tempo in read_mode and too_short away from zero.
constexpr Bounds kBpm{dsp::pruv::kGridTempoMin, kGridTempoMax, "bpm"};
// No upper bound: make caps the number and says so in the reply.
constexpr Bounds kSlices{1.0, HUGE_VAL};

// Like takes_slice, these checkers answer nothing for a value they take and the text of the
// refusal otherwise.
std::optional<std::string> takes_start(std::string_view key, const json& value) { return takes_within(key, value, kStart, Sign::its_own); }
std::optional<std::string> takes_end(std::string_view key, const json& value) { return takes_within(key, value, kEnd, Sign::its_own); }
std::optional<std::string> takes_grid(std::string_view key, const json& value) { return takes_within(key, value, kGrid, Sign::its_own); }
std::optional<std::string> takes_bpm(std::string_view key, const json& value) { return takes_within(key, value, kBpm, Sign::its_own); }
std::optional<std::string> takes_slices(std::string_view key, const json& value) {
    return takes_whole_within(key, value, kSlices);
}
// Where a move such as "+2" lands depends on each cut's present gain, so edit_slices tests that
// cut by cut before changing any.
std::optional<std::string> takes_cut_gain(std::string_view key, const json& value) {
    return takes_within(key, value, kCutGain);
}
std::optional<std::string> takes_cut_tune(std::string_view key, const json& value) {
    return takes_within(key, value, kCutTune);
}

// "how" is checked here only as a text; read_mode decides which words it knows.
constexpr Key kMakeKeys[] = {{"source", "an audio file to cut (without it: the present recording again)", takes_text},
                             {"start", "with source: where in the file to begin, seconds from 0", takes_start},
                             {"end", "with source: where in the file to end, seconds, more than 0.1 s after start", takes_end},
                             {"how", "notes, transients or grid", takes_text},
                             {"grid", "with grid: the step, in beats, from 1/16 (0.0625)", takes_grid},
                             {"bpm", "with grid: the tempo, 20 to 999", takes_bpm},
                             {"slices", "the most cuts to make, from 1 (48 at most are made)", takes_slices}};
// edit_slices fetches "slice" with args.at, which throws when the key is missing, so it counts on
// this table to demand it.
constexpr Key kSliceKeys[] = {{"slice", "a cut's number from 0, or \"all\"", takes_slice, true},
                              {"gain_db", "the cut's gain, -24 to 12 dB: a number, or \"+2\"/\"-3 dB\" to move it", takes_cut_gain},
                              {"tune", "the cut's tuning, -24 to 24 semitones", takes_cut_tune},
                              {"reverse", "true or false", takes_flag},
                              {"start_ms", "move the cut's start, milliseconds", takes_in<core::UnitKind::ms>},
                              {"end_ms", "move the cut's end, milliseconds", takes_in<core::UnitKind::ms>},
                              {"name", "the cut's name", takes_text},
                              {"select", "true: make it the selected cut", takes_flag},
                              {"remove", "true: remove the cut", takes_flag}};

// Both commands() and plugin_command read this table, so a command added here is listed and
// answered alike.
constexpr Command kCommands[] = {{"pruv", kMakeKeys, make}, {"pruv_slice", kSliceKeys, run_slice}};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// No value means the name is not handled here; a command that was handled but failed gives a Reply
// holding the error.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const json& args) {
    if (model.kind != "pruv") return std::nullopt;
    if (const Command* c = find_command(kCommands, name)) return run(*c, model, args);
    return std::nullopt;
}

// "note" wins when both keys are usable; a "note" that `whole` refuses, such as -1, falls through
// to "slice".
std::optional<Audition> audition_note(const model::Plugin& model, const json& args) {
    if (!args.is_object() || args.empty()) return std::nullopt;
    const State state = State::parse(model.state);
    const double sel = param(model, "slice", 0.0);
    // NaN, infinities and negatives select cut 0, and a fraction is cut off, 2.7 giving 2. The cap
    // at 1e9 comes before the cast because converting a double too large for the integer type is
    // undefined.
    const std::size_t selected = std::isfinite(sel) && sel > 0.0 ? std::size_t(std::min(sel, 1e9)) : 0;
    Audition a;
    std::size_t cut = 0;
    if (const std::optional<std::uint64_t> note = whole(args, "note")) {
        a.key = std::uint8_t(std::min<std::uint64_t>(*note, 127));
        cut = selected;
    } else if (const std::optional<std::uint64_t> slice = whole(args, "slice")) {
        // 36 + 91 is 127, the top MIDI key, so the sum fits the byte. Slice 3 plays key 39; slice
        // 100 plays key 127.
        a.key = std::uint8_t(36 + std::min<std::uint64_t>(*slice, 91));
        // Limited separately from the key, so cuts past 91 can still be reached; the cap keeps the
        // value from wrapping where std::size_t has 32 bits.
        cut = std::size_t(std::min<std::uint64_t>(*slice, std::numeric_limits<std::uint32_t>::max()));
    } else {
        return std::nullopt;
    }
    // Must come before the size() - 1 below, which would wrap on an empty list.
    if (state.slices.empty()) return std::nullopt;
    // A number past the end falls back to the last cut: 20 with 8 cuts plays cut 7.
    const dsp::pruv::Slice& s = state.slices[std::min(cut, state.slices.size() - 1)];
    const double length = s.e - s.s;
    // A cut of 6 s is held for 4 s, and one whose end lies before its start for 0.1 s. A NaN would
    // pass through std::clamp, hence the separate test.
    a.seconds = std::isfinite(length) ? std::clamp(length, 0.1, 4.0) : 0.1;
    return a;
}

}  // namespace commands::pruv
