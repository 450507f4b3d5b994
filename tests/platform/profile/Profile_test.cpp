/*
 * Checks GetPrivateProfileStringA and GetPrivateProfileIntA against INI files written to a
 * temporary folder. One shared text, kIni, feeds both the string table and the integer table,
 * whose rows name a key and the value expected for it. The string reads go through ReadString,
 * which fills the buffer with marker bytes first, so a test can tell what was written from what
 * was left alone. The remaining tests cover cutting to the buffer size, listing names, and paths
 * that are no regular file.
 */
#include "platform/profile/Profile.h"

#include "common/Fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using testing_support::TempFolder;
using testing_support::WriteWholeFile;
using namespace std::string_literals;

namespace {

// Each line is a parsing case that the tables below look up by key, so a changed line needs its
// rows changed too. "[ Paths ]" and "[paths]" count as the same name, and the [Other] section ends
// its lines in CR LF to show that the CR does not become part of the value.
constexpr const char* kIni = "; comment line\n"
                             "  [ Paths ]  \n"
                             "  InstallPath  =  C:\\Games\\Warcraft III  \n"
                             "Quoted=\"  kept blanks  \"\n"
                             "Single='one'\n"
                             "Mismatched=\"half'\n"
                             "Lone=\"\n"
                             "Escaped=a\\nb\n"
                             "   ; indented comment=no\n"
                             "Empty=\n"
                             "NoEquals\n"
                             "Twice=first\n"
                             "Twice=second\n"
                             "Number=  42  \n"
                             "Negative=-17\n"
                             "Plus=+8\n"
                             "Hex=0x1F\n"
                             "HexUpper=0XfF\n"
                             "Trailing=12abc\n"
                             "Words=abc\n"
                             "HexNoDigits=0xZ\n"
                             "Wraps=4294967297\n"
                             "Unicode=Straße\n"
                             "[paths]\n"
                             "Later=only in the second section of that name\n"
                             "[Other]\r\n"
                             "Windows=line end\r\n";

std::string ReadString(const std::string& file, const char* section, const char* key,
                       const char* defaultText, DWORD size, DWORD* copied) {
    // One byte more than the size passed on, so that a write past the end replaces the last '#'.
    // The whole buffer is returned, and callers cut it at the NUL themselves when they want only
    // the text.
    std::string buffer(size + 1, '#');
    *copied =
        GetPrivateProfileStringA(section, key, defaultText, buffer.data(), size, file.c_str());
    return buffer;
}

} // namespace

TEST(Profile, StringsAreReadAsWindowsReadsThem) {
    TempFolder folder;
    const std::string file = (folder / "map settings.ini").string();
    WriteWholeFile(file, kIni);
    struct Case {
        const char* section;
        const char* key;
        const char* defaultText;
        std::string expected;
    };
    // Blanks around the asked names are ignored, as is case. One matching pair of quotes is taken
    // off and the blanks inside stay; "half' does not match and stays whole. "Empty=" has a value,
    // the empty string, while NoEquals has none and gives the default. Defaults lose their
    // trailing blanks but keep leading ones, and a null default counts as empty.
    const Case cases[] = {
        {"Paths", "InstallPath", "d", "C:\\Games\\Warcraft III"},
        {"  PATHS ", " installpath", "d", "C:\\Games\\Warcraft III"},
        {"Paths", "Quoted", "d", "  kept blanks  "},
        {"Paths", "Single", "d", "one"},
        {"Paths", "Mismatched", "d", "\"half'"},
        {"Paths", "Lone", "d", "\""},
        {"Paths", "Escaped", "d", "a\\nb"},
        {"Paths", "; indented comment", "d", "d"},
        {"Paths", "Empty", "d", ""},
        {"Paths", "NoEquals", "d  ", "d"},
        {"Paths", "Twice", "d", "first"},
        {"Paths", "Unicode", "d", "Straße"},
        // The first section of a name counts; a later one of the same name is not looked at.
        {"Paths", "Later", "not found", "not found"},
        {"Other", "Windows", "d", "line end"},
        {"Missing", "InstallPath", "  default with blanks  ", "  default with blanks"},
        {"Paths", "Missing", nullptr, ""},
    };
    for (const Case& each : cases) {
        DWORD copied = 0;
        const std::string buffer =
            ReadString(file, each.section, each.key, each.defaultText, 255, &copied);
        EXPECT_EQ(std::string(buffer.c_str()), each.expected) << each.section << "/" << each.key;
        // The returned count leaves out the closing NUL.
        EXPECT_EQ(copied, each.expected.size()) << each.section << "/" << each.key;
    }
    DWORD copied = 0;
    EXPECT_EQ(std::string(ReadString((folder / "absent.ini").string(), "Paths", "InstallPath",
                                     "fallback ", 255, &copied)
                              .c_str()),
              "fallback");
    EXPECT_EQ(copied, 8u);
    // A folder is no file.
    EXPECT_EQ(std::string(ReadString(folder.path().string(), "Paths", "InstallPath", "fallback",
                                     255, &copied)
                              .c_str()),
              "fallback");
}

TEST(Profile, TextIsCutToTheBufferLessOneNeverInsideACharacter) {
    TempFolder folder;
    const std::string file = (folder / "long.ini").string();
    // The "c" is a literal of its own because it is a hex digit: written directly after \x9F it
    // would become part of that escape.
    WriteWholeFile(file, "[S]\nLong=" + std::string(300, 'x') + "\nWide=ab\xC3\x9F" + "c\n");
    DWORD copied = 0;
    std::string buffer = ReadString(file, "S", "Long", "", 255, &copied);
    EXPECT_EQ(copied, 254u);
    // Of 255 bytes, 254 hold text and the last holds the NUL. Byte 255 lies beyond the given size
    // and must still be the marker.
    EXPECT_EQ(buffer.substr(0, 256), std::string(254, 'x') + "\0#"s);

    buffer = ReadString(file, "S", "Wide", "", 4, &copied); // "ab" and half of the "ß"
    // Size 4 leaves three bytes for text: a, b and the first byte of the two-byte character. That
    // lone byte is dropped, so the count is 2 and the fourth byte stays untouched.
    EXPECT_EQ(copied, 2u);
    EXPECT_EQ(buffer.substr(0, 4), "ab\0#"s);
    // With size 0 there is no room even for a NUL, so nothing may be written.
    buffer = ReadString(file, "S", "Wide", "", 0, &copied);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(buffer[0], '#');
}

TEST(Profile, NullNamesListTheSectionsOrTheKeys) {
    TempFolder folder;
    const std::string file = (folder / "list.ini").string();
    WriteWholeFile(file, "[One]\nA=1\nB=2\n[Two]\n");
    DWORD copied = 0;
    std::string buffer = ReadString(file, nullptr, nullptr, "d", 64, &copied);
    EXPECT_EQ(buffer.substr(0, copied + 1), "One\0Two\0\0"s);
    // Each name brings its own NUL, 3 + 1 + 3 + 1 = 8. The extra NUL that ends the list is not
    // counted.
    EXPECT_EQ(copied, 8u);
    buffer = ReadString(file, "one", nullptr, "d", 64, &copied);
    EXPECT_EQ(buffer.substr(0, copied + 1), "A\0B\0\0"s);
    // Two bytes are kept for the closing NULs, so size 6 leaves four for the list, which "One" and
    // its NUL fill.
    buffer = ReadString(file, nullptr, nullptr, "d", 6, &copied);
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(buffer.substr(0, 6), "One\0\0\0"s);
}

TEST(Profile, IntegersTakeASignAndDecimalOrHexDigits) {
    TempFolder folder;
    const std::string file = (folder / "numbers.ini").string();
    WriteWholeFile(file, kIni);
    struct Case {
        const char* key;
        INT defaultValue;
        UINT expected;
    };
    // Digits are read up to the first character that does not fit, so 12abc gives 12 and abc gives
    // 0, not the default. 4294967297 is 2^32 + 1 and wraps to 1. The default comes back only when
    // the key is absent or has no text, and a negative one is returned as its unsigned
    // counterpart.
    const Case cases[] = {
        {"Number", 5, 42},    {"Negative", 5, static_cast<UINT>(-17)},
        {"Plus", 5, 8},       {"Hex", 5, 31},
        {"HexUpper", 5, 255}, {"Trailing", 5, 12},
        {"Words", 5, 0},      {"HexNoDigits", 5, 0},
        {"Wraps", 5, 1},      {"Empty", 5, 5},
        {"NoEquals", 5, 5},   {"Missing", -3, static_cast<UINT>(-3)},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(GetPrivateProfileIntA("Paths", each.key, each.defaultValue, file.c_str()),
                  each.expected)
            << each.key;
    }
    EXPECT_EQ(GetPrivateProfileIntA("Paths", "Number", 9, (folder / "absent.ini").c_str()), 9u);
}

TEST(Profile, AFileThatIsNoRegularFileGivesTheDefaultWithoutBlocking) {
    TempFolder folder;
    const std::string pipe = (folder / "pipe.ini").string();
    // Nobody writes to this pipe, so a plain open for reading would wait forever and the test
    // would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    DWORD copied = 0;
    EXPECT_EQ(std::string(ReadString(pipe, "S", "K", "d", 16, &copied).c_str()), "d");
    EXPECT_EQ(GetPrivateProfileIntA("S", "K", 4, pipe.c_str()), 4u);
}
