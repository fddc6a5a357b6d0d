// Reading and writing the test host's audio files (libsndfile), and bringing them to the host's rate. Depends on
// the engine's resampler.
#pragma once

#include <cstdint>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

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
// Converts both channels to `rate` (Hz) with the engine's resampler. False, and the audio unchanged, when the
// rates are more than 256 times apart; rates less than 0.5 Hz apart leave it as it is.
bool resample(Audio& audio, double rate);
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
    // be given in all.
    bool open(const std::string& path, double sample_rate, std::uint64_t frames, std::string& error);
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

    std::unique_ptr<core::PendingFile> pending_;
    void* file_ = nullptr;  // SNDFILE*, for a file
    void* io_ = nullptr;    // its I/O on the pending file
    std::string path_;
    std::uint64_t frames_promised_ = 0, frames_written_ = 0;
    int error_ = 0;  // the errno of the first write that failed
    std::vector<float> frames_;  // interleaving buffer, reused
    std::vector<unsigned char> out_;  // bytes on their way to a stream
};

}  // namespace host
