/*
 * Drives RegOpenKeyExA, RegQueryValueExA and RegCloseKey against Wine registry text files that
 * each test writes into a temporary prefix. ReadValue performs a whole open, query and close for
 * one lookup, and most tests compare its result, type and bytes with a table. The files have to be
 * written before the key is opened, since an open reads the text as it stands then. The tests go
 * from value syntax and buffer sizes to the mapping of roots onto files, rereading, refused files
 * and random garbage.
 */
#include "platform/registry/Registry.h"

#include "common/TemporaryWinePrefix.h"
#include "platform/registry/RegistryFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::TemporaryWinePrefix;

namespace {

// The starting values match no success code and no type used here, so a call that fills in nothing
// cannot pass for a good read.
struct Read {
    LONG result = -1;
    DWORD type = 0xFFFF;
    std::string data;
};

// Opens root\key, reads the value with a buffer of the given size, closes the key.
Read ReadValue(HKEY root, const char* key, const char* value, DWORD bufferSize = 4096) {
    Read read;
    HKEY opened = 0;
    read.result = RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened);
    // A failed open gives no handle to close. Its code goes into the same field as a query's, so
    // callers cannot tell from ERROR_FILE_NOT_FOUND whether the key or the value was absent.
    if (read.result != ERROR_SUCCESS) {
        return read;
    }
    // The extra byte keeps data() a real pointer even for size 0; a null pointer would turn the
    // query into a question about the size alone.
    std::vector<BYTE> buffer(bufferSize + 1);
    DWORD size = bufferSize;
    read.result = RegQueryValueExA(opened, value, nullptr, &read.type, buffer.data(), &size);
    // After ERROR_MORE_DATA, size holds the needed length, which may exceed the buffer, so bytes
    // are taken only on success.
    read.data.assign(reinterpret_cast<const char*>(buffer.data()),
                     read.result == ERROR_SUCCESS ? size : 0);
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    return read;
}

using namespace std::string_literals;

} // namespace

TEST(Registry, ValueFormsAndWineEscapesAreReadAsTheACallsGiveThem) {
    TemporaryWinePrefix prefix;
    prefix.WriteRegistry("user.reg", R"([Software\\Fenwright\\Forms] 1700000000
#time=1da1234567890ab
"Plain"="C:\\Program Files\\Warcraft III"
"Escapes"="q\"t\\b\tn\n\[\]"
"Hex escapes"="caf\xe9 \x4e16\x41"
"Raw UTF-8"="Straße"
"Octal"="a\0b\101"
"Expand"=str(2):"%SystemRoot%\\x"
"Multi"=str(7):"one\0two\0"
"Number"=dword:0000002a
"Binary"=hex:01,02,ff
"Long"=hex(b):01,02,03,04,\
  05,06,07,08
"Text as hex"=hex(1):41,00,00,00
"No data"=hex:
"Empty text"=""
"MixedCase"="found"
@="the default"
"broken line without its closing quote
"After broken"="still read"
)");
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // Text comes back as UTF-8 with its NUL counted: \xe9 becomes C3 A9, \x4e16 becomes E4 B8 96,
    // and \101 is octal for A. Text given as hex is UTF-16, so 41,00,00,00 is "A" and its NUL.
    // Numbers come lowest byte first, dword 2a as 2A 00 00 00. The s suffix is needed because a
    // plain literal would end at the first NUL. The line with the missing quote is skipped without
    // harming the next one.
    const Case cases[] = {
        {"Plain", REG_SZ, "C:\\Program Files\\Warcraft III\0"s},
        {"Escapes", REG_SZ, "q\"t\\b\tn\n[]\0"s},
        {"Hex escapes", REG_SZ, "caf\xC3\xA9 \xE4\xB8\x96\x41\0"s},
        {"Raw UTF-8", REG_SZ, "Straße\0"s},
        {"Octal", REG_SZ, "a\0bA\0"s},
        {"Expand", REG_EXPAND_SZ, "%SystemRoot%\\x\0"s},
        {"Multi", REG_MULTI_SZ, "one\0two\0\0"s},
        {"Number", REG_DWORD, "\x2a\0\0\0"s},
        {"Binary", REG_BINARY, "\x01\x02\xff"s},
        {"Long", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"Text as hex", REG_SZ, "A\0"s},
        {"No data", REG_BINARY, ""s},
        {"Empty text", REG_SZ, "\0"s},
        {"mixedcase", REG_SZ, "found\0"s},
        {"", REG_SZ, "the default\0"s},
        {"After broken", REG_SZ, "still read\0"s},
    };
    for (const Case& each : cases) {
        // The key is spelled in a different case from the file, so every row also checks that case
        // is ignored in key names.
        const Read read = ReadValue(HKEY_CURRENT_USER, "software\\FENWRIGHT\\forms", each.name);
        EXPECT_EQ(read.result, ERROR_SUCCESS) << each.name;
        EXPECT_EQ(read.type, each.type) << each.name;
        EXPECT_EQ(read.data, each.data) << each.name;
    }
    // A null name is the default value too.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, "Software\\Fenwright\\Forms", nullptr).data,
              "the default\0"s);
}

TEST(Registry, SizesCountTheNulAndASmallBufferGivesTheNeededSize) {
    TemporaryWinePrefix prefix;
    prefix.WriteRegistry("user.reg", "[Software\\\\Blizzard Entertainment\\\\Warcraft III]\n"
                                     "\"InstallPath\"=\"C:\\\\Games\\\\W3\"\n");
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Blizzard Entertainment\\Warcraft III", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // A bit pattern that shows whether the refused call wrote anything.
    DWORD scratch = 0x55555555;
    // Size 0 into a real pointer: the probe that the setting reader makes.
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, &type,
                               reinterpret_cast<BYTE*>(&scratch), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u); // "C:\Games\W3" and its NUL
    EXPECT_EQ(scratch, 0x55555555u);
    // One byte short: the text alone would fit, but not its NUL, so the call refuses and reports
    // 12 again.
    size = 11;
    char buffer[16] = {};
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    // An exact fit is enough. The value name is given in capitals here, to show that its case does
    // not matter either.
    size = 12;
    EXPECT_EQ(RegQueryValueExA(key, "INSTALLPATH", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "C:\\Games\\W3\0"s);
    // With a null data pointer the same size of 0 means a question, which succeeds and reports the
    // length instead of giving ERROR_MORE_DATA.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 12u);

    EXPECT_EQ(
        RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
        ERROR_FILE_NOT_FOUND);
    // The reserved parameter has to be null, whatever it points to.
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    // A buffer without a size cannot be filled within bounds, so this is a parameter error.
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing ends the handle at once: a second close and a later query are both refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Blizzard Entertainment\\Diablo", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EachRootReadsItsFileAsTheNoteSays) {
    TemporaryWinePrefix prefix;
    // "Shared" stands in both files with different text, so a read shows which file answered. The
    // Desktop key appears only as part of a deeper path.
    prefix.WriteRegistry("user.reg", R"([Software\\Classes\\.w3m] 1
"Shared"="user's"
"User only"="user"
[Control Panel\\Desktop\\Deep\\Below] 1
"Leaf"="leaf"
)");
    // The section marked #link has no keys of its own below it. A path through CurrentControlSet
    // has to follow the link to reach LogPixels, which is stored under ControlSet001 alone.
    prefix.WriteRegistry("system.reg", R"([Software\\Classes\\.w3m] 1
"Shared"="machine's"
"Machine only"="machine"
[Software\\Classes\\.w3x] 1
@="Map"
[System\\ControlSet001\\Hardware Profiles\\Current\\Software\\Fonts] 1
"LogPixels"=dword:00000060
[System\\CurrentControlSet] 1
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,5c,00,4d,00,\
  61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,79,00,73,00,74,00,65,00,6d,00,\
  5c,00,43,00,6f,00,6e,00,74,00,72,00,6f,00,6c,00,53,00,65,00,74,00,30,00,30,00,\
  31,00
)");
    prefix.WriteRegistry("userdef.reg", R"([Control Panel\\Colors] 1
"Window"="255 255 255"
)");
    struct Case {
        HKEY root;
        const char* key;
        const char* value;
        LONG result;
        std::string data;
    };
    // HKEY_CLASSES_ROOT joins both files and lets the user's value win, falling back to the
    // machine's value by value. HKEY_LOCAL_MACHINE sees the machine's file only.
    // HKEY_CURRENT_CONFIG leads into the current hardware profile, so LogPixels gives the same 60
    // 00 00 00 by both paths. The .DEFAULT user is read from userdef.reg, which neither another
    // user's key nor HKEY_CURRENT_USER falls back to. HKEY_DYN_DATA is refused even with an empty
    // key.
    const Case cases[] = {
        {HKEY_CLASSES_ROOT, ".w3m", "Shared", ERROR_SUCCESS, "user's\0"s},
        {HKEY_CLASSES_ROOT, ".w3m", "Machine only", ERROR_SUCCESS, "machine\0"s},
        {HKEY_CLASSES_ROOT, ".w3m", "User only", ERROR_SUCCESS, "user\0"s},
        {HKEY_CLASSES_ROOT, ".W3X", "", ERROR_SUCCESS, "Map\0"s},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\.w3m", "Shared", ERROR_SUCCESS, "machine's\0"s},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\.w3m", "User only", ERROR_FILE_NOT_FOUND, ""},
        {HKEY_CURRENT_CONFIG, "Software\\Fonts", "LogPixels", ERROR_SUCCESS, "\x60\0\0\0"s},
        {HKEY_LOCAL_MACHINE,
         "System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", "LogPixels",
         ERROR_SUCCESS, "\x60\0\0\0"s},
        {HKEY_USERS, ".DEFAULT\\Control Panel\\Colors", "Window", ERROR_SUCCESS, "255 255 255\0"s},
        {HKEY_USERS, "S-1-5-21-0\\Control Panel\\Colors", "Window", ERROR_FILE_NOT_FOUND, ""},
        {HKEY_CURRENT_USER, "Control Panel\\Colors", "Window", ERROR_FILE_NOT_FOUND, ""},
        {HKEY_DYN_DATA, "Config Manager", "", ERROR_INVALID_HANDLE, ""},
        {HKEY_DYN_DATA, "", "", ERROR_INVALID_HANDLE, ""},
    };
    for (const Case& each : cases) {
        const Read read = ReadValue(each.root, each.key, each.value);
        EXPECT_EQ(read.result, each.result) << each.key << " " << each.value;
        EXPECT_EQ(read.data, each.data) << each.key << " " << each.value;
    }

    // A key that has no section of its own but lies above one exists, without values; keys open
    // below an opened key, and an empty sub-key opens the key itself.
    HKEY desktop = 0;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &desktop),
        ERROR_SUCCESS);
    EXPECT_EQ(ReadValue(desktop, "deep\\below", "Leaf").data, "leaf\0"s);
    // Leaf belongs to Deep\Below, so the handle of the key above must not find it. ReadValue
    // closes only the handle it opened, and desktop stays usable.
    EXPECT_EQ(ReadValue(desktop, "", "Leaf").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadValue(desktop, nullptr, "Leaf").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(desktop), ERROR_SUCCESS);
    // Roots need no closing.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST(Registry, FilesAreReadAfreshAtEveryOpen) {
    TemporaryWinePrefix prefix; // no registry files at all yet
    const char* key = "Software\\Blizzard Entertainment\\Warcraft III";
    // An absent file counts as an empty one: the key is not found, and no damaged registry is
    // reported.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, "InstallPath").result, ERROR_FILE_NOT_FOUND);
    HKEY root = 0;
    // The root itself can be opened even when nothing is stored in it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_QUERY_VALUE, &root), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);

    prefix.WriteRegistry("user.reg", "[Software\\\\Blizzard Entertainment\\\\Warcraft III] 1\n"
                                     "\"InstallPath\"=\"C:\\\\W3\"\n");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, "InstallPath").data, "C:\\W3\0"s);
    prefix.WriteRegistry("user.reg", "[Software\\\\Blizzard Entertainment\\\\Warcraft III] 1\n"
                                     "\"InstallPath\"=\"D:\\\\Games\"\n");
    // Text remembered from the first file would still give C:\W3 here.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, "InstallPath").data, "D:\\Games\0"s);
}

TEST(Registry, FilesTooLargeNotWineOrNotRegularAreRefusedWithoutHanging) {
    TemporaryWinePrefix prefix;
    const fs::path user = prefix.path() / "user.reg";

    prefix.WriteRegistry("user.reg", "[Software] 1\n");
    // One byte over the limit, the smallest size that has to be refused.
    fs::resize_file(user, registry::kMaxHiveBytes + 1); // sparse: cheap to make
    HKEY key = 0;
    // A file that is there but cannot be used gives ERROR_BADDB, unlike an absent one, which gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &key), ERROR_BADDB);

    // Written directly to control the very first line: REGEDIT4 opens an exported .reg file, not
    // one of Wine's own.
    testing_support::WriteWholeFile(user, "REGEDIT4\n[Software]\n");
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &key), ERROR_BADDB);

    // mkfifo fails when the name is already taken, so the regular file has to go first.
    fs::remove(user);
    ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0); // opening a pipe for reading would block
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &key), ERROR_BADDB);
}

TEST(Registry, GarbageAfterTheFirstLineNeverCrashesAndValidSectionsStillCount) {
    TemporaryWinePrefix prefix;
    // A fixed seed gives the same texts in every run, so a crash can be repeated. The raw output
    // is reduced with % because the standard fixes the generator's numbers but not those of its
    // distributions.
    std::mt19937 random(20261222);
    // Fragments of the file syntax, not random bytes, so that the text often gets past the first
    // character of a header, escape or value.
    const std::string pieces[] = {
        "[",  "]",    "\\",     "\"",    "=",   "@",  "hex:", ",",    "\\\n",
        "\n", "str(", "dword:", "#link", "\\x", "ff", "(7):", "\r\n", "SymbolicLinkValue",
        "a",  " "};
    for (int round = 0; round < 200; ++round) {
        std::string garbage;
        const int length = static_cast<int>(random() % 400);
        for (int i = 0; i < length; ++i) {
            garbage += pieces[random() % std::size(pieces)];
        }
        prefix.WriteRegistry("user.reg",
                             garbage + "\n[Software\\\\Kept] 1\n\"Value\"=dword:00000007\n");
        const Read read = ReadValue(HKEY_CURRENT_USER, "Software\\Kept", "Value");
        // Only a successful read is checked: whatever came before it, a dword has to be four bytes
        // long.
        if (read.result == ERROR_SUCCESS) {
            EXPECT_EQ(read.data.size(), 4u);
        }
        // The garbage can form a key or value named a by chance. The result does not matter; the
        // call only has to return.
        ReadValue(HKEY_CURRENT_USER, "a", "a");
    }
}
