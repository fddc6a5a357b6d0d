// Built-in record of the retro lo-fi box.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The defaults colour the sound at once: noise, wobble, distort, space and magnetic all start
// above 0, and only `digital` starts off. As `digital` is the blend of the crushed signal, `bits`
// and `rate_hz` are not heard until it is raised. At the default `rate_hz` of 12000 the module can
// carry content up to 6000 Hz, half its sample rate.
constexpr ParamSpec kRetroParams[] = {
    {"noise", "", "noise level (crackle, hiss or hum)", 0, 1, 0.15},
    {"noise_type", "enum", "0 vinyl crackle, 1 tape hiss, 2 hum 50 Hz, 3 hum 60 Hz", 0, 3, 0},
    {"wobble", "", "wow and flutter depth (pitch drift)", 0, 1, 0.2},
    {"wobble_rate_hz", "Hz", "speed of the slow pitch drift (wow); flutter stays fast", 0.1, 6, 0.6},
    {"distort", "", "soft drive", 0, 1, 0.15},
    {"digital", "", "blend of the bit-crushed, down-sampled signal", 0, 1, 0},
    {"bits", "bits", "bit depth of the digital module", 4, 16, 10},
    {"rate_hz", "Hz", "sample rate of the digital module", 1000, 48000, 12000},
    {"space", "", "short dark room", 0, 1, 0.1},
    {"magnetic", "", "tape: saturation, head bump, softer top and dropouts", 0, 1, 0.2},
    {"tone", "", "master tone: negative darker, positive thinner", -1, 1, -0.15},
    {"magnitude", "", "scales every module at once", 0, 1, 1},
    {"mix", "", "dry/wet", 0, 1, 1},
    {"output_db", "dB", "output level", -12, 12, 0},
};

// The help text repeats the `noise_type` numbering and the module list from the table, so a
// changed row has to be changed here as well. The latency is stated only in this text; no field
// set here carries the number.
constexpr BuiltinInfo kRetroInfo{
    .id = "retro",
    .name = "Retro",
    .help =
        "Lo-fi colour box for vintage texture on anything: samples, keys, drums, vocals, the whole beat. Six modules, "
        "each off at 0: noise (noise_type 0 vinyl crackle, 1 tape hiss, 2 hum 50 Hz, 3 hum 60 Hz; generated, plays "
        "only while the transport runs), wobble (wow and flutter, wobble_rate_hz sets the slow drift; free-running, "
        "not tempo-synced), distort (soft drive), digital (bit depth `bits` and sample-rate reduction `rate_hz`), "
        "space (a short dark room) and magnetic (tape saturation, head bump, top-end loss and random dropouts). tone "
        "darkens (negative) or thins (positive) the result; magnitude scales every module at once; mix blends with "
        "the dry signal. 6 ms latency, compensated.",
    .params = kRetroParams,
};

}  // namespace

const BuiltinInfo& retro() { return kRetroInfo; }

}  // namespace dsp::records
