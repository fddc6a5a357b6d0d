// Helpers for tests that make sound files at test time and measure what comes back: a temporary folder,
// command-line tools from the system, test tones and a tone meter. Header-only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "dsp/fft.h"

#include "support/signal.h"

namespace korvane_test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Whether an executable of that name is on the PATH.
inline bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs a shell command line; true when it exits with status 0. Arguments must be quoted by the caller.
inline bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ffmpeg converting one file to another, quiet, with the given codec arguments.
inline bool ffmpeg_convert(const std::string& in, const std::string& args, const std::string& out) {
    return run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(in) + " " + args + " " + quoted(out));
}

inline std::vector<float> sine(double hz, double amplitude, double rate, std::size_t n, double phase = 0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate + phase));
    return out;
}

// Least-squares fit of a sinusoid of known frequency (with a constant) over samples [begin, end).
struct SineFit {
    double amplitude = 0;
    double phase = 0;     // of sin(w i + phase) at sample 0
    double residual = 0;  // RMS of what the sinusoid and the constant leave
};

inline SineFit fit_sine(const std::vector<float>& x, double hz, double rate, std::size_t begin, std::size_t end) {
    // Normal equations of x ~ a sin + b cos + c.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    for (std::size_t i = begin; i < end; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i)), v = x[i];
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1;
        xs += v * s, xc += v * c, x1 += v;
    }
    // Solve the symmetric 3x3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {xs, xc, x1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det(mk) / d;
    }
    SineFit fit;
    fit.amplitude = std::hypot(coef[0], coef[1]);
    fit.phase = std::atan2(coef[1], coef[0]);
    double err = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double model = coef[0] * std::sin(w * double(i)) + coef[1] * std::cos(w * double(i)) + coef[2];
        err += (x[i] - model) * (x[i] - model);
    }
    fit.residual = std::sqrt(err / std::max(n, 1.0));
    return fit;
}

// The frequency of the strongest spectral peak of samples [begin, end) (Hann window, zero-padded FFT,
// parabolic interpolation on log magnitudes), then its amplitude by a least-squares fit.
struct Tone {
    double hz = 0;
    double amplitude = 0;
};

inline Tone strongest_tone(const std::vector<float>& x, double rate, std::size_t begin, std::size_t end) {
    const std::size_t n = end - begin;
    std::size_t size = 1;
    while (size < 4 * n) size *= 2;
    std::vector<std::complex<double>> in(size), out(size);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        in[i] = x[begin + i] * w;
    }
    dsp::Fft<double>(size).forward(in.data(), out.data());
    std::size_t best = 1;
    for (std::size_t k = 1; k < size / 2; ++k) {
        if (std::abs(out[k]) > std::abs(out[best])) best = k;
    }
    const double a = std::log(std::abs(out[best - 1]) + 1e-30), b = std::log(std::abs(out[best]) + 1e-30),
                 c = std::log(std::abs(out[best + 1]) + 1e-30);
    const double denom = a - 2 * b + c;
    const double shift = std::abs(denom) > 1e-12 ? 0.5 * (a - c) / denom : 0;
    Tone tone;
    tone.hz = (double(best) + shift) * rate / double(size);
    tone.amplitude = fit_sine(x, tone.hz, rate, begin, end).amplitude;
    return tone;
}


}  // namespace korvane_test
