// korvane-riff: writes the amp-capture player's built-in guitar or bass riff as a WAV file, a DI signal to
// play through the player when no recording is at hand.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/rates.h"
#include "host/wav.h"
#include "toskel/excite/built_in.h"

namespace {

constexpr const char* kUsage =
    "usage: korvane-riff guitar|bass RATE OUT.wav\n"
    "  writes the amp-capture player's built-in guitar or bass riff at RATE, a whole number of hertz from 8000\n"
    "  to 384000 (48000, 48k, \"48 kHz\")\n"
    "       korvane-riff --help\n"
    "  this text\n";

// A mistake in the command line: named on one line, with where to read the usage.
int misuse(const std::string& message) {
    std::fprintf(stderr, "korvane-riff: %s (korvane-riff --help prints the usage)\n", host::printable(message).c_str());
    return 2;
}

// A value of the command line that no run could use (a file at a descriptor the tool was not started with).
int refused(const std::string& message) {
    std::fprintf(stderr, "korvane-riff: %s\n", host::printable(message).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!host::hold_standard_streams()) return 1;
    host::write_past_size_limit_fails();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strncmp(argv[i], "--", 2)) return misuse(std::string("there is no option '") + argv[i] + "'");
    }
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string instrument = argv[1];
    if (instrument != "guitar" && instrument != "bass") return misuse("'" + instrument + "': give guitar or bass");
    // The riff is made at the rates the capture networks run at, read as korvane-host reads its --rate.
    std::string why;
    const std::optional<double> read = host::option_rate("RATE", argv[2], 8000.0, 384000.0, why);
    if (!read) return misuse(why);
    const double rate = *read;
    const std::string out_path = argv[3];
    if (const host::FileRefusal r = host::refused_files({{"OUT.wav", out_path, host::Use::write, true}})) {
        return r.empty_name ? misuse(r.why) : refused(r.why);
    }
    std::string error;
    host::WavWriter wav;
    host::Streams streams;
    const toskel::excite::Excitation riff =
        toskel::excite::built_in(instrument == "bass", std::nullopt, float(rate));
    if (wav.open(out_path, rate, riff.samples.size(), error) &&
        host::separate_outputs({{out_path, wav.pending()}}, streams, error)) {
        // Written a piece at a time: a stream at the output gets its first blocks at once, and the writer holds
        // a piece, not a second copy of the riff.
        constexpr std::size_t kPiece = 1u << 14;
        std::vector<float> piece;
        bool written = true;
        for (std::size_t at = 0; at < riff.samples.size() && written; at += kPiece) {
            const auto from = riff.samples.begin() + std::ptrdiff_t(at);
            piece.assign(from, from + std::ptrdiff_t(std::min(kPiece, riff.samples.size() - at)));
            written = wav.append(piece, piece);
        }
        wav.commit(error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "korvane-riff: %s\n", host::printable(error).c_str());
        return 1;
    }
    std::fprintf(streams.report, "%s riff: %.2f s at %.0f Hz\n", instrument.c_str(),
                 double(riff.samples.size()) / rate, rate);
    return 0;
}
