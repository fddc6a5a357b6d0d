// Cutting a recording into slices: by sung note, by transient or on a tempo grid, on the engine's analysis
// helpers (pitch track, sung notes, onsets). Runs off the audio thread and allocates freely. Depends on
// analysis/pitch_track.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/pitch_track.h"

namespace dsp::pruv {

// How a recording is cut. The grid's step (beats) and tempo (bpm) are read only by Grid.
struct SliceMode {
    enum Kind { Notes, Transients, Grid };
    Kind kind = Notes;
    double step = 0.5;
    double tempo = 120.0;
};

// One slice of a source recording. Times are seconds so that a slice stays valid at any decoding rate.
struct Slice {
    double s = 0.0;               // start
    double e = 0.0;               // end
    std::optional<float> pitch;   // sung pitch as a fractional MIDI note; none where not clearly voiced
    float gain_db = 0.0f;         // the slice's own gain
    float tune = 0.0f;            // the slice's own tuning, semitones
    bool rev = false;             // plays backwards
    std::string name;             // given by the user

    friend bool operator==(const Slice&, const Slice&) = default;
};

inline constexpr std::size_t kMaxSlices = 48;

// The grid's least step (beats) and tempo (bpm): a smaller one is cut as these. A cut must last longer than the
// shortest (seconds), so a grid step shorter than that leaves nothing to keep.
inline constexpr double kGridStepMin = 1.0 / 16.0;
inline constexpr double kGridTempoMin = 20.0;
inline constexpr float kShortestCut = 0.06f;

// The ranges of a slice's own values, which the cut editor sets and a saved state is held to: gain in dB, tune in
// semitones, the sung pitch as a MIDI note number.
inline constexpr float kSliceGainMinDb = -24.0f, kSliceGainMaxDb = 12.0f;
inline constexpr float kSliceTuneMin = -24.0f, kSliceTuneMax = 24.0f;
inline constexpr float kSlicePitchMin = 0.0f, kSlicePitchMax = 127.0f;

// [any thread] Whether a grid's step at that rate is longer than the shortest cut, in whole frames as the slicer
// counts them, so that its cuts can be kept (a step of exactly 60 ms is not).
bool grid_keeps_cuts(const SliceMode& mode, float rate);

// [any thread] At most min(max(wanted, 1), 48) slices in time order, each start on a rising zero crossing
// within 2 ms; possibly none. A rate that is not a positive finite number gives none.
std::vector<Slice> slice_audio(std::span<const float> samples, const SliceMode& mode, std::size_t wanted, float rate);

// [any thread] The rising zero crossing (sample i - 1 <= 0 < sample i) nearest to position within radius
// frames, the earlier one on equal distances; position itself when there is none.
std::size_t zero_cross(std::span<const float> samples, std::size_t position, std::size_t radius);

// [any thread] Root mean square of the samples; 0 for none.
float rms(std::span<const float> samples);

// [any thread] The median MIDI pitch (the upper middle value for an even count) of the voiced frames covering
// samples [start, end); none with fewer than 3 voiced frames or fewer than 30% of the frames voiced.
std::optional<float> pitch_of(const analysis::PitchTrack& track, std::size_t start, std::size_t end);

// [any thread] "C4" for 60, "A4" for 69: the nearest note (halves away from zero) and its octave; octaves
// below -1 count down ("B-2" for -1). Empty for a pitch that is not finite.
std::string note_name(float pitch);

}  // namespace dsp::pruv
