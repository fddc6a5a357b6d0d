// The wavetable names: the builder tables, the recipe tables, then the user slots.
#include "dsp/nimb/table_names.h"

#include <array>

namespace dsp::nimb::tables {
namespace {

// The position of a name is the wavetable's index, and enum_names hands out this same list for the
// wavetable rows, so inserting or moving a name shifts the meaning of every value after it. Index
// 51 is "Metal Clusters", 52 "Soft Saw Stack" and 160 "User 1". The array's size is fixed by
// kNumTables: a name too many does not compile, but a name too few does, and leaves an empty view
// at the end. Check the count and the group boundaries after an edit.
constexpr std::array<std::string_view, kNumTables> kNames = {
    // 0-51: tables made by a builder function of their own.
    "Basic Shapes", "Saw", "Square PWM", "Triangle Fold", "Sine to Saw", "Saw to Square", "Double Saw",
    "Saw Sync Sweep", "Square Sync Sweep", "Sine Sync Sweep", "Rounded Analog", "Acid Blend", "Harmonic Sweep",
    "Resonant Sweep", "Odd Build", "Even Build", "Octaves", "Fifths Stack", "Spectral Comb", "Harmonic Build",
    "Bright Tilt", "Vowels", "Formant Sweep", "Choir", "Throat", "Talk", "Whisper", "FM 1:1", "FM 2:1", "FM 3:1",
    "FM 1:2", "FM Bell", "FM Feedback", "FM Keys", "FM Growl", "Drawbar Organ", "Pipe Organ", "Bell Partials",
    "Glass", "Tine", "Mallet", "Strings", "Brass", "Soft Pad", "Bit Crush", "Stairs", "Digital Grit", "Shaper",
    "Wavefolder", "Rectified", "Spectral Noise", "Metal Clusters",
    // 52-159: tables made by a generic recipe method.
    "Soft Saw Stack", "Triangle Saw", "Pulse Saw", "Square Tri", "Warm Clip", "Diode Saw", "Bright Saw",
    "Hollow Morph", "Soft Sync Saw", "Triangle Sync", "Deep Sync", "Square Sync Soft", "Sine Sync Wide",
    "Half Sync", "Sync Formant", "Sine Fold", "Triangle Wrap", "Asym Fold", "Saw Fold", "Phase Knee", "Resonant PD",
    "Double Knee", "Crushed Saw", "Downsampled Sine", "Lofi Triangle", "Crushed Square", "Partial Shift", "Stretch",
    "Window Sweep", "Rotating Partials", "Prime Partials", "Breathing Partials", "Odd Window", "Thirds Build",
    "Shimmer Partials", "Smear", "Square Smear", "Comb Sweep", "Sharp Comb", "Hollow Comb", "Octave Window",
    "Drift A", "Drift B", "Drift C", "Glass Drift", "Slow Nimb", "Aurora", "Halo", "Morning", "Deep Drift",
    "Cloud Comb", "Bass Vowels", "Alto Vowels", "Ah Oh Oo", "Ee Eh Ah", "Yoy", "Wow", "Yeah", "Breath Choir",
    "Oh Ee Oh Ah", "Vowel Scramble", "Soprano", "Whisper Vowels", "FM 1:3 Stack", "FM 4:1", "FM 5:1", "FM 3:2",
    "FM Brass", "FM Clang", "FM Sub Buzz", "FM Inner Sweep", "FM Feedback Saw", "FM Glass", "FM Wood", "FM Roar",
    "Growl A", "Growl B", "Growl C", "Growl D", "Growl E", "Growl F", "Growl G", "Growl H", "Sub Growl", "Shred",
    "Reese Spectrum", "Hard Sub", "Bronze", "Chime", "Gong", "Cymbal Wash", "Anvil", "Tin", "Singing Bowl",
    "Steel Plate", "Flute to Full", "Jazz Organ", "Hollow Organ", "Gospel Organ", "Theatre Organ", "Low Band",
    "High Band", "Wide Hiss", "Rumble", "Duty Steps", "Stepped Triangle", "Octave Pulse", "Shift Register",
    // 160-162: the user slots.
    "User 1", "User 2", "User 3",
};

}  // namespace

// The span covers the constant array directly, with no copy and no allocation, so the call cannot
// fail. The array is initialized at compile time, so this also works while other static objects
// are still being constructed.
std::span<const std::string_view> names() noexcept { return kNames; }

}  // namespace dsp::nimb::tables
