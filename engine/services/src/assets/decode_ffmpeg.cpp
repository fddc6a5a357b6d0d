// The FFmpeg path of assets::decode: libavformat finds the container and the audio track, libavcodec
// decodes it; every decoded block is turned into 32-bit floats here, without a resampler.
//
// The libraries are opened the first time a file needs them, not when the bundle is loaded: with everything they
// pull in they are about 150 shared objects, and loading them took most of a host's scan of the bundle. Once
// opened they stay loaded for the life of the process (RTLD_NODELETE), also after the bundle is unloaded: a host
// that uses FFmpeg itself shares the same copy, and libraries of that size (codec, hardware and network
// libraries among them) are not made to be unloaded under a running host. Nothing of ours is left in them
// between decodes: no process-wide setting (their log callback and log level are the host's), and the reader
// callbacks given to a decode are released before it returns, so unloading the bundle leaves them no pointer
// into its code.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "assets/decode_parts.h"
#include "assets/ffmpeg_library.h"

namespace assets::detail {
namespace {

std::string av_text(const Ffmpeg& ff, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff.av_strerror(code, text, sizeof text);
    return library_text(text);
}

// Reads come straight from the caller's descriptor with positioned reads, so the file is opened once for
// both decoding paths and its offset is never touched.
struct Source {
    int fd;
    std::int64_t position = 0;
};

int read_source(void* opaque, std::uint8_t* buffer, int size) {
    auto& source = *static_cast<Source*>(opaque);
    for (;;) {
        ssize_t n = ::pread(source.fd, buffer, static_cast<std::size_t>(size), static_cast<off_t>(source.position));
        if (n > 0) {
            source.position += n;
            return static_cast<int>(n);
        }
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    auto& source = *static_cast<Source*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return file_size(source.fd);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = source.position;
    if (whence == SEEK_END) {
        base = file_size(source.fd);
        if (base < 0) return base;
    }
    if (offset < -base) return AVERROR(EINVAL);
    source.position = base + offset;
    return source.position;
}

// An Ogg stream ends with a page flagged end-of-stream; a file cut anywhere lacks it. The decoder itself
// reads such a file to its last complete page without complaint.
bool ogg_stream_complete(int fd) {
    const std::int64_t size = file_size(fd);
    if (size < 27) return false;
    // Pages are at most 27 + 255 + 255 * 255 bytes long.
    constexpr std::int64_t kLongestPage = 27 + 255 + 255 * 255;
    const std::int64_t from = std::max<std::int64_t>(0, size - kLongestPage);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(from + std::int64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // The last complete page: the last capture pattern whose header, segment table and body all lie in the
    // file. A page cut by the end of the file is passed over; bytes after the last page (a tag some programs
    // append) are allowed.
    for (std::size_t at = tail.size() - 27 + 1; at-- > 0;) {
        if (std::memcmp(tail.data() + at, "OggS", 4) != 0 || tail[at + 4] != 0) continue;
        const std::size_t segments = tail[at + 26];
        if (at + 27 + segments > tail.size()) continue;
        std::size_t body = 0;
        for (std::size_t k = 0; k < segments; ++k) body += tail[at + 27 + k];
        if (at + 27 + segments + body > tail.size()) continue;
        return (tail[at + 5] & 0x04) != 0;
    }
    return false;
}

struct IoFree {
    const Ffmpeg* ff;
    void operator()(AVIOContext* io) const {
        ff->av_freep(&io->buffer);
        ff->avio_context_free(&io);
    }
};
struct FormatFree {
    const Ffmpeg* ff;
    void operator()(AVFormatContext* fc) const { ff->avformat_close_input(&fc); }
};
struct CodecFree {
    const Ffmpeg* ff;
    void operator()(AVCodecContext* cc) const { ff->avcodec_free_context(&cc); }
};
struct PacketFree {
    const Ffmpeg* ff;
    void operator()(AVPacket* p) const { ff->av_packet_free(&p); }
};
struct FrameFree {
    const Ffmpeg* ff;
    void operator()(AVFrame* f) const { ff->av_frame_free(&f); }
};

// Collects the decoded blocks that fall in a window into at most two channels. The first block fixes the channel
// count and the rate the window is counted at; a later block with fewer channels repeats its last one.
class Sink {
public:
    Sink(const Ffmpeg& ff, const Window& window) : ff_(ff), window_(window) {}

    void add(const AVFrame& frame) {
        const int in = frame.ch_layout.nb_channels;
        if (in <= 0 || frame.nb_samples <= 0) return;
        if (channels_.empty()) {
            channels_.resize(static_cast<std::size_t>(std::min(in, 2)));
            want_ = Frames::of(window_, frame.sample_rate);
        }
        rate_ = frame.sample_rate;
        const auto n = static_cast<std::uint64_t>(frame.nb_samples);
        const std::uint64_t from = std::clamp(want_.first, seen_, seen_ + n) - seen_;
        const std::uint64_t to = std::clamp(want_.last, seen_, seen_ + n) - seen_;
        if (to > from) {
            const auto format = static_cast<AVSampleFormat>(frame.format);
            const bool planar = ff_.av_sample_fmt_is_planar(format) != 0;
            switch (ff_.av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8:
                    take<std::uint8_t>(frame, planar, from, to, [](std::uint8_t v) { return (float(v) - 128.0f) / 128.0f; });
                    break;
                case AV_SAMPLE_FMT_S16:
                    take<std::int16_t>(frame, planar, from, to, [](std::int16_t v) { return float(v) / 32768.0f; });
                    break;
                case AV_SAMPLE_FMT_S32:
                    take<std::int32_t>(frame, planar, from, to, [](std::int32_t v) { return float(v) / 2147483648.0f; });
                    break;
                case AV_SAMPLE_FMT_S64:
                    take<std::int64_t>(frame, planar, from, to,
                                       [](std::int64_t v) { return float(double(v) / 9223372036854775808.0); });
                    break;
                case AV_SAMPLE_FMT_FLT:
                    take<float>(frame, planar, from, to, [](float v) { return v; });
                    break;
                case AV_SAMPLE_FMT_DBL:
                    take<double>(frame, planar, from, to, [](double v) { return float(v); });
                    break;
                default:
                    unknown_format_ = true;
                    return;
            }
        }
        seen_ += n;
    }

    // Frames decoded, those before the window included.
    std::uint64_t frames() const { return seen_; }
    // The window is full and the file goes on past it.
    bool past_window() const { return !channels_.empty() && seen_ > want_.last; }
    std::uint64_t first() const { return want_.first; }
    double rate() const { return rate_; }
    bool unknown_format() const { return unknown_format_; }
    Channels release() { return std::move(channels_); }

private:
    template <typename T, typename Convert>
    void take(const AVFrame& frame, bool planar, std::uint64_t from, std::uint64_t to, Convert convert) {
        const int in = frame.ch_layout.nb_channels;
        const auto n = static_cast<std::size_t>(to - from);
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const int source = std::min(static_cast<int>(c), in - 1);
            auto& out = channels_[c];
            const std::size_t at = out.size();
            out.resize(at + n);
            float* dst = out.data() + at;
            if (planar) {
                const T* src = reinterpret_cast<const T*>(frame.extended_data[source]) + from;
                for (std::size_t i = 0; i < n; ++i) dst[i] = convert(src[i]);
            } else {
                const auto stride = static_cast<std::size_t>(in);
                const T* src = reinterpret_cast<const T*>(frame.extended_data[0]) + source + from * stride;
                for (std::size_t i = 0; i < n; ++i) dst[i] = convert(src[i * stride]);
            }
        }
    }

    const Ffmpeg& ff_;
    Window window_;
    Frames want_;
    Channels channels_;
    std::uint64_t seen_ = 0;
    double rate_ = 0;
    bool unknown_format_ = false;
};

// The length in frames that the container states for the track, or -1 when it states none it can vouch
// for (a length guessed from the bit rate is no statement).
std::int64_t stated_frames(const Ffmpeg& ff, const AVFormatContext& fc, const AVStream& st, int rate) {
    if (rate <= 0 || fc.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0)
        return ff.av_rescale_q(st.duration, st.time_base, AVRational{1, rate});
    if (fc.nb_streams == 1 && fc.duration != AV_NOPTS_VALUE && fc.duration > 0)
        return ff.av_rescale(fc.duration, rate, AV_TIME_BASE);
    return -1;
}

// The log lines of the decoders opened here would go to the process's standard error (or the host's own log
// callback): they are moved past the library's most detailed level, so that its default output drops them and a
// host's callback sees them as trace. The library's log settings themselves are process-wide and belong to the
// host; the demuxer's few lines (a format found only with a low score) keep their levels.
constexpr int kQuietDecoder = AV_LOG_TRACE;

// The options of the decoders opened per stream while the format context looks for stream information.
class QuietDecoders {
public:
    QuietDecoders(const Ffmpeg& ff, unsigned streams) : ff_(ff), options_(streams, nullptr) {
        const std::string offset = std::to_string(kQuietDecoder);
        for (AVDictionary*& o : options_) ff_.av_dict_set(&o, "log_level_offset", offset.c_str(), 0);
    }
    ~QuietDecoders() {
        for (AVDictionary*& o : options_) ff_.av_dict_free(&o);
    }
    QuietDecoders(const QuietDecoders&) = delete;
    QuietDecoders& operator=(const QuietDecoders&) = delete;

    AVDictionary** options() { return options_.empty() ? nullptr : options_.data(); }

private:
    const Ffmpeg& ff_;
    std::vector<AVDictionary*> options_;
};

}  // namespace

core::Result<Decoded> decode_ffmpeg(int fd, const std::string& path, const Window& window, const Stop& stop) {
    const core::Result<Ffmpeg>& library = ffmpeg();
    if (!library) return core::error("unsupported audio file: reading it needs FFmpeg, and " + library.error());
    const Ffmpeg& ff = *library;
    auto text = [&](int code) { return av_text(ff, code); };

    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(ff.av_malloc(kIoBuffer));
    if (!buffer) return core::error("unsupported audio file: " + text(AVERROR(ENOMEM)));
    Source source{fd};
    std::unique_ptr<AVIOContext, IoFree> io(
        ff.avio_alloc_context(buffer, kIoBuffer, 0, &source, read_source, nullptr, seek_source), IoFree{&ff});
    if (!io) {
        ff.av_free(buffer);
        return core::error("unsupported audio file: " + text(AVERROR(ENOMEM)));
    }

    // Declared after the I/O context that it reads through, the format context is closed first.
    AVFormatContext* opened = ff.avformat_alloc_context();
    if (!opened) return core::error("unsupported audio file: " + text(AVERROR(ENOMEM)));
    opened->pb = io.get();
    // The path is not opened again: with a custom reader set it only lends its extension to the probe.
    int r = ff.avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (r < 0) return core::error("unsupported audio file: " + text(r));
    std::unique_ptr<AVFormatContext, FormatFree> fc(opened, FormatFree{&ff});
    {
        // The decoders that the search for stream information opens, one per stream, are quiet too.
        QuietDecoders quiet(ff, fc->nb_streams);
        r = ff.avformat_find_stream_info(fc.get(), quiet.options());
    }
    if (r < 0) return core::error("unsupported audio file: " + text(r));

    const int track = ff.av_find_best_stream(fc.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (track < 0) {
        // An audio track whose format could not be worked out is not usable, but it is there.
        for (unsigned i = 0; i < fc->nb_streams; ++i) {
            if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return core::error("unsupported audio file: the audio track's format cannot be found");
        }
        return core::error("no audio track in file");
    }
    const AVStream& stream = *fc->streams[track];

    const AVCodec* codec = ff.avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) {
        return core::error(
            fmt::format("no decoder: {} cannot be decoded", ff.avcodec_get_name(stream.codecpar->codec_id)));
    }
    std::unique_ptr<AVCodecContext, CodecFree> cc(ff.avcodec_alloc_context3(codec), CodecFree{&ff});
    if (!cc) return core::error("no decoder: " + text(AVERROR(ENOMEM)));
    r = ff.avcodec_parameters_to_context(cc.get(), stream.codecpar);
    cc->log_level_offset = kQuietDecoder;
    if (r >= 0) r = ff.avcodec_open2(cc.get(), codec, nullptr);
    if (r < 0) return core::error("no decoder: " + text(r));

    std::unique_ptr<AVPacket, PacketFree> packet(ff.av_packet_alloc(), PacketFree{&ff});
    std::unique_ptr<AVFrame, FrameFree> frame(ff.av_frame_alloc(), FrameFree{&ff});
    if (!packet || !frame) return failed_after(0, text(AVERROR(ENOMEM)));

    Sink sink(ff, window);
    auto fail = [&](int code) {
        return failed_after(sink.frames(), sink.unknown_format()
                                               ? std::string("the decoder gives samples in an unknown format")
                                               : text(code));
    };
    auto drain = [&]() -> int {
        for (;;) {
            int got = ff.avcodec_receive_frame(cc.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
            if (got < 0) return got;
            sink.add(*frame);
            ff.av_frame_unref(frame.get());
            if (sink.unknown_format()) return AVERROR_PATCHWELCOME;
        }
    };

    // Packets are decoded until the window is full and one frame past it says that the file goes on (no seek to
    // its start: a seek in a compressed stream lands near, not on, a frame, and its first frames differ).
    for (;;) {
        if (stop && stop()) return stopped();
        if (sink.past_window()) break;
        r = ff.av_read_frame(fc.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return fail(r);
        if (packet->stream_index != track) {
            ff.av_packet_unref(packet.get());
            continue;
        }
        // The demuxer marks a packet it could not read whole (a file cut inside it) or knows to be damaged.
        const bool damaged = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        if (!damaged) r = ff.avcodec_send_packet(cc.get(), packet.get());
        ff.av_packet_unref(packet.get());
        if (damaged) return failed_after(sink.frames(), "a packet is incomplete or damaged");
        if (r < 0) return fail(r);
        if ((r = drain()) < 0) return fail(r);
    }
    const bool longer = sink.past_window();
    if (!longer) {
        r = ff.avcodec_send_packet(cc.get(), nullptr);
        if (r >= 0) r = drain();
        if (r < 0) return fail(r);
    }

    if (std::strcmp(fc->iformat->name, "ogg") == 0 && !ogg_stream_complete(fd))
        return failed_after(sink.frames(), "the file ends before the end of its stream");
    const std::int64_t stated = stated_frames(ff, *fc, stream, static_cast<int>(sink.rate()));
    Decoded out;
    out.rate = sink.rate();
    out.first = sink.first();
    out.read = sink.frames();
    out.longer = longer;
    if (longer) {
        if (stated > 0) out.file_frames = std::max(static_cast<std::uint64_t>(stated), sink.frames());
    } else {
        // Lossy codecs add or trim a few thousand frames of encoder delay and padding; a cut file loses more.
        if (stated > 0 && static_cast<std::int64_t>(sink.frames()) + 4096 + stated / 100 < stated) {
            return failed_after(sink.frames(),
                                fmt::format("the file ends before its stated length of {} frames", stated));
        }
        out.file_frames = sink.frames();
    }
    out.channels = sink.release();
    return finish(std::move(out));
}

}  // namespace assets::detail
