// Built-in record of the delay.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// `sync` takes over from `time_ms` once it is above 0: at 120 beats per minute a beat lasts 500
// ms, so 0.75 gives 375 ms. `feedback` stops at 0.95, below 1, so that each pass returns less than
// the one before; at the default 0.35 the second pass is down to about 0.12. `heads` is an index
// into combinations, not a count: 2 means head 3 alone, and the default 6 means all three. It
// matters only for style 3.
constexpr ParamSpec kDelayParams[] = {
    {"time_ms", "ms", "delay time when sync is 0", 1, 2000, 350},
    {"sync", "beats",
     "tempo-synced time in beats; 0 = free. 0.25 = 1/16, 0.5 = 1/8, 0.75 = dotted 1/8, 1 = 1/4, 1.5 = dotted 1/4, 1/3 "
     "= 1/8 triplet, 2/3 = 1/4 triplet", 0, 4, 0},
    {"feedback", "", "how much of each repeat comes round again: more = more repeats", 0, 0.95, 0.35},
    {"ping_pong", "bool", "repeats alternate left and right (any style except space echo)", 0, 1, 0},
    {"low_cut", "Hz", "high-pass inside the loop: each repeat thinner", 20, 2000, 150},
    {"high_cut", "Hz", "low-pass inside the loop: each repeat darker", 500, 20000, 7000},
    {"mix", "", "dry/wet (use 1.0 on a send bus)", 0, 1, 0.25},
    {"style", "enum", "0 digital, 1 tape, 2 analog, 3 space echo, 4 ping-pong", 0, 4, 0},
    {"feel", "%", "swing between repeat pairs: + lays the second back (33 = triplet swing), - pushes it", -50, 50, 0},
    {"saturation", "",
     "drive inside the loop: repeats thicken and compress, and high feedback stays under control", 0, 1, 0},
    {"wobble", "", "wow and flutter: slow and fast pitch drift on the repeats", 0, 1, 0},
    {"duck", "", "repeats duck while the dry signal plays and come back in the gaps (1 = up to 24 dB)", 0, 1, 0},
    {"width", "", "stereo width of the repeats: 0 mono, 1 as is, 2 extra wide", 0, 2, 1},
    {"heads", "enum",
     "space echo playback heads: 0 '1', 1 '2', 2 '3', 3 '1+2', 4 '2+3', 5 '1+3', 6 '1+2+3' (multiples of the time)",
     0, 6, 6},
};

// The style numbers and the beat fractions are written out here as well as in the rows, so both
// texts change together. The thirds have no exact decimal form, which is why they are given as
// fractions.
constexpr BuiltinInfo kDelayInfo{
    .id = "delay",
    .name = "Delay",
    .help =
        "Styled stereo echo: style 0 digital (clean), 1 tape (saturation, wow and flutter, repeats that darken), 2 "
        "analog (dark, a little lo-fi), 3 space echo (three playback heads, pick them with heads), 4 ping-pong. sync "
        "> 0 locks time to tempo in beats (0.25 = 1/16, 0.5 = 1/8, 0.75 = dotted 1/8, 1 = 1/4, 1.5 = dotted 1/4, 1/3 "
        "= 1/8 triplet). feel swings the repeats, low_cut/high_cut and saturation sit inside the feedback loop, "
        "wobble adds wow and flutter, duck turns the repeats down while the dry signal plays (the classic vocal "
        "throw), width spreads them.",
    .params = kDelayParams,
};

}  // namespace

// The record and its table are constants with static storage, so the reference stays valid for the
// whole run and the caller frees nothing.
const BuiltinInfo& delay() { return kDelayInfo; }

}  // namespace dsp::records
