// The parts of a table row derived from texts: host ids, display names, modules and value names read from help.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/text.h"
#include "params.h"

namespace params {
namespace {

constexpr std::string_view trim(std::string_view text) { return core::trim_ascii(text); }

std::vector<std::string_view> split(std::string_view key) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('_', start);
        if (end == std::string_view::npos) end = key.size();
        if (end > start) pieces.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Unit suffixes that the display name leaves out; the unit shows in the value text instead.
constexpr std::string_view kDroppedSuffixes[] = {"s", "pct", "db", "ms", "hz", "st"};

// Pieces written in capitals. The one-letter "s" and the units "ms" and "hz" are listed but keep their case
// rule (first letter only), so "fade_s" is never "Fade S" and a lone "hz" reads "Hz".
constexpr std::string_view kCapitalWords[] = {
    "lfo",  "env",  "osc",  "hpf",  "lpf",  "eq",   "sc",   "bpm",  "fx",   "fm",   "am",   "rm", "lfo1", "lfo2",
    "lfo3", "lfo4", "env1", "env2", "env3", "env4", "osc1", "osc2", "osc3", "adsr", "ms",   "s",  "hz"};

bool written_in_capitals(std::string_view piece) {
    if (piece.size() < 2 || piece == "ms" || piece == "hz") return false;
    for (std::string_view word : kCapitalWords) {
        if (piece == word) return true;
    }
    return false;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::uint32_t param_id(std::string_view key) noexcept {
    std::uint32_t hash = 0x811c9dc5u;
    for (char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash & 0x7fffffffu;
}

std::string pretty_name(std::string_view key) {
    std::vector<std::string_view> pieces = split(key);
    if (pieces.size() >= 2) {
        for (std::string_view suffix : kDroppedSuffixes) {
            if (pieces.back() == suffix) {
                pieces.pop_back();
                break;
            }
        }
    }
    std::string out;
    for (std::string_view piece : pieces) {
        if (!out.empty()) out += ' ';
        if (written_in_capitals(piece)) {
            for (char c : piece) out += upper(c);
        } else {
            out += upper(piece.front());
            out.append(piece.substr(1));
        }
    }
    return out;
}

std::string module_of(std::string_view key) {
    const std::size_t first = key.find('_');
    if (first == std::string_view::npos) return std::string(key);
    const std::string_view head = key.substr(0, first);
    if (head != "fx") return std::string(head);
    // Effect-rack keys group by unit: fx_dist_pos is in fx/dist.
    std::string_view rest = key.substr(first + 1);
    return "fx/" + std::string(rest.substr(0, rest.find('_')));
}

std::optional<std::vector<std::string>> names_from_help(std::string_view help, double min, double max) {
    const double last = std::round(max);
    if (std::round(min) != 0.0 || !(last >= 1.0 && last <= 64.0)) return std::nullopt;

    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= help.size()) {
        std::size_t end = help.find_first_of(",;", start);
        if (end == std::string_view::npos) end = help.size();
        std::string_view item = trim(help.substr(start, end - start));
        start = end + 1;

        std::size_t digits = 0;
        std::size_t number = 0;
        while (digits < item.size() && std::isdigit(static_cast<unsigned char>(item[digits]))) {
            // Saturates: a number this large never equals the count of names.
            number = std::min<std::size_t>(number * 10 + std::size_t(item[digits] - '0'), 1000);
            ++digits;
        }
        if (digits == 0 || number != names.size()) continue;

        std::string_view name = trim(item.substr(digits));
        name.remove_prefix(std::min(name.find_first_not_of(" :="), name.size()));
        name = trim(name.substr(0, name.find('(')));
        if (name.empty()) return std::nullopt;
        names.emplace_back(name);
    }
    if (names.size() != std::size_t(last) + 1) return std::nullopt;
    return names;
}

}  // namespace params
