// The chord generator's curated chord sets: the embedded "sets.txt" parsed once per process, lookup by name,
// slug or genre, the producer-voicing table, and a set's chords in a key. Depends on the chord theory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "marlune/theory.h"

namespace marlune::library {

// How a set's chords are laid out on the keyboard.
struct ProducerDef {
    std::string_view name;
    std::string_view description;
    std::uint8_t voices;    // chord voices besides the bass
    std::uint8_t register_; // MIDI note the chord centres on
    std::uint8_t range_lo;
    std::uint8_t range_hi;
    std::uint8_t bass;      // 1: a bass note under the chord
    std::uint8_t style;     // voicing style (0 close .. 6 quartal)
    std::uint8_t rootless;
};

struct SetDef {
    std::string name;
    std::string genre;  // lower case
    std::vector<std::string> moods;
    std::string about;
    std::vector<std::string> main;    // 7 chord words
    std::vector<std::string> colour;  // 5
    std::vector<std::string> rich;    // 7, or none
    std::vector<bool> chromatic;      // per main word: written with a leading "!"
    const ProducerDef* producer = nullptr;
    theory::Key key;
};

struct SetChords {
    std::vector<theory::ChordSym> main;    // 7
    std::vector<theory::ChordSym> rich;    // 7
    std::vector<theory::ChordSym> colour;  // 5
    theory::Key key;
};

// The 16 producer voicings.
std::span<const ProducerDef> producers() noexcept;
// The row of that exact name; any other name gives the piano row.
const ProducerDef& producer(std::string_view name) noexcept;

// [any thread] Every set of the embedded text in file order, parsed on first use. A text that does not parse
// stops the program.
const std::vector<SetDef>& sets();
// The embedded text itself.
std::string_view sets_text() noexcept;
core::Result<std::vector<SetDef>> parse_sets(std::string_view text);

// By slug, then by a slug containing the query or an equal genre; none when nothing matches.
const SetDef* find_set(std::string_view query);
std::string slug(std::string_view text);
std::string norm(std::string_view text);

theory::ChordSym richer(const theory::ChordSym& chord, const theory::Key& key);
// The set's chords read in the key (the set's own when none is given).
SetChords chords(const SetDef& set, const std::optional<theory::Key>& key = std::nullopt);

}  // namespace marlune::library
