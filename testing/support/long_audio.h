// Long recordings that cost neither disk nor time to make: a 16-bit mono file whose header states the whole
// length, the given opening samples, and the rest left as a hole in the file (read back as silence; the file
// system stores no blocks for it). Header-only; depends on POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

enum class LongKind {
    wav,  // RIFF WAVE, read by libsndfile
    au,   // Sun/NeXT .au, big-endian, read by FFmpeg
};

// Writes `frames` frames at `rate` Hz into a new file at path: `opening` (samples from -1 to 1, at most `frames`
// of them) first, silence after. False when the file cannot be made. A WAV holds less than 4 GiB of data.
inline bool write_long_audio(const std::string& path, LongKind kind, std::uint32_t rate, std::uint64_t frames,
                             const std::vector<float>& opening = {}) {
    const std::uint64_t data = frames * 2;
    if (data >= (std::uint64_t{1} << 32) - 64) return false;
    std::string bytes;
    auto put = [&](std::uint64_t v, int n, bool big) {
        for (int i = 0; i < n; ++i) bytes.push_back(char(v >> (8 * (big ? n - 1 - i : i))));
    };
    const bool big = kind == LongKind::au;
    if (kind == LongKind::wav) {
        bytes += "RIFF";
        put(36 + data, 4, false);
        bytes += "WAVEfmt ";
        put(16, 4, false);
        put(1, 2, false);  // integer PCM
        put(1, 2, false);  // mono
        put(rate, 4, false);
        put(rate * 2, 4, false);
        put(2, 2, false);
        put(16, 2, false);
        bytes += "data";
        put(data, 4, false);
    } else {
        bytes += ".snd";
        put(24, 4, true);    // where the data begins
        put(data, 4, true);  // its length
        put(3, 4, true);     // 16-bit linear PCM
        put(rate, 4, true);
        put(1, 4, true);  // mono
    }
    const std::uint64_t header = bytes.size();
    for (std::size_t i = 0; i < std::min<std::uint64_t>(opening.size(), frames); ++i) {
        const auto v = std::int16_t(std::lround(std::clamp(opening[i], -1.0f, 1.0f) * 32767.0f));
        put(std::uint16_t(v), 2, big);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = w > 0;
        if (ok) done += std::size_t(w);
    }
    ok = ok && ::ftruncate(fd, off_t(header + data)) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace korvane_test
