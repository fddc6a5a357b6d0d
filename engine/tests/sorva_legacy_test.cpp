// The mono/duo synthesizer's legacy helpers that the preset migration relies on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dsp/sorva/legacy.h"

namespace {

namespace legacy = dsp::sorva::legacy;

TEST(SorvaLegacy, PresetNamesMapOnlyTheTwoRenamedPresets) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"  sorva organ  ", "Hearth Organ"},
        {"Sorva Organ", "Hearth Organ"},
        {"CLAVINET BITE", "Clav Bite"},
        {"\tClavinet Bite\n", "Clav Bite"},
        {"\xc2\xa0Sorva Organ\xe3\x80\x80", "Hearth Organ"},  // no-break and ideographic spaces are white space
        {"Sorva Organ 2", "Sorva Organ 2"},
        {"  Warm Pad  ", "  Warm Pad  "},                      // others come back untrimmed
        {"Sorva  Organ", "Sorva  Organ"},
        {"Sorva Orgän", "Sorva Orgän"},                        // ASCII case only
        {"", ""},
    };
    // Trimming and case folding serve only the comparison: a match returns the new name, and a
    // miss returns the input byte for byte. Inner spaces count, so a doubled space is a miss.
    for (const auto& c : cases) EXPECT_EQ(legacy::preset_name(c.in), c.out) << '"' << c.in << '"';
}

TEST(SorvaLegacy, OnlyTheOldKindNameBecomesSorva) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"floomar", "sorva"}, {"Floomar", "sorva"},    {"FLOOMAR", "sorva"},
        {"floomar2", "floomar2"}, {" floomar", " floomar"}, {"sorva", "sorva"}, {"", ""},
    };
    // Unlike preset names, kinds are compared without trimming, so a leading space prevents the
    // match. The new name maps to itself, which makes a repeated migration harmless.
    for (const auto& c : cases) EXPECT_EQ(legacy::canonical_ty(c.in), c.out) << c.in;
}

TEST(SorvaLegacy, UpgradeAddsOnlyTheMissingOctaveRowsAt16Feet) {
    dsp::ParamMap partial{{"osc2_octave", 3}, {"cutoff", 800}};
    // The map is changed in place: rows 1 and 3 are added with the value 1, while the stored 3 and
    // the unrelated cutoff stay as they were.
    legacy::upgrade_user_params(partial);
    EXPECT_EQ(partial, (dsp::ParamMap{{"cutoff", 800}, {"osc1_octave", 1}, {"osc2_octave", 3}, {"osc3_octave", 1}}));

    dsp::ParamMap empty;
    legacy::upgrade_user_params(empty);
    EXPECT_EQ(empty, (dsp::ParamMap{{"osc1_octave", 1}, {"osc2_octave", 1}, {"osc3_octave", 1}}));

    // A stored 0 counts as present and must not be replaced by the default. As a full map comes
    // back unchanged, upgrading a second time does nothing.
    const dsp::ParamMap full{{"osc1_octave", 0}, {"osc2_octave", 4}, {"osc3_octave", 2}};
    dsp::ParamMap same = full;
    legacy::upgrade_user_params(same);
    EXPECT_EQ(same, full);
}

}  // namespace
