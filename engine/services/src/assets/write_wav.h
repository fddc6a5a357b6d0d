// Writes channels to a RIFF WAVE file. Depends on core (results, file writing) and POSIX file calls.
#pragma once

#include <cstdint>
#include <string>

#include "assets/channels.h"
#include "core/result.h"
#include "core/write_file.h"

namespace assets {

// [any thread] Writes the channels as a WAVE file of 8, 16 or 24-bit integer PCM or 32-bit float, at the rate
// cut to a whole number of Hz. Missing parent folders are created. The file is written through a
// core::PendingFile and moved over the path only once complete, so a failure never leaves a partial file under
// the real name, and no other file is touched; a stream at the path (a FIFO, a device, /dev/stdout) gets the
// file as it is written, header first. 8 and 16-bit samples get triangular dither; integer samples are clamped to full
// scale; 32-bit samples are written as they are. Expects at least one channel and none shorter than the
// first (the samples a shorter channel lacks are written as 0). Errors are core::PendingFile's reason (the file
// system's text, or the link, folder, FIFO or socket at fault), without the path asked for.
// With Existing::keep, anything that stands at the path stays, and the write fails ("File exists").
core::Status write_wav(const std::string& path, const Channels& channels, std::uint16_t bits, double rate,
                       core::Existing existing = core::Existing::replace);

}  // namespace assets
