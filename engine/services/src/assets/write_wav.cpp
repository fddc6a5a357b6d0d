/*
 * Writes sample lists as a WAVE file in one forward pass. All sizes are worked out and checked
 * before anything is opened, so the header is final when it goes out and nothing is seeked back
 * to, which lets a FIFO take the same bytes. Samples are interleaved frame by frame, turned into
 * their stored form and gathered in a small buffer that remembers the first write error. The order
 * at the end matters: flush the buffer, check its error, finish the pending file, then move it
 * into place.
 */
#include "assets/write_wav.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/write_file.h"
#include "core/write_stream.h"

namespace assets {
namespace {

// A fast per-thread generator for the dither (xorshift64*); its quality is far beyond what dither needs.
class DitherNoise {
public:
    // Bits 32 and 0 are forced on (<< binds tighter than |), because xorshift maps a zero state to
    // zero and would then give nothing but zeros.
    DitherNoise() : state_(std::random_device{}() | 1ull << 32 | 1) {}
    // Uniform in [0, 1).
    float next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The top 24 bits of the product fit a float exactly, so the largest result is 1 - 2^-24
        // and rounding can't lift it to 1.
        return static_cast<float>((state_ * 0x2545F4914F6CDD1Dull) >> 40) * 0x1p-24f;
    }

private:
    std::uint64_t state_;
};

DitherNoise& dither_noise() {
    // One generator per thread, so that concurrent writers need no lock.
    thread_local DitherNoise noise;
    return noise;
}

// Writes through an 8 KiB buffer to a descriptor; the first failure sticks and is reported at the end.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) {}

    void put(const unsigned char* bytes, std::size_t n) {
        // There is room on every pass, since a full buffer is flushed at once and flush empties it
        // even on failure. After an error the remaining bytes are dropped.
        while (n > 0 && error_ == 0) {
            const std::size_t room = buffer_.size() - used_;
            const std::size_t take = std::min(room, n);
            std::memcpy(buffer_.data() + used_, bytes, take);
            used_ += take;
            bytes += take;
            n -= take;
            if (used_ == buffer_.size()) flush();
        }
    }
    void tag(const char* four) { put(reinterpret_cast<const unsigned char*>(four), 4); }
    void u16(std::uint32_t v) { little(v, 2); }
    void u32(std::uint32_t v) { little(v, 4); }
    void little(std::uint32_t v, int bytes) {
        unsigned char b[4];
        // Lowest byte first whatever the host's byte order: 0x1234 in two bytes goes out as 34 12.
        // At most four bytes.
        for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        put(b, static_cast<std::size_t>(bytes));
    }

    // In order, as a stream at the target (a FIFO, a device, /dev/stdout) takes them.
    void flush() {
        if (error_ == 0 && used_ > 0) {
            error_ = core::write_out(fd_, std::string_view(reinterpret_cast<const char*>(buffer_.data()), used_));
        }
        used_ = 0;
    }

    int error() const { return error_; }

private:
    int fd_;
    std::array<unsigned char, 8192> buffer_{};
    std::size_t used_ = 0;
    int error_ = 0;
};

// An integer sample: dithered (8 and 16 bits), clamped to full scale, rounded half away from zero. In double
// precision, where the product of a float and the full-scale step is exact, so that rounding happens once.
std::int32_t quantise(float v, std::uint16_t bits) {
    // The largest positive code: 127, 32767 or 8388607. Scaling is symmetric, so -1.0 in 16 bits
    // gives -32767 and -32768 is not produced. 32 bits must not come here; put_sample takes them
    // out first.
    const double s = static_cast<double>((1 << (bits - 1)) - 1);
    double x = v;
    if (bits <= 16) {
        auto& noise = dither_noise();
        const double r1 = noise.next();
        const double r2 = noise.next();
        // The difference of two uniform values is triangular around 0 and stays within one step
        // either way. It is added before the clamp, so dither can't push a full-scale sample out
        // of range.
        x += (r1 - r2) / s;
    }
    // clamp lets NaN through, and converting NaN to an integer is undefined. Infinities need no
    // such case: they clamp to full scale.
    if (std::isnan(x)) return 0;
    return static_cast<std::int32_t>(std::round(std::clamp(x, -1.0, 1.0) * s));
}

void put_sample(BufferedFile& out, float v, std::uint16_t bits) {
    if (bits == 32) {
        std::uint32_t raw;
        std::memcpy(&raw, &v, sizeof raw);
        out.u32(raw);
        return;
    }
    const std::int32_t q = quantise(v, bits);
    if (bits == 8) {
        // 8-bit WAVE samples are unsigned with silence at 128, so -127, 0 and 127 become 1, 128
        // and 255.
        out.little(static_cast<std::uint32_t>(q + 128), 1);
    } else {
        // The conversion wraps modulo 2^32, so the low bytes are the two's complement form: -2 in
        // 16 bits is FE FF.
        out.little(static_cast<std::uint32_t>(q), bits / 8);
    }
}

}  // namespace

core::Status write_wav(const std::string& path, const Channels& channels, std::uint16_t bits, double rate,
                       core::Existing existing) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return core::error(fmt::format("unsupported bits per sample: {}", bits));
    if (channels.empty()) return core::error("no channels to write");
    if (channels.size() > 0xffff) return core::error("too many channels for a WAV file");
    // Phrased as a negated range so that NaN fails too; the upper bound keeps the cast below
    // defined.
    if (!(rate >= 1 && rate < 4294967296.0)) return core::error("sample rate out of range for a WAV file");

    const auto channel_count = static_cast<std::uint32_t>(channels.size());
    const std::uint32_t sample_rate = static_cast<std::uint32_t>(rate);
    const std::uint32_t sample_bytes = bits / 8u;
    const std::uint64_t block_align = std::uint64_t{channel_count} * sample_bytes;
    const std::uint64_t frames = channels.front().size();
    const std::uint64_t data_bytes = frames * block_align;
    const bool extensible = channel_count > 2 || bits > 16;
    const std::uint32_t fmt_bytes = extensible ? 40 : 16;
    const std::uint64_t pad = data_bytes & 1;
    // Counts what follows the size field itself. 100 frames of 16-bit stereo: 400 data bytes, so 4
    // + 8 + 16 + 8 + 400 = 436.
    const std::uint64_t riff_bytes = 4 + 8 + fmt_bytes + 8 + data_bytes + pad;
    if (block_align > 0xffff || block_align * sample_rate > 0xffffffffu)
        return core::error("too many channels for a WAV file");
    if (riff_bytes > 0xffffffffu) return core::error("too much audio for a WAV file");

    const std::filesystem::path target(path);
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return core::error(ec.message());
    }

    core::PendingFile file(target, existing, core::Streaming::as_written);
    if (file.error() != 0) return core::error(file.reason(file.error()));
    BufferedFile out(file.fd());
    out.tag("RIFF");
    out.u32(static_cast<std::uint32_t>(riff_bytes));
    out.tag("WAVE");
    out.tag("fmt ");
    out.u32(fmt_bytes);
    out.u16(extensible ? 0xfffe : 1);
    out.u16(channel_count);
    out.u32(sample_rate);
    out.u32(static_cast<std::uint32_t>(block_align * sample_rate));
    out.u16(static_cast<std::uint32_t>(block_align));
    out.u16(bits);
    if (extensible) {
        // Bytes still to come in this chunk: 2 for valid bits, 4 for the speaker mask, 16 for the
        // sub-format.
        out.u16(22);
        out.u16(bits);  // valid bits
        // One low bit per channel, so 3 channels give 7. The mask stops at 18 speaker positions,
        // which also keeps the shift below the width of the type.
        out.u32(channel_count >= 18 ? 0x3ffffu : (1u << channel_count) - 1);
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format tag, then a fixed tail.
        static constexpr unsigned char kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        out.u16(bits == 32 ? 3 : 1);
        out.put(kTail, sizeof kTail);
    }
    out.tag("data");
    out.u32(static_cast<std::uint32_t>(data_bytes));

    for (std::uint64_t i = 0; i < frames && out.error() == 0; ++i) {
        for (const auto& channel : channels) put_sample(out, i < channel.size() ? channel[i] : 0.0f, bits);
    }
    // RIFF chunks start at even offsets. The pad byte counts in riff_bytes but not in the data
    // chunk's own size.
    if (pad) {
        const unsigned char zero = 0;
        out.put(&zero, 1);
    }
    // The last partial buffer is written here, so the error can only be judged afterwards.
    out.flush();
    if (out.error() != 0) return core::error(file.reason(out.error()));
    if (const int err = file.finish(); err != 0) return core::error(file.reason(err));
    if (const int err = file.move(); err != 0) return core::error(file.reason(err));
    return core::Ok{};
}

}  // namespace assets
