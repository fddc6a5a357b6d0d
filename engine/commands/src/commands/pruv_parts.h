// The pieces of the vocal slice instrument's commands: reading a file's audio, writing a slice source, editing
// cuts. Internal to commands/pruv*.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/channels.h"
#include "commands/args.h"
#include "commands/model.h"
#include "core/result.h"
#include "dsp/pruv/slicer.h"
#include "dsp/pruv/state.h"

namespace commands::pruv {

// The least range of a file to cut, seconds: an end must lie further than this after the start.
inline constexpr double kShortestRange = 0.1;

// The ranges of a cut's own gain and tuning, as pruv_slice takes them.
inline constexpr Bounds kCutGain{dsp::pruv::kSliceGainMinDb, dsp::pruv::kSliceGainMaxDb, "dB"};
inline constexpr Bounds kCutTune{dsp::pruv::kSliceTuneMin, dsp::pruv::kSliceTuneMax, "st"};

struct FileAudio {
    assets::Channels channels;  // the first one or two channels of the wanted range
    double rate = 0.0;
    std::string label;          // where the audio came from: the file's stem, or "Audio"
    // The length of the range asked: from its start to its end, or the file's end; 0 when no end was asked and
    // the file states no length it was not read to.
    double asked_seconds = 0.0;
    // Why the channels are shorter than asked: "a recording is at most 120 s", "the file ends at 130 s", "the
    // file goes on, and a recording is at most 120 s" (no end asked, and the file's length unknown); empty when
    // they hold the whole range asked (to a sample).
    std::string shorter_because;
};

// The part of a file to cut from: seconds from its start; to its end when `end` is none; at most 120 s.
struct Range {
    double start = 0.0;
    std::optional<double> end;
};

// [any thread] The range that the arguments "start" and "end" give (read before any decoding, so that a wrong
// one is refused at once); throws WrongArgument as `of` does.
Range range_of(const nlohmann::json& args);

// [worker thread] Decodes the range of a file, at most 120 s of it; nothing of the file past it is read.
core::Result<FileAudio> file_audio(const std::string& path, const Range& range);

// [any thread] Seconds rounded to the millisecond, as replies show them.
double seconds_ms(double seconds);

// [any thread] The sample-wise mean of two channels over the shorter length.
std::vector<float> mono_of(const std::vector<float>& left, const std::vector<float>& right);

// [worker thread] Writes the channels, normalised to a peak of 0.89, as a 24-bit WAV file named after the label
// in the sources folder, loads it once, and answers its path.
core::Result<std::string> write_source(double rate, const assets::Channels& channels, std::string_view label);

// [any thread] What pruv_slice's "slice" takes (commands/args.h's Takes): a whole number, a text of one, or
// "all" (any letter case); "slice: a number from 0, or \"all\"" for anything else.
std::optional<std::string> takes_slice(std::string_view key, const nlohmann::json& value);

// [main thread] Applies a pruv_slice edit to the model's state and "slice" parameter; answers the edited state.
core::Result<dsp::pruv::State> edit_slices(const nlohmann::json& args, model::Plugin& model);

// [any thread] The file-name form of a label: letters, digits and '-' kept, everything else '_', with leading and
// trailing '_' removed.
std::string clean_label(std::string_view label);

}  // namespace commands::pruv
