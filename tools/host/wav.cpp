#include "wav.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "assets/resample.h"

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

bool read_audio(const std::string& path, Audio& out, std::string& error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> frames(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    const int err = sf_error(f);
    sf_close(f);
    if (err != SF_ERR_NO_ERROR || got != info.frames) {
        error = "cannot read " + path + ": the file ends early or is damaged";
        return false;
    }
    out.sample_rate = info.samplerate;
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
    const std::string tmp = path + ".tmp";
    SF_INFO info{};
    info.samplerate = int(audio.sample_rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(tmp.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> frames(audio.left.size() * 2);
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
        frames[2 * i] = audio.left[i];
        frames[2 * i + 1] = audio.right[i];
    }
    const sf_count_t wrote = sf_writef_float(f, frames.data(), sf_count_t(audio.left.size()));
    const int closed = sf_close(f);
    if (wrote != sf_count_t(audio.left.size()) || closed != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace host
