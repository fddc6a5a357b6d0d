// Built-in record of the phaser.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// At full depth the sweep spans 2.5 octaves each way, a factor of about 5.7, so the default centre
// of 800 Hz reaches from about 141 to 4525 Hz. `sync` counts beats per cycle, so a larger value is
// slower: 4 beats at 120 per minute take 2 s, the same as 0.5 Hz in `rate_hz`.
constexpr ParamSpec kPhaserParams[] = {
    {"stages", "stages", "all-pass stages: 2 is subtle, 4-6 the classic swirl, 8-12 deep and vocal", 2, 12, 6},
    {"rate_hz", "Hz", "sweep rate when sync is 0", 0.02, 10, 0.4},
    {"sync", "beats", "sweep cycle locked to the song in beats (1 = a quarter note, 4 = a bar); 0 = free", 0, 16, 0},
    {"depth", "", "how far the notches sweep (up to ±2.5 octaves)", 0, 1, 0.7},
    {"feedback", "", "resonance: sharper, ringing notches; negative moves them", -0.9, 0.9, 0.3},
    {"center_hz", "Hz", "middle of the sweep", 100, 4000, 800},
    {"spread", "deg", "right channel's sweep offset; 0 = mono, 180 = opposite", 0, 180, 90},
    {"mix", "", "dry/wet; 0.5 gives the deepest notches", 0, 1, 0.5},
};

// The stage range is stated here too, so it has to match the bounds 2 and 12 above.
constexpr BuiltinInfo kPhaserInfo{
    .id = "phaser",
    .name = "Phaser",
    .help =
        "Stereo phaser: 2-12 all-pass stages swept by an LFO, free (rate_hz) or locked to the song (sync in beats per "
        "cycle). feedback sharpens the notches, center_hz sets where they sweep, spread offsets the right side for "
        "width. Slow and subtle on keys and guitars, deep on pads and drums.",
    .params = kPhaserParams,
};

}  // namespace

const BuiltinInfo& phaser() { return kPhaserInfo; }

}  // namespace dsp::records
