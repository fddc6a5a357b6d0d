// Decoded source recordings of the vocal slice instrument, shared by reference count between processors, their
// loader threads, the commands and the panel, and kept alive in a process-wide list of the 12 most recently
// loaded (plus any still in use). Depends on the sample store (dsp/gravlok/pcm.h) and the decoder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "dsp/gravlok/pcm.h"

namespace dsp::pruv::engine {

// The longest recording the instrument keeps, seconds: of a longer file only the first part is read.
inline constexpr double kMostSeconds = 120.0;

// Immutable once made.
struct Source {
    std::string path;  // its identity: two sources are the same when their path texts are byte-equal
    gravlok::Pcm pcm;  // the file's first kMostSeconds at most
    bool longer = false;  // the file goes on past what pcm keeps; the rest was not read
    std::optional<double> file_seconds;  // the file's whole length where known (read, or stated by its header)
};

// [any thread] Why a source keeps less than its file, for a log line or a reply ("the file lasts 4140 s, and a
// recording is at most 120 s"); empty when it keeps the whole file.
std::string shorter_because(const Source& source);

using SourceRef = std::shared_ptr<const Source>;

inline constexpr std::size_t kKeepAlive = 12;

// [main, loader and panel threads; never the audio thread] The source of a path: from the keep-alive list, or
// decoded (its first kMostSeconds: time and memory go with that, not with the file's length) and added to it (the oldest entries that nothing else holds leave while it holds more than 12). The
// decoder's error text otherwise.
core::Result<SourceRef> load_source(const std::string& path);

// [main, loader and panel threads] The source of a path when the keep-alive list holds it; never decodes.
SourceRef find_source(const std::string& path);

// [main thread] How many sources the keep-alive list holds.
std::size_t kept_sources();

struct Overview {
    std::vector<std::pair<float, float>> columns;  // per column (minimum <= 0, maximum >= 0)
    double seconds = 0.0;                          // the source's duration
};

// [panel thread] The waveform of a source in max(columns, 1) columns (every 4th frame of each, the mean of two
// channels); none when the source does not load.
std::optional<Overview> overview(const std::string& path, std::size_t columns);

}  // namespace dsp::pruv::engine
