#include "wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <bit>
#include <utility>

#include "assets/resample.h"
#include "core/system_text.h"
#include "core/write_file.h"
#include "core/write_stream.h"
#include "host/files.h"
#include "host/rates.h"

namespace host {

namespace {

// The bytes one frame takes in a WAV file of linear samples; 0 for the encodings whose size is not linear.
std::uint64_t wav_frame_bytes(const SF_INFO& info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return 0;
    std::uint64_t width = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8: width = 1; break;
        case SF_FORMAT_PCM_16: width = 2; break;
        case SF_FORMAT_PCM_24: width = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: width = 4; break;
        case SF_FORMAT_DOUBLE: width = 8; break;
        default: return 0;
    }
    return width * std::uint64_t(info.channels);
}

// The frames a WAV file's data chunk says it holds, as its header was written; 0 when unknown. libsndfile
// reads a chunk cut short as far as it goes and counts only those frames. A size of 0xFFFFFFFF is the mark of
// a writer that could not go back to fill it in (a pipe), not a promise.
std::uint64_t header_frames(SNDFILE* f, const SF_INFO& info) {
    const std::uint64_t frame_bytes = wav_frame_bytes(info);
    if (frame_bytes == 0) return 0;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, "data", 4);
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(f, &wanted);
    SF_CHUNK_INFO data{};
    if (!it || sf_get_chunk_size(it, &data) != SF_ERR_NO_ERROR || data.datalen == 0xFFFFFFFFu) return 0;
    return data.datalen / frame_bytes;
}

}  // namespace

AudioReader::~AudioReader() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    if (fd_ >= 0) ::close(fd_);
}

bool AudioReader::open(const std::string& path, std::string& error) {
    path_ = path;
    // A stream closed at start is held on /dev/null: it would read as an empty file, not the user's input.
    if (const std::string closed = closed_stream(path, Use::read); !closed.empty()) {
        error = "cannot read " + path + ": " + closed;
        return false;
    }
    // Opened here, so that a file that is not there or not readable is refused in the system's words, not the
    // library's ("System error : ..."); the library reads what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const int err_open = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err_open != 0) {
        if (fd >= 0) ::close(fd);
        error = core::cannot("read", path, err_open);
        return false;
    }
    fd_ = fd;
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!f) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    file_ = f;
    // A stream's length is what its header says; a header written into a pipe says nothing (0xFFFFFFFF).
    const bool unsized_wav = wav_frame_bytes(info) != 0 && header_frames(f, info) == 0 && info.frames != 0;
    if (!info.seekable && (unsized_wav || info.frames < 0 || std::uint64_t(info.frames) > kMaxFrames)) {
        error = "cannot read " + path + ": it is a stream whose header does not give its length (written into a pipe); "
                "give a file";
        return false;
    }
    if (info.frames < 0 || std::uint64_t(info.frames) > kMaxFrames) {
        error = "cannot read " + path + ": its " + std::to_string(info.frames) + " frames are more than the host " +
                "writes (" + std::to_string(kMaxFrames) + ")";
        return false;
    }
    if (info.channels < 1) {
        error = "cannot read " + path + ": it has no channel";
        return false;
    }
    const std::uint64_t promised = header_frames(f, info);
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = std::uint64_t(info.frames);
    promised_ = promised > frames_ ? promised : 0;
    return true;
}

bool AudioReader::read(std::size_t n, std::vector<float>& left, std::vector<float>& right, std::string& error) {
    n = std::size_t(std::min<std::uint64_t>(n, frames_ - read_));
    if (n == 0) return true;
    auto* f = static_cast<SNDFILE*>(file_);
    const auto ch = std::size_t(channels_);
    interleaved_.resize(n * ch);
    const sf_count_t got = sf_readf_float(f, interleaved_.data(), sf_count_t(n));
    if (sf_error(f) != SF_ERR_NO_ERROR || got != sf_count_t(n)) {
        error = "cannot read " + path_ + ": the file ends early or is damaged";
        return false;
    }
    read_ += n;
    const std::size_t at = left.size();
    left.resize(at + n);
    right.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) {
        left[at + i] = interleaved_[i * ch];
        right[at + i] = interleaved_[i * ch + (ch > 1 ? 1 : 0)];
        non_finite_ += !std::isfinite(left[at + i]) + (ch > 1 && !std::isfinite(right[at + i]));
    }
    return true;
}

bool read_audio(const std::string& path, Audio& out, std::string& error) {
    AudioReader reader;
    if (!reader.open(path, error)) return false;
    std::vector<float> left, right;
    left.reserve(std::size_t(reader.frames()));
    right.reserve(std::size_t(reader.frames()));
    if (!reader.read(std::size_t(reader.frames()), left, right, error)) return false;
    out.sample_rate = reader.sample_rate();
    out.promised_frames = reader.promised_frames();
    out.left = std::move(left);
    out.right = std::move(right);
    return true;
}

InputStream::InputStream() = default;
InputStream::~InputStream() = default;

bool InputStream::open(const std::string& path, std::string& error) {
    if (!reader_.open(path, error)) return false;
    frames_ = reader_.frames();
    return true;
}

bool InputStream::convert_to(double rate) {
    const double from = reader_.sample_rate();
    frames_ = reader_.frames();
    if (std::abs(rate - from) < 0.5) return true;
    const double ratio = rate / from;
    if (!std::isfinite(ratio) || ratio < 1.0 / 256 || ratio > 256) return false;
    resampler_ = assets::Resampler::make(from, rate, 2);
    if (!resampler_) return false;
    frames_ = assets::Resampler::output_length(reader_.frames(), from, rate);
    return true;
}

bool InputStream::pull(std::size_t n, std::vector<float>& left, std::vector<float>& right, std::string& error) {
    if (ready_.empty()) ready_.resize(2);
    // The file is read in pieces about as long as the ones pulled, at its own rate.
    constexpr std::size_t kRead = 1u << 14;
    while (ready_[0].size() - taken_ < n && !ended_) {
        read_left_.clear();
        read_right_.clear();
        if (!reader_.read(kRead, read_left_, read_right_, error)) return false;
        if (read_left_.empty()) {
            ended_ = true;
            if (resampler_) resampler_->finish(ready_);
            break;
        }
        if (resampler_) {
            const float* in[2] = {read_left_.data(), read_right_.data()};
            resampler_->push(in, read_left_.size(), ready_);
        } else {
            ready_[0].insert(ready_[0].end(), read_left_.begin(), read_left_.end());
            ready_[1].insert(ready_[1].end(), read_right_.begin(), read_right_.end());
        }
    }
    const std::size_t have = std::min(n, ready_[0].size() - taken_);
    left.assign(ready_[0].begin() + std::ptrdiff_t(taken_), ready_[0].begin() + std::ptrdiff_t(taken_ + have));
    right.assign(ready_[1].begin() + std::ptrdiff_t(taken_), ready_[1].begin() + std::ptrdiff_t(taken_ + have));
    left.resize(n, 0.0f);
    right.resize(n, 0.0f);
    taken_ += have;
    // What was pulled goes once it is more than what is left.
    if (taken_ > ready_[0].size() / 2) {
        for (auto& c : ready_) c.erase(c.begin(), c.begin() + std::ptrdiff_t(taken_));
        taken_ = 0;
    }
    return true;
}

bool write_wav(const std::string& path, const Audio& audio, std::string& error) {
    WavWriter writer;
    if (!writer.open(path, audio.sample_rate, std::min(audio.left.size(), audio.right.size()), error)) return false;
    writer.append(audio.left, audio.right);
    return writer.commit(error);
}

namespace {

// libsndfile writes a file through these, on the pending file's descriptor, so that the errno of a write that
// fails (a full disk, a size limit) is kept for the message rather than its own "System error".
struct FileIo {
    int fd;
    int* error;
};

sf_count_t io_length(void* user) {
    struct stat st {};
    return ::fstat(static_cast<FileIo*>(user)->fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
}
sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
    return ::lseek(static_cast<FileIo*>(user)->fd, off_t(offset), whence);
}
sf_count_t io_tell(void* user) { return ::lseek(static_cast<FileIo*>(user)->fd, 0, SEEK_CUR); }
sf_count_t io_read(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(io->fd, static_cast<char*>(ptr) + done, std::size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}
sf_count_t io_write(const void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(io->fd, static_cast<const char*>(ptr) + done, std::size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (*io->error == 0) *io->error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    return done;
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u16(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_tag(std::vector<unsigned char>& out, const char* four) { out.insert(out.end(), four, four + 4); }

// The header of a 32-bit float stereo WAV written in order: IEEE float with the 18-byte format chunk and the fact
// chunk the format asks for, the data chunk's body following it (58 bytes in all). A length not known leaves
// the sizes at 0xFFFFFFFF, as a writer that cannot go back does: readers take the data to the end.
void put_header(std::vector<unsigned char>& out, double sample_rate, std::optional<std::uint64_t> frames) {
    const std::uint64_t data_bytes = frames ? *frames * 8 : 0xFFFFFFFFull;
    const std::uint64_t riff_bytes = frames ? 4 + (8 + 18) + (8 + 4) + 8 + data_bytes : 0xFFFFFFFFull;
    put_tag(out, "RIFF");
    put_u32(out, std::uint32_t(riff_bytes));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 18);
    put_u16(out, 3);  // WAVE_FORMAT_IEEE_FLOAT
    put_u16(out, 2);
    put_u32(out, std::uint32_t(sample_rate));
    put_u32(out, std::uint32_t(sample_rate) * 8);
    put_u16(out, 8);
    put_u16(out, 32);
    put_u16(out, 0);
    put_tag(out, "fact");
    put_u32(out, 4);
    put_u32(out, frames ? std::uint32_t(*frames) : 0xFFFFFFFFu);
    put_tag(out, "data");
    put_u32(out, std::uint32_t(data_bytes));
}

// Bytes gathered for a stream before they are written into it.
constexpr std::size_t kStreamBuffer = 1u << 16;

}  // namespace

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() {
    // Uncommitted: the pending file removes itself; the path is untouched.
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    delete static_cast<FileIo*>(io_);
}

bool WavWriter::open(const std::string& path, double sample_rate, std::optional<std::uint64_t> frames,
                     std::string& error) {
    path_ = path;
    frames_promised_ = frames;
    pending_ = std::make_unique<core::PendingFile>(path, core::Existing::replace, core::Streaming::as_written);
    if (pending_->error() != 0) {
        error = "cannot write " + path + ": " + pending_->reason(pending_->error());
        return false;
    }
    if (pending_->streams()) {
        // A stream cannot be gone back into: the header, with the sizes the frames to come give, goes first. A
        // length not known yet leaves the sizes open; a plain file (or block device) behind the descriptor gets
        // them filled in at the end, where the header was written.
        if (frames && *frames > kMaxFrames) return failed(EFBIG, error);
        out_.reserve(kStreamBuffer);
        put_header(out_, sample_rate, frames);
        struct stat st {};
        seekable_ = ::fstat(pending_->fd(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        rate_ = sample_rate;
        return true;
    }
    io_ = new FileIo{pending_->fd(), &error_};
    SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
    SF_INFO info{};
    info.samplerate = int(sample_rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, io_);
    if (!file_) {
        if (error_ != 0) return failed(error_, error);
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

void WavWriter::flush_stream() {
    if (seekable_ && !header_at_ && error_ == 0 && !out_.empty()) {
        // Where the first bytes land: the descriptor's offset, or the file's end where it appends (as a shell's >>
        // sets it up).
        const int fd = pending_->fd();
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat st {};
        const off_t at = flags < 0 ? off_t(-1)
                         : (flags & O_APPEND) ? (::fstat(fd, &st) == 0 ? st.st_size : off_t(-1))
                                              : ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) error_ = errno != 0 ? errno : EIO;
        else header_at_ = at;
        appends_ = flags >= 0 && (flags & O_APPEND) != 0;
    }
    if (error_ == 0 && !out_.empty()) {
        error_ = core::write_out(pending_->fd(), std::string_view(reinterpret_cast<const char*>(out_.data()), out_.size()));
    }
    out_.clear();
}

bool WavWriter::append(const std::vector<float>& left, const std::vector<float>& right) {
    if (!pending_ || pending_->error() != 0 || (!file_ && !pending_->streams()) || error_ != 0) return false;
    const std::size_t n = std::min(left.size(), right.size());
    frames_written_ += n;
    if (pending_->streams()) {
        // Little-endian floats, as this machine keeps them, a buffer at a time.
        static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
        for (std::size_t i = 0; i < n && error_ == 0;) {
            const std::size_t take = std::min(n - i, (kStreamBuffer - std::min(out_.size(), kStreamBuffer)) / 8 + 1);
            const std::size_t at = out_.size();
            out_.resize(at + take * 8);
            for (std::size_t k = 0; k < take; ++k, ++i) {
                std::memcpy(&out_[at + k * 8], &left[i], 4);
                std::memcpy(&out_[at + k * 8 + 4], &right[i], 4);
            }
            if (out_.size() >= kStreamBuffer) flush_stream();
        }
        return error_ == 0;
    }
    frames_.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        frames_[2 * i] = left[i];
        frames_[2 * i + 1] = right[i];
    }
    if (sf_writef_float(static_cast<SNDFILE*>(file_), frames_.data(), sf_count_t(n)) != sf_count_t(n) && error_ == 0) {
        error_ = EIO;
    }
    return error_ == 0;
}

// The sizes of a header that left them open, filled in where it was written: written through a description of the
// file's own where the descriptor appends (a write at an offset would append there too).
int WavWriter::fill_in_sizes() {
    std::vector<unsigned char> header;
    put_header(header, rate_, frames_written_);
    int fd = pending_->fd();
    if (appends_) {
        fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
    }
    int err = 0;
    for (std::size_t done = 0; done < header.size() && err == 0;) {
        const ssize_t n = ::pwrite(fd, header.data() + done, header.size() - done, *header_at_ + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else done += std::size_t(n);
    }
    if (appends_ && ::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
}

bool WavWriter::failed(int err, std::string& error) {
    error = "cannot write " + path_ + ": " + (pending_ ? pending_->reason(err) : core::system_text(err));
    return false;
}

bool WavWriter::finish(std::string& error) {
    if (!pending_) return failed(EBADF, error);
    if (pending_->streams()) {
        flush_stream();
        // The header promised the frames: a stream given fewer or more is not the file it says.
        if (error_ == 0 && frames_promised_ && frames_written_ != *frames_promised_) {
            error = "cannot write " + path_ + ": " + std::to_string(frames_written_) + " frames given, " +
                    std::to_string(*frames_promised_) + " announced in its header";
            return false;
        }
        // Past the sizes a header holds, the open-ended mark stays: readers take the data to the end.
        if (error_ == 0 && !frames_promised_ && header_at_ && frames_written_ <= kMaxFrames) error_ = fill_in_sizes();
    } else {
        const int closed = file_ ? sf_close(static_cast<SNDFILE*>(file_)) : -1;
        file_ = nullptr;
        if (error_ == 0 && closed != 0) error_ = EIO;
    }
    int err = error_ != 0 ? error_ : pending_->error();
    if (err == 0) err = pending_->finish();
    if (err != 0) return failed(err, error);
    return true;
}

bool WavWriter::place(std::string& error) {
    if (!pending_) return failed(EBADF, error);
    if (const int err = pending_->move(); err != 0) return failed(err, error);
    return true;
}

bool WavWriter::commit(std::string& error) { return finish(error) && place(error); }

}  // namespace host
