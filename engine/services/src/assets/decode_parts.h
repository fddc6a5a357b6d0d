// Pieces shared by the two decoding paths of assets::decode (libsndfile and FFmpeg). Internal to assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/decode.h"

namespace assets::detail {

// The error of a file that broke off part-way: "decoding failed after {frames} frames: {reason}".
core::Error failed_after(std::size_t frames, std::string_view reason);

// A library's message without its final period, so that it reads as part of one of our messages.
std::string library_text(std::string_view message);

// The frames of a window at a rate: [first, last).
struct Frames {
    std::uint64_t first = 0;
    std::uint64_t last = UINT64_MAX;
    static Frames of(const Window& window, double rate);
};

// The decoded channels with what is known of the file; "file decoded to zero samples" when the first channel
// is empty and the file held no frame (a window past the end of a file that has frames is not an error), and an
// error naming the first sample that is not finite or whose magnitude passes kMostMagnitude.
core::Result<Decoded> finish(Decoded decoded);

// The error of a decode that its caller's stop request ended.
core::Error stopped();

// [any thread] Decodes with FFmpeg from an open file descriptor (read from its start). The path serves only as
// the format hint (its extension) and is not opened again.
core::Result<Decoded> decode_ffmpeg(int fd, const std::string& path, const Window& window, const Stop& stop);

}  // namespace assets::detail
