// The one reader of number texts: the plain decimal form reads, every other form is refused, and nothing that
// is not a finite double ever comes out of it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/number_read.h"
#include "fx_presets/text.h"

namespace {

TEST(NumberRead, ThePlainDecimalFormReadsAndNothingElse) {
    const std::optional<double> none;
    const struct Case {
        std::string text;
        std::optional<double> want;
    } cases[] = {
        {"0", 0.0},
        {"3", 3.0},
        {"+3", 3.0},
        {"-1.5", -1.5},
        {"3.", 3.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"1.e2", 100.0},
        {"2.5e+1", 25.0},
        {"00012", 12.0},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"1e-400", 0.0},  // too small for a double: a zero
        {"0e99999999999999999999", 0.0},
        // Not numbers.
        {"", none},
        {"+", none},
        {"-", none},
        {".", none},
        {"e3", none},
        {"1e", none},
        {"1e+", none},
        {"++1", none},
        {"+-1", none},
        {"1.2.3", none},
        {"1,5", none},
        {"1_000", none},
        {"1e3x", none},
        {" 1", none},
        {"1 ", none},
        {"1\n", none},
        {std::string("1\0", 2), none},
        // What std::from_chars or strtod would take.
        {"nan", none},
        {"NaN", none},
        {"-nan", none},
        {"nan()", none},
        {"-nan()", none},
        {"nan(1)", none},
        {"nan(0x7ff)", none},
        {"inf", none},
        {"-inf", none},
        {"+Infinity", none},
        {"INF", none},
        {"0x1p3", none},
        {"0x10", none},
        {"-0X1.8P1", none},
        // Past the double range.
        {"1e400", none},
        {"-1e400", none},
        {"1.8e308", none},
        {"1e99999999999999999999", none},
        {std::string(400, '9'), none},
        // Digits of other scripts.
        {"\u0663", none},             // ARABIC-INDIC DIGIT THREE
        {"1\u0663", none},
        {"\uff11", none},             // FULLWIDTH DIGIT ONE
        {"\u00bd", none},             // VULGAR FRACTION ONE HALF
        {"1\u2212" "2", none},        // MINUS SIGN
        {"\u22123", none},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = core::decimal_number(c.text);
        EXPECT_EQ(got, c.want) << "'" << c.text << "'";
        if (got) {
            EXPECT_TRUE(std::isfinite(*got)) << "'" << c.text << "'";
        }
    }
    EXPECT_TRUE(std::signbit(*core::decimal_number("-0")));
    EXPECT_TRUE(std::signbit(*core::decimal_number("-1e-400")));
}

// A number's exact value decides, however it is written: leading zeros after the point and an exponent of any
// length count exactly, and a long text is read as exactly as a short one.
TEST(NumberRead, TheExactValueDecidesTheRangeHoweverTheNumberIsWritten) {
    const std::string zeros(1'200'000, '0');
    EXPECT_EQ(core::decimal_number("0." + zeros + "1e1500000"), std::nullopt);  // 1e299999
    EXPECT_EQ(core::decimal_number("0." + zeros + "1e1200011"), 1e10);
    EXPECT_EQ(core::decimal_number("-0." + zeros + "1e1200001"), -1.0);
    EXPECT_EQ(core::decimal_number("1" + zeros + "e-1200000"), 1.0);
    EXPECT_EQ(core::decimal_number("1" + zeros + "e-1199700"), 1e300);
    EXPECT_EQ(core::decimal_number("1" + zeros + "e-1199000"), std::nullopt);  // 1e1000
    EXPECT_EQ(core::decimal_number("0.0001e313"), std::nullopt);
    EXPECT_EQ(core::decimal_number("0.0001e312"), 1e308);
    EXPECT_EQ(core::decimal_number("0.00001e-318"), 1e-323);  // a subnormal
    EXPECT_EQ(core::decimal_number("0." + zeros + "1"), 0.0);
    EXPECT_EQ(core::decimal_number("1e99999999999999999999999999999"), std::nullopt);
    EXPECT_EQ(core::decimal_number("0e99999999999999999999999999999"), 0.0);
    // Past the digits a double needs, a nonzero digit still breaks a tie: 2^53 + 1 lies halfway between two
    // doubles, and any digit above zero far behind it rounds it up.
    const std::string halfway = "9007199254740993";
    EXPECT_EQ(core::decimal_number(halfway), 9007199254740992.0);
    EXPECT_EQ(core::decimal_number(halfway + "." + std::string(2000, '0') + "1"), 9007199254740994.0);
    EXPECT_EQ(core::decimal_number(halfway + "." + std::string(2000, '0')), 9007199254740992.0);
}

// Every typed text, read in a unit: the number in the unit's base unit, its spelling checked against the one
// table of its kind, one sign at most, any Unicode white space between number and unit.
TEST(NumberRead, ATypedNumberIsReadInItsKeysUnitAndAnyOtherUnitIsRefused) {
    using K = core::UnitKind;
    const std::optional<double> none;
    const struct Case {
        std::string text;
        core::Unit unit;
        std::optional<double> want;
        std::string refused = {};  // the unit named when refused as one
        bool signed_text = false;
    } cases[] = {
        {"-6 dB", {K::db}, -6.0, {}, true},
        {"6\u00a0dB", {K::db}, 6.0},     // NO-BREAK SPACE
        {"6\u3000db", {K::db}, 6.0},     // IDEOGRAPHIC SPACE
        {"6\u2009DB", {K::db}, 6.0},     // THIN SPACE
        {"  +2 ", {K::db}, 2.0, {}, true},
        {"6", {K::db}, 6.0},
        {"6 kHz", {K::db}, none, "kHz"},
        {"6ee", {K::db}, none, "ee"},
        {"6e", {K::db}, none, "e"},
        {"6 d B", {K::db}, none, "d B"},
        {"+-6", {K::db}, none},
        {"--6", {K::db}, none},
        {"++6", {K::db}, none},
        {"\u22126", {K::db}, none},      // MINUS SIGN
        {"\uff0b6", {K::db}, none},      // FULLWIDTH PLUS SIGN
        {"6 \u0434\u0411", {K::db}, none, "\u0434\u0411"},
        {"2k", {K::hz}, 2000.0},
        {"2 kHz", {K::hz}, 2000.0},
        {"2.5KHZ", {K::hz}, 2500.0},
        {"1.2 kHz", {K::hz}, 1200.0},
        {"440 Hz", {K::hz}, 440.0},
        {"2 MHz", {K::hz}, none, "MHz"},
        {"2 mHz", {K::hz}, none, "mHz"},
        {"2 dB", {K::hz}, none, "dB"},
        {"200 ms", {K::hz}, none, "ms"},
        {"2 garbage", {K::hz}, none, "garbage"},
        {"0.5 s", {K::ms}, 500.0},
        {"0.5 sec", {K::ms}, 500.0},
        {"1.2e-3 s", {K::ms}, 1.2},
        {"250ms", {K::ms}, 250.0},
        {"1 min", {K::ms}, none, "min"},
        {"500 garbage", {K::ms}, none, "garbage"},
        {"500 dB", {K::ms}, none, "dB"},
        {"1.5", {K::seconds}, 1.5},
        {"1.5 s", {K::seconds}, 1.5},
        {"250 ms", {K::seconds}, 0.25},
        {"50%", {K::percent}, 50.0},
        {"50 %", {K::percent}, 50.0},
        {"+2 st", {K::semitones}, 2.0, {}, true},
        {"-3 semitones", {K::semitones}, -3.0, {}, true},
        {"2 ct", {K::semitones}, none, "ct"},
        {"-5 cents", {K::cents}, -5.0, {}, true},
        {"0.5 beats", {K::beats}, 0.5},
        {"1 beat", {K::beats}, 1.0},
        {"120 BPM", {K::bpm}, 120.0},
        {"120 bpm", {K::bpm}, 120.0},
        {"120 Hz", {K::bpm}, none, "Hz"},
        {"4:1", {K::ratio}, 4.0},
        {"4.0 :1", {K::ratio}, 4.0},
        {"4:2", {K::ratio}, none},
        {"1/8", {K::beats}, none},
        {"1,5", {K::db}, none},
        {"90\u00b0", {K::degrees}, 90.0},
        {"0.7 Q", core::unit_named("Q"), 0.7},
        {"0.7 q", core::unit_named("Q"), 0.7},
        {"0.7 dB", core::unit_named("Q"), none, "dB"},
        {"7", {K::none}, 7.0},
        {"7 dB", {K::none}, none, "dB"},
        {"nan", {K::db}, none},
        {"nan dB", {K::db}, none},
        {"inf", {K::db}, none},
        {"-infinity", {K::db}, none},
        {"0x1p3", {K::db}, none},
        {"1e400 dB", {K::db}, none},
        {"1e306 kHz", {K::hz}, none},  // past the range once scaled
        {"2 \u0663", {K::db}, none, "\u0663"},
        {"dB", {K::db}, none},
        {"", {K::db}, none},
        {"   ", {K::db}, none},
        {"- 3", {K::db}, none},
        {"\u0663", {K::db}, none},
    };
    for (const Case& c : cases) {
        const core::TypedRead got = core::typed_number(c.text, c.unit);
        ASSERT_EQ(got.number.has_value(), c.want.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(got.unit_refused, c.refused) << "'" << c.text << "'";
        if (!got.number) {
            const std::string error = core::typed_number_error("level", c.text, got, c.unit);
            EXPECT_TRUE(error.starts_with("level: '")) << error;
            if (!c.refused.empty()) {
                EXPECT_NE(error.find("'" + c.refused + "' is not a unit it takes (" + core::unit_list(c.unit) + ")"),
                          std::string::npos)
                    << error;
            }
            continue;
        }
        EXPECT_EQ(got.number->value, *c.want) << "'" << c.text << "'";
        EXPECT_EQ(got.number->signed_text, c.signed_text) << "'" << c.text << "'";
    }
    EXPECT_EQ(core::unit_list(core::Unit{K::hz}), "Hz, kHz or k");
    EXPECT_EQ(core::unit_list(core::Unit{K::none}), "a plain number");
}

// The row unit words name their kinds; any other word is a unit of its own.
TEST(NumberRead, ARowsUnitWordNamesItsKind) {
    using K = core::UnitKind;
    const struct {
        std::string_view word;
        K kind;
    } cases[] = {{"", K::none},        {"bool", K::none},    {"enum", K::none},  {"dB", K::db},   {"Hz", K::hz},
                 {"ms", K::ms},        {"s", K::seconds},    {"%", K::percent}, {"st", K::semitones},
                 {"ct", K::cents},     {"cents", K::cents},  {"beats", K::beats}, {":1", K::ratio},
                 {"oct", K::octaves},  {"oct.", K::octaves},  {"\u00b0", K::degrees}, {"Q", K::word},
                 {"voices", K::word}};
    for (const auto& c : cases) EXPECT_EQ(core::unit_named(c.word).kind, c.kind) << c.word;
}

TEST(NumberRead, WholeNumbersAreAsciiDigitsWithinTheirRange) {
    EXPECT_EQ(core::whole_number("0"), 0u);
    EXPECT_EQ(core::whole_number("+36"), 36u);
    EXPECT_EQ(core::whole_number("007"), 7u);
    EXPECT_EQ(core::whole_number("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(core::whole_number("127", 127), 127u);
    for (const char* text : {"", "+", "++1", "-1", " 1", "1 ", "1.0", "1e3", "0x10", "18446744073709551616", "\u0663",
                             "nan", "inf"}) {
        EXPECT_EQ(core::whole_number(text), std::nullopt) << "'" << text << "'";
    }
    EXPECT_EQ(core::whole_number("128", 127), std::nullopt);

    EXPECT_EQ(core::signed_whole_number("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
    EXPECT_EQ(core::signed_whole_number("+2147483647", INT32_MIN, INT32_MAX), INT32_MAX);
    EXPECT_EQ(core::signed_whole_number("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(core::signed_whole_number("-0"), 0);
    for (const char* text : {"-2147483649", "2147483648", "", "-", "+-1", "--1", "1.5", " 1"}) {
        EXPECT_EQ(core::signed_whole_number(text, INT32_MIN, INT32_MAX), std::nullopt) << "'" << text << "'";
    }
    EXPECT_EQ(core::signed_whole_number("9223372036854775808"), std::nullopt);
}

TEST(NumberRead, TheLettersOfAUnitAreNoNumbersOfAnyScript) {
    for (const char32_t letter : {U'a', U'Z', U'\u00e9', U'\u0436', U'\u65e5', U'\u00b5'}) {
        EXPECT_TRUE(fx_presets::text::is_letter(letter)) << std::uint32_t(letter);
    }
    // Digits, letter numbers and other numbers (Unicode 15.0's Kawi digits and Kaktovik numerals included).
    for (const char32_t number : {U'7', U'\u0663', U'\uff11', U'\u00bd', U'\u00b2', U'\u216b', U'\U00011F50',
                                  U'\U0001D2C0', U' ', U'%', U'-'}) {
        EXPECT_FALSE(fx_presets::text::is_letter(number)) << std::uint32_t(number);
    }
}

}  // namespace
