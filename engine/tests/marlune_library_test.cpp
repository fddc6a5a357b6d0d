// The chord-set library: the embedded text against the 31 sets it must hold, its grammar's errors, the producer
// table and finding a set by name, slug or genre.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "marlune/library.h"
#include "marlune_support.h"

namespace {

using namespace marlune;

// Cuts a table cell at whitespace, the way the expected lists are written, so a text with no words
// gives an empty vector. Order and repeats are kept, which makes the comparisons with the
// library's lists strict about order.
std::vector<std::string> split(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    // The extraction is the loop condition: it skips any run of spaces and fails once no word is
    // left, so no empty word is ever pushed.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// One row of the reference table, with chords kept as unparsed Roman numeral words. A wrong word
// in the embedded text therefore fails as a text difference, before any chord is built from it.
struct Expected {
    const char* name;
    const char* genre;
    const char* moods;
    // Goes through theory::Key::parse and is compared as a key. The result is dereferenced
    // unchecked, so a key added here must be one the parser accepts.
    const char* key;
    const char* producer;
    // Seven words, one for each main chord, in the order the library must return them.
    const char* main;
    const char* colour;
    // Holds words only where the set has a rich line of its own, as Rock does. For the other sets
    // the expected list is empty, and library::chords makes the seven rich chords from the main
    // ones.
    const char* rich;
    const char* about;
};

// The sets as the library must hold them, in file order.
const Expected kSets[] = {
    {"Deep House", "house", "dark dreamy hypnotic", "A dorian", "stab", "i9 ii7 bIIImaj9 iv9 v9 bVImaj7 bVIImaj9",
     "IV9 i11 v11 bVImaj9 bVII6/9", "", "Minor 9 and 11 stabs with a Dorian lift: the late-night warehouse sound."},
    {"Classic House", "house", "happy uplifting euphoric", "C major", "piano", "Imaj7 ii7 iii7 IVmaj7 V7sus4 vi7 bVII9",
     "IV/V II7 iv6 V7 vi9", "", "Bright piano sevenths that ride the offbeat: hands-in-the-air house."},
    {"UK Garage", "garage", "dark smooth romantic", "F minor", "organ", "i9 iiø7 bIIImaj9 iv9 v7 bVImaj9 bVII9",
     "IV9 V7#9 i11 bIImaj7 iv11", "", "Skippy organ chords: minor 9s, a half-diminished ii and dominant 9s."},
    {"R&B", "r&b", "dark romantic smooth", "F minor", "neo", "i9 iiø7 bIIImaj7 iv9 V7#9 bVImaj9 bVII9sus4",
     "i11 IV9 bIImaj7 V7b9 bVImaj7#11", "", "Moody minor 9s, a sus dominant and a #9 that pulls home."},
    {"Neo-Soul", "neo-soul", "smooth romantic warm", "Eb major", "neo", "Imaj9 ii11 iii7 IVmaj9 V13 vi9 VII7alt",
     "#i°7 VI7#9 iv9 IV/V III7b9", "",
     "Major 9s, minor 11s, 13ths and an altered dominant, voiced rootless over the bass."},
    {"Gospel", "gospel", "uplifting happy warm", "Ab major", "gospel", "I6/9 ii9 iii7 IVmaj9 V13 vi9 VII7#9",
     "#iv°7 I/3 IV/V iv6 III7#9", "",
     "6/9 tonic, 13th dominants, a passing diminished and the slash chords that walk the bass."},
    {"Pop", "pop", "happy uplifting", "C major", "pop", "Iadd9 ii7 iii7 IVadd9 V vi7 bVII", "Vsus4 Isus2 I/3 iv II", "",
     "The I-V-vi-IV family with add9 shine, a sus and the borrowed bVII."},
    {"Sunny Pop", "pop", "happy uplifting", "G major", "pop", "Imaj7 ii7 iii7 IVadd9 V7 vi7 II", "I/3 IV/V Vsus4 VI7 III7",
     "", "Feel-good major chords with secondary dominants that push forward."},
    {"Pop Ballad", "ballad", "romantic sad uplifting", "Eb major", "piano", "Iadd9 ii7 iii7 IVmaj7 V vi7 V/7",
     "I/3 I/5 iv III7 Vsus4", "", "Piano ballad chords with the walking slash bass under them."},
    {"Sad Piano", "ballad", "sad nostalgic", "A minor", "piano", "i iiø7 bIIImaj7 iv7 v7 bVImaj7 bVII",
     "iv6 i/b3 V7 bVIadd9 isus2", "",
     "Minor-key piano: a half-diminished ii, the warm bIII and bVI, a sus on the tonic."},
    {"Rock", "rock", "uplifting dark", "E major", "rock", "I bIII IV V vi bVI bVII", "I5 IV5 bVII5 Vsus4 Isus2",
     "Iadd9 bIII5 IVadd9 Vsus4 vi7 bVIadd9 bVIIadd9",
     "Big triads with the borrowed bIII, bVI and bVII; power chords on the black keys."},
    {"Indie", "indie", "dreamy nostalgic", "D major", "guitar", "Imaj7 ii9 iii7 IVmaj7 Vadd9 vi7 bVIImaj7",
     "Isus2 IVadd9 II iv Vsus4", "", "Major 7ths and add9s that ring open, with a borrowed bVIImaj7."},
    {"Dream Pop", "indie", "dreamy nostalgic", "Db major", "lush", "Imaj9 IIadd9 iii7 IVmaj9 Vsus2 vi9 VIIsus4",
     "Imaj7#11 IV/1 bVIImaj7 vi11 Isus2", "", "Lydian shimmer: the major II and a floating sus."},
    {"Trap Dark", "trap", "dark tense", "C minor", "trap", "i bII bIII iv v bVI bVII", "V7b9 vii°7 imaj7 bIImaj7 ivadd9",
     "", "Minor triads, the Phrygian bII and harmonic-minor menace."},
    {"Drill", "drill", "dark tense", "F# minor", "trap", "i ii° bIII iv V bVI vii°7", "bII imaj7 iv6 bVImaj7 V7b9", "",
     "Harmonic minor: diminished ii and vii, the major V that bites."},
    {"Lo-fi", "lo-fi", "nostalgic dreamy sad", "F major", "keys", "Imaj9 ii9 iii7 IVmaj7#11 V9 vi9 III7b9",
     "II9 iv9 Imaj7#11 bVIImaj7 VI7#9", "", "Minor 9s, maj7#11 and a ii-V-I that never quite lands."},
    {"Jazz", "jazz", "smooth warm", "Bb major", "jazz", "Imaj9 ii9 iii7 IVmaj7 V13 vi7 viiø7",
     "bII7 VI7b9 II7 #i°7 V7alt", "",
     "Drop-2 piano chords for ii-V-I, a tritone substitute and a passing diminished."},
    {"Bossa Romance", "latin", "romantic warm", "D major", "jazz", "Imaj7 ii9 iii7 IVmaj9 V9 vi7 VI7b9",
     "#i°7 iv6 II9 bVII9 V7alt", "", "Soft major 7ths and 9ths with a b9 that leans into the ii."},
    {"Afrobeats", "afrobeats", "happy romantic", "A major", "piano", "Imaj7 ii9 iii7 IVmaj9 V7sus4 vi9 bVIIadd9",
     "Isus2 IV/V III7 vi11 II7", "", "Warm major 7ths and minor 9s for a rolling guitar-and-keys groove."},
    {"Amapiano", "amapiano", "smooth dreamy warm", "G dorian", "lush", "i9 ii7 bIIImaj9 iv9 v9 bVI6/9 bVIImaj9",
     "IV9 i11 bVImaj7 v11 bIII6/9", "", "Jazzy minor 9s and 6/9s over the log drum, Dorian with a borrowed iv."},
    {"EDM Anthem", "edm", "uplifting euphoric", "F minor", "anthem", "i bIII iv v bVI bVII V",
     "isus2 bVIadd9 bVIIsus4 ivadd9 bIIIadd9", "", "Big minor-key festival chords and the harmonic V for the lift."},
    {"Uplifting Trance", "edm", "uplifting euphoric", "A minor", "anthem", "i bIII iv v bVI bVII IV",
     "isus2 bVIadd9 bVIIsus4 V bIIIadd9", "", "Breakdown chords that climb: bVI, bVII and the Dorian IV."},
    {"Future Bass", "future bass", "uplifting dreamy happy", "Eb major", "lush",
     "Imaj9 ii9 iii7 IVmaj9 V7sus4 vi9 bVIImaj9", "IVmaj7#11 III7 iv9 I/3 vi11", "",
     "Wide major 9s and a sus dominant for supersaw swells."},
    {"Cinematic", "cinematic", "uplifting dark", "D minor", "strings", "i bIII iv V bVI bVII I",
     "bII isus2 bVI/1 III iv6", "", "Epic minor: bVI, bIII and bVII, the harmonic V and a Picardy major tonic."},
    {"Suspense", "cinematic", "tense dark", "D harmonic minor", "strings", "i ii° bIII+ iv V bVI vii°7",
     "bII imaj7 iv6 V7b9 #iv°7", "", "Harmonic minor tension: diminished ii and vii, the augmented bIII."},
    {"Country", "country", "happy nostalgic", "G major", "guitar", "I ii iii IV V vi bVII", "II7 I7 V7 IVadd9 I/3", "",
     "Open triads, the borrowed bVII and the secondary dominants of the front porch."},
    {"Funk", "funk", "happy smooth", "E dorian", "funk", "i9 ii7 bIIImaj7 IV9 v9 viø7 bVII9", "I7#9 i11 IV13 bVI9 V7#9",
     "", "Dorian minor 9s and dominant 9s, stabbed high on the 16ths."},
    {"Synthwave", "synthwave", "nostalgic dark dreamy", "A minor", "anthem", "iadd9 bIIImaj7 ivadd9 v7 bVImaj7 bVIIadd9 IV",
     "bVImaj9 V bVIIsus4 i/5 bIIIadd9", "", "80s night-drive chords: add9 triads, major 7ths and the Dorian IV."},
    {"Ambient", "ambient", "dreamy uplifting", "D major", "quartal", "Iadd9 ii9 iii7 IVmaj7#11 Vsus2 vi9 II",
     "Imaj7#11 Isus2 IVadd9/1 bVIImaj7 vi11", "", "Lydian space: maj7#11, sus2 and quartal voicings that never resolve."},
    {"Phrygian Night", "techno", "dark tense hypnotic", "E phrygian", "stab", "i7 bIImaj7 bIII7 iv7 v° bVImaj7 bvii7",
     "bII i11 iv9 bVImaj7#11 V7b9", "", "Phrygian minor 7 stabs with the dark bII on top."},
    {"City Pop", "city pop", "nostalgic romantic", "E major", "keys", "Imaj9 ii9 iii7 IVmaj9 V9sus4 vi9 III7",
     "v7 I7 IV/V bVIImaj7 VI7#9", "", "Glossy major 9s, a sus dominant and the III7 that turns to vi."},
};

// Sets are matched by position, so adding, removing or moving a set in the embedded text needs the
// same change in kSets. The order matters beyond this test too, since a search by genre gives the
// first set of that genre.
TEST(MarluneLibrary, TheEmbeddedTextHoldsExactlyTheThirtyOneSets) {
    const auto& sets = library::sets();
    // Has to be an ASSERT: the loop counts by the library's size and would index past the end of
    // kSets if the library held more sets.
    ASSERT_EQ(sets.size(), std::size(kSets));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const library::SetDef& s = sets[i];
        const Expected& e = kSets[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.genre, e.genre);
        EXPECT_EQ(s.moods, split(e.moods));
        EXPECT_EQ(s.key, *theory::Key::parse(e.key));
        // Stops the test before the pointer is followed. A misspelt producer would not show up
        // here, because the parser falls back to the piano row; the name comparison after it
        // catches that.
        ASSERT_NE(s.producer, nullptr);
        EXPECT_EQ(s.producer->name, e.producer);
        EXPECT_EQ(s.main, split(e.main));
        EXPECT_EQ(s.colour, split(e.colour));
        EXPECT_EQ(s.rich, split(e.rich));
        EXPECT_EQ(s.about, e.about);
        // One flag for each main chord, set by a leading "!" in the text. All false means no
        // embedded set marks a chord as chromatic.
        EXPECT_EQ(s.chromatic, std::vector<bool>(7, false));
    }
    // The library parses the one embedded text; parsing it again gives the same sets.
    auto again = library::parse_sets(library::sets_text());
    // Guards the dereference below. The streamed message is evaluated only if the assertion fails,
    // so error() is read only after a failed parse.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), sets.size());
}

// The chord words are relative to a tonic, so each set is moved through 21 tonics while keeping
// its own scale. This catches a word that reads in the set's home key but not in another.
TEST(MarluneLibrary, EveryWordOfEverySetReadsInEveryKey) {
    for (const library::SetDef& s : library::sets()) {
        // 21 is 7 values of the first pitch field times 3 of the second. Tonic 0 gives (0, -1),
        // tonic 10 gives (10 % 7, 10 / 7 - 1) = (3, 0) and tonic 20 gives (6, 1). The casts are
        // needed because brace initialisation refuses to narrow an int.
        for (int tonic = 0; tonic < 21; ++tonic) {
            const theory::Key key{s.key.scale, theory::Pitch{std::uint8_t(tonic % 7), std::int8_t(tonic / 7 - 1)}};
            const library::SetChords c = library::chords(s, key);
            ASSERT_EQ(c.main.size(), 7u) << s.name;
            // Holds for sets without a rich line as well, so the chords derived from the main ones
            // must also come to seven.
            ASSERT_EQ(c.rich.size(), 7u) << s.name;
            ASSERT_EQ(c.colour.size(), 5u) << s.name;
            for (const auto* list : {&c.main, &c.rich, &c.colour}) {
                for (const theory::ChordSym& chord : *list) {
                    // Two is the least because a power chord such as Rock's I5 has just a root and
                    // a fifth. EXPECT lets the sweep go on, so one run reports every chord that is
                    // out of bounds.
                    EXPECT_GE(chord.tones.size(), 2u) << s.name << " " << chord.name();
                    EXPECT_LE(chord.tones.size(), 8u) << s.name << " " << chord.name();
                }
            }
        }
    }
}

// With no key given, chords reads the set in its own key. Flats on a numeral count from the major
// scale on the tonic, not from the set's mode: in A the sixth degree is F#, so bVImaj7 is Fmaj7
// although A dorian itself has F#.
TEST(MarluneLibrary, ASetReadsInItsKeyAndEnrichesItsMainChords) {
    const library::SetDef* deep = library::find_set("deep-house");
    ASSERT_TRUE(deep);
    const library::SetChords c = library::chords(*deep);
    std::vector<std::string> main, colour, rich;
    // Names are compared instead of tones, so the spelling of roots and suffixes is checked as
    // well as the pitches.
    for (const auto& x : c.main) main.push_back(x.name());
    for (const auto& x : c.colour) colour.push_back(x.name());
    for (const auto& x : c.rich) rich.push_back(x.name());
    EXPECT_EQ(main, (std::vector<std::string>{"Am9", "Bm7", "Cmaj9", "Dm9", "Em9", "Fmaj7", "Gmaj9"}));
    EXPECT_EQ(colour, (std::vector<std::string>{"D9", "Am11", "Em11", "Fmaj9", "G6/9"}));
    // Each main chord with one more tone that fits A dorian (Bm7 has no 9 there: C# is not in the key).
    EXPECT_EQ(rich, (std::vector<std::string>{"Am11", "Bm11", "Cmaj9#11", "Dm11", "Em11", "Fmaj9", "Gmaj13"}));
    // Rock has its own rich line.
    const library::SetChords rock = library::chords(*library::find_set("rock"));
    // The second word of Rock's rich line is bIII5: the third of E major is G#, lowered to G,
    // hence G5. Adding a tone to the main chord bIII could not give this, since a power chord has
    // no third.
    EXPECT_EQ(rock.rich[1].name(), "G5");
    EXPECT_EQ(rock.colour[0].name(), "E5");
}

// Messages are compared whole, so their wording is fixed here along with the line numbers. Faults
// in a line carry its number, counted from 1 with comments and blank lines included; wrong chord
// counts are reported by set name instead.
TEST(MarluneLibrary, TheGrammarReportsWhereATextGoesWrong) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    // The first two cases show that both spellings of colour and both kinds of line ending are
    // read, while "Main" shows that line names are case-sensitive. A bad line is reported ahead of
    // a short set: "main: I X" is also five chords short, yet the error is about X. A rich line of
    // six words is refused with the same message as a short main line.
    const Case cases[] = {
        {"@ A | pop | x | C | pop | a\nmain: I ii iii IV V vi vii\ncolor: I I I I I\n", ""},
        {"@ A | pop | x | C | pop | a\r\nmain: I ii iii IV V vi vii\r\ncolour: I I I I I\r\n", ""},
        {"@ A | pop | x | C | pop | a\nMain: I ii iii IV V vi vii\n", "sets.txt line 2: unknown line 'Main'"},
        {"# comment\n\n@ A | pop | x | C | pop\n", "sets.txt line 3: a set header has 6 fields"},
        {"@ A | pop | x | C | pop | a | b\n", "sets.txt line 1: a set header has 6 fields"},
        {"main: I\n", "sets.txt line 1: chords before a set header"},
        {"@ A | pop | x | C | pop | a\nI ii\n", "sets.txt line 2: expected main:, colour: or rich:"},
        {"@ A | pop | x | H | pop | a\n",
         "sets.txt line 1: 'H' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
        {"@ A | pop | x | C | pop | a\nmain: I X\n", "sets.txt line 2: 'X' is not a Roman numeral chord"},
        {"@ A | pop | x | C | pop | a\nmain: I ii iii IV V vi vii\ncolour: I I I I I\nrich: I I I I I I\n",
         "set 'A' needs 7 main and 5 colour chords"},
        {"@ A | pop | x | C | pop | a\nmain: I ii iii IV V vi\ncolour: I I I I I\n",
         "set 'A' needs 7 main and 5 colour chords"},
    };
    for (const Case& c : cases) {
        auto sets = library::parse_sets(c.text);
        // Tests the first character, so an error text of no characters marks a case that must
        // parse.
        if (!*c.error) {
            EXPECT_TRUE(sets) << c.text << ": " << sets.error();
        } else {
            EXPECT_EQ(sets.error(), c.error) << c.text;
        }
    }
    // A leading "!" marks a chromatic main chord and is dropped when the word is read; an unknown producer gives
    // the piano row; the later of two lines of one name wins.
    auto sets = library::parse_sets(
        "@ A | Pop | x  y | C | nobody | a\nmain: I\nmain: !I ii iii IV V vi !!bVII\ncolour: I I I I I\n");
    // Passing already shows that the second main line replaced the first, whose single chord would
    // have failed the count of seven.
    ASSERT_TRUE(sets) << sets.error();
    const library::SetDef& s = sets->front();
    // The header says "Pop", so the genre is stored in lower case.
    EXPECT_EQ(s.genre, "pop");
    EXPECT_EQ(s.moods, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.producer->name, "piano");
    // The seventh word has two marks, "!!bVII", and still gives a single true flag.
    EXPECT_EQ(s.chromatic, (std::vector<bool>{true, false, false, false, false, false, true}));
    // Both marks are gone by the time the word is read: bVII in C is B lowered to Bb.
    EXPECT_EQ(library::chords(s).main[6].name(), "Bb");
}

// A query need not be a full name: "deep" is no set's name, slug or genre and still finds Deep
// House. Where a genre has several sets the first in file order wins, so "house" gives Deep House
// and not Classic House.
TEST(MarluneLibrary, FindsSetsByNameSlugOrGenre) {
    struct Case {
        const char* query;
        const char* name;  // empty: none
    };
    const Case cases[] = {
        {"deep-house", "Deep House"}, {"Deep House", "Deep House"}, {"deep", "Deep House"}, {"R&B", "R&B"},
        {"rnb", "R&B"},  {"house", "Deep House"}, {"lofi", "Lo-fi"}, {"trap", "Trap Dark"}, {"", "Deep House"},
        {"EDM anthem", "EDM Anthem"}, {"latin", "Bossa Romance"}, {"polka", ""}, {"city  pop", "City Pop"},
    };
    for (const Case& c : cases) {
        const library::SetDef* s = library::find_set(c.query);
        EXPECT_EQ(s ? s->name : "", c.name) << c.query;
    }
    // A slug is lower case, with each run of other characters turned into one dash and none left
    // at the ends, so the double space and the "!" in the third example leave a single dash.
    EXPECT_EQ(library::slug("Deep House"), "deep-house");
    EXPECT_EQ(library::slug("R&B"), "r-b");
    EXPECT_EQ(library::slug(" EDM  Anthem! "), "edm-anthem");
    // Norm folds spellings that a slug keeps apart: "R_B" and "rnb" both become "r&b", and "Lo-fi"
    // and "lofi" both become "lo fi". This is the folding under which the queries "rnb" and "lofi"
    // match their sets.
    EXPECT_EQ(library::norm("R_B"), "r&b");
    EXPECT_EQ(library::norm("rnb"), "r&b");
    EXPECT_EQ(library::norm(" Lo-fi "), "lo fi");
    EXPECT_EQ(library::norm("lofi"), "lo fi");
}

// The sets in kSets use sixteen different producer names between them, so each row of the table is
// in use. Dropping or renaming one would send its sets to the piano row and fail the comparison
// with kSets too.
TEST(MarluneLibrary, TheProducerTableHasSixteenRows) {
    ASSERT_EQ(library::producers().size(), 16u);
    // Lookup is case-sensitive and never comes back empty-handed: "Stab" matches no row and gives
    // piano, while "stab" below finds its own.
    EXPECT_EQ(library::producer("Stab").name, "piano");
    const library::ProducerDef& stab = library::producer("stab");
    EXPECT_EQ(stab.voices, 4);
    // The trailing underscore is needed because register is a reserved word in C++. The value lies
    // inside the row's range of 57 to 86.
    EXPECT_EQ(stab.register_, 67);
    EXPECT_EQ(stab.range_lo, 57);
    EXPECT_EQ(stab.range_hi, 86);
    EXPECT_EQ(stab.bass, 1);
    EXPECT_EQ(stab.style, 0);
    EXPECT_EQ(stab.rootless, 1);
    // From here on single fields are checked where rows differ from stab: another style, no bass
    // for trap, and five voices instead of four for lush.
    const library::ProducerDef& quartal = library::producer("quartal");
    EXPECT_EQ(quartal.style, 6);
    EXPECT_EQ(library::producer("trap").bass, 0);
    EXPECT_EQ(library::producer("lush").voices, 5);
}

}  // namespace
