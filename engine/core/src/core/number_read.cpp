#include "core/number_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// Significant digits kept when a long number is rewritten for std::from_chars: deciding the nearest double
// needs at most 768 of them, and a nonzero digit past those stands for all of them (it only breaks a tie).
constexpr std::size_t kKeptDigits = 800;

// decimal_number's form of text[0, size) scaled by 10^shift; none for another form or past the double range.
// The exact power of ten is worked out here, from the digits and the exponent, before std::from_chars sees a
// short rewritten text ("0.<digits>e<power>"): an exponent of any length and any number of leading zeros count
// exactly ("0.<a million zeros>1e1000010" is 1e10, and the same with a larger exponent is past the range).
std::optional<double> scaled_decimal(std::string_view text, int shift) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    char kept[kKeptDigits + 2];
    std::size_t kept_count = 0;
    bool dropped_nonzero = false;
    std::size_t digits = 0;
    long long magnitude = 0;  // the power of ten of the first significant digit, plus one
    bool point = false, significant = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (is_digit(c)) {
            ++digits;
            if (c != '0') significant = true;
            if (!point && significant) ++magnitude;
            if (point && !significant) --magnitude;
            if (significant) {
                if (kept_count < kKeptDigits) kept[kept_count++] = c;
                else if (c != '0') dropped_nonzero = true;
            }
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    // The exponent saturates far past any power a double or a text in memory reaches, so it never wraps.
    constexpr long long kSaturated = 1'000'000'000'000'000LL;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        const std::size_t first = i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), kSaturated);
        }
        if (i == first) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    const double zero = negative ? -0.0 : 0.0;
    if (!significant) return zero;

    // The value is 0.<kept digits> x 10^power.
    const long long power = magnitude + exponent + shift;
    if (power > 310) return std::nullopt;  // at least 1e309
    if (power < -330) return zero;         // below half the smallest subnormal
    while (kept_count > 1 && kept[kept_count - 1] == '0') --kept_count;
    if (dropped_nonzero) kept[kept_count++] = '1';
    char rewritten[kKeptDigits + 32] = "0.";
    std::size_t n = 2;
    for (std::size_t k = 0; k < kept_count; ++k) rewritten[n++] = kept[k];
    rewritten[n++] = 'e';
    // The buffer keeps room for any long long after the digits.
    const char* const last = std::to_chars(rewritten + n, rewritten + sizeof rewritten, power).ptr;
    double value = 0.0;
    const auto [end, error] = std::from_chars(rewritten, last, value);
    if (error == std::errc::result_out_of_range) {
        if (power > 0) return std::nullopt;  // past the double range
        return zero;
    }
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

constexpr UnitSpelling kDb[] = {{"dB", 0}};
constexpr UnitSpelling kHz[] = {{"Hz", 0}, {"kHz", 3}, {"k", 3}};
constexpr UnitSpelling kMs[] = {{"ms", 0}, {"s", 3}, {"sec", 3}};
constexpr UnitSpelling kSeconds[] = {{"s", 0}, {"sec", 0}, {"ms", -3}};
constexpr UnitSpelling kPercent[] = {{"%", 0}};
constexpr UnitSpelling kSemitones[] = {{"st", 0}, {"semi", 0}, {"semitone", 0}, {"semitones", 0}};
constexpr UnitSpelling kCents[] = {{"cents", 0}, {"cent", 0}, {"ct", 0}, {"c", 0}};
constexpr UnitSpelling kBeats[] = {{"beats", 0}, {"beat", 0}};
constexpr UnitSpelling kBpm[] = {{"BPM", 0}};
constexpr UnitSpelling kRatio[] = {{":1", 0}};
constexpr UnitSpelling kOctaves[] = {{"oct", 0}, {"oct.", 0}, {"octave", 0}, {"octaves", 0}};
constexpr UnitSpelling kDegrees[] = {{"deg", 0}, {"\u00b0", 0}};

// The kind each row unit word names (the rows' words; a word not here is a unit of its own).
constexpr struct {
    std::string_view word;
    UnitKind kind;
} kNamed[] = {{"", UnitKind::none},         {"bool", UnitKind::none},   {"enum", UnitKind::none},
              {"group", UnitKind::none},         {"dB", UnitKind::db},       {"Hz", UnitKind::hz},
              {"ms", UnitKind::ms},         {"s", UnitKind::seconds},   {"%", UnitKind::percent},
              {"st", UnitKind::semitones},  {"semi", UnitKind::semitones}, {"cents", UnitKind::cents},
              {"ct", UnitKind::cents},      {"beats", UnitKind::beats}, {"bpm", UnitKind::bpm},
              {":1", UnitKind::ratio},      {"oct", UnitKind::octaves}, {"oct.", UnitKind::octaves},
              {"octaves", UnitKind::octaves},
              {"deg", UnitKind::degrees},   {"\u00b0", UnitKind::degrees}};

// The end of decimal_number's form at the start of `text` (a sign, digits and a point, an exponent only where a
// digit follows its "e" and sign); 0 when no digit comes first.
std::size_t number_end(std::string_view text) noexcept {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] == '.' && !point) point = true;
        else if (is_digit(text[i])) ++digits;
        else break;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

// The text after leading Unicode white space.
std::string_view after_space(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.cp == kInvalidUtf8 || !is_white_space(c.cp)) break;
        at += c.len;
    }
    return text.substr(at);
}

}  // namespace

std::optional<double> decimal_number(std::string_view text) noexcept { return scaled_decimal(text, 0); }

Unit unit_named(std::string_view word) noexcept {
    for (const auto& named : kNamed) {
        if (equals_ignoring_ascii_case(named.word, word)) return Unit{named.kind, word};
    }
    return Unit{UnitKind::word, word};
}

std::span<const UnitSpelling> unit_spellings(UnitKind kind) noexcept {
    switch (kind) {
        case UnitKind::db: return kDb;
        case UnitKind::hz: return kHz;
        case UnitKind::ms: return kMs;
        case UnitKind::seconds: return kSeconds;
        case UnitKind::percent: return kPercent;
        case UnitKind::semitones: return kSemitones;
        case UnitKind::cents: return kCents;
        case UnitKind::beats: return kBeats;
        case UnitKind::bpm: return kBpm;
        case UnitKind::ratio: return kRatio;
        case UnitKind::octaves: return kOctaves;
        case UnitKind::degrees: return kDegrees;
        case UnitKind::none:
        case UnitKind::word: break;
    }
    return {};
}

std::string unit_list(Unit unit) {
    if (unit.kind == UnitKind::none) return "a plain number";
    if (unit.kind == UnitKind::word) return std::string(unit.word);
    const std::span<const UnitSpelling> spellings = unit_spellings(unit.kind);
    std::string out;
    for (std::size_t k = 0; k < spellings.size(); ++k) {
        if (k > 0) out += k + 1 == spellings.size() ? " or " : ", ";
        out += spellings[k].text;
    }
    return out;
}

TypedRead typed_number(std::string_view text, Unit unit) noexcept {
    const std::string_view t = trim(text);
    const std::size_t end = number_end(t);
    if (end == 0) return {};
    const std::string_view number = t.substr(0, end);
    const std::string_view typed_unit = after_space(t.substr(end));
    int power = 0;
    if (!typed_unit.empty()) {
        bool known = unit.kind == UnitKind::word && equals_ignoring_ascii_case(unit.word, typed_unit);
        for (const UnitSpelling& spelling : unit_spellings(unit.kind)) {
            if (!known && equals_ignoring_ascii_case(spelling.text, typed_unit)) {
                known = true;
                power = spelling.power;
            }
        }
        // A text with ASCII digits after the number is a number written in a way that is not ours ("0x1p3",
        // "1/8", "1,5"), not a unit.
        const bool digits = std::any_of(typed_unit.begin(), typed_unit.end(), is_digit);
        if (!known) return digits ? TypedRead{} : TypedRead{std::nullopt, typed_unit};
    }
    const std::optional<double> v = scaled_decimal(number, power);
    if (!v) return {};
    return TypedRead{TypedNumber{*v, number.front() == '+' || number.front() == '-'}, {}};
}

std::string typed_number_error(std::string_view key, std::string_view text, const TypedRead& read, Unit unit) {
    if (!read.unit_refused.empty()) {
        return fmt::format("{}: '{}' is not a unit it takes ({})", key, shown_text(read.unit_refused, false), unit_list(unit));
    }
    return fmt::format("{}: '{}' is not a number (use 3, \"+2\" or \"-1.5\")", key, shown_text(text, false));
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
    return n;
}

std::optional<std::int64_t> signed_whole_number(std::string_view text, std::int64_t min, std::int64_t max) noexcept {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    else if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMostNegative = std::uint64_t(INT64_MAX) + 1;
    if (n > (negative ? kMostNegative : std::uint64_t(INT64_MAX))) return std::nullopt;
    const std::int64_t v = negative ? (n == kMostNegative ? INT64_MIN : -std::int64_t(n)) : std::int64_t(n);
    if (v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace core
