// The FFmpeg functions that the FFmpeg decoding path calls, found in FFmpeg's shared libraries opened at run time
// (dlopen) instead of linked, so that loading the bundle does not load FFmpeg. Internal to assets. Depends on
// FFmpeg's headers (the functions' types, the versions built against) and core.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <string>

#include "core/result.h"

namespace assets::detail {

// Every function called, with the library it is taken from.
#define KORVANE_FFMPEG_FUNCTIONS(X)                                                                               \
    X(avutil, avutil_version)                                                                                     \
    X(avutil, av_strerror)                                                                                        \
    X(avutil, av_malloc)                                                                                          \
    X(avutil, av_free)                                                                                            \
    X(avutil, av_freep)                                                                                           \
    X(avutil, av_rescale)                                                                                         \
    X(avutil, av_rescale_q)                                                                                       \
    X(avutil, av_sample_fmt_is_planar)                                                                            \
    X(avutil, av_get_packed_sample_fmt)                                                                           \
    X(avutil, av_frame_alloc)                                                                                     \
    X(avutil, av_frame_free)                                                                                      \
    X(avutil, av_frame_unref)                                                                                     \
    X(avutil, av_dict_set)                                                                                        \
    X(avutil, av_dict_free)                                                                                       \
    X(avcodec, avcodec_version)                                                                                   \
    X(avcodec, avcodec_find_decoder)                                                                              \
    X(avcodec, avcodec_get_name)                                                                                  \
    X(avcodec, avcodec_alloc_context3)                                                                            \
    X(avcodec, avcodec_free_context)                                                                              \
    X(avcodec, avcodec_parameters_to_context)                                                                     \
    X(avcodec, avcodec_open2)                                                                                     \
    X(avcodec, avcodec_send_packet)                                                                               \
    X(avcodec, avcodec_receive_frame)                                                                             \
    X(avcodec, av_packet_alloc)                                                                                   \
    X(avcodec, av_packet_free)                                                                                    \
    X(avcodec, av_packet_unref)                                                                                   \
    X(avformat, avformat_version)                                                                                 \
    X(avformat, avio_alloc_context)                                                                               \
    X(avformat, avio_context_free)                                                                                \
    X(avformat, avformat_alloc_context)                                                                           \
    X(avformat, avformat_open_input)                                                                              \
    X(avformat, avformat_close_input)                                                                             \
    X(avformat, avformat_find_stream_info)                                                                        \
    X(avformat, av_find_best_stream)                                                                              \
    X(avformat, av_read_frame)

// One member per function, of that function's own pointer type.
struct Ffmpeg {
#define KORVANE_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    KORVANE_FFMPEG_FUNCTIONS(KORVANE_FFMPEG_MEMBER)
#undef KORVANE_FFMPEG_MEMBER
};

// The shared objects to open, by the names dlopen searches for.
struct FfmpegLibraries {
    std::string avutil, avcodec, avformat;
};

// The versioned names of the major versions whose headers this code was built with ("libavutil.so.57",
// "libavcodec.so.59" and "libavformat.so.59" on Debian 12): structures are read directly, so no other major
// version will do. libswresample is not called; libavcodec loads it.
FfmpegLibraries ffmpeg_library_names();

// [any thread] Opens the libraries (libavutil first) and finds every function. Errors name what is missing:
// "{library} cannot be loaded: {loader's message}", "{library} has no {function}", "{library} is version {m}.{n};
// {m}.{k} or later is needed". A library once opened stays loaded for the life of the process, also when another
// one fails.
core::Result<Ffmpeg> open_ffmpeg(const FfmpegLibraries& libraries);

// [any thread] The functions of the libraries of ffmpeg_library_names(), opened on the first call; the reason
// when they cannot be. The answer stands for the life of the process (of the bundle, in a plug-in).
const core::Result<Ffmpeg>& ffmpeg();

}  // namespace assets::detail
