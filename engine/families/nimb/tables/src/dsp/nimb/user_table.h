// User wavetable documents: a record whose base64 data packs the magnitude and phase of every harmonic of
// every frame, and the spectra it describes. Depends on core and dsp/nimb/tables.h; nlohmann's forward
// declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "dsp/nimb/tables.h"

namespace dsp::nimb::recipes {

inline constexpr std::uint64_t kMaxUserFrames = 32;
inline constexpr std::uint64_t kMaxUserHarmonics = 1023;

struct UserTable {
    std::string name;  // not used for sound
    std::string about;
    std::uint64_t frames = 0;  // read as clamp(frames, 1, 32)
    std::uint64_t harm = 0;    // harmonics per frame, read as clamp(harm, 1, 1023)
    // Standard base64 with its padding of 4 bytes per harmonic, frame after frame: the magnitude (value / 65535)
    // and the phase (value / 65536 turns) as unsigned 16-bit little-endian numbers. Bin h of a frame is then
    // (a cos φ, a sin φ): a phase of 3/4 of a turn gives a sine.
    std::string data;

    // [any thread] One spectrum of kBins bins per frame. Data that is not valid base64 counts as no bytes;
    // harmonics whose four bytes are missing are 0, and bytes beyond the last frame are ignored.
    std::vector<tables::Spectrum> spectra() const;
};

// [any thread] The record from its JSON form: an object with the keys "name", "about", "frames", "harm" and
// "data" (all required, others skipped), or an array of those five values in that order. "frames" and "harm"
// are whole numbers from 0, the others strings. The error says what is wrong, in the reader's usual words.
core::Result<UserTable> read_user_table(const nlohmann::json& value);

}  // namespace dsp::nimb::recipes
