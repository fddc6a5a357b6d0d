#include "assets/ffmpeg_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <utility>

#include "assets/decode_parts.h"

namespace assets::detail {
namespace {

struct Opened {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
};

// Never closed (RTLD_NODELETE, and the handle is dropped): FFmpeg and the libraries it pulls in (codecs,
// hardware acceleration, network and TLS) are not made to be unloaded from a running process, and a host that
// uses FFmpeg itself shares this copy. Local, so their symbols are not offered to libraries loaded later.
core::Result<void*> open_library(const std::string& name) {
    if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return handle;
    const char* why = ::dlerror();
    return core::error(fmt::format("{} cannot be loaded: {}", name, library_text(why ? why : "unknown error")));
}

// The library's version against the headers': the same major version, and a minor version at least theirs (a
// later minor version only adds to the structures read here).
core::Status check_version(const std::string& name, unsigned version, unsigned built_with) {
    const unsigned major = AV_VERSION_MAJOR(version), minor = AV_VERSION_MINOR(version);
    const unsigned want_major = AV_VERSION_MAJOR(built_with), want_minor = AV_VERSION_MINOR(built_with);
    if (major == want_major && minor >= want_minor) return core::Ok{};
    return core::error(fmt::format("{} is version {}.{}; {}.{} or later is needed", name, major, minor,
                                   want_major, want_minor));
}

}  // namespace

FfmpegLibraries ffmpeg_library_names() {
    return {fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR),
            fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR),
            fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR)};
}

core::Result<Ffmpeg> open_ffmpeg(const FfmpegLibraries& libraries) {
    Opened opened;
    // In the order they depend on one another.
    const std::pair<void**, const std::string*> order[] = {{&opened.avutil, &libraries.avutil},
                                                           {&opened.avcodec, &libraries.avcodec},
                                                           {&opened.avformat, &libraries.avformat}};
    for (auto [handle, name] : order) {
        auto library = open_library(*name);
        if (!library) return core::error(library.error());
        *handle = *library;
    }

    Ffmpeg ff;
#define KORVANE_FFMPEG_FIND(library, name)                                                                     \
    ff.name = reinterpret_cast<decltype(ff.name)>(::dlsym(opened.library, #name));                             \
    if (!ff.name) return core::error(fmt::format("{} has no {}", libraries.library, #name));
    KORVANE_FFMPEG_FUNCTIONS(KORVANE_FFMPEG_FIND)
#undef KORVANE_FFMPEG_FIND

    struct Versions {
        const std::string& name;
        unsigned found, built_with;
    };
    const Versions versions[] = {{libraries.avutil, ff.avutil_version(), LIBAVUTIL_VERSION_INT},
                                 {libraries.avcodec, ff.avcodec_version(), LIBAVCODEC_VERSION_INT},
                                 {libraries.avformat, ff.avformat_version(), LIBAVFORMAT_VERSION_INT}};
    for (const Versions& v : versions) {
        if (auto checked = check_version(v.name, v.found, v.built_with); !checked) return core::error(checked.error());
    }
    return ff;
}

const core::Result<Ffmpeg>& ffmpeg() {
    // Never destroyed: a decode on a thread of its own may still be running while static objects are destroyed.
    static const auto* const opened = new core::Result<Ffmpeg>(open_ffmpeg(ffmpeg_library_names()));
    return *opened;
}

}  // namespace assets::detail
