// The text forms of parameter values: what a host shows for a value and the value a typed text stands for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/number_read.h"
#include "core/text.h"
#include "params.h"

namespace params {
namespace {

constexpr std::string_view trim(std::string_view text) { return core::trim_ascii(text); }

constexpr char lower(char c) { return core::ascii_lower(c); }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}


// The name as it is typed where spaces are awkward: "low shelf" also answers to "low_shelf".
bool equal_with_underscores(std::string_view name, std::string_view text) {
    if (name.size() != text.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] == ' ' ? '_' : name[i];
        if (lower(c) != lower(text[i])) return false;
    }
    return true;
}


// A position past the table is a broken invariant of the caller.
void check_position(const Table& table, std::size_t position) {
    if (position >= table.defs.size()) {
        std::fputs("parameter position out of range\n", stderr);
        std::abort();
    }
}

std::string whole(double value) { return fmt::format("{}", static_cast<std::int64_t>(value)); }

// A value with at least `decimals` decimals, and more below 1 so that up to three significant digits show
// (0.05 Hz reads "0.05 Hz", not "0.1 Hz", and a text always reads back as the value it shows); zeros past
// `decimals` are dropped.
std::string fixed(double v, int decimals, bool sign = false) {
    int d = decimals;
    const double a = std::fabs(v);
    if (a > 0.0 && a < 1.0) d = std::clamp(2 - int(std::floor(std::log10(a))), decimals, 9);
    std::string s = sign ? fmt::format("{:+.{}f}", v, d) : fmt::format("{:.{}f}", v, d);
    if (d > decimals) {
        std::size_t keep = s.size() - std::size_t(d - decimals);
        while (s.size() > keep && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string continuous_text(std::string_view unit, double v) {
    if (unit.empty()) return fixed(v, 3);
    if (unit == "%") return fixed(v, 0) + "%";
    if (unit == "s") return fixed(v, 2) + " s";
    if (unit == "dB") return fixed(v, 1) + " dB";
    if (unit == "ms") return std::fabs(v) < 1000.0 ? fixed(v, 1) + " ms" : fixed(v / 1000.0, 2) + " s";
    if (unit == "Hz") return std::fabs(v) < 1000.0 ? fixed(v, 1) + " Hz" : fixed(v / 1000.0, 2) + " kHz";
    if (unit == ":1") return fixed(v, 1) + ":1";
    if (unit == "st") return fixed(v, 2, true) + " st";
    return fixed(v, 2) + " " + std::string(unit);
}

}  // namespace

std::string Table::value_to_text(std::size_t position, double value) const {
    check_position(*this, position);
    const ParamDef& def = defs[position];
    const double v = clean(position, value);
    switch (def.kind) {
        case kSwitch: return v >= 0.5 ? "On" : "Off";
        case kChoice: {
            if (def.enum_names) {
                const double offset = std::max(v - def.min, 0.0);
                if (offset < double(def.enum_names->size())) return (*def.enum_names)[std::size_t(offset)];
            }
            return whole(v);
        }
        case kStepped:
            if (def.unit.empty() || def.unit == "band") return whole(v);
            return whole(v) + " " + std::string(def.unit);
        default: return continuous_text(def.unit, v);
    }
}

std::optional<double> Table::text_to_value(std::size_t position, std::string_view text) const {
    check_position(*this, position);
    const ParamDef& def = defs[position];
    const std::string_view trimmed = trim(text);
    const std::string low = lowered(trimmed);

    if (def.kind == kSwitch) {
        if (low == "1" || low == "on" || low == "yes" || low == "true") return 1.0;
        if (low == "0" || low == "no" || low == "off" || low == "false") return 0.0;
    }
    if (def.kind == kChoice && def.enum_names) {
        const std::vector<std::string>& names = *def.enum_names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (core::equals_ignoring_ascii_case(names[i], trimmed) || equal_with_underscores(names[i], trimmed)) {
                return def.min + double(i);
            }
        }
    }

    // A number in the row's unit, with one of its spellings ("2k" and "2 kHz" on a Hz row, "0.5 s" on a ms row);
    // a unit of another kind is refused, and the host keeps its value.
    const core::TypedRead read = core::typed_number(text, core::unit_named(def.unit));
    if (!read.number) return std::nullopt;
    return clean(position, read.number->value);
}

}  // namespace params
