/*
 * Checks the conversion between UTF-16 texts and UTF-8 bytes in both directions, and the mapping
 * of single characters to and from the codes 0 to 255. Malformed input is expected to come out as
 * U+FFFD, and a character without a code as 63.
 */
#include "support/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ConvertsToAndFromUtf8AcrossAllPlanes) {
    const Text text = u"a\u00e9\u20ac\U0001F600";
    const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(ToAnsi(text), bytes);
    EXPECT_EQ(FromAnsi(bytes), text);
}

TEST(Text, LoneSurrogatesAndBadBytesBecomeReplacementCharacters) {
    // The literal is split because the b would otherwise be read as a further hex digit of \xBD.
    EXPECT_EQ(ToAnsi(Text{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD"
                                                          "b");
    EXPECT_EQ(ToAnsi(Text{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    // The platform's decoder decides (its tests hold the cases): a cut four-byte sequence is
    // one replacement, an encoded surrogate three.
    EXPECT_EQ(FromAnsi("\xF0\x9F\x98"), u"\uFFFD");
    EXPECT_EQ(FromAnsi("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(FromAnsi(std::string("a\0b", 3)), Text(u"a\0b", 3));
}

TEST(Text, CharacterCodesAreWindows1252Values) {
    EXPECT_EQ(CharacterCode(u'A'), 65);
    EXPECT_EQ(CharacterCode(u'\u00e9'), 233);
    EXPECT_EQ(CharacterCode(u'\u00ff'), 255);
    EXPECT_EQ(CharacterCode(u'\u20ac'), 128);
    EXPECT_EQ(CharacterCode(u'\u0178'), 159);
    EXPECT_EQ(CharacterCode(u'\u0081'), 129);
    // Outside the code page: "?".
    EXPECT_EQ(CharacterCode(u'\u0101'), 63);
    // Code 128 belongs to the euro sign, so U+0080 has none.
    EXPECT_EQ(CharacterCode(u'\u0080'), 63);
    EXPECT_EQ(CharacterCode(char16_t(0xD83D)), 63);
    // The counter is wider than a byte, as an 8-bit one could never pass 255 and end the loop.
    for (std::int16_t code = 0; code <= 255; ++code) {
        EXPECT_EQ(CharacterCode(CharacterFromCode(code)), code) << code;
    }
}

} // namespace
