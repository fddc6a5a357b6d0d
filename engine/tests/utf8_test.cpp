// UTF-8 checking and mending, and white space trimming.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"

namespace {

// Each refused entry breaks one rule of the encoding. C0 AF and E0 80 AF both carry the value 2F,
// a slash, in more bytes than the one it needs; ED A0 80 would be U+D800, the first surrogate, and
// F4 90 80 80 would be U+110000, one past the last code point. The empty text counts as well
// formed.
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
    // PrintToString escapes the raw bytes, so a failure on an ill-formed case still prints
    // readably.
    for (const Case& c : cases) EXPECT_EQ(core::is_utf8(c.text), c.ok) << testing::PrintToString(std::string(c.text));
}

// The number of replacements depends on how far a sequence could still have become valid. E2 82 is
// a proper start of a three-byte character, so both bytes share one U+FFFD; ED may not be followed
// by A0, so ED, A0 and 80 each get their own.
TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
    // Literals are split after an escape such as \xff when a "b" follows, because b is a hex digit
    // and would be read as part of the escape.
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

TEST(Utf8, ShownTextKeepsEveryByteVisibleOnOneLine) {
    using namespace std::string_literals;
    const struct {
        // An owning string: the case with a NUL inside is built from a temporary, which a
        // string_view would outlive.
        std::string in;
        bool quoted;
        std::string out;
    } cases[] = {
        {"kick.wav", true, R"("kick.wav")"},
        {"kick.wav", false, "kick.wav"},
        {R"(say "hi" \ bye)", true, R"("say \"hi\" \\ bye")"},
        {R"(say "hi")", false, R"(say "hi")"},
        {"a\tb\nc\rd", true, R"("a\tb\nc\rd")"},
        {"before\0after"s, true, R"("before\0after")"},
        {"bell\x07 del\x7f", false, R"(bell\u{7} del\u{7f})"},
        {"a\xff" "b", false, R"(a\x{ff}b)"},
        {"\xed\xa0\x80", false, R"(\x{ed}\x{a0}\x{80})"},       // a surrogate: each byte shown
        {"e\xcc\x81", false, R"(e\u{301})"},                   // a combining mark alone is not hidden
        {"\xe2\x80\xae" "txt", false, R"(\u{202e}txt)"},        // right-to-left override
        {"Grün \xf0\x9f\x8e\xb8", true, "\"Grün \xf0\x9f\x8e\xb8\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::shown_text(c.in, c.quoted), c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, ShownTextCutsALongTextAtACharacterAndSaysHowLongItWas) {
    const std::string id(100000, 'x');
    // The limit counts bytes of the text itself; the quotes and the length note come on top.
    EXPECT_EQ(core::shown_text(id, true, 8), "\"xxxxxxxx\"... (100000 bytes)");
    // Four two-byte characters in 7 bytes: three fit, the fourth is not split.
    EXPECT_EQ(core::shown_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false, 7), "\xc3\xa9\xc3\xa9\xc3\xa9... (8 bytes)");
    // A text of exactly kShownTextBytes passes uncut under the defaults: the two extra bytes are
    // the quotes.
    EXPECT_EQ(core::shown_text(std::string(core::kShownTextBytes, 'y')).size(), core::kShownTextBytes + 2);
}

// Only the ends are trimmed, so the space inside "a b" stays, and an ill-formed byte such as FF
// stops the trimming and is kept.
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
