// The chord generator's theory: note names, keys, the suffix grammar, chord symbols, Roman numerals, canonical
// names, complexity and enrichment, each checked against the worked examples of their rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlune/theory.h"
#include "marlune_support.h"

namespace {

using namespace marlune::theory;
using marlune_test::chord;
using marlune_test::tones_text;

// Pitch::parse_prefix reads a note from the front of a text and leaves the rest for its caller.
// Accidentals add up, so "C#b" gives C with three bytes used. Two at most are taken: "Cbbb" gives
// Cbb and leaves the last b. The letter may be in either case, but a flat is a small b, so "BB" is
// B with one byte used.
TEST(MarluneTheory, NoteNamesReadAtMostADoubleAccidental) {
    struct Case {
        // Literals are split after an escape, as in "\xAD" "7", because a hex escape in C++ runs
        // on through following hex digits and would swallow the 7.
        const char* text;
        const char* name;  // empty: none
        // Counted in bytes, not characters: the flat sign takes three in UTF-8, so "E\xE2\x99\xAD"
        // "7" uses 4 and leaves the 7.
        std::size_t used;
    };
    const Case cases[] = {
        {"C", "C", 1},         {"c#", "C#", 2},      {"C#b", "C", 3},   {"Cbbb", "Cbb", 3},
        {"C##5", "C##", 3},    {"Bb", "Bb", 2},      {"BB", "B", 1},    {"E\xE2\x99\xAD" "7", "Eb", 4},
        {"F\xE2\x99\xAF", "F#", 4}, {"Hm", "", 0},   {"", "", 0},       {"7C", "", 0},
    };
    for (const Case& c : cases) {
        const auto p = Pitch::parse_prefix(c.text);
        // Rows with no name expect no result; the continue keeps the dereferences below away from
        // an empty one.
        if (!*c.name) {
            EXPECT_FALSE(p) << c.text;
            continue;
        }
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->first.name(), c.name) << c.text;
        EXPECT_EQ(p->second, c.used) << c.text;
    }
    // Spelling up by letters: a major third above E flat is G, a minor third above F sharp is A, a major sixth
    // above C flat is A flat.
    EXPECT_EQ((Pitch{2, -1}.up(2, 4).name()), "G");
    // up takes letter steps first, then semitones. The letter is fixed by the first and the
    // accidental makes up the difference: F# (6) plus 3 is 9, which is A natural, so no accidental
    // is needed.
    EXPECT_EQ((Pitch{3, 1}.up(2, 3).name()), "A");
    // C flat is pitch class 11, and 9 more is 20, or 8 within the octave. Five letters above C is
    // A, natural at 9, so it needs one flat.
    EXPECT_EQ((Pitch{0, -1}.up(5, 9).name()), "Ab");
    // B is the last letter, 6, so one step up must wrap round to C.
    EXPECT_EQ((Pitch{6, 0}.up(1, 1).name()), "C");
}

TEST(MarluneTheory, KeysReadTheirTonicAndScale) {
    struct Case {
        const char* text;
        const char* tonic;
        // The position in the list that the unknown-scale message below spells out: major 0, minor
        // 1, dorian 4, locrian 11. The "scale" parameter of the setup carries the same numbers, so
        // reordering the list would change what a stored parameter plays.
        int scale;
    };
    const Case cases[] = {
        {"A minor", "A", 1}, {" F# dorian ", "F#", 4}, {"Eb", "Eb", 0}, {"Am", "A", 1}, {"C-", "C", 1},
        {"Bb min", "Bb", 1}, {"D harmonic minor", "D", 2}, {"G major_pentatonic", "G", 8}, {"E aeolian", "E", 1},
        {"c Locrian", "C", 11}, {"F ionian", "F", 0}, {"A blues", "A", 10},
    };
    for (const Case& c : cases) {
        auto k = Key::parse(c.text);
        // The message is evaluated only on failure, so error() is not asked of a key that was
        // read. ASSERT also leaves the test at once, before the dereferences below.
        ASSERT_TRUE(k) << c.text << ": " << k.error();
        EXPECT_EQ(k->tonic.name(), c.tonic) << c.text;
        EXPECT_EQ(k->scale, c.scale) << c.text;
    }
    EXPECT_EQ(Key::parse("H minor").error(), "'H minor' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")");
    // The text is quoted after trimming, so two spaces are reported as ''.
    EXPECT_EQ(Key::parse("  ").error(), "'' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")");
    // The tonic C reads here, so the complaint moves from the key as a whole to the scale word
    // alone.
    EXPECT_EQ(Key::parse("C funky").error(),
              "unknown scale 'funky'. Scales: major, minor, harmonic minor, melodic minor, dorian, phrygian, lydian, "
              "mixolydian, major pentatonic, minor pentatonic, blues, locrian");
    // The mask holds the scale's pitch classes on the tonic.
    EXPECT_EQ(Key::parse("C major")->mask(), 0b101010110101);
    // Bits count from C, not from the tonic: bit 0 is C and bit 11 is B. A minor and D dorian hold
    // the same seven notes as C major (0, 2, 4, 5, 7, 9, 11), so the three masks are equal.
    EXPECT_EQ(Key::parse("A minor")->mask(), 0b101010110101);
    EXPECT_EQ(Key::parse("D dorian")->mask(), 0b101010110101);
    EXPECT_EQ(scales().size(), 12u);
    // Spaces inside a name are not collapsed, so the doubled one matches no scale. At the ends
    // they are trimmed, and an underscore stands for a space, as the next line shows.
    EXPECT_FALSE(scale_index("harmonic  minor"));
    EXPECT_EQ(scale_index(" Minor_Pent "), 9u);
    // An empty name means major, the scale that a bare "Eb" gets above.
    EXPECT_EQ(scale_index(""), 0u);
}

// What a sign means depends on its place: a leading "-" is minor and a leading "+" raises the
// fifth, while in "m7-5" and "7+9" they flatten and sharpen the number after them. Case matters
// too, as "M7" has a major third and "m7" a minor one. An altered ninth replaces the natural one
// ("9b9"), yet two alterations can stand together ("7b9#9").
TEST(MarluneTheory, TheSuffixGrammarGivesTheWorkedTones) {
    struct Case {
        const char* suffix;
        // In the form tones_text writes, ascending by degree. An added 13 is written as 6 over a
        // plain triad ("add13") and as 13 over a seventh ("7add13"). "13" leaves out the 11 that
        // would sit against its major third, while "m13" keeps it.
        const char* tones;
    };
    const Case cases[] = {
        {"", "1 3 5"}, {"m", "1 b3 5"}, {"7", "1 3 5 b7"}, {"m7b5", "1 b3 b5 b7"}, {"\xC3\xB8", "1 b3 b5 b7"},
        {"\xC3\xB8" "7", "1 b3 b5 b7"}, {"dim7", "1 b3 b5 bb7"}, {"\xC2\xB0" "7", "1 b3 b5 bb7"}, {"+", "1 3 #5"},
        {"aug", "1 3 #5"}, {"2", "1 2 5"}, {"sus", "1 4 5"}, {"69", "1 3 5 6 9"}, {"6/9", "1 3 5 6 9"},
        {"mmaj7", "1 b3 5 7"}, {"m(maj7)", "1 b3 5 7"}, {"mM7", "1 b3 5 7"}, {"7alt", "1 3 b7 b9 #9 b13"},
        {"add13", "1 3 5 6"}, {"7add13", "1 3 5 b7 13"}, {"5", "1 5"}, {"5no3", "1 5"}, {"5add9", "1 5 9"},
        {"5add4", "1 5 11"}, {"maj", "1 3 5"}, {"M", "1 3 5"}, {"M7", "1 3 5 7"}, {"-7", "1 b3 5 b7"},
        {"o7", "1 b3 b5 bb7"}, {"m13", "1 b3 5 b7 9 11 13"}, {"13", "1 3 5 b7 9 13"}, {"13sus4", "1 4 5 b7 9 13"},
        {"11", "1 3 5 b7 9 11"}, {"7b9#9", "1 3 5 b7 b9 #9"}, {"9b9", "1 3 5 b7 b9"}, {"maj9#11", "1 3 5 7 9 #11"},
        {"\xCE\x94" "7", "1 3 5 7"}, {"^9", "1 3 5 7 9"}, {"\xE2\x88\x92" "7", "1 b3 5 b7"}, {"min7", "1 b3 5 b7"},
        {"mi9", "1 b3 5 b7 9"}, {"dom7", "1 3 5 b7"}, {"7sus4", "1 4 5 b7"}, {"sus2", "1 2 5"}, {"add9", "1 3 5 9"},
        {"madd9", "1 b3 5 9"}, {"6", "1 3 5 6"}, {"m6", "1 b3 5 6"}, {"7#5", "1 3 #5 b7"}, {"+7", "1 3 #5 b7"},
        {"7(b9, b13)", "1 3 5 b7 b9 b13"}, {"maj7no3", "1 5 7"}, {"7omit5", "1 3 b7"}, {"9sus4", "1 4 5 b7 9"},
        {"dim", "1 b3 b5"}, {"m7-5", "1 b3 b5 b7"}, {"7+9", "1 3 5 b7 #9"}, {"add#11", "1 3 5 #11"},
        {"addb9", "1 3 5 b9"}, {"m9", "1 b3 5 b7 9"}, {"m11", "1 b3 5 b7 9 11"}, {"maj13", "1 3 5 7 9 13"},
    };
    for (const Case& c : cases) {
        auto t = parse_suffix(c.suffix);
        ASSERT_TRUE(t) << c.suffix << ": " << t.error();
        EXPECT_EQ(tones_text(*t), c.tones) << c.suffix;
    }
    // The message quotes what is left where reading stopped, not the whole suffix: "5add7" reads
    // its 5 and reports 'add7'.
    const std::pair<const char*, const char*> errors[] = {
        {"b", "can't read 'b'"}, {"8", "can't read '8'"}, {"123", "can't read '123'"},
        {"5add7", "can't read 'add7'"}, {"7x", "can't read 'x'"}, {"/9", "can't read '/9'"},
    };
    for (const auto& [suffix, message] : errors) EXPECT_EQ(parse_suffix(suffix).error(), message) << suffix;
}

// A slash can belong to the suffix or start the bass. In "C6/9/E" the first one is part of 6/9 and
// the second brings the bass E. In "C/9" the 9 is neither a note nor a continuation of a 6, so the
// symbol is refused.
TEST(MarluneTheory, ChordSymbolsReadRootSuffixAndBass) {
    struct Case {
        const char* symbol;
        const char* root;
        const char* bass;  // empty: none
        // Kept as the symbol writes it, so "M7" is not turned into "maj7"; the 6/9 row, however,
        // is stored as "69".
        const char* suffix;
        const char* tones;
    };
    const Case cases[] = {
        {"C#b", "C", "", "", "1 3 5"},
        {"CM", "C", "", "M", "1 3 5"},
        {"Cmaj", "C", "", "maj", "1 3 5"},
        {"CM7", "C", "", "M7", "1 3 5 7"},
        {"C-7", "C", "", "-7", "1 b3 5 b7"},
        {"Co7", "C", "", "o7", "1 b3 b5 bb7"},
        {"C6/9/E", "C", "E", "69", "1 3 5 6 9"},
        {" F#m7b5 / E ", "F#", "E", "m7b5", "1 b3 b5 b7"},
        {"Bbmaj7/d", "Bb", "D", "maj7", "1 3 5 7"},
        {"C\xE2\x99\xAFm7\xE2\x99\xAD" "5", "C#", "", "m7\xE2\x99\xAD" "5", "1 b3 b5 b7"},
        {"Ab13sus4", "Ab", "", "13sus4", "1 4 5 b7 9 13"},
    };
    for (const Case& c : cases) {
        auto ch = ChordSym::parse(c.symbol);
        ASSERT_TRUE(ch) << c.symbol << ": " << ch.error();
        EXPECT_EQ(ch->root.name(), c.root) << c.symbol;
        EXPECT_EQ(ch->bass ? ch->bass->name() : "", c.bass) << c.symbol;
        EXPECT_EQ(ch->suffix, c.suffix) << c.symbol;
        EXPECT_EQ(tones_text(ch->tones), c.tones) << c.symbol;
    }
    // The message tells how far reading got. "Cbbb" gives two flats to the root, and the third
    // fails as a suffix. "C7/Ex" finds a note after the slash but cannot use the x, so the bass is
    // blamed.
    const std::pair<const char*, const char*> errors[] = {
        {"  ", "empty chord symbol"},
        {"X7", "'X7' does not start with a note name (A-G)"},
        {"Cbbb", "can't read 'b' in 'Cbbb'"},
        {"C/9", "can't read '/9' in 'C/9'"},
        {"C7/Ex", "can't read the bass note 'Ex'"},
        {"Cm7/", "can't read '/' in 'Cm7/'"},
    };
    for (const auto& [symbol, message] : errors) EXPECT_EQ(ChordSym::parse(symbol).error(), message) << symbol;
}

TEST(MarluneTheory, ChordsGiveTheirPitchClassesSpellingAndFixedForm) {
    const ChordSym ce = chord("C/E");
    // The bass comes first and is not repeated among the chord tones: E (4), then C and G.
    EXPECT_EQ(ce.pcs(), (std::vector<int>{4, 0, 7}));
    const auto rt = ce.rt();
    EXPECT_TRUE(rt.slash);
    EXPECT_EQ(rt.root_pc, 0);
    EXPECT_EQ(rt.bass_pc, 4);
    EXPECT_EQ(rt.count, 3);
    // A bass equal to the root makes no slash chord.
    EXPECT_FALSE(chord("C/C").rt().slash);
    // With no bass written, bass_pc falls back to the root, here F# (6).
    EXPECT_EQ(chord("F#7").rt().bass_pc, 6);

    std::vector<std::string> names;
    // Each degree keeps its own letter. The flat fifth above E flat sounds as A but falls on the
    // letter B, so it is spelled Bbb.
    for (const Pitch& p : chord("Ebm7b5").spelled()) names.push_back(p.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Eb", "Gb", "Bbb", "Db"}));
    const auto c13 = chord("C13#11b9").rt();
    EXPECT_EQ(c13.count, 7);
    // Semitones are not folded into one octave: b9 is 13, #11 is 18 and 13 is 21. They come out
    // ascending although the symbol writes #11 before b9. Entries past count are left out of the
    // comparison.
    EXPECT_EQ((std::vector<int>(c13.semis.begin(), c13.semis.begin() + 7)), (std::vector<int>{0, 4, 7, 10, 13, 18, 21}));
    // Nine tones: the fixed form keeps the first eight.
    const ChordSym nine = chord("C").with_tones({{1, 0}, {3, 0}, {5, 0}, {6, 0}, {7, -1}, {9, -1}, {9, 1}, {11, 1}, {13, -1}});
    EXPECT_EQ(nine.rt().count, 8);
    // The eighth entry is the #11, so the tone dropped is the b13, the highest.
    EXPECT_EQ(nine.rt().degrees[7], 11);
    EXPECT_TRUE(chord("Cdim").is_diminished());
    EXPECT_FALSE(chord("Cm").is_diminished());
}

// Case sets the third, and the key's own scale does not: "vii" in C major is a plain B minor, and
// the diminished fifth must be asked for with "o". Likewise A minor needs "bVI" for F, since the
// sixth of A major is F#.
TEST(MarluneTheory, RomanNumeralsCountFromTheTonicsMajorScale) {
    const Key c_major = *Key::parse("C major");
    const Key a_minor = *Key::parse("A minor");
    const Key eb_major = *Key::parse("Eb major");
    struct Case {
        const Key* key;
        // A number or numeral after the slash is a degree of the key, not of the chord: "V/7" in C
        // is G over B, the seventh of C, and "IVmaj7/5" is F over G. A letter is taken as a note,
        // and "I6/9" keeps its 9 in the suffix.
        const char* text;
        // A sus chord has no third for the small numeral to lower, so "isus2" is plain Csus2.
        const char* name;
        const char* tones;
    };
    const Case cases[] = {
        {&c_major, "vii", "Bm", "1 b3 5"},
        {&c_major, "viio", "Bo", "1 b3 b5"},
        {&c_major, "IVmaj7/5", "Fmaj7/G", "1 3 5 7"},
        {&c_major, "ii7/b3", "Dm7/Eb", "1 b3 5 b7"},
        {&c_major, "IV/V", "F/G", "1 3 5"},
        {&c_major, "I6/9", "C6/9", "1 3 5 6 9"},
        {&c_major, "imaj7", "CmMaj7", "1 b3 5 7"},
        {&c_major, "isus2", "Csus2", "1 2 5"},
        {&c_major, "V/7", "G/B", "1 3 5"},
        {&c_major, "I/E", "C/E", "1 3 5"},
        {&c_major, "bII7", "Db7", "1 3 5 b7"},
        {&a_minor, "bVI", "F", "1 3 5"},
        {&a_minor, "i/b3", "Am/C", "1 b3 5"},
        {&eb_major, "#i\xC2\xB0" "7", "E\xC2\xB0" "7", "1 b3 b5 bb7"},
        {&eb_major, "VII7alt", "D7alt", "1 3 b7 b9 #9 b13"},
        {&eb_major, "ii11", "Fm11", "1 b3 5 b7 9 11"},
    };
    for (const Case& c : cases) {
        auto ch = parse_roman(c.text, *c.key);
        ASSERT_TRUE(ch) << c.text << ": " << ch.error();
        EXPECT_EQ(ch->name(), c.name) << c.text;
        EXPECT_EQ(tones_text(ch->tones), c.tones) << c.text;
    }
    const auto head = roman_head("bbVIIx");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->degree, 7);
    EXPECT_EQ(head->acc, -2);
    EXPECT_EQ(head->rest, "x");
    // A mixed-case numeral is skipped for the next shorter one.
    const auto mixed = roman_head("Vi7");
    // "VI" would fit only by ignoring case, so V is taken and the small i goes to the rest.
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->degree, 5);
    EXPECT_EQ(mixed->rest, "i7");
    // The three failures are told apart: no numeral at the front, a bass that does not read, and a
    // suffix that does not.
    EXPECT_EQ(parse_roman("X7", c_major).error(), "'X7' is not a Roman numeral chord");
    EXPECT_EQ(parse_roman("I/Q", c_major).error(), "can't read the bass '/Q' in 'I/Q'");
    EXPECT_EQ(parse_roman("Ixx", c_major).error(), "can't read 'xx' in 'Ixx'");
}

TEST(MarluneTheory, CanonicalNamesOfToneLists) {
    struct Case {
        const char* symbol;  // read, then renamed from its tones
        // A name can say less than the tones it came from: "C7no3" and "C7no5" both become "7",
        // and "Cno5" becomes the empty suffix of a major triad. Reading such a name back returns
        // the missing tone, so names do not stand in for tone lists.
        const char* name;
    };
    const Case cases[] = {
        {"C11", "9add11"}, {"C+maj7", "maj7#5"}, {"Caug7", "7#5"}, {"Cm7b5add11", "m11b5"}, {"Cno5", ""},
        {"Cmno5", "mno5"}, {"C", ""}, {"Cm", "m"}, {"C7", "7"}, {"Cmaj7", "maj7"}, {"CmMaj7", "mMaj7"},
        {"Cm9", "m9"}, {"Cm11", "m11"}, {"C13", "13"}, {"Cm13", "m13"}, {"C7alt", "7alt"}, {"Cdim7", "\xC2\xB0" "7"},
        {"Cdim", "\xC2\xB0"}, {"Caug", "+"}, {"C6", "6"}, {"C69", "6/9"}, {"Cadd9", "add9"}, {"Csus4", "sus4"},
        {"C7sus4", "7sus4"}, {"C7b9", "7b9"}, {"C7#9", "7#9"}, {"Cmaj7#11", "maj7#11"}, {"C7b5", "7b5"},
        {"C5", "5"}, {"Cm7b5", "m7b5"}, {"Cm9b5", "m9b5"}, {"Cdim7add9", "\xC2\xB0" "7add9"}, {"Cadd11", "add11"},
        {"C13b9", "13b9"}, {"Cmaj9", "maj9"}, {"C7no3", "7"}, {"C7no5", "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_suffix(chord(c.symbol).tones), c.name) << c.symbol;
    }
    // with_tones names and sorts what it is given.
    const ChordSym g = chord("G/B").with_tones({{7, -1}, {1, 0}, {3, 0}, {5, 0}, {3, 0}});
    // The bass B stays although the tones were replaced, and the doubled third is dropped.
    EXPECT_EQ(g.name(), "G7/B");
    EXPECT_EQ(tones_text(g.tones), "1 3 5 b7");
}

TEST(MarluneTheory, ComplexityThinsOrEnriches) {
    const Key c_major = *Key::parse("C major");
    struct Case {
        const char* symbol;
        // Level 0 cuts to the triad, 1 keeps up to the sixth or seventh, 2 leaves the chord alone,
        // and 3 and 4 add one and two tones from the key: C becomes Cmaj7, then Cmaj9. A power
        // chord at 0 stays as it is, as it has no third to keep.
        int level;
        const char* name;
    };
    const Case cases[] = {
        {"C9", 0, "C"},        {"C5", 0, "C5"},       {"Cm7b5", 0, "C\xC2\xB0"}, {"C13", 1, "C7"},
        {"C6", 1, "C6"},       {"C6/9", 1, "C6"},      {"Cmaj9", 2, "Cmaj9"},     {"C", 3, "Cmaj7"},
        {"Dm7", 3, "Dm9"},     {"Dm7", 4, "Dm11"},     {"G7", 3, "G9"},           {"C", 4, "Cmaj9"},
        {"Am", 4, "Am9"},      {"Bdim", 3, "Bm7b5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complexity(chord(c.symbol), c_major, c.level).name(), c.name) << c.symbol << " at " << c.level;
    }
    // An unchanged tone list keeps the written suffix.
    EXPECT_EQ(complexity(chord("CM"), c_major, 0).suffix, "M");
    EXPECT_EQ(complexity(chord("C7"), c_major, 1).suffix, "7");
}

// Additions go upward from what the chord has: a triad gets its seventh first, and a seventh chord
// its ninth. The key picks the form of the added tone, so C5 in C major gets a major third and A5
// in A minor a minor one.
TEST(MarluneTheory, EnrichAddsWhatFitsTheKey) {
    const Key c_major = *Key::parse("C major");
    const Key a_minor = *Key::parse("A minor");
    struct Case {
        const Key* key;
        const char* symbol;
        // An upper limit, not a promise: a chord may take fewer tones, or none.
        int extra;
        const char* tones;
    };
    const Case cases[] = {
        {&c_major, "C", 1, "1 3 5 7"},
        {&c_major, "G7", 1, "1 3 5 b7 9"},
        {&c_major, "Dm7", 2, "1 b3 5 b7 9 11"},
        {&c_major, "C5", 2, "1 3 5"},          // a power chord gets its third and nothing more
        {&a_minor, "A5", 1, "1 b3 5"},
        {&c_major, "Cdim7", 2, "1 b3 b5 bb7"},  // left as it is
        {&c_major, "Caug", 2, "1 3 #5"},
        {&c_major, "Fmaj7", 1, "1 3 5 7 9"},
        {&c_major, "Fmaj7", 2, "1 3 5 7 9 #11"},  // 11 on a major third: only #11, over a seventh
        {&c_major, "Cmaj7", 2, "1 3 5 7 9 13"},   // F# is not in C major: no 11
        {&c_major, "Csus4", 2, "1 4 5 7 9"},      // 11 is skipped over a 4
        {&c_major, "Csus2", 1, "1 2 5 7"},
        {&a_minor, "E7", 2, "1 3 5 b7 b9 b13"},   // A harmonic minor: the flat tensions of a dominant
        {&c_major, "Bdim", 1, "1 b3 b5 b7"},
    };
    for (const Case& c : cases) {
        // Tones are compared rather than names, since a canonical name can hide a missing third or
        // fifth.
        EXPECT_EQ(tones_text(enrich(chord(c.symbol), *c.key, c.extra).tones), c.tones) << c.symbol << " +" << c.extra;
    }
    EXPECT_EQ(enrich(chord("C7alt"), c_major, 2).suffix, "7alt");  // nothing fits: unchanged
}

}  // namespace
