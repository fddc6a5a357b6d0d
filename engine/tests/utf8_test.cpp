// UTF-8 checking and mending, and white space trimming.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"

namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"toskel", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x88\x92", true},              // U+2212
        {"\xf0\x9f\x8e\xb8", true},          // U+1F3B8
        {"\xc3", false},                     // truncated
        {"\xc0\xaf", false},                 // overlong
        {"\xe0\x80\xaf", false},             // overlong
        {"\xed\xa0\x80", false},             // surrogate
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"\x80", false},                     // stray continuation
        {"\xe2\x88", false},                 // truncated
        {"a\xff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(core::is_utf8(c.text), c.ok) << testing::PrintToString(std::string(c.text));
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain/path", "plain/path"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"a\xe2\x82", "a\xef\xbf\xbd"},                                      // truncated: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},            // a surrogate: three
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                            // overlong
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
        {"Grün \xf0\x9f\x8e\xb8", "Grün \xf0\x9f\x8e\xb8"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::lossy_utf8(c.in), c.out);
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fx\x0b", "x"},
        {"\xe2\x80\x80x\xe2\x80\x8a", "x"},    // en quad and hair space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},    // a zero-width space is not white space
        {"\xc2\x85x\xe2\x80\xaf", "x"},
        {"", ""},
        {" \xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::trim(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
