/*
 * Turns values into display text, typed text back into values, and snaps values to a step. show,
 * parse and quant switch on the same format after normal has folded unknown codes into Note, so a
 * new format needs a case in all three. Percent values are held as fractions, so show multiplies
 * by 100 and parse divides. fmt_param stands apart: it picks its text by a unit word and has its
 * own rounding rules.
 */
#include "panels/kit/fmt.h"

#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "analysis/note_names.h"
#include "core/number_read.h"
#include "core/text.h"

namespace panels::kit {
namespace {

// Compares the raw code, so a byte such as 200 cast to Fmt is handled as Note.
Fmt normal(Fmt f) { return std::uint8_t(f) > std::uint8_t(Fmt::Note) ? Fmt::Note : f; }

// A typed text as a number in a kind of unit (core::typed_number: one sign at most, a unit of that kind or none);
// nothing that is not a finite number ("inf", "nan", "1e999") reads, so a typed text never brings one into a field.
std::optional<double> read_number(std::string_view s, core::UnitKind kind = core::UnitKind::none) {
    const core::TypedRead read = core::typed_number(s, core::Unit{kind});
    if (!read.number) return std::nullopt;
    return read.number->value;
}

// std::round takes halves away from zero, so -2.5 with step 1 becomes -3.
double snap(double x, double step) { return std::round(x / step) * step; }

}  // namespace

// 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 1 = 4.
std::string note_name(std::uint8_t note) {
    static constexpr std::array<const char*, 12> kNames = {"C", "C#", "D", "D#", "E", "F",
                                                           "F#", "G", "G#", "A", "A#", "B"};
    return fmt::format("{}{}", kNames[note % 12], int(note / 12) - 1);
}

// The decimals match quant's steps for Hz: 1234 snaps to 1230 and reads "1.23 kHz", with nothing
// lost in the text.
std::string fmt_hz(double x) {
    if (x >= 10000.0) return fmt::format("{:.1f} kHz", x / 1000.0);
    if (x >= 1000.0) return fmt::format("{:.2f} kHz", x / 1000.0);
    if (x >= 100.0) return fmt::format("{:.0f} Hz", x);
    return fmt::format("{:.1f} Hz", x);
}

std::string show(Fmt format, double x) {
    switch (normal(format)) {
        case Fmt::Hz: return fmt_hz(x);
        // Values that would round to zero get a fixed text, so -0.04 does not read "-0.0 dB".
        // Cents and semitones do the same.
        case Fmt::Db: return std::abs(x) < 0.05 ? std::string("0.0 dB") : fmt::format("{:+.1f} dB", x);
        case Fmt::Number: return fmt::format("{:.2f}", x);
        case Fmt::Percent: return fmt::format("{:.0f} %", 100.0 * x);
        case Fmt::Ms: return x < 100.0 ? fmt::format("{:.1f} ms", x) : fmt::format("{:.0f} ms", x);
        case Fmt::Ratio: return fmt::format("{:.1f}:1", x);
        case Fmt::Cents: return std::abs(x) < 0.5 ? std::string("0 ct") : fmt::format("{:+.0f} ct", x);
        case Fmt::Semitones: return std::abs(x) < 0.05 ? std::string("0.0 st") : fmt::format("{:+.1f} st", x);
        case Fmt::Note:
        default: {
            // NaN lands on 0, as a value below the range does.
            const double n = std::round(x);
            // The limits apply before the cast, because converting a double outside the range of
            // uint8_t is undefined.
            return note_name(std::uint8_t(n > 127.0 ? 127.0 : n >= 0.0 ? n : 0.0));
        }
    }
}

// Unit words match exactly, case included; an unknown one gets two decimals and the word itself.
// An empty unit means a fraction, so 0.5 reads "50%".
std::string fmt_param(std::string_view unit, double x) {
    if (unit.empty()) return fmt::format("{:.0f}%", 100.0 * x);
    if (unit == "Q") return fmt::format("Q {:.2f}", x);
    if (unit == "Hz") return x >= 1000.0 ? fmt_hz(x) : fmt::format("{:.0f} Hz", x);  // whole hertz below 1 kHz
    if (unit == "dB") return fmt::format("{:+.1f} dB", x);
    if (unit == "ms") return x >= 100.0 ? fmt::format("{:.0f} ms", x) : fmt::format("{:.1f} ms", x);
    if (unit == ":1") return fmt::format("{:.1f}:1", x);
    if (unit == "beats") return x <= 0.0 ? std::string("free") : fmt::format("{:.2f} bt", x);
    return fmt::format("{:.2f} {}", x, unit);
}

// Applies no range or step: field snaps and clamps the result.
std::optional<double> parse(Fmt format, std::string_view text) {
    using core::UnitKind;
    switch (normal(format)) {
        case Fmt::Hz: return read_number(text, UnitKind::hz);
        case Fmt::Db: return read_number(text, UnitKind::db);
        case Fmt::Number: return read_number(text);
        case Fmt::Percent: {
            const auto v = read_number(text, UnitKind::percent);
            if (!v) return std::nullopt;
            return *v / 100.0;
        }
        case Fmt::Ms: return read_number(text, UnitKind::ms);
        case Fmt::Ratio: return read_number(text, UnitKind::ratio);
        case Fmt::Cents: return read_number(text, UnitKind::cents);
        case Fmt::Semitones: return read_number(text, UnitKind::semitones);
        case Fmt::Note:
        default: {
            // A plain number is tried before a note name and may be fractional; quant later rounds
            // 60.4 to 60.
            if (const auto v = read_number(text)) return v;
            if (const auto n = analysis::parse_note(core::trim(text))) return double(*n);
            return std::nullopt;
        }
    }
}

double quant(Fmt format, double x) {
    switch (normal(format)) {
        // The step follows the size of x before snapping, so 9996 uses 10 and lands on 10000.
        case Fmt::Hz: return snap(x, x >= 10000.0 ? 100.0 : x >= 1000.0 ? 10.0 : x >= 100.0 ? 1.0 : 0.1);
        case Fmt::Db:
        case Fmt::Ratio:
        case Fmt::Semitones: return snap(x, 0.1);
        case Fmt::Number:
        case Fmt::Percent: return snap(x, 0.01);
        case Fmt::Ms: return snap(x, x >= 100.0 ? 1.0 : 0.1);
        case Fmt::Cents:
        case Fmt::Note:
        default: return snap(x, 1.0);
    }
}

}  // namespace panels::kit
