// Preset and kind names as file names, and the Unicode rules behind them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fx_presets/folders.h"
#include "fx_presets/text.h"

namespace {

TEST(FileStem, KeepsLettersDigitsAndTheAllowedMarks) {
    const struct {
        std::string_view name;
        std::string_view stem;
    } cases[] = {
        {" My Rig/2 ", "My Rig_2"},
        {"???", "___"},
        {"Grün Ä", "Grün Ä"},
        {"a&b'c+d-e.f_g", "a&b'c+d-e.f_g"},
        {"Case Kept", "Case Kept"},
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"C:\\rigs", "C__rigs"},
        {"tab\there", "tab_here"},
        {"no\xc2\xa0" "break", "no_break"},              // white space other than the plain space
        {"\xc2\xa0\xe3\x80\x80 padded \t\n", "padded"},  // Unicode white space at the ends is trimmed
        {"ünïcødé", "ünïcødé"},
        {"Тёплый звук", "Тёплый звук"},
        {"音色", "音色"},
        {"٣ and ½", "٣ and ½"},       // an Arabic-Indic digit and a vulgar fraction are numeric
        {"e\xcc\x81", "e_"},         // a combining accent is neither a letter nor a digit
        {"\xf0\x9f\x8e\xb8 solo", "_ solo"},  // one "_" per character, not per byte
        {"bad\xff" "byte", "bad_byte"},
        {"cut\xe2\x82", "cut_"},       // a truncated sequence counts once
        {"", "preset"},
        {"   ", "preset"},
        {"\t\n", "preset"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx_presets::file_stem(c.name), c.stem) << '"' << c.name << '"';
    }
    EXPECT_EQ(fx_presets::file_stem(std::string_view("nul\0x", 5)), "nul_x");
}

TEST(FileStem, LengthIsNotLimited) {
    const std::string long_name(1000, 'x');
    EXPECT_EQ(fx_presets::file_stem(long_name), long_name);
}

TEST(PresetText, LowerCasingFollowsUnicode) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"Gamma BETA", "gamma beta"},
        {"ÄÖÜ", "äöü"},
        {"ΑΒΓ Σ", "αβγ σ"},
        {"ПРИВЕТ", "привет"},
        {"ĀĂĄ", "āăą"},                // Latin Extended-A alternates upper and lower case
        {"Ǆ", "ǆ"},
        {"İ", "i\xcc\x87"},            // the one mapping to two code points
        {"ＡＢ", "ａｂ"},               // full-width letters
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret, outside the basic plane
        {"ß", "ß"},
        {"x\xffY", "x\xffy"},
    };
    for (const auto& c : cases) EXPECT_EQ(fx_presets::text::to_lower(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
