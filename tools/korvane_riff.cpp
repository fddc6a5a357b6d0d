// korvane-riff: writes the amp-capture player's built-in guitar or bass riff as a WAV file, a DI signal to
// play through the player when no recording is at hand.
#include <cstdio>
#include <optional>
#include <string>

#include "core/number_read.h"
#include "host/wav.h"
#include "toskel/excite/built_in.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: korvane-riff guitar|bass RATE OUT.wav\n", stderr);
        return 2;
    }
    const std::string instrument = argv[1];
    const std::optional<double> read = core::decimal_number(argv[2]);
    const double rate = read.value_or(0.0);
    if ((instrument != "guitar" && instrument != "bass") || !(rate >= 8000.0 && rate <= 384000.0)) {
        std::fputs("korvane-riff: give guitar or bass and a rate from 8000 to 384000 Hz\n", stderr);
        return 2;
    }
    const toskel::excite::Excitation riff = toskel::excite::built_in(instrument == "bass", std::nullopt, float(rate));
    host::Audio audio{riff.samples, riff.samples, rate};
    std::string error;
    if (!host::write_wav(argv[3], audio, error)) {
        std::fprintf(stderr, "korvane-riff: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s riff: %.2f s at %.0f Hz\n", instrument.c_str(), double(riff.samples.size()) / rate, rate);
    return 0;
}
