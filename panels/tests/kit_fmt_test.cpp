// The kit's value texts: display, reading typed text back, snapping, and the texts the bound knobs show for
// real parameter rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit_support.h"
#include "panels/kit/fmt.h"
#include "panels/kit/param.h"

namespace {

using panels::kit::Fmt;

// Cases sit on the switching points between layouts. The layout follows the value as given, not as
// rounded: 999.6 is below 1000, so it stays in Hz and prints as 1000 Hz, and 9999 keeps the two
// decimals of the lower kHz range and prints 10.00 kHz.
TEST(KitFmt, ShowByFormat) {
    struct Case {
        // Codes past the named formats are passed as raw numbers too, and they must read as notes:
        // Fmt(9) with 69 gives A4.
        Fmt f;
        double x;
        const char* want;
    };
    // Signed formats drop the sign once the rounded value is zero, so -0.04 dB shows 0.0 dB while
    // -0.06 shows -0.1 dB. Notes round to the nearest key and are held to 0..127: 60.5 becomes
    // C#4, -5 becomes C-1, 200 becomes G9, and NaN lands on the lowest note. 0.125 is an exact tie
    // in binary and ends on the even digit, 0.12.
    for (const Case& k : std::vector<Case>{
             {Fmt::Hz, 440, "440 Hz"},          {Fmt::Hz, 1250, "1.25 kHz"},       {Fmt::Hz, 12000, "12.0 kHz"},
             {Fmt::Hz, 55.5, "55.5 Hz"},        {Fmt::Hz, 999.6, "1000 Hz"},       {Fmt::Hz, 9999, "10.00 kHz"},
             {Fmt::Db, 0.04, "0.0 dB"},         {Fmt::Db, -0.04, "0.0 dB"},        {Fmt::Db, -0.06, "-0.1 dB"},
             {Fmt::Db, 3, "+3.0 dB"},           {Fmt::Number, 0.125, "0.12"},      {Fmt::Number, -1, "-1.00"},
             {Fmt::Percent, 0.25, "25 %"},      {Fmt::Percent, 1, "100 %"},        {Fmt::Ms, 99.94, "99.9 ms"},
             {Fmt::Ms, 100, "100 ms"},          {Fmt::Ms, 1234.4, "1234 ms"},      {Fmt::Ratio, 4, "4.0:1"},
             {Fmt::Cents, 0.4, "0 ct"},         {Fmt::Cents, 0.6, "+1 ct"},        {Fmt::Cents, -12, "-12 ct"},
             {Fmt::Semitones, -0.04, "0.0 st"}, {Fmt::Semitones, 7, "+7.0 st"},    {Fmt::Note, 60.4, "C4"},
             {Fmt::Note, 60.5, "C#4"},          {Fmt::Note, -5, "C-1"},            {Fmt::Note, 200, "G9"},
             {Fmt::Note, std::nan(""), "C-1"},  {Fmt(9), 69, "A4"},                {Fmt(200), 61, "C#4"},
         }) {
        EXPECT_EQ(panels::kit::show(k.f, k.x), k.want) << "format " << int(k.f) << " of " << k.x;
    }
}

TEST(KitFmt, NoteNamesAndFrequencyTexts) {
    EXPECT_EQ(panels::kit::note_name(0), "C-1");
    EXPECT_EQ(panels::kit::note_name(11), "B-1");
    EXPECT_EQ(panels::kit::note_name(60), "C4");
    EXPECT_EQ(panels::kit::note_name(61), "C#4");
    EXPECT_EQ(panels::kit::note_name(127), "G9");
    // Unlike the Note format, the name itself has no upper limit at 127: 255 is 21 octaves of 12
    // plus 3, and with octaves counted from -1 that gives D#20.
    EXPECT_EQ(panels::kit::note_name(255), "D#20");
    EXPECT_EQ(panels::kit::fmt_hz(99.94), "99.9 Hz");
    EXPECT_EQ(panels::kit::fmt_hz(99.96), "100.0 Hz");  // the threshold is tested before rounding
    EXPECT_EQ(panels::kit::fmt_hz(10000), "10.0 kHz");
}

TEST(KitFmt, ParamTextsByUnitOfRealRows) {
    struct Case {
        const char* plugin;
        const char* key;
        double x;
        const char* want;
    };
    // Each row stands for one branch on the unit string. The resonance row puts its unit in front
    // of the number, and the sync row replaces zero with a word.
    for (const Case& k : std::vector<Case>{
             {"fet", "mix", 0.5, "50%"},                 // empty unit: no space before the sign
             {"synth", "resonance", 0.707, "Q 0.71"},    // Q
             {"sorva", "cutoff", 440, "440 Hz"},         // Hz, never a decimal below 1 kHz
             {"sorva", "cutoff", 55.6, "56 Hz"},         //
             {"sorva", "cutoff", 1250, "1.25 kHz"},      //
             {"sorva", "cutoff", 12000, "12.0 kHz"},     //
             {"toskel", "gain", 0, "+0.0 dB"},           // dB: no zero case
             {"toskel", "gain", -3.26, "-3.3 dB"},       //
             {"fet", "release_ms", 99.94, "99.9 ms"},    // ms
             {"fet", "release_ms", 250, "250 ms"},       //
             {"fet", "ratio", 8, "8.0:1"},               // :1
             {"phaser", "sync", 0, "free"},              // beats
             {"phaser", "sync", 1.5, "1.50 bt"},         //
             {"sorva", "transpose", -7, "-7.00 st"},     // any other unit
         }) {
        // The unit comes from the plugin's own parameter row, so changing a unit there changes the
        // text expected here.
        const dsp::ParamSpec& r = kit_test::row(k.plugin, k.key);
        EXPECT_EQ(panels::kit::fmt_param(r.unit, k.x), k.want) << k.plugin << "/" << k.key << " unit '" << r.unit << "'";
    }
    // A unit without a branch of its own gets two decimals, a space and the unit.
    EXPECT_EQ(panels::kit::fmt_param("s", 1.5), "1.50 s");
}

TEST(KitFmt, KnobTextsFollowTheUnitTable) {
    // The knobs show Percent/Hz/Db/Ms/Ratio/Number texts for the named units, the unit-aware text otherwise.
    struct Case {
        const char* plugin;
        const char* key;
        double x;
        const char* want;
    };
    // Several rows repeat the test above because the two texts differ: mix has a space before the
    // percent sign here, gain near zero has no plus, and resonance loses its Q. Sync and transpose
    // take the unit-aware path, so transpose reads 2.00 st and not +2.0 st.
    for (const Case& k : std::vector<Case>{{"fet", "mix", 0.5, "50 %"},
                                           {"sorva", "cutoff", 55.5, "55.5 Hz"},
                                           {"toskel", "gain", 0.02, "0.0 dB"},
                                           {"fet", "release_ms", 250, "250 ms"},
                                           {"fet", "ratio", 8, "8.0:1"},
                                           {"synth", "resonance", 0.707, "0.71"},
                                           {"phaser", "sync", 0, "free"},
                                           {"sorva", "transpose", 2, "2.00 st"}}) {
        const dsp::ParamSpec& r = kit_test::row(k.plugin, k.key);
        EXPECT_EQ(panels::param::value_text(r.unit, k.x), k.want) << k.plugin << "/" << k.key;
    }
}

TEST(KitFmt, ParseTypedText) {
    // An empty optional means the text was refused, which differs from a text that reads as zero.
    const std::optional<double> none;
    struct Case {
        Fmt f;
        const char* text;
        std::optional<double> want;
    };
    // A format takes its own suffixes, in either case and at most once: 2k is 2 * 1000, but 2kk
    // and 2 dB are refused for Hz. Percent is stored as a fraction, so 50% reads as 0.5. Notes
    // accept a name or a number, and 60.5 is not rounded here.
    for (const Case& k : std::vector<Case>{
             {Fmt::Hz, "1.5 kHz", 1500},   {Fmt::Hz, "+200hz", 200},    {Fmt::Hz, "2k", 2000},
             {Fmt::Hz, "2 khz", 2000},     {Fmt::Hz, " 440 HZHZ ", none}, {Fmt::Hz, "k", none},
             {Fmt::Hz, "2kk", none},       {Fmt::Db, "++3", none},       {Fmt::Hz, "2 dB", none},          {Fmt::Db, "-6 dB", -6},
             {Fmt::Db, "3 d", none},       {Fmt::Number, "1e3", 1000},   {Fmt::Number, ".5", 0.5},
             {Fmt::Number, "5.", 5},       {Fmt::Number, "1e", none},    {Fmt::Number, "0x10", none},
             {Fmt::Number, "1,5", none},   {Fmt::Number, "nan(1)", none}, {Fmt::Percent, "50%", 0.5},
             {Fmt::Percent, "12.5 %%", none}, {Fmt::Percent, "12.5 %", 0.125}, {Fmt::Ms, "20ms", 20},    {Fmt::Ratio, "4:1", 4},
             {Fmt::Ratio, "4", 4},         {Fmt::Ratio, ":1", none},     {Fmt::Cents, "-12 cents", -12},
             {Fmt::Cents, "5c", 5},        {Fmt::Cents, "7 ct", 7},      {Fmt::Semitones, "-3st", -3},
             {Fmt::Note, "60", 60},        {Fmt::Note, "60.5", 60.5},    {Fmt::Note, "C4", 60},
             {Fmt::Note, " c#4 ", 61},     {Fmt::Note, "H4", none},      {Fmt::Ms, "", none},
             {Fmt::Note, "", none},        {Fmt::Hz, "   ", none},
         }) {
        const auto got = panels::kit::parse(k.f, k.text);
        EXPECT_EQ(got, k.want) << "format " << int(k.f) << " of '" << k.text << "'";
    }
    // Nothing that is not a finite number reads, in any format (the field keeps its value).
    for (const Fmt f : {Fmt::Hz, Fmt::Db, Fmt::Number, Fmt::Percent, Fmt::Ms, Fmt::Ratio, Fmt::Cents,
                        Fmt::Semitones, Fmt::Note}) {
        // 1e999 overflows to infinity and is refused. 0x1p3 is a finite hexadecimal number to the
        // C library, yet it must be refused as well.
        for (const char* text : {"inf", "-Infinity dB", "NaN", "-nan", "nan()", "nan(1) dB", "1e999", "-1e400 Hz",
                                 "0x1p3", "+inf", "++nan"}) {
            EXPECT_EQ(panels::kit::parse(f, text), none) << "format " << int(f) << " of '" << text << "'";
        }
    }
    // Underflow is not an error, unlike overflow: the result is zero, and the comparison holds for
    // negative zero too.
    EXPECT_EQ(panels::kit::parse(Fmt::Number, "-1e-999"), 0.0);
}

TEST(KitFmt, QuantSnapsToTheFormatStep) {
    struct Case {
        Fmt f;
        double x, want;
    };
    // The Hz step grows with the value: 0.1 at 12.34, 1 at 123.4, 10 at 1234 and 100 at 12345.
    // Halves go away from zero, so 12350 becomes 12400 and -2.5 cents becomes -3. Percent snaps
    // the stored fraction to 0.01, one whole percent.
    for (const Case& k : std::vector<Case>{{Fmt::Hz, 12345, 12300},  {Fmt::Hz, 1234, 1230},   {Fmt::Hz, 123.4, 123},
                                           {Fmt::Hz, 12.34, 12.3},   {Fmt::Hz, 12350, 12400}, {Fmt::Db, -0.25, -0.3},
                                           {Fmt::Ms, 123.4, 123},    {Fmt::Ms, 12.34, 12.3},  {Fmt::Percent, 0.123, 0.12},
                                           {Fmt::Ratio, 4.44, 4.4}, {Fmt::Cents, -2.5, -3},
                                           {Fmt::Note, 60.5, 61},    {Fmt::Semitones, 0.06, 0.1}}) {
        // Results such as 12.3 have no exact binary form, so they are compared within a tolerance.
        EXPECT_NEAR(panels::kit::quant(k.f, k.x), k.want, 1e-9) << "format " << int(k.f) << " of " << k.x;
    }
}

}  // namespace
