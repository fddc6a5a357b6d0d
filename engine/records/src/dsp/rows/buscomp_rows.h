// The bus compressor's parameter rows, apart from its record so that code which embeds the processor or names its
// rows can check its keys when compiling (dsp/row_key.h).
#pragma once

#include <string_view>

#include "dsp/processor.h"

namespace dsp::records::rows {

inline constexpr ParamSpec kBuscompParams[] = {
    {"threshold_db", "dB", "level above which gain reduction starts", -40, 0, -10},
    {"ratio", ":1", "2, 4 or 10 (snaps to the nearest)", 2, 10, 4},
    {"attack_ms", "ms",
     "0.1, 0.3, 1, 3, 10 or 30 ms (snaps to the nearest); 10-30 keeps the punch on a mix", 0.1, 30, 10},
    {"release_s", "s",
     "0.1, 0.3, 0.6 or 1.2 s (snaps to the nearest); ignored while auto_release is on", 0.1, 1.2, 0.6},
    {"auto_release", "bool",
     "program-dependent release: fast after single hits, slow under sustained compression (the usual mix-bus setting)",
     0, 1, 1},
    {"makeup_db", "dB", "make-up gain", -6, 18, 0},
    {"mix", "", "dry/wet; below 1 is parallel compression", 0, 1, 1},
    {"sc_hpf_hz", "Hz",
     "high-pass on what the detector hears (its input or the sidechain key); 20 = off, 60-150 stops kick and bass "
     "pumping the mix", 20, 500, 20},
};

}  // namespace dsp::records::rows
