#include <gtest/gtest.h>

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
    for (const Case& c : cases) EXPECT_EQ(korvane::is_utf8(c.text), c.ok) << testing::PrintToString(std::string(c.text));
}

}  // namespace
