// Decoding entry: opens the file, sends the lossless containers whose headers state their exact length to
// libsndfile and every other file to FFmpeg.
//
// Ogg and MPEG audio go to FFmpeg although libsndfile reads them: libsndfile passes over damaged Ogg pages and
// resynchronises MP3 streams without a word, and reads the first part of a cut Ogg file as a whole file, so a
// broken file would come back as a shorter success. FFmpeg reports those cases.
#include "assets/decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "assets/decode_parts.h"
#include "core/file_kind.h"
#include "core/system_text.h"
#include "core/utf8.h"

namespace assets {
namespace detail {

core::Error failed_after(std::size_t frames, std::string_view reason) {
    return core::error(fmt::format("decoding failed after {} frames: {}", frames, reason));
}

std::string library_text(std::string_view message) {
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n'))
        message.remove_suffix(1);
    return std::string(message);
}

Frames Frames::of(const Window& window, double rate) {
    // A frame number from seconds: truncated, 0 below the start, the largest past what a file can hold.
    auto frame = [rate](double seconds, std::uint64_t none) {
        const double f = seconds * rate;
        if (std::isnan(f)) return none;
        if (!(f > 0.0)) return std::uint64_t{0};
        return f < 1.8e19 ? static_cast<std::uint64_t>(f) : UINT64_MAX;
    };
    return Frames{frame(window.from, 0), frame(window.until, UINT64_MAX)};
}

core::Result<Decoded> finish(Decoded decoded) {
    Channels& channels = decoded.channels;
    // No frame in the file (a window past the end of one that has frames is no error: it keeps none).
    const bool none = decoded.file_frames ? *decoded.file_frames == 0 : decoded.read == 0;
    if (channels.empty() || (channels.front().empty() && (decoded.first == 0 || none)))
        return core::error("file decoded to zero samples");
    // The first offending frame over all channels, so the message does not depend on the channel order.
    std::size_t first = SIZE_MAX;
    float value = 0;
    for (const auto& channel : channels) {
        const std::size_t n = std::min(channel.size(), first);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = channel[i];
            if (!(std::fabs(v) <= kMostMagnitude)) {
                first = i;
                value = v;
                break;
            }
        }
    }
    if (first != SIZE_MAX) {
        const std::uint64_t at = decoded.first + first;
        if (!std::isfinite(value))
            return core::error(fmt::format("sample value at frame {} is not a finite number", at));
        return core::error(fmt::format("sample value {} at frame {} is far beyond full scale (more than {})", value,
                                       at, kMostMagnitude));
    }
    return decoded;
}

core::Error stopped() { return core::error("decoding stopped"); }

}  // namespace detail

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using core::system_text;

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = ::pread(fd, bytes, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t little_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint64_t big_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

enum class Container { other, riff, rifx, rf64, aiff, caf, flac };

Container sniff(const unsigned char* head, std::size_t n) {
    auto is = [&](std::size_t at, const char* tag) { return n >= at + 4 && std::memcmp(head + at, tag, 4) == 0; };
    if (is(0, "RIFF") && is(8, "WAVE")) return Container::riff;
    if (is(0, "RIFX") && is(8, "WAVE")) return Container::rifx;
    if ((is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE")) return Container::rf64;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return Container::aiff;
    if (is(0, "caff")) return Container::caf;
    if (is(0, "fLaC")) return Container::flac;
    return Container::other;
}

// True when a WAVE, AIFF or CAF header states an audio data chunk that runs past the end of the file: the
// file was cut. libsndfile quietly shortens such a chunk to what is there. A data size left open by a writer
// that could not seek back (0 or all ones in RIFF, -1 in CAF) states nothing.
bool data_chunk_cut_short(int fd, Container kind, std::uint64_t file_size) {
    const bool caf = kind == Container::caf;
    const bool big = kind == Container::rifx || kind == Container::aiff || caf;
    const char* data_id = kind == Container::aiff ? "SSND" : "data";
    const int size_bytes = caf ? 8 : 4;
    const std::uint64_t header = 4 + static_cast<std::uint64_t>(size_bytes);
    std::uint64_t pos = caf ? 8 : 12;
    std::uint64_t rf64_data = UINT64_MAX;
    for (int chunk = 0; chunk < 4096 && pos + header <= file_size; ++chunk) {
        std::array<unsigned char, 12> h{};
        if (!read_at(fd, pos, h.data(), header)) return false;
        std::uint64_t size = big ? big_endian(h.data() + 4, size_bytes) : little_endian(h.data() + 4, size_bytes);
        if (kind == Container::rf64 && std::memcmp(h.data(), "ds64", 4) == 0 && size >= 16) {
            std::array<unsigned char, 16> ds{};
            if (read_at(fd, pos + header, ds.data(), ds.size())) rf64_data = little_endian(ds.data() + 8, 8);
        }
        if (std::memcmp(h.data(), data_id, 4) == 0) {
            if (caf) {
                if (static_cast<std::int64_t>(size) < 0) return false;
            } else {
                if (kind == Container::rf64 && size == 0xffffffffu) size = rf64_data;
                if (size == 0 || size == 0xffffffffu || size == UINT64_MAX) return false;
            }
            return size > file_size - pos - header;
        }
        if (caf && static_cast<std::int64_t>(size) < 0) return false;
        std::uint64_t skip = size + (!caf && (size & 1) ? 1 : 0);
        if (skip > file_size - pos - header) return false;  // a chunk before the data runs past the end
        pos += header + skip;
    }
    return false;
}

// libsndfile reads through these callbacks with positioned reads, so it never owns, moves or closes the
// caller's descriptor (its descriptor entry point closes it on some failures).
struct VirtualFile {
    int fd;
    sf_count_t size;
    sf_count_t position = 0;
};

sf_count_t virtual_length(void* user) { return static_cast<VirtualFile*>(user)->size; }

sf_count_t virtual_seek(sf_count_t offset, int whence, void* user) {
    auto& f = *static_cast<VirtualFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
    if (offset < -base) return -1;
    f.position = base + offset;
    return f.position;
}

sf_count_t virtual_read(void* out, sf_count_t count, void* user) {
    auto& f = *static_cast<VirtualFile*>(user);
    auto* bytes = static_cast<unsigned char*>(out);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t got =
            ::pread(f.fd, bytes + done, static_cast<std::size_t>(count - done), static_cast<off_t>(f.position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        f.position += got;
    }
    return done;
}

sf_count_t virtual_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t virtual_tell(void* user) { return static_cast<VirtualFile*>(user)->position; }

struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Lossy packet streams that libsndfile decodes without reporting damage; FFmpeg reads them instead.
bool packetised(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int codec = format & SF_FORMAT_SUBMASK;
    return major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG || codec == SF_FORMAT_VORBIS || codec == SF_FORMAT_OPUS ||
           codec == SF_FORMAT_MPEG_LAYER_I || codec == SF_FORMAT_MPEG_LAYER_II || codec == SF_FORMAT_MPEG_LAYER_III;
}

core::Result<Decoded> decode_sndfile(SNDFILE* file, const SF_INFO& info, int fd, Container kind,
                                        std::uint64_t file_size, const Window& window, const Stop& stop) {
    const auto in_channels = static_cast<std::size_t>(info.channels);
    const std::size_t out_channels = std::min<std::size_t>(in_channels, 2);
    const detail::Frames want = detail::Frames::of(window, static_cast<double>(info.samplerate));
    const bool stated = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    Decoded out;
    out.rate = static_cast<double>(info.samplerate);
    out.first = want.first;
    Channels& channels = out.channels;
    channels.resize(out_channels);
    // The stated length sizes the channels, within reason: a damaged header may state anything.
    constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 24;
    if (stated && want.last > want.first) {
        const auto frames = static_cast<std::uint64_t>(info.frames);
        const std::uint64_t kept = std::min(frames, want.last) - std::min(frames, want.first);
        for (auto& c : channels) c.reserve(static_cast<std::size_t>(std::min(kept, kMostReserved)));
    }

    if (stated && want.first > 0 && want.first >= static_cast<std::uint64_t>(info.frames)) {
        // The window starts past the stated end: nothing in the file is kept, and nothing is decoded.
        out.file_frames = static_cast<std::uint64_t>(info.frames);
    } else {
        // Frames before the window are sought past where the format allows it, read and dropped otherwise.
        std::uint64_t position = 0;
        if (want.first > 0 && info.seekable) {
            const auto to = static_cast<sf_count_t>(want.first);
            if (sf_seek(file, to, SEEK_SET) == to) position = want.first;
        }
        constexpr std::uint64_t kChunk = 4096;
        std::vector<float> block(static_cast<std::size_t>(kChunk) * in_channels);
        for (;;) {
            if (stop && stop()) return detail::stopped();
            if (position >= want.last) {
                // The window is full: one more frame says whether the file goes on.
                out.longer = sf_readf_float(file, block.data(), 1) > 0;
                break;
            }
            const std::uint64_t asked = std::min(kChunk, want.last - position);
            const sf_count_t got = sf_readf_float(file, block.data(), static_cast<sf_count_t>(asked));
            if (got <= 0) break;
            const auto n = static_cast<std::uint64_t>(got);
            // The part of these frames inside the window.
            const std::uint64_t from = std::clamp(want.first, position, position + n) - position;
            const std::uint64_t to = std::clamp(want.last, position, position + n) - position;
            for (std::size_t c = 0; c < out_channels && to > from; ++c) {
                const std::size_t at = channels[c].size();
                channels[c].resize(at + static_cast<std::size_t>(to - from));
                float* dst = channels[c].data() + at;
                const float* src = block.data() + c;
                for (std::uint64_t i = from; i < to; ++i) dst[i - from] = src[i * in_channels];
            }
            position += n;
            out.read += n;
        }
        if (sf_error(file) != SF_ERR_NO_ERROR)
            return detail::failed_after(static_cast<std::size_t>(position), detail::library_text(sf_strerror(file)));
        if (!out.longer) {
            if (stated && position < static_cast<std::uint64_t>(info.frames)) {
                return detail::failed_after(
                    static_cast<std::size_t>(position),
                    fmt::format("the file ends before its stated length of {} frames", info.frames));
            }
            out.file_frames = position;
        } else if (stated) {
            out.file_frames = static_cast<std::uint64_t>(info.frames);
        }
    }
    if (kind != Container::flac && data_chunk_cut_short(fd, kind, file_size))
        return detail::failed_after(static_cast<std::size_t>(out.read), "the file ends inside its audio data");
    return detail::finish(std::move(out));
}

core::Result<Decoded> decode_file(const std::string& path, const Window& window, const Stop& stop) {
    // Opened without blocking: a named pipe without a writer would otherwise wait in open for ever. Reading a
    // regular file ignores the flag.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return core::error(fmt::format("cannot open {}: {}", core::shown_path(path), system_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return core::error(fmt::format("cannot open {}: {}", core::shown_path(path), system_text(errno)));
    if (S_ISDIR(st.st_mode)) return core::error(fmt::format("cannot open {}: {}", core::shown_path(path), system_text(EISDIR)));
    if (!S_ISREG(st.st_mode))
        return core::error(
            fmt::format("cannot open {}: it is {}, not a regular file", core::shown_path(path), core::file_kind(st.st_mode)));

    std::array<unsigned char, 12> head{};
    ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    const Container kind = sniff(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (kind != Container::other) {
        SF_INFO info{};
        VirtualFile source{fd.get(), static_cast<sf_count_t>(st.st_size)};
        SF_VIRTUAL_IO io{virtual_length, virtual_seek, virtual_read, virtual_write, virtual_tell};
        std::unique_ptr<SNDFILE, SndfileClose> file(sf_open_virtual(&io, SFM_READ, &info, &source));
        if (file && info.channels > 0 && !packetised(info.format))
            return decode_sndfile(file.get(), info, fd.get(), kind, static_cast<std::uint64_t>(st.st_size), window,
                                  stop);
        // libsndfile cannot read it (ALAC in CAF, a damaged header) or should not (MP3 in WAVE): FFmpeg may.
    }
    if (st.st_size == 0) return core::error("unsupported audio file: the file is empty");
    return detail::decode_ffmpeg(fd.get(), path, window, stop);
}

}  // namespace

core::Result<Decoded> decode(const std::string& path, const Stop& stop) { return decode(path, Window{}, stop); }

core::Result<Decoded> decode(const std::string& path, const Window& window, const Stop& stop) {
    try {
        return decode_file(path, window, stop);
    } catch (const std::bad_alloc&) {
        return core::error("not enough memory to decode " + core::shown_path(path));
    }
}

}  // namespace assets
