// How the kit shows values, reads typed values back and snaps them: the value formats, frequency and
// parameter-unit texts and note names. Depends on the engine's note-name reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panels::kit {

// The value formats. Codes above Note behave as Note.
enum class Fmt : std::uint8_t { Hz, Db, Number, Percent, Ms, Ratio, Cents, Semitones, Note };

// [any thread] The display text of a value, e.g. "1.25 kHz", "+3.0 dB", "C#4".
std::string show(Fmt format, double x);
// [any thread] A typed text read back (core::typed_number in the format's unit kind: the unit optional, any case);
// none when the text is not a number of the format.
std::optional<double> parse(Fmt format, std::string_view text);
// [any thread] The value snapped to the format's step, halves away from zero.
double quant(Fmt format, double x);

// [any thread] A frequency: "55.5 Hz", "440 Hz", "1.25 kHz", "12.0 kHz".
std::string fmt_hz(double x);
// [any thread] A value text chosen by a parameter row's unit word.
std::string fmt_param(std::string_view unit, double x);
// [any thread] "C4" for 60, "C#4" for 61, "C-1" for 0, "G9" for 127 (sharps only).
std::string note_name(std::uint8_t note);

}  // namespace panels::kit
