// The compressor's parameter rows, apart from its record so that code which embeds the processor or names its
// rows can check its keys when compiling (dsp/row_key.h).
#pragma once

#include <string_view>

#include "dsp/processor.h"

namespace dsp::records::rows {

inline constexpr ParamSpec kCompressorParams[] = {
    {"threshold_db", "dB", "level above which gain reduction starts", -60, 0, -18},
    {"ratio", ":1", "compression ratio", 1, 20, 3},
    {"attack_ms", "ms", "attack time", 0.1, 200, 10},
    {"release_ms", "ms", "release time", 10, 2000, 120},
    {"knee_db", "dB", "soft knee width", 0, 24, 6},
    {"makeup_db", "dB", "make-up gain", -12, 24, 0},
    {"mix", "", "dry/wet (parallel compression below 1)", 0, 1, 1},
    {"range_db", "dB",
     "most gain reduction allowed; 60 = no limit. With a sidechain key and a low threshold this is the ducking "
     "depth",
     0, 60, 60},
    {"key_hpf_hz", "Hz", "high-pass on what the detector hears (its own input or the sidechain key); 20 = off", 20,
     2000, 20},
    {"key_listen", "bool",
     "hear the detector signal (the filtered key) instead of the compressed audio, for setting the key filter", 0, 1,
     0},
};

}  // namespace dsp::records::rows
