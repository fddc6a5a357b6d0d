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

// A unit of ASCII letters and spaces, as a caller names it.
bool number_read_ascii_unit(char32_t cp) noexcept { return cp == U' ' || ((cp | 0x20) >= U'a' && (cp | 0x20) <= U'z'); }
bool number_read_letter_unit(char32_t cp) noexcept { return cp == U' ' || fx_presets::text::is_letter(cp); }

TEST(NumberRead, ATypedNumberDropsItsUnitAndLeadingPlusesAndRemembersItsSign) {
    const struct Case {
        std::string text;
        bool (*unit)(char32_t);
        std::optional<core::TypedNumber> want;
    } cases[] = {
        {"-6 dB", number_read_ascii_unit, core::TypedNumber{-6.0, true}},
        {"120Hz", number_read_ascii_unit, core::TypedNumber{120.0, false}},
        {"+2", number_read_ascii_unit, core::TypedNumber{2.0, true}},
        {"++2 st", number_read_ascii_unit, core::TypedNumber{2.0, true}},
        {"  3\u00a0", number_read_ascii_unit, core::TypedNumber{3.0, false}},  // Unicode white space trimmed
        {"1e", number_read_ascii_unit, core::TypedNumber{1.0, false}},         // the "e" is the unit
        {"2 \u0434\u0411", number_read_letter_unit, core::TypedNumber{2.0, false}},  // a unit in another script
        {"7", nullptr, core::TypedNumber{7.0, false}},
        {"-6 dB", nullptr, std::nullopt},  // no unit where the caller has none
        {"nan", number_read_ascii_unit, std::nullopt},
        {"nan dB", number_read_ascii_unit, std::nullopt},
        {"nan()", number_read_ascii_unit, std::nullopt},
        {"-nan()", number_read_ascii_unit, std::nullopt},
        {"nan(1) dB", number_read_ascii_unit, std::nullopt},
        {"inf", number_read_ascii_unit, std::nullopt},
        {"-infinity", number_read_ascii_unit, std::nullopt},
        {"0x1p3", number_read_ascii_unit, std::nullopt},
        {"1e400 dB", number_read_ascii_unit, std::nullopt},
        {"2 \u0663", number_read_letter_unit, std::nullopt},  // a digit of another script is no unit
        {"2\u00bd", number_read_letter_unit, std::nullopt},
        {"50%", number_read_letter_unit, std::nullopt},
        {"dB", number_read_ascii_unit, std::nullopt},
        {"", number_read_ascii_unit, std::nullopt},
        {"   ", number_read_ascii_unit, std::nullopt},
        {"+", number_read_ascii_unit, std::nullopt},
        {"- 3", number_read_ascii_unit, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<core::TypedNumber> got = core::typed_number(c.text, c.unit);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
        if (!got) continue;
        EXPECT_EQ(got->value, c.want->value) << "'" << c.text << "'";
        EXPECT_EQ(got->signed_text, c.want->signed_text) << "'" << c.text << "'";
    }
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
