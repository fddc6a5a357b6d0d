/*
 * Turns written keys, chord symbols and Roman numerals into pitches and tone lists, and these into
 * names, pitch-class masks and the fixed-size chord that is played. A chord text is split into
 * root, suffix and an optional bass after a slash; both chord readers pass the suffix through one
 * grammar, which first unifies its spellings and then consumes it from the left. Tones are kept as
 * a degree plus an alteration, so the spelling survives until semitones are needed.
 */
#include "marlune/theory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"
#include "marlune/text.h"

namespace marlune::theory {
namespace {

constexpr int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
constexpr int kHarmonic[] = {0, 2, 3, 5, 7, 8, 11};
constexpr int kMelodic[] = {0, 2, 3, 5, 7, 9, 11};
constexpr int kDorian[] = {0, 2, 3, 5, 7, 9, 10};
constexpr int kPhrygian[] = {0, 1, 3, 5, 7, 8, 10};
constexpr int kLydian[] = {0, 2, 4, 6, 7, 9, 11};
constexpr int kMixolydian[] = {0, 2, 4, 5, 7, 9, 10};
constexpr int kMajorPent[] = {0, 2, 4, 7, 9};
constexpr int kMinorPent[] = {0, 3, 5, 7, 10};
constexpr int kBlues[] = {0, 3, 5, 6, 7, 10};
constexpr int kLocrian[] = {0, 1, 3, 5, 6, 8, 10};

// The row number is the scale's identity: Key::scale holds it and the aliases in scale_index name
// it as a literal, so rows must not move.
constexpr ScaleDef kScales[kScaleCount] = {
    {"major", "Major", kMajor},
    {"minor", "Minor", kMinor},
    {"harmonic minor", "Harmonic minor", kHarmonic},
    {"melodic minor", "Melodic minor", kMelodic},
    {"dorian", "Dorian", kDorian},
    {"phrygian", "Phrygian", kPhrygian},
    {"lydian", "Lydian", kLydian},
    {"mixolydian", "Mixolydian", kMixolydian},
    {"major pentatonic", "Major pentatonic", kMajorPent},
    {"minor pentatonic", "Minor pentatonic", kMinorPent},
    {"blues", "Blues", kBlues},
    {"locrian", "Locrian", kLocrian},
};

constexpr std::string_view kSharp = "\xE2\x99\xAF";  // ♯
constexpr std::string_view kFlat = "\xE2\x99\xAD";   // ♭

// C++ keeps the sign of a remainder: -1 % 12 is -1, and the second step makes it 11.
int mod12(int v) noexcept { return ((v % 12) + 12) % 12; }

int letter_of(char c) noexcept {
    switch (c) {
        case 'C': case 'c': return 0;
        case 'D': case 'd': return 1;
        case 'E': case 'e': return 2;
        case 'F': case 'f': return 3;
        case 'G': case 'g': return 4;
        case 'A': case 'a': return 5;
        case 'B': case 'b': return 6;
        default: return -1;
    }
}

bool starts(std::string_view text, std::string_view head) noexcept { return text.substr(0, head.size()) == head; }

// The suffix grammar's state between the quality prefix and the assembly of the tone list.
struct SuffixState {
    int third = 0;          // third alteration
    int fifth = 0;          // fifth alteration
    bool maj = false;       // major-seventh quality
    bool dim = false;
    int sus = 0;            // 0, 2 or 4
    bool sixth = false;
    bool seventh = false;
    int seventh_alt = 0;
    int ext = 0;            // 0, 9, 11, 13
    bool no3 = false;
    bool no5 = false;
    // Each of these drops the unaltered tone of its degree during assembly; those in `added` stand
    // beside it.
    Tones alterations;
    Tones added;
};

}  // namespace

int Pitch::pc() const noexcept { return mod12(kNatural[letter % 7] + acc); }

// `steps` alone picks the letter, and the accidental then makes up the difference to the wanted
// pitch class. A up 2 steps and 4 semitones is letter C with target 1, hence C# and not Db.
Pitch Pitch::up(int steps, int semitones) const noexcept {
    Pitch p;
    p.letter = std::uint8_t(((letter + steps) % 7 + 7) % 7);
    const int target = mod12(pc() + semitones);
    int d = mod12(target - kNatural[p.letter]);
    // Takes the shorter way round, leaving -5 to 6: from G (7) to target 6, 11 becomes -1, one
    // flat.
    if (d > 6) d -= 12;
    p.acc = std::int8_t(d);
    return p;
}

std::string Pitch::name() const {
    std::string s(1, "CDEFGAB"[letter % 7]);
    for (int i = 0; i < acc; ++i) s += '#';
    for (int i = 0; i > acc; --i) s += 'b';
    return s;
}

// Also returns the bytes used, so that the caller can read on from there. Accidentals win over a
// suffix: "Cb9" is Cb with "9", not C with a flat ninth.
std::optional<std::pair<Pitch, std::size_t>> Pitch::parse_prefix(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    const int letter = letter_of(text[0]);
    if (letter < 0) return std::nullopt;
    Pitch p{std::uint8_t(letter), 0};
    std::size_t at = 1;
    int sum = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        int step = 0;
        std::size_t len = 0;
        if (rest[0] == '#') {
            step = 1, len = 1;
        } else if (rest[0] == 'b') {
            step = -1, len = 1;
        } else if (starts(rest, kSharp)) {
            step = 1, len = kSharp.size();
        } else if (starts(rest, kFlat)) {
            step = -1, len = kFlat.size();
        } else {
            break;
        }
        sum += step;
        at += len;
        // Stops at a double accidental and leaves a third sign in the text, so `acc` stays within
        // -2 to 2.
        if (sum == 2 || sum == -2) break;
    }
    p.acc = std::int8_t(sum);
    return std::pair{p, at};
}

std::span<const ScaleDef> scales() noexcept { return kScales; }

// Folds case, outer spaces and underscores before an exact lookup: "Harmonic_Minor" gives 2. Empty
// text means major.
std::optional<std::size_t> scale_index(std::string_view name) {
    std::string s(core::trim(name));
    for (char& c : s) c = c == '_' ? ' ' : core::ascii_lower(c);
    struct Alias {
        std::string_view text;
        std::size_t index;
    };
    static constexpr Alias kAliases[] = {
        {"", 0}, {"maj", 0}, {"major", 0}, {"ionian", 0},
        {"m", 1}, {"min", 1}, {"minor", 1}, {"aeolian", 1}, {"natural minor", 1},
        {"harmonic", 2}, {"harmonic minor", 2}, {"melodic", 3}, {"melodic minor", 3},
        {"dorian", 4}, {"phrygian", 5}, {"lydian", 6}, {"mixolydian", 7},
        {"pentatonic", 8}, {"major pent", 8}, {"major pentatonic", 8},
        {"minor pent", 9}, {"minor pentatonic", 9}, {"blues", 10}, {"locrian", 11},
    };
    for (const Alias& a : kAliases) {
        if (a.text == s) return a.index;
    }
    return std::nullopt;
}

// Bit n stands for pitch class n: C major sets bits 0, 2, 4, 5, 7, 9 and 11. The scale number is
// not checked here; Key::mask does that first.
std::uint16_t scale_mask(std::size_t scale, int tonic_pc) {
    std::uint16_t m = 0;
    for (int step : kScales[scale].steps) m = std::uint16_t(m | 1u << mod12(tonic_pc + step));
    return m;
}

std::uint16_t Key::mask() const {
    if (scale >= kScaleCount) {
        std::fputs("a key's scale is below 12\n", stderr);
        std::abort();
    }
    return scale_mask(scale, tonic.pc());
}

// The space in "A blues" matters, as it ends the accidentals; "Ablues" is read as Ab followed by
// the unknown scale "lues".
core::Result<Key> Key::parse(std::string_view text) {
    const std::string_view t = core::trim(text);
    const auto head = Pitch::parse_prefix(t);
    if (!head) return core::error(fmt::format("'{}' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")", t));
    const std::string_view rest = core::trim(t.substr(head->second));
    Key key;
    key.tonic = head->first;
    if (rest.empty()) {
        key.scale = 0;
    } else if (rest == "m" || rest == "-" || rest == "min") {
        key.scale = 1;
    } else if (auto s = scale_index(rest)) {
        key.scale = std::uint8_t(*s);
    } else {
        std::string names;
        for (const ScaleDef& d : kScales) {
            if (!names.empty()) names += ", ";
            names += d.name;
        }
        return core::error(fmt::format("unknown scale '{}'. Scales: {}", rest, names));
    }
    return key;
}

// A degree above 7 lies one octave up: a flat ninth is 2 + 12 - 1 = 13. Only one octave is added,
// which fits degrees up to 14; a degree below 1 counts as 1.
int Tone::semis() const noexcept {
    const int d = degree >= 1 ? degree : 1;
    return kNatural[(d - 1) % 7] + (d > 7 ? 12 : 0) + alt;
}

// Sorts by degree, then by alteration. The weight of 10 keeps degrees apart while alterations are
// small: b9 is 89, 9 is 90, #9 is 91.
void normalise(Tones& tones) {
    // An insertion sort is stable and the lists are short.
    for (std::size_t i = 1; i < tones.size(); ++i) {
        const Tone t = tones[i];
        const int k = t.degree * 10 + t.alt;
        std::size_t j = i;
        while (j > 0 && tones[j - 1].degree * 10 + tones[j - 1].alt > k) {
            tones[j] = tones[j - 1];
            --j;
        }
        tones[j] = t;
    }
    // unique drops only neighbours, so it needs the sort above; "9add9" lists the ninth twice and
    // keeps one.
    tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
}

bool has(const Tones& tones, int degree, int alt) noexcept {
    return std::any_of(tones.begin(), tones.end(), [&](const Tone& t) { return t.degree == degree && t.alt == alt; });
}

bool has_degree(const Tones& tones, int degree) noexcept {
    return std::any_of(tones.begin(), tones.end(), [&](const Tone& t) { return t.degree == degree; });
}

// Holds for "5" and also for "no3", which leaves root and fifth; "5add9" has three tones.
bool is_power(const Tones& tones) noexcept { return tones.size() == 2 && has(tones, 5, 0); }

// Rewrites the spellings to one form, reads a quality prefix and one number, then takes modifiers
// until the text ends; tones are made only after that. In "m7b5" the prefix gives the minor third,
// the number the minor seventh and the modifier the flat fifth.
core::Result<Tones> parse_suffix(std::string_view suffix) {
    std::string s;
    for (char c : suffix) {
        if (c != ' ' && c != '(' && c != ')' && c != ',') s += c;
    }
    replace_all(s, kFlat, "b");
    replace_all(s, kSharp, "#");
    replace_all(s, "\xCE\x94", "maj");  // Δ
    replace_all(s, "^", "maj");
    replace_all(s, "\xC3\xB8" "7", "m7b5");  // ø7
    replace_all(s, "\xC3\xB8", "m7b5");      // ø
    replace_all(s, "\xC2\xB0", "dim");       // °
    replace_all(s, "\xE2\x88\x92", "-");     // the minus sign
    replace_all(s, "aug", "+");
    // Has to run before "mi", or "min7" would become "mn7".
    replace_all(s, "min", "m");
    // "omit3" and "omit5" keep their "mi" (the shortening is for "mi7" and the like).
    replace_all(s, "omit", "\x01");
    replace_all(s, "mi", "m");
    replace_all(s, "\x01", "omit");
    // Has to run before the shorter "mM", or "mMaj7" would become "mmajaj7".
    replace_all(s, "mMaj", "mmaj");
    replace_all(s, "mM", "mmaj");
    replace_all(s, "6/9", "69");
    replace_all(s, "dom", "");

    if (starts(s, "M")) s = joined("maj", std::string_view(s).substr(1));
    if (s == "maj") s.clear();
    // Only a leading minus means minor; later ones flatten, so "-7-5" is m7 with a flat fifth.
    if (starts(s, "-")) s = joined("m", std::string_view(s).substr(1));
    if (starts(s, "o")) s = joined("dim", std::string_view(s).substr(1));

    // Handled apart because the number 5 changes nothing on the general path, where the chord
    // would gain a third.
    if (s == "5" || s == "5no3") return Tones{{1, 0}, {5, 0}};
    if (starts(s, "5add")) {
        const std::string what = s.substr(4);
        Tones t{{1, 0}, {5, 0}};
        if (what == "2" || what == "9") {
            t.push_back({9, 0});
        } else if (what == "4" || what == "11") {
            t.push_back({11, 0});
        } else {
            return core::error(fmt::format("can't read 'add{}'", what));
        }
        return t;
    }

    SuffixState st;
    // A view into `s`, which must not change from here on.
    std::string_view rest = s;
    auto take = [&](std::string_view head) {
        if (!starts(rest, head)) return false;
        rest.remove_prefix(head.size());
        return true;
    };
    // "maj" is tried before the bare "m", which would otherwise take its first letter.
    if (take("mmaj")) {
        st.third = -1, st.maj = true;
    } else if (take("maj")) {
        st.maj = true;
    } else if (take("dim")) {
        st.third = -1, st.fifth = -1, st.dim = true;
        if (take("maj")) st.maj = true;
    } else if (take("+")) {
        st.fifth = 1;
        if (take("maj")) st.maj = true;
    } else if (take("m")) {
        st.third = -1;
        if (take("maj")) st.maj = true;
    }
    // The seventh that a 7, 9, 11 or 13 brings: Bb in C7 (-1), B in Cmaj7 (0), Bbb in Cdim7 (-2).
    // `maj` goes first, so "dimmaj7" has the major seventh.
    const int s7 = st.maj ? 0 : st.dim ? -2 : -1;

    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const std::string_view number = rest.substr(0, digits);
    rest.remove_prefix(digits);
    auto seventh_on = [&](int alt) {
        st.seventh = true;
        st.seventh_alt = alt;
    };
    if (number.empty()) {
        // "mmaj" without a number still brings the major seventh, while "maj" over a major third
        // stays a triad.
        if (st.maj && st.third == -1) seventh_on(0);
    } else if (number == "2") {
        st.sus = 2;
    } else if (number == "4") {
        st.sus = 4;
    } else if (number == "5") {
    } else if (number == "6") {
        st.sixth = true;
    } else if (number == "7") {
        seventh_on(s7);
    } else if (number == "9" || number == "11" || number == "13") {
        seventh_on(s7);
        st.ext = number == "9" ? 9 : number == "11" ? 11 : 13;
    } else if (number == "69") {
        st.sixth = true;
        st.added.push_back({9, 0});
    } else {
        return core::error(fmt::format("can't read '{}'", number));
    }

    while (!rest.empty()) {
        if (take("sus2")) {
            st.sus = 2;
        } else if (take("sus4") || take("sus")) {
            // A bare "sus" means the fourth; tried before "sus4", it would leave the 4 in the
            // text.
            st.sus = 4;
        } else if (take("alt")) {
            // "7alt" ends as 1, 3, b7, b9, #9, b13: the fifth goes, and a missing seventh is
            // supplied as minor.
            st.alterations.push_back({9, -1});
            st.alterations.push_back({9, 1});
            st.alterations.push_back({13, -1});
            if (!st.seventh) seventh_on(-1);
            st.no5 = true;
        } else if (take("add#11")) {
            st.added.push_back({11, 1});
        } else if (take("add9") || take("add2")) {
            st.added.push_back({9, 0});
        } else if (take("add11") || take("add4")) {
            st.added.push_back({11, 0});
        } else if (take("add13") || take("add6")) {
            // Depends on a seventh having been read already: "7add13" gets degree 13, while
            // "add13" on a triad gets degree 6.
            st.added.push_back(st.seventh ? Tone{13, 0} : Tone{6, 0});
        } else if (take("addb9")) {
            st.added.push_back({9, -1});
        } else if (take("no3") || take("omit3")) {
            st.no3 = true;
            st.third = 0;
        } else if (take("no5") || take("omit5")) {
            st.no5 = true;
        } else if (take("maj7")) {
            seventh_on(0);
        } else if (take("maj9")) {
            seventh_on(0);
            st.ext = std::max(st.ext, 9);
        } else if (take("b5") || take("-5")) {
            // Brings back a fifth that `alt` or `no5` removed, so "altb5" does contain the b5.
            st.no5 = false, st.fifth = -1;
        } else if (take("#5") || take("+5")) {
            st.no5 = false, st.fifth = 1;
        } else if (take("b9") || take("-9")) {
            st.alterations.push_back({9, -1});
        } else if (take("#9") || take("+9")) {
            st.alterations.push_back({9, 1});
        } else if (take("#11") || take("+11")) {
            st.alterations.push_back({11, 1});
        } else if (take("b13") || take("-13")) {
            st.alterations.push_back({13, -1});
        } else if (take("9")) {
            st.added.push_back({9, 0});
        } else if (take("11")) {
            st.added.push_back({11, 0});
        } else if (take("13")) {
            st.added.push_back(st.seventh ? Tone{13, 0} : Tone{6, 0});
        } else if (take("7")) {
            // Reached when a modifier came before the number: "sus7" is a suspended fourth with a
            // minor seventh.
            if (!st.seventh) seventh_on(s7);
        } else {
            return core::error(fmt::format("can't read '{}'", rest));
        }
    }

    Tones tones{{1, 0}};
    const bool minor_third = st.sus == 0 && !st.no3 && st.third == -1;
    if (st.sus == 2) {
        tones.push_back({2, 0});
    } else if (st.sus == 4) {
        tones.push_back({4, 0});
    } else if (!st.no3) {
        tones.push_back({3, std::int8_t(st.third)});
    }
    if (!st.no5) tones.push_back({5, std::int8_t(st.fifth)});
    if (st.sixth) tones.push_back({6, 0});
    if (st.seventh) tones.push_back({7, std::int8_t(st.seventh_alt)});
    if (st.ext >= 9) tones.push_back({9, 0});
    // A 13 chord gets the natural 11 only over a minor third: "m13" has it, "13" does not. A
    // written 11 keeps it over either third, but sus4 already holds that note.
    if (st.ext >= 11 && st.sus != 4 && (st.ext == 11 || minor_third)) tones.push_back({11, 0});
    if (st.ext == 13) tones.push_back({13, 0});
    for (const Tone& a : st.alterations) {
        // Has to follow the extensions: "13b9" gains the 9 above and loses it here. Altered tones
        // are spared, so b9 and #9 can stand together.
        std::erase_if(tones, [&](const Tone& t) { return t.degree == a.degree && t.alt == 0; });
        tones.push_back(a);
    }
    // Comes after the alterations, which would otherwise erase an added natural tone: "7b9add9"
    // keeps both ninths.
    for (const Tone& a : st.added) tones.push_back(a);
    normalise(tones);
    return tones;
}

// Cuts the root off the front and the bass off the back: "Am7/G" gives A, "m7" and G.
core::Result<ChordSym> ChordSym::parse(std::string_view symbol) {
    const std::string_view t = core::trim(symbol);
    if (t.empty()) return core::error("empty chord symbol");
    const auto root = Pitch::parse_prefix(t);
    if (!root) return core::error(fmt::format("'{}' does not start with a note name (A-G)", t));
    std::string rest(t.substr(root->second));
    replace_all(rest, "6/9", "69");
    ChordSym c;
    c.root = root->first;
    std::string suffix = rest;
    if (const auto slash = rest.rfind('/'); slash != std::string::npos) {
        const std::string_view after = core::trim(std::string_view(rest).substr(slash + 1));
        // A slash without a note letter after it stays in the suffix, where parse_suffix accepts
        // it only as part of "6/9".
        if (!after.empty() && letter_of(after[0]) >= 0) {
            const auto bass = Pitch::parse_prefix(after);
            if (!bass || bass->second != after.size()) {
                return core::error(fmt::format("can't read the bass note '{}'", after));
            }
            c.bass = bass->first;
            suffix = rest.substr(0, slash);
        }
    }
    auto tones = parse_suffix(suffix);
    if (!tones) return core::error(fmt::format("{} in '{}'", tones.error(), t));
    c.suffix = std::string(core::trim(suffix));
    c.tones = std::move(tones.value());
    return c;
}

// The bass comes first and repeats are dropped: C/E gives 4, 0, 7.
std::vector<int> ChordSym::pcs() const {
    std::vector<int> out;
    auto add = [&](int pc) {
        if (std::find(out.begin(), out.end(), pc) == out.end()) out.push_back(pc);
    };
    if (bass) add(bass->pc());
    for (const Tone& t : tones) add(mod12(root.pc() + t.semis()));
    return out;
}

std::uint16_t ChordSym::pc_mask() const {
    std::uint16_t m = 0;
    for (int pc : pcs()) m = std::uint16_t(m | 1u << pc);
    return m;
}

// The degree picks the letter, so the flat ninth of C is Db and not C#. The bass is left out.
std::vector<Pitch> ChordSym::spelled() const {
    std::vector<Pitch> out;
    for (const Tone& t : tones) out.push_back(root.up((t.degree - 1) % 7, t.semis()));
    return out;
}

voicing::Chord ChordSym::rt() const noexcept {
    voicing::Chord c;
    c.root_pc = std::uint8_t(root.pc());
    c.bass_pc = bass ? std::uint8_t(bass->pc()) : c.root_pc;
    c.slash = bass && bass->pc() != root.pc();
    // Tones past the capacity are dropped from the end, which in a normalised list is the top of
    // the chord.
    c.count = std::uint8_t(std::min(tones.size(), voicing::Chord::kMaxTones));
    for (std::size_t i = 0; i < c.count; ++i) {
        c.semis[i] = std::uint8_t(std::clamp(tones[i].semis(), 0, 30));
        c.degrees[i] = tones[i].degree;
        c.alts[i] = tones[i].alt;
    }
    return c;
}

bool ChordSym::is_diminished() const noexcept { return has(tones, 3, -1) && has(tones, 5, -1); }

// The suffix is written anew from the sorted tones, so it has to be made before `t` is moved away.
ChordSym ChordSym::with_tones(Tones t) const {
    normalise(t);
    ChordSym c;
    c.root = root;
    c.bass = bass;
    c.suffix = canonical_suffix(t);
    c.tones = std::move(t);
    return c;
}

std::string ChordSym::name() const {
    std::string s = root.name();
    s += suffix;
    if (bass) {
        s += '/';
        s += bass->name();
    }
    return s;
}

// Leaves what follows the numeral in `rest`: "bVII7" gives acc -1, degree 7 and "7".
std::optional<RomanHead> roman_head(std::string_view text) noexcept {
    RomanHead h;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        if (rest[0] == 'b') {
            --h.acc, ++at;
        } else if (rest[0] == '#') {
            ++h.acc, ++at;
        } else if (starts(rest, kFlat)) {
            --h.acc, at += kFlat.size();
        } else if (starts(rest, kSharp)) {
            ++h.acc, at += kSharp.size();
        } else {
            break;
        }
    }
    struct Numeral {
        std::string_view upper;
        int degree;
    };
    // Longer numerals come first, or "VII" would be read as V with "II" left over.
    static constexpr Numeral kNumerals[] = {{"VII", 7}, {"III", 3}, {"VI", 6}, {"IV", 4}, {"II", 2}, {"V", 5}, {"I", 1}};
    const std::string_view rest = text.substr(at);
    for (const Numeral& n : kNumerals) {
        if (rest.size() < n.upper.size()) continue;
        const std::string_view cand = rest.substr(0, n.upper.size());
        if (!core::equals_ignoring_ascii_case(cand, n.upper)) continue;
        const bool all_upper = cand == n.upper;
        const bool all_lower = std::all_of(cand.begin(), cand.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        // A shorter numeral may still match after this: "Vi" ends as V with "i" left over.
        if (!all_upper && !all_lower) continue;
        h.degree = n.degree;
        h.lower = all_lower;
        h.rest = rest.substr(n.upper.size());
        return h;
    }
    return std::nullopt;
}

namespace {

// Degrees count along the major scale on the tonic, whatever key.scale holds: in A minor, III is
// C# and bIII is C. The degree must be 1 to 7, as it indexes a table.
Pitch degree_note(const Key& key, int degree, int acc) {
    return key.tonic.up(degree - 1, kNatural[std::size_t(degree - 1)] + acc);
}

// A bass written as a scale degree: flats, sharps, an optional "+", then one digit 1..7.
std::optional<Pitch> degree_bass(std::string_view text, const Key& key) {
    int acc = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] == 'b') --acc, ++at;
    while (at < text.size() && text[at] == '#') ++acc, ++at;
    if (at < text.size() && text[at] == '+') ++at;
    if (at + 1 != text.size() || text[at] < '1' || text[at] > '7') return std::nullopt;
    return degree_note(key, text[at] - '0', acc);
}

}  // namespace

// The root comes from the key, and lower case supplies the minor quality: "ii7/G" in C is D, "m7"
// and bass G.
core::Result<ChordSym> parse_roman(std::string_view text, const Key& key) {
    const std::string_view t = core::trim(text);
    std::string_view head = t;
    std::string_view bass_part;
    if (const auto slash = t.find('/'); slash != std::string_view::npos && !(slash + 1 < t.size() && t[slash + 1] == '9')) {
        head = t.substr(0, slash);
        bass_part = core::trim(t.substr(slash + 1));
    }
    const auto h = roman_head(head);
    if (!h) return core::error(fmt::format("'{}' is not a Roman numeral chord", t));
    ChordSym c;
    c.root = degree_note(key, h->degree, h->acc);
    std::string suffix(h->rest);
    if (h->lower) {
        // Tested before the kept list, whose "m" would match "maj" and lose the minor third.
        if (starts(suffix, "maj")) {
            suffix = joined("mMaj", std::string_view(suffix).substr(3));
        } else {
            // These state their own quality and get no "m" in front: "vii°7" stays diminished,
            // while "ii7" becomes "m7".
            static constexpr std::string_view kKept[] = {"dim", "\xC2\xB0", "\xC3\xB8", "+", "m", "5", "o", "aug", "sus"};
            const bool kept = std::any_of(std::begin(kKept), std::end(kKept), [&](std::string_view k) { return starts(suffix, k); });
            if (!kept) suffix = joined("m", suffix);
        }
    }
    auto tones = parse_suffix(suffix);
    if (!tones) return core::error(fmt::format("{} in '{}'", tones.error(), t));
    c.tones = std::move(tones.value());
    c.suffix = std::move(suffix);
    if (!bass_part.empty()) {
        // Tried in turn as numeral, scale digit and note name: in C, "/V", "/5" and "/G" give the
        // same bass. The first two count from the key's tonic, not the chord's root, so "V/3" in C
        // has E below.
        if (const auto b = roman_head(bass_part); b && b->rest.empty()) {
            c.bass = degree_note(key, b->degree, b->acc);
        } else if (auto d = degree_bass(bass_part, key)) {
            c.bass = *d;
        } else if (auto p = Pitch::parse_prefix(bass_part); p && p->second == bass_part.size()) {
            c.bass = p->first;
        } else {
            return core::error(fmt::format("can't read the bass '/{}' in '{}'", bass_part, t));
        }
    }
    return c;
}

}  // namespace marlune::theory
