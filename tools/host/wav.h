// Reading and writing the test host's audio files (libsndfile), and bringing them to the host's rate. Depends on
// the engine's resampler and the tools' standard streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace assets {
class Resampler;
}
namespace core {
class PendingFile;
}

namespace host {

struct Audio {
    std::vector<float> left, right;  // a mono file fills both
    double sample_rate = 48000.0;
    // A WAV file cut short: the frames its header promises, more than the file holds (and than `left` has);
    // else 0.
    std::uint64_t promised_frames = 0;
};

// Null-free reads: false and a message in `error` on failure, also for a file longer than the host writes
// (kMaxFrames), refused before its samples are read. A WAV cut short reads as far as it goes.
bool read_audio(const std::string& path, Audio& out, std::string& error);
// An audio file read a piece at a time (libsndfile reads by frames), so that however long it is only a piece is
// held: a regular file, or a stream (a FIFO, a pipe) whose header gives its length.
class AudioReader {
public:
    AudioReader() = default;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;
    ~AudioReader();
    // False and a message in `error` when the file cannot be read, is longer than the host writes (kMaxFrames), or
    // is a stream whose header does not say how long it is.
    bool open(const std::string& path, std::string& error);
    double sample_rate() const { return rate_; }
    // The frames the file holds (a WAV cut short: as far as it goes).
    std::uint64_t frames() const { return frames_; }
    // A WAV file cut short: the frames its header promises, more than frames(); else 0.
    std::uint64_t promised_frames() const { return promised_; }
    // Appends the next `n` frames (fewer only where the file ends) to left and right; a mono file fills both. False
    // and a message in `error` when the file is damaged or ends before the frames it said.
    bool read(std::size_t n, std::vector<float>& left, std::vector<float>& right, std::string& error);
    // The samples read so far that are not finite numbers (NaN, infinity), of the channels read (a mono file's one,
    // else the first two).
    std::uint64_t non_finite() const { return non_finite_; }

private:
    void* file_ = nullptr;  // SNDFILE*
    int fd_ = -1;           // what file_ reads; closed after it
    std::string path_;
    double rate_ = 0;
    int channels_ = 0;
    std::uint64_t frames_ = 0, promised_ = 0, read_ = 0, non_finite_ = 0;
    std::vector<float> interleaved_;
};

// An input file brought to the host's rate a piece at a time: read with AudioReader and converted with the
// engine's resampler as it is read, giving what the resampler gives the whole file.
class InputStream {
public:
    InputStream();
    ~InputStream();
    bool open(const std::string& path, std::string& error);
    const AudioReader& file() const { return reader_; }
    // Converts to `rate` from here on; false when the rates are more than 256 times apart. Rates less than 0.5 Hz
    // apart leave the samples as they are.
    bool convert_to(double rate);
    // The frames the input gives at the host's rate.
    std::uint64_t frames() const { return frames_; }
    // The next `n` frames at the host's rate into left and right (replaced); past the end, silence. False and a
    // message in `error` when the file cannot be read on.
    bool pull(std::size_t n, std::vector<float>& left, std::vector<float>& right, std::string& error);

private:
    AudioReader reader_;
    std::unique_ptr<assets::Resampler> resampler_;
    std::uint64_t frames_ = 0;
    std::vector<std::vector<float>> ready_;  // converted frames not yet pulled, from `taken_` on
    std::size_t taken_ = 0;
    std::vector<float> read_left_, read_right_;
    bool ended_ = false;
};

// 32-bit float WAV, written through a core::PendingFile: no other file is touched.
bool write_wav(const std::string& path, const Audio& audio, std::string& error);

// A 32-bit float stereo WAV written as it is made (a render's tail, however long, is never held whole), through a
// core::PendingFile: opened, appended to, and moved into place by commit (or finish, then place). Destroyed
// uncommitted, the pending file is removed and the path is untouched. A stream at the path (a FIFO, a device,
// /dev/stdout) gets the file as it is written, in order: its header, sized for the frames open() is told, first.
class WavWriter {
public:
    WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();
    // False, and a message in `error`, when the file cannot be made. `frames`: how many frames append() will
    // be given in all; none when that is not known yet (a pipe's, FIFO's or device's header then carries the marks
    // of a length nobody could fill in, as a writer into a pipe leaves them; a file's, named or behind a
    // descriptor, gets its sizes at the end).
    bool open(const std::string& path, double sample_rate, std::optional<std::uint64_t> frames, std::string& error);
    // The pending file (to compare with another output's), once open.
    const core::PendingFile* pending() const { return pending_.get(); }
    // Appends min(left.size(), right.size()) frames; false once any write failed.
    bool append(const std::vector<float>& left, const std::vector<float>& right);
    // finish() then place(): closes the file and moves it into place; false, and a message in `error`, when any
    // step failed.
    bool commit(std::string& error);
    // Closes the file, complete and on the disk, but not yet in place (a stream has had all of it).
    bool finish(std::string& error);
    // Moves the finished file into place.
    bool place(std::string& error);

private:
    bool failed(int err, std::string& error);
    void flush_stream();
    int fill_in_sizes();

    std::unique_ptr<core::PendingFile> pending_;
    void* file_ = nullptr;  // SNDFILE*, for a file
    void* io_ = nullptr;    // its I/O on the pending file
    std::string path_;
    std::optional<std::uint64_t> frames_promised_;
    std::uint64_t frames_written_ = 0;
    int error_ = 0;  // the errno of the first write that failed
    std::vector<float> frames_;  // interleaving buffer, reused
    std::vector<unsigned char> out_;  // bytes on their way to a stream
    // A stream that is a plain file or a block device behind a descriptor: where its header went, to be given the
    // sizes a length not known at the start left open.
    bool seekable_ = false, appends_ = false;
    std::optional<off_t> header_at_;
    double rate_ = 0;
};

}  // namespace host
