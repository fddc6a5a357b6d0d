// Built-in record of the tube EQ.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The three frequency rows hold an index into a list and not a frequency: 60 Hz is written as 2 in
// `low_freq`, and 60 would be out of range. Each upper bound is the number of choices less one: 3,
// 6 and 2 for four, seven and three. Boost and cut of the low section both start above 0, so the
// combined low-end curve is part of the default sound.
constexpr ParamSpec kTubeeqParams[] = {
    {"low_freq", "enum", "low section frequency: 0 = 20 Hz, 1 = 30 Hz, 2 = 60 Hz, 3 = 100 Hz", 0, 3, 2},
    {"low_boost_db", "dB", "low shelf boost at low_freq", 0, 12, 3},
    {"low_atten_db", "dB",
     "cut shelf above low_freq (on its own a 10 dB setting cuts about 6 dB); with the boost it tightens the low end: "
     "bottom up, mud down", 0, 12, 2},
    {"high_freq", "enum", "high boost frequency: 0 = 3k, 1 = 4k, 2 = 5k, 3 = 8k, 4 = 10k, 5 = 12k, 6 = 16k", 0, 6, 4},
    {"high_boost_db", "dB", "high bell boost at high_freq", 0, 12, 2},
    {"high_bw", "", "high boost width: 0 sharp, 1 broad", 0, 1, 0.6},
    {"high_atten_freq", "enum", "high cut shelf frequency: 0 = 5k, 1 = 10k, 2 = 20k", 0, 2, 2},
    {"high_atten_db", "dB", "high shelf cut at high_atten_freq", 0, 12, 0},
    {"drive", "", "tube warmth: subtle even harmonics, more on louder signals", 0, 1, 0.25},
    {"output_db", "dB", "output level", -12, 12, 0},
};

// The index lists appear here a second time, so they must stay in step with the table.
// `high_atten_freq` has nothing to act on at the defaults, because `high_atten_db` starts at 0.
constexpr BuiltinInfo kTubeeqInfo{
    .id = "tubeeq",
    .name = "Tube EQ",
    .help =
        "Passive-style program EQ with tube warmth, for weight and air that never sounds harsh. Low section: pick "
        "low_freq (0 = 20, 1 = 30, 2 = 60, 3 = 100 Hz), then low_boost_db raises a shelf there and low_atten_db cuts "
        "a shelf a little higher; use both together for the classic tight, deep low end (the bottom comes up, the mud "
        "just above goes down). High section: high_boost_db is a bell at high_freq (0 = 3k, 1 = 4k, 2 = 5k, 3 = 8k, 4 "
        "= 10k, 5 = 12k, 6 = 16k) whose width is high_bw (0 sharp, 1 broad); high_atten_db is a gentle shelf cut at "
        "high_atten_freq (0 = 5k, 1 = 10k, 2 = 20k) to smooth the very top. drive adds subtle even harmonics. Kick, "
        "bass, vocals, the mix bus and the master.",
    .params = kTubeeqParams,
};

}  // namespace

const BuiltinInfo& tubeeq() { return kTubeeqInfo; }

}  // namespace dsp::records
