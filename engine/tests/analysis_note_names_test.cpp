// Key and note names as text.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "analysis/note_names.h"

namespace {

// Pitch classes count semitones up from C = 0, so a sharp and its enharmonic flat share a number.
// Case and outer whitespace are ignored, but inner spaces, Unicode accidentals and trailing text
// are refused, as are E#, B#, Cb and Fb.
TEST(NoteNames, KeyIndex) {
    struct Case {
        const char* text;
        std::optional<int> pc;
    };
    const Case cases[] = {
        {"C", 0},
        {"c", 0},
        {" c# ", 1},
        {"Db", 1},
        {"DB", 1},
        {"d", 2},
        {"D#", 3},
        {"eb", 3},
        {"E", 4},
        {"F", 5},
        {"F#", 6},
        {"Gb", 6},
        {"G", 7},
        {"G#", 8},
        {"Ab", 8},
        {"A", 9},
        {"A#", 10},
        {"bb", 10},
        {"B", 11},
        {"\tB\n", 11},
        {"H", std::nullopt},
        {"E#", std::nullopt},
        {"B#", std::nullopt},
        {"Cb", std::nullopt},
        {"Fb", std::nullopt},
        {"C♯", std::nullopt},
        {"D♭", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"C#m", std::nullopt},
        {"C #", std::nullopt},
        {"#", std::nullopt},
        {"Cx", std::nullopt},
        {"C4", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(analysis::key_index(c.text), c.pc) << "'" << c.text << "'";
}

// A name gives 12 * (octave + 1) + pitch class: A4 is 12 * 5 + 9 = 69, and G#9 is 128, so results
// are not limited to 0..127. Text that is a plain decimal number is taken as the note itself.
TEST(NoteNames, ParseNote) {
    struct Case {
        const char* text;
        std::optional<float> note;
    };
    // "e5" is the note E in octave 5, 12 * 6 + 4 = 76, not a broken exponent. "B2147483646" gives
    // 12 * 2147483647 + 11, which would overflow 32-bit integer arithmetic.
    const Case cases[] = {
        {"C4", 60.0f},
        {"A4", 69.0f},
        {"C#4", 61.0f},
        {"Db4", 61.0f},
        {"c-1", 0.0f},
        {"C-1", 0.0f},
        {"Bb2", 46.0f},
        {"G#9", 128.0f},
        {" a4 ", 69.0f},
        {"C+4", std::nullopt},
        {"64", 64.0f},
        {"60", 60.0f},
        {"61.5", 61.5f},
        {"-3", -3.0f},
        {"+7", 7.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e2", 100.0f},
        {"1E-1", 0.1f},
        {"C", std::nullopt},
        {"X4", std::nullopt},
        {"C4.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"C--1", std::nullopt},
        {"H4", std::nullopt},
        {"E#4", std::nullopt},
        {"C 4", 60.0f},  // the name is trimmed
        {"C-2", -12.0f},
        {"C99999999999", std::nullopt},
        {"B2147483646", 25769803775.0f},
        {"1e", std::nullopt},
        {"e5", 76.0f},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
        {"-1e-50", -0.0f},
        // Nothing that is not a finite float reads.
        {"1e50", std::nullopt},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"-nan", std::nullopt},
        {"nan()", std::nullopt},
        {"0x1p3", std::nullopt},
    };
    // The comparison is exact, with no tolerance, so "1E-1" must give the very float 0.1f. Zeros
    // of either sign compare equal, so the "-1e-50" row checks that underflow is accepted, not the
    // sign.
    for (const Case& c : cases) EXPECT_EQ(analysis::parse_note(c.text), c.note) << "'" << c.text << "'";
}

}  // namespace
