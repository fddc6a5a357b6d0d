// The recipe rows, the source spectra, the shared steps and the dispatch from a method name to its method.
#include "dsp/nimb/recipes.h"

#include <algorithm>
#include <cmath>

#include "dsp/nimb/partials.h"
#include "dsp/nimb/recipe_methods.h"
#include "dsp/nimb/transforms.h"

namespace dsp::nimb::recipes {

// Holds the recipe rows as data and turns a row into a spectrum on request. A row carries a method
// name and six numbers; render finds the name in kMethods and hands the numbers, the bins and the
// frame position to that method. The methods share three steps: source adds a ready-made harmonic
// series, from_time replaces the spectrum with that of a sampled function, and reshape sends the
// present spectrum through a waveshaper and back. No state is kept between calls, so a frame
// depends on its arguments and on what the bins held before. A row's place sets its bank index, so
// inserting or reordering rows moves the tables after it.
const std::array<Recipe, kNumRecipes> RECIPES = {{
    // 52
    {"Soft Saw Stack", "analog", "three saws an octave apart fading in from the bottom",
     "additive", 16, {64.0f, 1.2f, 2.0f, 0.0f, 0.0f, 0.0f}},
    // 53
    {"Triangle Saw", "analog", "triangle crossfading to saw",
     "morph", 16, {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 54
    {"Pulse Saw", "analog", "narrow pulse crossfading to saw",
     "morph", 16, {4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 55
    {"Square Tri", "analog", "square crossfading to triangle",
     "morph", 16, {1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 56
    {"Warm Clip", "analog", "sine driven 1 to 9 into a tanh clip",
     "fold", 32, {0.0f, 1.0f, 9.0f, 0.0f, 2.0f, 0.0f}},
    // 57
    {"Diode Saw", "analog", "saw driven 1 to 5 into a tanh clip, bias 0.5",
     "fold", 32, {2.0f, 1.0f, 5.0f, 0.5f, 2.0f, 0.0f}},
    // 58
    {"Bright Saw", "analog", "soft saw crossfading to bright saw",
     "morph", 16, {6.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 59
    {"Hollow Morph", "analog", "all harmonics up to 80 from odd to even, tilt 1",
     "additive", 32, {80.0f, 1.0f, 0.0f, 3.0f, 0.0f, 0.0f}},
    // 60
    {"Soft Sync Saw", "sync", "saw synced from ratio 1 to 9, softness 1",
     "sync", 64, {0.0f, 1.0f, 9.0f, 1.0f, 0.0f, 0.0f}},
    // 61
    {"Triangle Sync", "sync", "triangle synced from ratio 1 to 10, softness 0.4",
     "sync", 64, {3.0f, 1.0f, 10.0f, 0.4f, 0.0f, 0.0f}},
    // 62
    {"Deep Sync", "sync", "saw synced from ratio 2 to 16, softness 0",
     "sync", 64, {0.0f, 2.0f, 16.0f, 0.0f, 0.0f, 0.0f}},
    // 63
    {"Square Sync Soft", "sync", "square synced from ratio 1 to 7, softness 0.7",
     "sync", 64, {1.0f, 1.0f, 7.0f, 0.7f, 0.0f, 0.0f}},
    // 64
    {"Sine Sync Wide", "sync", "sine synced from ratio 1 to 20, softness 1",
     "sync", 64, {2.0f, 1.0f, 20.0f, 1.0f, 0.0f, 0.0f}},
    // 65
    {"Half Sync", "sync", "saw synced from ratio 1 to 2.5, softness 0",
     "sync", 32, {0.0f, 1.0f, 2.5f, 0.0f, 0.0f, 0.0f}},
    // 66
    {"Sync Formant", "sync", "square synced from ratio 3 to 12, softness 1",
     "sync", 64, {1.0f, 3.0f, 12.0f, 1.0f, 0.0f, 0.0f}},
    // 67
    {"Sine Fold", "digital", "sine driven 1 to 9 into a sine shaper",
     "fold", 64, {0.0f, 1.0f, 9.0f, 0.0f, 1.0f, 0.0f}},
    // 68
    {"Triangle Wrap", "digital", "triangle driven 1 to 7 into a wrap",
     "fold", 64, {1.0f, 1.0f, 7.0f, 0.0f, 3.0f, 0.0f}},
    // 69
    {"Asym Fold", "digital", "sine driven 1 to 6 into a triangle fold, bias 0.9",
     "fold", 64, {0.0f, 1.0f, 6.0f, 0.9f, 0.0f, 0.0f}},
    // 70
    {"Saw Fold", "digital", "saw driven 1 to 8 into a triangle fold",
     "fold", 64, {2.0f, 1.0f, 8.0f, 0.0f, 0.0f, 0.0f}},
    // 71
    {"Phase Knee", "digital", "phase-distorted cosine with a moving knee",
     "pd", 32, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 72
    {"Resonant PD", "digital", "resonant phase distortion",
     "pd", 64, {1.0f, 1.0f, 14.0f, 0.0f, 0.0f, 0.0f}},
    // 73
    {"Double Knee", "digital", "double-knee phase distortion",
     "pd", 32, {2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 74
    {"Crushed Saw", "digital", "saw from 8 to 2 bits, held over 256 to 256 points",
     "crush", 32, {0.0f, 8.0f, 2.0f, 256.0f, 256.0f, 0.0f}},
    // 75
    {"Downsampled Sine", "digital", "sine from 12 to 12 bits, held over 64 to 4 points",
     "crush", 32, {3.0f, 12.0f, 12.0f, 64.0f, 4.0f, 0.0f}},
    // 76
    {"Lofi Triangle", "digital", "triangle from 6 to 2 bits, held over 48 to 8 points",
     "crush", 32, {2.0f, 6.0f, 2.0f, 48.0f, 8.0f, 0.0f}},
    // 77
    {"Crushed Square", "digital", "sine from 5 to 1.5 bits, held over 32 to 6 points",
     "crush", 16, {3.0f, 5.0f, 1.5f, 32.0f, 6.0f, 0.0f}},
    // 78
    {"Partial Shift", "digital", "saw shifted up through sine",
     "morph", 64, {0.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.0f}},
    // 79
    {"Stretch", "digital", "square stretched towards bright saw",
     "morph", 32, {1.0f, 5.0f, 3.0f, 1.0f, 0.0f, 0.0f}},
    // 80
    {"Window Sweep", "spectral", "all harmonics up to 48 under a moving window, tilt 0.3",
     "additive", 64, {48.0f, 0.3f, 0.0f, 1.0f, 0.0f, 0.0f}},
    // 81
    {"Rotating Partials", "spectral", "all harmonics up to 64 rotating, tilt 0.9",
     "additive", 64, {64.0f, 0.9f, 0.0f, 2.0f, 0.0f, 0.0f}},
    // 82
    {"Prime Partials", "spectral", "prime harmonics up to 60 building up, tilt 0.8",
     "additive", 32, {60.0f, 0.8f, 3.0f, 0.0f, 0.0f, 0.0f}},
    // 83
    {"Breathing Partials", "spectral", "all harmonics up to 32 breathing, tilt 0.9",
     "additive", 64, {32.0f, 0.9f, 0.0f, 4.0f, 3.0f, 0.0f}},
    // 84
    {"Odd Window", "spectral", "odd harmonics up to 60 under a moving window, tilt 0.4",
     "additive", 64, {60.0f, 0.4f, 1.0f, 1.0f, 0.0f, 0.0f}},
    // 85
    {"Thirds Build", "spectral", "third and fourth harmonics up to 48 building up, tilt 0.7",
     "additive", 32, {48.0f, 0.7f, 4.0f, 0.0f, 0.0f, 0.0f}},
    // 86
    {"Shimmer Partials", "spectral", "all harmonics up to 200 breathing, tilt 0.6",
     "additive", 64, {200.0f, 0.6f, 0.0f, 4.0f, 9.0f, 0.0f}},
    // 87
    {"Smear", "spectral", "saw smeared into scattered saw",
     "morph", 32, {0.0f, 7.0f, 2.0f, 1.0f, 0.0f, 0.0f}},
    // 88
    {"Square Smear", "spectral", "square smeared into scattered saw",
     "morph", 32, {1.0f, 7.0f, 2.0f, 1.5f, 0.0f, 0.0f}},
    // 89
    {"Comb Sweep", "spectral", "saw under a comb spaced 24 to 3 harmonics",
     "comb", 64, {0.0f, 24.0f, 3.0f, 2.0f, 0.0f, 0.0f}},
    // 90
    {"Sharp Comb", "spectral", "bright saw under a comb spaced 40 to 4 harmonics",
     "comb", 64, {5.0f, 40.0f, 4.0f, 8.0f, 0.0f, 0.0f}},
    // 91
    {"Hollow Comb", "spectral", "square under a comb spaced 6 to 30 harmonics",
     "comb", 64, {1.0f, 6.0f, 30.0f, 1.5f, 0.0f, 0.0f}},
    // 92
    {"Octave Window", "spectral", "octave harmonics up to 128 under a moving window, tilt 0.2",
     "additive", 32, {128.0f, 0.2f, 2.0f, 1.0f, 0.0f, 0.0f}},
    // 93
    {"Drift A", "evolving", "24 partials drifting at random, seed 1",
     "walk", 64, {1.0f, 24.0f, 1.3f, 1.0f, 0.0f, 0.0f}},
    // 94
    {"Drift B", "evolving", "60 partials drifting at random, seed 7",
     "walk", 64, {7.0f, 60.0f, 1.0f, 1.6f, 0.0f, 0.0f}},
    // 95
    {"Drift C", "evolving", "12 partials drifting at random, seed 13",
     "walk", 64, {13.0f, 12.0f, 1.5f, 0.8f, 0.0f, 0.0f}},
    // 96
    {"Glass Drift", "evolving", "120 partials drifting at random, seed 21",
     "walk", 64, {21.0f, 120.0f, 0.6f, 2.0f, 0.0f, 0.0f}},
    // 97
    {"Slow Nimb", "evolving", "all harmonics up to 24 rotating, tilt 1.4",
     "additive", 64, {24.0f, 1.4f, 0.0f, 2.0f, 0.0f, 0.0f}},
    // 98
    {"Aurora", "evolving", "noise band moving from harmonic 4 to 60, width 14",
     "band", 64, {4.0f, 60.0f, 14.0f, 5.0f, 0.3f, 0.0f}},
    // 99
    {"Halo", "evolving", "octave harmonics up to 96 breathing, tilt 0.5",
     "additive", 64, {96.0f, 0.5f, 2.0f, 4.0f, 5.0f, 0.0f}},
    // 100
    {"Morning", "evolving", "soft saw crossfading to scattered saw",
     "morph", 64, {6.0f, 7.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 101
    {"Deep Drift", "evolving", "40 partials drifting at random, seed 33",
     "walk", 64, {33.0f, 40.0f, 1.8f, 0.5f, 0.0f, 0.0f}},
    // 102
    {"Cloud Comb", "evolving", "scattered saw under a comb spaced 9 to 31 harmonics",
     "comb", 64, {7.0f, 9.0f, 31.0f, 1.2f, 0.0f, 0.0f}},
    // 103
    {"Bass Vowels", "vocal", "vowels a e i o u at 82 Hz",
     "vocal", 64, {0.0f, 82.0f, 10.0f, 0.5f, 0.0f, 0.0f}},
    // 104
    {"Alto Vowels", "vocal", "vowels a e i o u at 220 Hz",
     "vocal", 64, {0.0f, 220.0f, 7.0f, 0.9f, 0.0f, 0.0f}},
    // 105
    {"Ah Oh Oo", "vocal", "vowels a o u at 130 Hz",
     "vocal", 48, {1.0f, 130.0f, 9.0f, 0.7f, 0.0f, 0.0f}},
    // 106
    {"Ee Eh Ah", "vocal", "vowels i e a at 150 Hz",
     "vocal", 48, {2.0f, 150.0f, 9.0f, 0.6f, 0.0f, 0.0f}},
    // 107
    {"Yoy", "vocal", "vowels u i u at 90 Hz",
     "vocal", 64, {3.0f, 90.0f, 14.0f, 0.4f, 0.0f, 0.0f}},
    // 108
    {"Wow", "vocal", "vowels u a u at 100 Hz",
     "vocal", 64, {5.0f, 100.0f, 12.0f, 0.5f, 0.0f, 0.0f}},
    // 109
    {"Yeah", "vocal", "vowels i e a o at 110 Hz",
     "vocal", 64, {6.0f, 110.0f, 16.0f, 0.45f, 0.0f, 0.0f}},
    // 110
    {"Breath Choir", "vocal", "vowels a i at 190 Hz, breathy",
     "vocal", 48, {7.0f, 190.0f, 5.0f, 1.0f, 0.8f, 0.0f}},
    // 111
    {"Oh Ee Oh Ah", "vocal", "vowels o i o a at 120 Hz",
     "vocal", 64, {8.0f, 120.0f, 11.0f, 0.55f, 0.0f, 0.0f}},
    // 112
    {"Vowel Scramble", "vocal", "vowels e u a i o at 105 Hz",
     "vocal", 64, {9.0f, 105.0f, 13.0f, 0.5f, 0.0f, 0.0f}},
    // 113
    {"Soprano", "vocal", "vowels o a e at 300 Hz, breathy",
     "vocal", 48, {4.0f, 300.0f, 8.0f, 0.8f, 0.1f, 0.0f}},
    // 114
    {"Whisper Vowels", "vocal", "vowels a e i o u at 140 Hz, breathy",
     "vocal", 48, {0.0f, 140.0f, 4.0f, 0.3f, 1.0f, 0.0f}},
    // 115
    {"FM 1:3 Stack", "fm", "FM carrier 1, modulator 1, index 5, second modulator 3",
     "fm", 64, {1.0f, 1.0f, 5.0f, 3.0f, 1.5f, 0.0f}},
    // 116
    {"FM 4:1", "fm", "FM carrier 1, modulator 4, index 7",
     "fm", 64, {1.0f, 4.0f, 7.0f, 0.0f, 0.0f, 0.0f}},
    // 117
    {"FM 5:1", "fm", "FM carrier 1, modulator 5, index 6",
     "fm", 64, {1.0f, 5.0f, 6.0f, 0.0f, 0.0f, 0.0f}},
    // 118
    {"FM 3:2", "fm", "FM carrier 3, modulator 2, index 6",
     "fm", 64, {3.0f, 2.0f, 6.0f, 0.0f, 0.0f, 0.0f}},
    // 119
    {"FM Brass", "fm", "FM carrier 1, modulator 1, index 4, with feedback",
     "fm", 32, {1.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.8f}},
    // 120
    {"FM Clang", "fm", "FM carrier 3, modulator 7, index 4, second modulator 11",
     "fm", 64, {3.0f, 7.0f, 4.0f, 11.0f, 1.2f, 0.0f}},
    // 121
    {"FM Sub Buzz", "fm", "FM carrier 4, modulator 1, index 9",
     "fm", 64, {4.0f, 1.0f, 9.0f, 0.0f, 0.0f, 0.0f}},
    // 122
    {"FM Inner Sweep", "fm", "FM carrier 1, modulator 2, index 2.5, second modulator 5",
     "fm", 64, {1.0f, 2.0f, -2.5f, 5.0f, 3.0f, 0.0f}},
    // 123
    {"FM Feedback Saw", "fm", "FM carrier 1, modulator 1, index 1.5, with feedback",
     "fm", 64, {1.0f, 1.0f, 1.5f, 0.0f, 0.0f, 1.6f}},
    // 124
    {"FM Glass", "fm", "FM carrier 1, modulator 9, index 3",
     "fm", 64, {1.0f, 9.0f, 3.0f, 0.0f, 0.0f, 0.0f}},
    // 125
    {"FM Wood", "fm", "FM carrier 2, modulator 7, index 1.6",
     "fm", 32, {2.0f, 7.0f, 1.6f, 0.0f, 0.0f, 0.0f}},
    // 126
    {"FM Roar", "fm", "FM carrier 1, modulator 2, index 6, second modulator 3, with feedback",
     "fm", 64, {1.0f, 2.0f, 6.0f, 3.0f, 2.5f, 0.6f}},
    // 127
    {"Growl A", "growl", "moving formants, variant 0, folded 1.5, sub 0.3",
     "growl", 64, {0.0f, 1.5f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 128
    {"Growl B", "growl", "moving formants, variant 1, folded 2, sub 0.3",
     "growl", 64, {1.0f, 2.0f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 129
    {"Growl C", "growl", "moving formants, variant 2, folded 2.5, sub 0.3",
     "growl", 64, {2.0f, 2.5f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 130
    {"Growl D", "growl", "moving formants, variant 3, folded 1.2, sub 0.4",
     "growl", 64, {3.0f, 1.2f, 0.4f, 0.0f, 0.0f, 0.0f}},
    // 131
    {"Growl E", "growl", "moving formants, variant 4, folded 2.2, sub 0.3",
     "growl", 64, {4.0f, 2.2f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 132
    {"Growl F", "growl", "moving formants, variant 5, folded 3, sub 0.3",
     "growl", 64, {5.0f, 3.0f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 133
    {"Growl G", "growl", "moving formants, variant 6, folded 1.8, sub 0.4",
     "growl", 64, {6.0f, 1.8f, 0.4f, 0.0f, 0.0f, 0.0f}},
    // 134
    {"Growl H", "growl", "moving formants, variant 7, folded 2.6, sub 0.3",
     "growl", 64, {7.0f, 2.6f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 135
    {"Sub Growl", "growl", "moving formants, variant 0, folded 0.6, sub 0.9",
     "growl", 32, {0.0f, 0.6f, 0.9f, 0.0f, 0.0f, 0.0f}},
    // 136
    {"Shred", "growl", "moving formants, variant 5, folded 5, sub 0.2",
     "growl", 64, {5.0f, 5.0f, 0.2f, 0.0f, 0.0f, 0.0f}},
    // 137
    {"Reese Spectrum", "growl", "saw smeared into scattered saw",
     "morph", 32, {0.0f, 7.0f, 2.0f, 0.4f, 0.0f, 0.0f}},
    // 138
    {"Hard Sub", "growl", "sine driven 1 to 14 into a tanh clip",
     "fold", 32, {0.0f, 1.0f, 14.0f, 0.0f, 2.0f, 0.0f}},
    // 139
    {"Bronze", "metallic", "12 scattered partials between harmonics 2 and 40, seed 3",
     "metal", 32, {3.0f, 12.0f, 2.0f, 40.0f, 2.0f, 0.0f}},
    // 140
    {"Chime", "metallic", "9 scattered partials between harmonics 6 and 90, seed 9",
     "metal", 32, {9.0f, 9.0f, 6.0f, 90.0f, 1.5f, 0.0f}},
    // 141
    {"Gong", "metallic", "30 scattered partials between harmonics 2 and 60, seed 17",
     "metal", 48, {17.0f, 30.0f, 2.0f, 60.0f, 3.0f, 0.0f}},
    // 142
    {"Cymbal Wash", "metallic", "60 scattered partials between harmonics 20 and 600, seed 23",
     "metal", 48, {23.0f, 60.0f, 20.0f, 600.0f, 2.0f, 0.0f}},
    // 143
    {"Anvil", "metallic", "7 scattered partials between harmonics 3 and 30, seed 31",
     "metal", 32, {31.0f, 7.0f, 3.0f, 30.0f, 1.0f, 0.0f}},
    // 144
    {"Tin", "metallic", "20 scattered partials between harmonics 12 and 200, seed 41",
     "metal", 32, {41.0f, 20.0f, 12.0f, 200.0f, 2.5f, 0.0f}},
    // 145
    {"Singing Bowl", "metallic", "4 scattered partials between harmonics 2 and 14, seed 55",
     "metal", 32, {55.0f, 4.0f, 2.0f, 14.0f, 0.5f, 0.0f}},
    // 146
    {"Steel Plate", "metallic", "45 scattered partials between harmonics 2 and 300, seed 63",
     "metal", 48, {63.0f, 45.0f, 2.0f, 300.0f, 4.0f, 0.0f}},
    // 147
    {"Flute to Full", "organ", "registration 0 to 4",
     "organ", 16, {0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 148
    {"Jazz Organ", "organ", "registration 2 to 3, key click",
     "organ", 16, {2.0f, 3.0f, 0.6f, 0.0f, 0.0f, 0.0f}},
    // 149
    {"Hollow Organ", "organ", "registration 1 to 5",
     "organ", 16, {1.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 150
    {"Gospel Organ", "organ", "registration 6 to 4, key click",
     "organ", 16, {6.0f, 4.0f, 0.3f, 0.0f, 0.0f, 0.0f}},
    // 151
    {"Theatre Organ", "organ", "registration 4 to 7",
     "organ", 16, {4.0f, 7.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 152
    {"Low Band", "noise", "noise band moving from harmonic 3 to 30, width 4",
     "band", 48, {3.0f, 30.0f, 4.0f, 2.0f, 0.0f, 0.0f}},
    // 153
    {"High Band", "noise", "noise band moving from harmonic 40 to 400, width 40",
     "band", 48, {40.0f, 400.0f, 40.0f, 8.0f, 0.0f, 0.0f}},
    // 154
    {"Wide Hiss", "noise", "noise band moving from harmonic 150 to 300, width 120",
     "band", 32, {150.0f, 300.0f, 120.0f, 4.0f, 0.2f, 0.0f}},
    // 155
    {"Rumble", "noise", "noise band moving from harmonic 2 to 10, width 6",
     "band", 32, {2.0f, 10.0f, 6.0f, 6.0f, 0.5f, 0.0f}},
    // 156
    {"Duty Steps", "chiptune", "pulse stepping through four duties",
     "chip", 16, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 157
    {"Stepped Triangle", "chiptune", "stepped triangle losing levels",
     "chip", 16, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 158
    {"Octave Pulse", "chiptune", "pulse gaining upper octaves",
     "chip", 32, {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // 159
    {"Shift Register", "chiptune", "shift-register noise pattern",
     "chip", 16, {3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
}};

namespace {

using tables::add_partial;
using tables::hash01;
using tables::kPi;
using tables::kTwoPi;

// Highest harmonic the loops below may write: 1023 with the 1024 bins the header gives. It is
// signed to match the loop counters, which go into signed arithmetic and comparisons; with the
// unsigned bin count itself the comparisons would mix signs.
constexpr long long kTopBin = static_cast<long long>(tables::kBins) - 1;

using Method = void (*)(const std::array<float, 6>& a, std::span<Bin> x, float t);

// Pairs the names used in the rows with the functions declared in recipe_methods.h. A new method
// needs its declaration there and an entry here. The compiler does not check the strings in
// RECIPES against this list, so a misspelt method name in a row still builds and shows only when
// render returns false. The numbers have no common meaning across methods either: going by the row
// descriptions, a first argument of 0 is a sine for fold but a saw for sync, comb and crush.
constexpr struct {
    // A view of a string literal, which lives as long as the program, so nothing here owns or
    // frees text.
    std::string_view name;
    // Plain function pointer: each method must have exactly this signature, and it reports nothing
    // back, so the only failure render can tell of is an unknown name.
    Method method;
} kMethods[] = {
    {"additive", additive}, {"band", band}, {"chip", chip},   {"comb", comb},   {"crush", crush},
    {"fm", fm},             {"fold", fold}, {"growl", growl}, {"metal", metal}, {"morph", morph},
    {"organ", organ},       {"pd", pd},     {"sync", sync},   {"vocal", vocal}, {"walk", walk},
};

}  // namespace

// Looks the name up afresh on each call, so a table of 64 frames makes 64 lookups; the scan is at
// most fifteen short comparisons, small beside filling a spectrum. Neither the size of X nor its
// zeroing is checked here. The zeroing matters because steps such as source add to the bins: a
// frame rendered over an old one would carry both.
bool render(std::string_view method, const std::array<float, 6>& args, std::span<Bin> x, float t) {
    for (const auto& m : kMethods) {
        // Compares the whole text, case included, so "FM" or "fm " would not find "fm".
        if (m.name == method) {
            // Position and arguments go through unclamped, so keeping t within 0..1 is up to the
            // caller.
            m.method(args, x, t);
            return true;
        }
    }
    // Reached before any method has run, which is why the bins are still as the caller left them.
    // An empty name ends here too, as would a row left without a method.
    return false;
}

// Adds harmonics from 1 up and does not touch X[0], so no source brings in an offset. Since
// partials are added, two calls on the same bins give the sum of two sources. Levels are not
// matched: the fundamental has amplitude 1 in each source but the pulse, where it is about 0.74,
// and the peak of the wave differs from shape to shape. A caller that needs a set peak has to
// scale, as reshape does for itself.
void source(long long id, std::span<Bin> x) {
    // Negative ids are folded to 0, which has no case of its own and so lands in default together
    // with the ids above 7.
    switch (id < 0 ? 0 : id) {
        case 1:
            // Odd harmonics only, at 1, 1/3, 1/5 and so on. Leaving out the even ones makes the
            // second half of the cycle the first half negated.
            for (long long k = 1; k <= kTopBin; k += 2) add_partial(x, k, 1.0 / double(k));
            break;
        case 2:
            // The integer division k / 2 numbers the odd harmonics 0, 1, 2, 3, and its parity
            // flips the sign of every other one: k = 1 gives 1, k = 3 gives -1/9, k = 5 gives
            // 1/25, k = 7 gives -1/49. Without the alternation the magnitudes would be the same
            // but the partials would not line up into straight slopes. The square k * k stays near
            // a million at most, far inside the integer range.
            for (long long k = 1; k <= kTopBin; k += 2) add_partial(x, k, ((k / 2) % 2 ? -1.0 : 1.0) / double(k * k));
            break;
        case 3:
            add_partial(x, 1, 1.0);
            break;
        case 4:
            for (long long k = 1; k <= kTopBin; ++k) {
                // Fourier series of a pulse that is high for 0.12 of the cycle, without its
                // constant term. The sine factor goes through zero where 0.12 k is whole, so
                // harmonics 25, 50, 75 and so on all but vanish, and it is negative in between for
                // k = 9 to 16. The phase turns each sine into a cosine and delays it by half the
                // pulse width, so that the pulse starts at the start of the cycle. The two 0.12s
                // and the width must change together.
                add_partial(x, k, 2.0 * std::sin(0.12 * kPi * k) / double(k), kPi / 2 - 0.12 * kPi * k);
            }
            break;
        case 5:
            // Falls more slowly than the plain saw: harmonic 10 has amplitude 0.2 instead of 0.1,
            // and harmonic 100 about 0.04 instead of 0.01.
            for (long long k = 1; k <= kTopBin; ++k) add_partial(x, k, 1.0 / std::pow(double(k), 0.7));
            break;
        case 6:
            // Falls faster than the plain saw: harmonic 10 is down to about 0.025, so the upper
            // harmonics hardly count.
            for (long long k = 1; k <= kTopBin; ++k) add_partial(x, k, 1.0 / std::pow(double(k), 1.6));
            break;
        case 7:
            for (long long k = 1; k <= kTopBin; ++k) {
                // Same amplitudes as the saw, so only the phases, and with them the wave's shape,
                // differ. The phase comes from a hash of the harmonic number alone (38 for k = 1,
                // 69 for k = 2) and not from a running generator. Each call therefore gives the
                // same phases, and successive frames built on this source keep in step; phases
                // drawn anew for each frame would make the table jump from frame to frame.
                add_partial(x, k, 1.0 / double(k), kTwoPi * hash01(static_cast<std::uint32_t>(31 * k + 7)));
            }
            break;
        default:
            for (long long k = 1; k <= kTopBin; ++k) add_partial(x, k, 1.0 / double(k));
            break;
    }
}

// Lets a method describe its wave as a function of phase and leaves the harmonics to
// set_from_cycle. Unlike source it replaces the bins it covers, so anything to be mixed in by
// adding has to come after this call. It allocates the cycle and calls f once per sample, which is
// work for a thread that builds tables.
void from_time(std::span<Bin> x, const std::function<double(double)>& f) {
    std::vector<float> cycle(tables::kWaveSamples);
    // Taken as a double so that i / n below is a fraction; in integers it would be 0 for every
    // sample.
    const double n = static_cast<double>(cycle.size());
    // Phase runs from 0 up to but not including 1, since p = 1 is the first sample of the next
    // cycle; sample 4096 of 16384 is p = 0.25. The calls come one at a time in rising phase, which
    // an f that carries a value from one sample to the next depends on.
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = static_cast<float>(f(static_cast<double>(i) / n));
    tables::set_from_cycle(cycle, x);
}

// Goes from spectrum to cycle, shapes sample by sample, and goes back, because a waveshaper works
// on the value of the wave and not on single harmonics. The former peak is not multiplied back in,
// so the result has the level f gives it: the same wave at amplitude 0.2 or 2 comes out alike, and
// how hard f is driven depends on f alone. Fill X before the call; what is added afterwards stays
// unshaped.
void reshape(std::span<Bin> x, const std::function<double(double)>& f) {
    std::vector<float> cycle = tables::cycle_of(x);
    // Starts just above zero so that silent bins do not lead to a division by zero below: each
    // sample is then 0 / 1e-9 = 0, and f sees a steady 0.
    float peak = 1e-9f;
    // The largest distance from zero on either side, so a lopsided wave still stays within -1..1,
    // though it may reach only one of the two ends. The whole cycle must be measured before the
    // next loop starts to overwrite it.
    for (const float s : cycle) peak = std::max(peak, std::abs(s));
    for (float& s : cycle) s = static_cast<float>(f(double(s) / double(peak)));
    // The last harmonic kept. The transform back and the clearing loop both use it, so that the
    // two ranges meet with no gap or overlap.
    constexpr std::size_t kKeep = 699;
    tables::set_from_cycle(cycle, x, kKeep);
    // X came in with the unshaped wave's harmonics, which may reach up to 1023. Zeroing 700 to
    // 1023 makes sure none of them remain beside the shaped ones. The smaller of the two sizes
    // bounds the loop, so a span shorter than the full set of bins is not overrun here.
    for (std::size_t k = kKeep + 1; k < std::min(x.size(), tables::kBins); ++k) x[k] = Bin(0.0f, 0.0f);
}

}  // namespace dsp::nimb::recipes
