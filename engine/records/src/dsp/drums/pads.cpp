/*
 * Turns a note number or a typed name into an index into `kPads`. A name is first folded to one
 * spelling, then tried as a number, then passed through the alias table, and last compared with
 * the pads' keys and display names. The numeric path ends in the same note map that notes use, so
 * both agree on which pad a note means. The tables are constant and nothing is kept between calls,
 * so calls need no order.
 */
#include "dsp/drums/pads.h"

#include <string>
#include <utility>

#include "core/number_read.h"
#include "core/text.h"

namespace dsp::drums {
namespace {

// Each alias in the folded form pad_named compares (lower case, "_" for spaces and dashes).
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"bd", "kick"},          {"bass_drum", "kick"},    {"kick_drum", "kick"},     {"sd", "snare"},
    {"sn", "snare"},         {"cp", "clap"},           {"claps", "clap"},         {"rs", "rim"},
    {"rimshot", "rim"},      {"sidestick", "rim"},     {"side_stick", "rim"},     {"ch", "hat"},
    {"hh", "hat"},           {"hats", "hat"},          {"hihat", "hat"},          {"hi_hat", "hat"},
    {"closed_hat", "hat"},   {"closed_hihat", "hat"},  {"closed_hi_hat", "hat"},  {"oh", "open_hat"},
    {"open", "open_hat"},    {"open_hihat", "open_hat"}, {"open_hi_hat", "open_hat"}, {"lt", "tom_low"},
    {"tom", "tom_low"},      {"low_tom", "tom_low"},   {"floor_tom", "tom_low"},  {"mt", "tom_mid"},
    {"mid_tom", "tom_mid"},  {"ht", "tom_high"},       {"hi_tom", "tom_high"},    {"high_tom", "tom_high"},
    {"cr", "crash"},         {"cymbal", "crash"},      {"rd", "ride"},            {"conga", "perc"},
    {"cowbell", "perc"},     {"percussion", "perc"},
};

// The display name folded like a query: "Closed Hat" equals "closed_hat".
bool equals_folded_name(std::string_view folded, std::string_view name) {
    // Equal lengths keep `folded[i]` in range in the loop below.
    if (folded.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only the display name is folded here, so the caller must pass text that is folded
        // already.
        const char c = name[i] == ' ' ? '_' : core::ascii_lower(name[i]);
        if (folded[i] != c) return false;
    }
    return true;
}

// An unsigned 8-bit decimal number, optionally after one "+".
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    // 255 is the largest 8-bit value, so the narrowing cast below loses nothing.
    const std::optional<std::uint64_t> value = core::whole_number(s, 255);
    if (!value) return std::nullopt;
    return std::uint8_t(*value);
}

}  // namespace

std::optional<std::size_t> pad_for_note(std::uint8_t note) noexcept {
    // The result is a pad index, not a note: 46 gives 5, the open hat.
    switch (note) {
        case 35: case 36: return pad::kick;
        case 37: return pad::rim;
        case 38: case 40: return pad::snare;
        case 39: return pad::clap;
        case 41: case 43: return pad::tom_low;
        case 42: case 44: return pad::hat;
        case 45: case 47: return pad::tom_mid;
        case 46: return pad::open_hat;
        case 48: case 50: return pad::tom_high;
        case 49: case 57: return pad::crash;
        case 51: case 53: case 59: return pad::ride;
        case 56: return pad::perc;
        default: return std::nullopt;
    }
}

std::optional<std::size_t> pad_named(std::string_view name) {
    std::string folded(core::trim(name));
    // Folding comes before every comparison because the alias table and the keys are lower case
    // with underscores. " Closed-Hat " becomes "closed_hat", which the alias table turns into
    // "hat", index 4.
    for (char& c : folded) c = (c == ' ' || c == '-') ? '_' : core::ascii_lower(c);
    if (folded.empty()) return std::nullopt;

    // A number is final even when it has no pad: "52" returns none here and never reaches the
    // names.
    if (const auto note = parse_u8(folded)) return pad_for_note(*note);

    // `key` is a view, first of `folded` and later perhaps of the constant table, so `folded` must
    // stay unchanged while it is in use.
    std::string_view key = folded;
    for (const auto& [alias, pad_key] : kAliases) {
        if (alias == key) {
            key = pad_key;
            // Stops after one replacement, so an alias has to name a pad key directly and not
            // another alias.
            break;
        }
    }
    for (std::size_t i = 0; i < kPadCount; ++i) {
        if (kPads[i].key == key || equals_folded_name(key, kPads[i].name)) return i;
    }
    return std::nullopt;
}

}  // namespace dsp::drums
