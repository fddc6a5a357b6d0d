// Reads an audio file of any supported container and codec into 32-bit float channels. Depends on
// libsndfile and FFmpeg (libavformat, libavcodec) inside its sources only; FFmpeg is opened at run time, the
// first time a file needs it (WAV, AIFF, CAF and FLAC need only libsndfile).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assets/channels.h"
#include "core/result.h"

namespace assets {

struct Decoded {
    Channels channels;  // one or two channels of equal length; the first is never empty for a whole file
    double rate = 0;    // Hz
    std::uint64_t first = 0;  // the frame of the file that the channels start at (a window's start)
    // The file's length in frames: where decoding found its end, or, for a window that ended before it, the
    // length its header states (none when it states none, e.g. an MP3 stream without a header frame).
    std::optional<std::uint64_t> file_frames;
    bool longer = false;     // the file goes on past a window's end: what follows was not read
    std::uint64_t read = 0;  // frames the decoder went through, those before a window's start included
};

// The part of a file a reader keeps, in seconds from its start: frames floor(from * rate) up to (not
// including) floor(until * rate), at the file's own rate. Reading stops at its end, so time and memory go with
// what is kept, not with the file; frames before its start are skipped (sought past where the format allows).
struct Window {
    double from = 0.0;
    double until = HUGE_VAL;
};

// Asked between blocks of a decode (every few thousand frames); true ends it with "decoding stopped".
using Stop = std::function<bool()>;

// The largest magnitude a decoded sample may have: four times full scale (+12 dBFS). A file whose values pass
// it (or are not finite numbers) was written wrong, and playing it would blast the listener's ears.
inline constexpr float kMostMagnitude = 4.0f;

// [any thread] Decodes the whole file: WAV, AIFF, CAF, FLAC, MP3 (layers 1-3), Ogg Vorbis, MP4/M4A with AAC
// or ALAC, Matroska/WebM and whatever else the libraries recognise. Keeps the first two channels. A file that
// fails part-way (a read error, a damaged packet, audio data that stops before the length the file states)
// is an error, never a shorter success; only a format that states no length (an MP3 stream without a header
// frame) cut between two of its frames cannot be told from a whole file. Errors: "cannot open {path}: {reason}",
// "unsupported audio file: {reason}" (among them "unsupported audio file: reading it needs FFmpeg, and
// {library} cannot be loaded: {reason}" and the like when FFmpeg is missing), "no audio track in file",
// "no decoder: {reason}", "decoding failed after {n} frames: {reason}", "file decoded to zero samples",
// "not enough memory to decode {path}", "decoding stopped", "sample value {v} at frame {n} is far beyond full
// scale (more than 4)", "sample value at frame {n} is not a finite number".
core::Result<Decoded> decode(const std::string& path, const Stop& stop = {});

// [any thread] Decodes the window of the file, with the errors above for what it reads. A window that starts
// after the file's end gives no frames (an empty first channel) and the file's length; one that holds a part
// of the file stops reading at its end and says whether the file goes on. A damaged part past the window is
// not seen, except where the container says so without decoding (a WAVE, AIFF or CAF data chunk that runs
// past the end of the file, an Ogg stream without its last page).
core::Result<Decoded> decode(const std::string& path, const Window& window, const Stop& stop = {});

}  // namespace assets
