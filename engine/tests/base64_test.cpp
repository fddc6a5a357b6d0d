// The one base64 codec: padded and unpadded forms, and what strict decoding refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base64.h"

namespace {

using core::base64::decode;
using core::base64::encode;
using core::base64::Padding;

TEST(Base64, RoundTripsEveryTailLengthInBothForms) {
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* padded;
        const char* bare;
    } cases[] = {
        {{}, "", ""},
        {{'A'}, "QQ==", "QQ"},
        {{'A', 'B'}, "QUI=", "QUI"},
        {{'A', 'B', 'C'}, "QUJD", "QUJD"},
        {{0xff, 0xff, 0x00, 0x00}, "//8AAA==", "//8AAA"},
        {{0xfb, 0xef, 0xbe}, "++++", "++++"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes.data(), c.bytes.size(), Padding::required), c.padded);
        EXPECT_EQ(encode(c.bytes.data(), c.bytes.size(), Padding::none), c.bare);
        EXPECT_EQ(decode(c.padded, Padding::required), c.bytes) << c.padded;
        EXPECT_EQ(decode(c.bare, Padding::none), c.bytes) << c.bare;
    }
}

TEST(Base64, RequiredPaddingRefusesEveryOtherForm) {
    const char* refused[] = {
        "QQ",        // padding missing
        "QUI",       //
        "QQ=",       // too little padding
        "QQ===",     // too much
        "Q===",      // a single character cannot make a byte
        "QR==",      // the unused low bits are not zero
        "QUJ=",      //
        "QQ==QUJD",  // padding inside the text
        "QU=D",      //
        "=QQQ",      //
        "3q2-7wE=",  // URL-safe alphabet
        "3q2_7wE=",  //
        "QUJD RA==", // white space and line breaks
        "QUJD\nRA==",
    };
    for (const char* text : refused) EXPECT_FALSE(decode(text, Padding::required)) << text;
}

TEST(Base64, NoPaddingRefusesAnyEqualsSign) {
    for (const char* text : {"QQ==", "QUI=", "QQ=", "QUJDR"}) EXPECT_FALSE(decode(text, Padding::none)) << text;
}

}  // namespace
