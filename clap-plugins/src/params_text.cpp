// The text forms of parameter values: what a host shows for a value and the value a typed text stands for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/number_read.h"
#include "core/text.h"
#include "core/utf8.h"
#include "params.h"

namespace params {
namespace {

constexpr std::string_view trim(std::string_view text) { return core::trim_ascii(text); }

constexpr char lower(char c) { return core::ascii_lower(c); }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// A value of a unit with one a thousand times larger ("ms" and "s", "Hz" and "kHz"): the small unit while the
// value rounded to the decimal it shows stays below 1000 in magnitude. 999.96 Hz shows "1.00 kHz": "1000.0 Hz"
// would read back as 1000 and show "1.00 kHz", where every text must read back as itself.
std::string thousands_text(double v, std::string_view small, std::string_view large) {
    const std::string shown = fixed(v, 1);
    if (std::fabs(core::decimal_number(shown).value_or(1000.0)) < 1000.0) return fmt::format("{} {}", shown, small);
    return fmt::format("{} {}", fixed(v / 1000.0, 2), large);
}

std::string continuous_text(std::string_view unit, double v) {
    if (unit.empty()) return fixed(v, 3);
    if (unit == "%") return fixed(v, 0) + "%";
    if (unit == "s") return fixed(v, 2) + " s";
    if (unit == "dB") return fixed(v, 1) + " dB";
    if (unit == "ms") return thousands_text(v, "ms", "s");
    if (unit == "Hz") return thousands_text(v, "Hz", "kHz");
    if (unit == ":1") return fixed(v, 1) + ":1";
    if (unit == "st") return fixed(v, 2, true) + " st";
    return fixed(v, 2) + " " + std::string(unit);
}

// The number a value name begins with: a sign or none, its leading digits, then a point and the digits after it
// ("2x" is 2, "4/1t" is 4, "1.5x" is 1.5, "16" is 16, "-2" is -2); none for a name that does not begin so.
std::optional<double> leading_number(std::string_view name) {
    const auto digits_from = [&](std::size_t at) {
        while (at < name.size() && is_digit(name[at])) ++at;
        return at;
    };
    const std::size_t first = !name.empty() && (name[0] == '-' || name[0] == '+') ? 1 : 0;
    std::size_t end = digits_from(first);
    if (end == first) return std::nullopt;
    if (end + 1 < name.size() && name[end] == '.' && is_digit(name[end + 1])) end = digits_from(end + 1);
    return core::decimal_number(name.substr(0, end));
}

// Names for a message: "2x, 4x or 8x".
std::string listed(const std::vector<std::string>& names, const std::vector<std::size_t>& which) {
    std::string out;
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (k > 0) out += k + 1 == which.size() ? " or " : ", ";
        out += names[which[k]];
    }
    return out;
}

// A number typed on a row whose value names begin with numbers: the position of a name in the list would be a
// different value than the one the number names ("2" is "2x", not the third name), so the number stands for the
// one name that begins with it, and for nothing when several or none do.
Table::TextRead read_named_number(const ParamDef& def, std::string_view text) {
    const std::vector<std::string>& names = *def.enum_names;
    const core::TypedRead read = core::typed_number(text, core::Unit{});
    if (!read.number) return {};
    std::vector<std::size_t> begun;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (leading_number(names[i]) == read.number->value) begun.push_back(i);
    }
    if (begun.size() == 1) return {def.min + double(begun.front()), {}};
    const std::string typed = core::lossy_utf8(core::trim(text));
    if (begun.empty()) {
        std::vector<std::size_t> all(names.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return {std::nullopt, fmt::format("{}: '{}' begins none of its values ({})", def.key, typed, listed(names, all))};
    }
    return {std::nullopt, fmt::format("{}: '{}' begins more than one of its values ({}): type the whole name", def.key,
                                      typed, listed(names, begun))};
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
    return read_text(position, text).value;
}

Table::TextRead Table::read_text(std::size_t position, std::string_view text) const {
    check_position(*this, position);
    const ParamDef& def = defs[position];
    const std::string_view trimmed = trim(text);
    const std::string low = lowered(trimmed);

    if (def.kind == kSwitch) {
        if (low == "1" || low == "on" || low == "yes" || low == "true") return {1.0, {}};
        if (low == "0" || low == "no" || low == "off" || low == "false") return {0.0, {}};
    }
    if (def.kind == kChoice && def.enum_names) {
        const std::vector<std::string>& names = *def.enum_names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (core::equals_ignoring_ascii_case(names[i], trimmed) || equal_with_underscores(names[i], trimmed)) {
                return {def.min + double(i), {}};
            }
        }
        if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return leading_number(n); })) {
            return read_named_number(def, text);
        }
    }

    // A number in the row's unit, with one of its spellings ("2k" and "2 kHz" on a Hz row, "0.5 s" on a ms row);
    // a unit of another kind is refused, and the host keeps its value.
    const core::TypedRead read = core::typed_number(text, core::unit_named(def.unit));
    if (!read.number) return {};
    return {clean(position, read.number->value), {}};
}

}  // namespace params
