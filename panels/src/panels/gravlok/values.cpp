/*
 * Converts pad field values to knob positions and back, and formats values as the short texts the
 * panel shows. norm_f and denorm_f both take their curve from law_of, so within a row's range one
 * undoes the other; a change to one needs the matching change in the other. show tests the row
 * index first and falls back on the row's unit, and pad_origin places some arc starts with norm_f.
 * Nothing here keeps state between calls.
 */
#include "panels/gravlok/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "dsp/gravlok/state/tables.h"
#include "panels/kit/fmt.h"

namespace panels::gravlok {
namespace {

namespace pf = dsp::gravlok::state::pad_field;

enum class Law { Log, Square, Linear };

// The range is checked first because std::clamp is undefined when the low bound exceeds the high
// one, and NaN needs its own test since it compares false with everything. The logarithmic law
// demands a minimum above 0, as both directions divide by it.
Law law_of(const dsp::ParamSpec& row) {
    if (std::isnan(row.min) || std::isnan(row.max) || row.min > row.max) {
        std::fputs("every pad row has an ordered range\n", stderr);
        std::abort();
    }
    if (row.min > 0.0 && (row.unit == "Hz" || row.unit == "ms")) return Law::Log;
    if (row.unit == "ms") return Law::Square;
    return Law::Linear;
}

}  // namespace

double round_away(double v) noexcept { return std::round(v); }

// On a logarithmic row from 20 to 20000, the value 200 gives log(10) / log(1000), a third of the
// travel. On a square row from 0 to 1000, 250 gives sqrt(0.25), half the travel. NaN counts as the
// row's minimum.
double norm_f(const dsp::ParamSpec& row, double value) {
    const Law law = law_of(row);
    const double v = std::isnan(value) ? row.min : std::clamp(value, row.min, row.max);
    const double span = row.max - row.min;
    // A row with a single value would otherwise divide zero by zero in each law.
    if (span <= 0.0) return 0.0;
    switch (law) {
        case Law::Log: return std::log(v / row.min) / std::log(row.max / row.min);
        case Law::Square: return std::sqrt((v - row.min) / span);
        case Law::Linear: break;
    }
    return (v - row.min) / span;
}

// On a square row from 0 to 1000, position 0.5 gives 0.25 of the span, 250, so low values get more
// of the knob's travel. NaN counts as position 0.
double denorm_f(const dsp::ParamSpec& row, double position) {
    const Law law = law_of(row);
    const double t = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
    switch (law) {
        case Law::Log: return row.min * std::pow(row.max / row.min, t);
        case Law::Square: return row.min + t * t * (row.max - row.min);
        case Law::Linear: break;
    }
    return row.min + t * (row.max - row.min);
}

std::string fmt_ms(double ms) {
    if (ms >= 1000.0) return fmt::format("{:.2f} s", ms / 1000.0);
    if (ms >= 100.0) return fmt::format("{:.0f} ms", ms);
    return fmt::format("{:.1f} ms", ms);
}

// Values that would round to "L0" or "R0" read "C" instead; -0.37 gives "L37".
std::string pan_text(double v) {
    if (std::abs(v) < 0.005) return "C";
    return fmt::format("{}{:.0f}", v < 0 ? "L" : "R", std::abs(v) * 100.0);
}

// The band around 0 keeps a tiny negative value from printing as "-0.0 dB".
std::string level_text(double v) {
    if (std::abs(v) < 0.05) return "0.0 dB";
    return fmt::format("{:+.1f} dB", v);
}

std::string show(std::size_t row, double v) {
    const auto rows = dsp::gravlok::state::pad_fields();
    if (row >= rows.size()) {
        std::fputs("a pad value text names a pad row\n", stderr);
        std::abort();
    }
    const std::string_view unit = rows[row].unit;
    switch (row) {
        case pf::pan: return pan_text(v);
        case pf::decay_ms:
            if (v >= 9999.5) return "full";
            break;
        case pf::lowpass_hz:
            if (v >= 19990.0) return "off";
            break;
        case pf::highpass_hz:
            if (v <= 20.5) return "off";
            break;
        case pf::choke: {
            // The value is rounded before the exact comparisons, so a knob resting at -0.9 still
            // reads "kit". A small negative such as -0.3 rounds to -0.0, which equals 0.0 and
            // reads "none".
            const double c = round_away(v);
            if (c == -1.0) return "kit";
            if (c == 0.0) return "none";
            return fmt::format("{}", static_cast<long long>(c));
        }
        default: break;
    }
    if (unit == "dB") return level_text(v);
    if (unit == "st") {
        if (std::abs(v) < 0.05) return "0 st";
        // Whole semitones drop the decimal: 2.004 shows "+2 st", 2.5 shows "+2.5 st".
        if (std::abs(v - round_away(v)) < 0.01) return fmt::format("{:+.0f} st", v);
        return fmt::format("{:+.1f} st", v);
    }
    if (unit == "ct") return fmt::format("{:+.0f} ct", v);
    if (unit == "Q") return fmt::format("Q {:.1f}", v);
    if (unit == ":1") return v <= 1.001 ? std::string("off") : fmt::format("{:.1f}:1", v);
    if (row == pf::sat_type) {
        const double t = round_away(v);
        // The range test guards the table index; NaN fails it too and yields an empty text.
        if (t >= 0.0 && t <= 3.0) return std::string(dsp::gravlok::state::kSatTypes[std::size_t(t)]);
        return {};
    }
    if (unit == "ms") return fmt_ms(v);
    if (unit == "Hz") return kit::fmt_hz(v);
    return fmt::format("{:.0f} %", v * 100.0);
}

double pad_origin(std::size_t row) {
    switch (row) {
        case pf::level_db:
        case pf::pan:
        case pf::tune_st:
        case pf::cents:
        case pf::choke:
        case pf::eq_low_db:
        case pf::eq_mid1_db:
        case pf::eq_mid2_db:
        case pf::eq_high_db:
        case pf::trans_attack_db:
        case pf::trans_sustain_db: return norm_f(dsp::gravlok::state::pad_fields()[row], 0.0);
        // These arcs start at the top of the travel, so they grow as the value is turned down.
        case pf::decay_ms:
        case pf::lowpass_hz: return 1.0;
        default: return 0.0;
    }
}

double round_pad(std::size_t row, double v, bool fine) {
    // A drag to 3.26 gives 3.3 when fine and 3 otherwise.
    if (row == pf::tune_st) return fine ? round_away(v * 10.0) / 10.0 : round_away(v);
    if (row == pf::cents || row == pf::choke) return round_away(v);
    return v;
}

std::string pct_or_off(double v) { return v < 0.005 ? std::string("off") : fmt::format("{:.0f} %", v * 100.0); }
std::string db_or_zero(double v) { return std::abs(v) < 0.05 ? std::string("0.0 dB") : fmt::format("{:+.1f} dB", v); }
std::string pct_plain(double v) { return fmt::format("{:.0f} %", v * 100.0); }
std::string secs_2dp(double v) { return fmt::format("{:.2f} s", v); }
std::string ms_or_off(double v) { return v < 0.05 ? std::string("off") : fmt::format("{:.1f} ms", v); }
std::string spread_or_off(double v) {
    return v < 0.005 ? std::string("off") : fmt::format("\xC2\xB1{:.0f}", v * 24.0);
}
std::string xfade_or_hard(double v) { return v < 0.5 ? std::string("hard") : fmt::format("{:.0f} vel", v); }
std::string count_plain(double v) { return fmt::format("{:.0f}", v); }

// Note 61 has remainder 1 and quotient 5, so it reads "C#4".
std::string note_name(std::uint8_t note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return fmt::format("{}{}", kNames[note % 12], int(note / 12) - 1);
}

}  // namespace panels::gravlok
