// The drum sampler panel's value laws and value texts: where a pad field's value sits on its knob and back,
// the texts under the pad, kit and mic knobs, note names, and the drag rounding of the stepped pad rows. Pure
// functions; any thread. Depends on the parameter row type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dsp/processor.h"

namespace panels::gravlok {

// Rounds halves away from zero.
double round_away(double v) noexcept;

// [any thread] A pad field's knob position 0..1: logarithmic for Hz and ms rows above 0, square law for other ms
// rows, else linear; the value is clamped into the row first. A row whose min exceeds its max stops the program.
double norm_f(const dsp::ParamSpec& row, double value);
// [any thread] The inverse of norm_f; the position is clamped to 0..1.
double denorm_f(const dsp::ParamSpec& row, double position);

// [any thread] A duration: "1.50 s" from 1000 ms, "150 ms" from 100 ms, else "12.3 ms".
std::string fmt_ms(double ms);
// [any thread] The value text of pad row `row` (below 39; a larger index stops the program).
std::string show(std::size_t row, double v);
// [any thread] The pan text: "C" near the centre, else "L37" or "R100".
std::string pan_text(double v);
// [any thread] A mic level: "0.0 dB" near 0, else "+1.5 dB".
std::string level_text(double v);

// [any thread] Where a pad knob's arc starts (a position 0..1).
double pad_origin(std::size_t row);
// [any thread] The rounding of a dragged pad value: semitones whole (tenths with Shift), cents and choke whole.
double round_pad(std::size_t row, double v, bool fine);

// The kit card's value texts.
std::string pct_or_off(double v);
std::string db_or_zero(double v);
std::string pct_plain(double v);
std::string secs_2dp(double v);
std::string ms_or_off(double v);
std::string spread_or_off(double v);
std::string xfade_or_hard(double v);
std::string count_plain(double v);

// [any thread] "C2" for 36, "C-1" for 0, "G9" for 127.
std::string note_name(std::uint8_t note);

}  // namespace panels::gravlok
