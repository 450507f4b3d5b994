/*
 * Decodes a table of UTF-8 byte strings and compares each result with the expected UTF-16 text,
 * covering valid, cut-off and malformed sequences.
 */
#include "platform/wine/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both texts are string objects and not char pointers, so the case with a NUL inside can give its
// length of 3.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u16string text;
};

// Each bad byte, and each longest start of a sequence that cannot be completed, is one U+FFFD.
TEST(Utf16FromUtf8, BadInputGivesOneReplacementPerMaximalSubpart) {
    // F0 9F 98 is a valid start, so the three bytes together give one replacement and a following
    // x survives. A0 cannot follow ED, so ED A0 80 gives three.
    const DecodeCase cases[] = {
        {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00e9\u20ac\U0001F600"},
        {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"four-byte sequence cut by the end", "\xF0\x9F\x98", u"\uFFFD"},
        {"four-byte sequence cut by a letter", "\xF0\x9F\x98x", u"\uFFFDx"},
        {"three-byte sequence cut", "\xE2\x82", u"\uFFFD"},
        {"stray continuation", "\x80x", u"\uFFFDx"},
        {"overlong two-byte lead", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte beyond F4", "\xF5\x80", u"\uFFFD\uFFFD"},
        {"new lead inside a sequence", "\xE2\x82\xC3\xA9", u"\uFFFD\u00e9"},
        {"largest values", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", u"\uD7FF\U0010FFFF"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(wine::Utf16FromUtf8(c.bytes), c.text) << c.what;
    }
}

} // namespace
