// Sung notes from a pitch track: segments of steady pitch with their pitch, tuning, drift and wobble.
// Depends on analysis/pitch_track.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/pitch_track.h"

namespace analysis {

struct SungNote {
    std::size_t start = 0;        // first sample: hop * start_frame
    std::size_t end = 0;          // sample after the note: hop * end_frame
    std::size_t start_frame = 0;  // first frame in the pitch track
    std::size_t end_frame = 0;    // frame after the last
    std::int32_t note = 0;        // nearest MIDI note (60 = C4, 69 = A4 = 440 Hz)
    float pitch = 0;              // fractional MIDI note: the median of the note's middle part
    float cents = 0;              // (pitch - note) * 100
    float drift = 0;              // cents the slow pitch curve moves over the middle part
    float wobble = 0;             // RMS cents of the pitch around its slow curve (vibrato, jitter)
};

// [any thread] The notes of a pitch track in time order. A note is a run of voiced frames whose pitch stays
// within 0.8 semitone of the mean of its last 12 frames, at least 70 ms (and 3 frames) long. Its ends are then
// set to the frames within 0.8 semitone of its pitch: a legato glide into or out of it belongs to it only from
// where it comes that near, whether the run split the glide early or late. The track's hop must not be 0.
std::vector<SungNote> notes_from_pitch(const PitchTrack& track, float rate);

// [any thread] The centred moving average: value i is the mean of values i - half to i + half, cut at the
// ends of the list.
std::vector<float> slow_part(const std::vector<float>& values, std::size_t half);

}  // namespace analysis
