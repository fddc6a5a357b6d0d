// The chord generator's music theory: spelled pitches, keys and their scales, chord tones, chord symbols with
// their suffix grammar, Roman-numeral chords in a key, naming a tone list, and making a chord simpler or
// richer. Pure code that runs where a key map is built, never on the audio path. Depends on core (results).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "marlune/chord.h"

namespace marlune::theory {

// Pitch classes of the natural letters C D E F G A B; also the major-scale offsets of degrees 1..7.
inline constexpr std::array<int, 7> kNatural = {0, 2, 4, 5, 7, 9, 11};

struct Pitch {
    std::uint8_t letter = 0;  // 0..6 for C..B
    std::int8_t acc = 0;      // semitones

    int pc() const noexcept;
    // The pitch `steps` letters up whose pitch class is `semitones` above this one, with the accidental in
    // -5..+6 that spells it.
    Pitch up(int steps, int semitones) const noexcept;
    // "C", "F#", "Bb", "Ebb".
    std::string name() const;
    // A note name at the start of the text and the number of bytes it took: a letter A-G in either case, then
    // "#"/"♯" and "b"/"♭", read until the running sum reaches +-2.
    static std::optional<std::pair<Pitch, std::size_t>> parse_prefix(std::string_view text) noexcept;

    friend bool operator==(const Pitch&, const Pitch&) = default;
};

struct ScaleDef {
    std::string_view name;   // lower case
    std::string_view label;  // capitalised
    std::span<const int> steps;
};

inline constexpr std::size_t kScaleCount = 12;

// The twelve scales; the index is the scale number of the parameter `scale` and of Key.
std::span<const ScaleDef> scales() noexcept;
// A scale name ("minor", "harmonic", "major pent", "aeolian" ...) to its index; none for an unknown name.
std::optional<std::size_t> scale_index(std::string_view name);
// A 12-bit pitch-class set of the scale `scale` on the tonic pitch class.
std::uint16_t scale_mask(std::size_t scale, int tonic_pc);

struct Key {
    std::uint8_t scale = 0;  // 0..11
    Pitch tonic;

    std::uint16_t mask() const;
    // "A minor", "F# dorian", "Eb", "Am".
    static core::Result<Key> parse(std::string_view text);

    friend bool operator==(const Key&, const Key&) = default;
};

// A chord tone relative to the root.
struct Tone {
    std::uint8_t degree = 1;  // 1..13
    std::int8_t alt = 0;      // -2..+1

    int semis() const noexcept;
    friend bool operator==(const Tone&, const Tone&) = default;
};

using Tones = std::vector<Tone>;

// Sorted by degree x 10 + alteration, exact duplicates removed.
void normalise(Tones& tones);
bool has(const Tones& tones, int degree, int alt) noexcept;
bool has_degree(const Tones& tones, int degree) noexcept;
// Exactly two tones, one of them the natural fifth.
bool is_power(const Tones& tones) noexcept;

// The tones a chord suffix stands for ("m7b5", "maj9#11", "7alt", "6/9").
core::Result<Tones> parse_suffix(std::string_view suffix);

struct ChordSym {
    std::string suffix;
    Tones tones;
    Pitch root;
    std::optional<Pitch> bass;

    // "Cmaj7", "F#m7b5/E", "Bb13sus4".
    static core::Result<ChordSym> parse(std::string_view symbol);
    // The bass's pitch class first when there is one, then every tone's, each once.
    std::vector<int> pcs() const;
    std::uint16_t pc_mask() const;
    std::vector<Pitch> spelled() const;
    // The audio path's form: at most the first eight tones.
    voicing::Chord rt() const noexcept;
    bool is_diminished() const noexcept;
    // The same root and bass with these tones (sorted, deduplicated) and their canonical suffix.
    ChordSym with_tones(Tones tones) const;
    // Root, suffix and bass as one symbol ("Am9", "F/G").
    std::string name() const;
};

struct RomanHead {
    int degree = 1;     // 1..7
    int acc = 0;        // the leading accidentals' sum
    bool lower = false; // minor quality
    std::string_view rest;
};

// Leading accidentals and a numeral I..VII, all upper or all lower case.
std::optional<RomanHead> roman_head(std::string_view text) noexcept;
// A Roman-numeral chord ("bVImaj7", "ii7", "IV/V", "V7/5", "i/b3") in the key.
core::Result<ChordSym> parse_roman(std::string_view text, const Key& key);

// The display suffix of a tone list ("m9", "7alt", "maj7#11", "°7", "6/9").
std::string canonical_suffix(const Tones& tones);
// Level 0 triads, 1 sevenths, 2 as written, 3 one tension more, 4 two more.
ChordSym complexity(const ChordSym& chord, const Key& key, int level);
// Up to `extra` tones (a seventh, then 9, 11, 13) that fit the harmony in the key.
ChordSym enrich(const ChordSym& chord, const Key& key, int extra);

}  // namespace marlune::theory
