#include "wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <utility>

#include "assets/resample.h"
#include "core/write_file.h"
#include "host/rates.h"

namespace host {

bool resample(Audio& audio, double rate) {
    if (std::abs(rate - audio.sample_rate) < 0.5) return true;
    const double ratio = rate / audio.sample_rate;
    if (!std::isfinite(ratio) || ratio < 1.0 / 256 || ratio > 256) return false;
    assets::Channels channels{std::move(audio.left), std::move(audio.right)};
    channels = assets::resample(std::move(channels), audio.sample_rate, rate);
    audio.left = std::move(channels[0]);
    audio.right = std::move(channels[1]);
    audio.sample_rate = rate;
    return true;
}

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

bool read_audio(const std::string& path, Audio& out, std::string& error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.frames < 0 || std::uint64_t(info.frames) > kMaxFrames) {
        sf_close(f);
        error = "cannot read " + path + ": its " + std::to_string(info.frames) + " frames are more than the host " +
                "writes (" + std::to_string(kMaxFrames) + ")";
        return false;
    }
    const std::uint64_t promised = header_frames(f, info);
    std::vector<float> frames(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    const int err = sf_error(f);
    sf_close(f);
    if (err != SF_ERR_NO_ERROR || got != info.frames) {
        error = "cannot read " + path + ": the file ends early or is damaged";
        return false;
    }
    out.sample_rate = info.samplerate;
    out.promised_frames = promised > std::uint64_t(got) ? promised : 0;
    out.left.resize(std::size_t(got));
    out.right.resize(std::size_t(got));
    const auto ch = std::size_t(info.channels);
    for (std::size_t i = 0; i < std::size_t(got); ++i) {
        out.left[i] = frames[i * ch];
        out.right[i] = frames[i * ch + (ch > 1 ? 1 : 0)];
    }
    return true;
}

bool write_wav(const std::string& path, const Audio& audio, std::string& error) {
    WavWriter writer;
    if (!writer.open(path, audio.sample_rate, error)) return false;
    writer.append(audio.left, audio.right);
    return writer.commit(error);
}

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() {
    // Uncommitted: the pending file removes itself; the path is untouched.
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

bool WavWriter::open(const std::string& path, double sample_rate, std::string& error) {
    path_ = path;
    pending_ = std::make_unique<core::PendingFile>(path);
    if (pending_->error() != 0) {
        error = "cannot write " + path + ": " + pending_->reason(pending_->error());
        return false;
    }
    SF_INFO info{};
    info.samplerate = int(sample_rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open_fd(pending_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool WavWriter::append(const std::vector<float>& left, const std::vector<float>& right) {
    if (!file_ || failed_) return false;
    const std::size_t n = std::min(left.size(), right.size());
    frames_.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        frames_[2 * i] = left[i];
        frames_[2 * i + 1] = right[i];
    }
    errno = 0;
    failed_ = sf_writef_float(static_cast<SNDFILE*>(file_), frames_.data(), sf_count_t(n)) != sf_count_t(n);
    if (failed_ && errno != 0) failed_errno_ = errno;  // libsndfile keeps the failed write's errno
    return !failed_;
}

bool WavWriter::commit(std::string& error) {
    errno = 0;
    const int closed = file_ ? sf_close(static_cast<SNDFILE*>(file_)) : -1;
    const int close_errno = errno;
    file_ = nullptr;
    int err = 0;
    if (failed_) {
        err = failed_errno_;
    } else if (closed != 0 || !pending_) {
        err = closed != 0 && close_errno != 0 ? close_errno : EIO;
    }
    if (err == 0) err = pending_->finish();
    if (err == 0) err = pending_->move();
    if (err != 0) {
        error = "cannot write " + path_ + ": " + (pending_ ? pending_->reason(err) : std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace host
