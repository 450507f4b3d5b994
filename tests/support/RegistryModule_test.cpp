// The setting reader over the real stand-ins: registry files of a temporary Wine prefix, and INI
// files on disk.
#include "support/RegistryModule.h"

#include "common/TemporaryWinePrefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::TemporaryWinePrefix;
using testing_support::WriteWholeFile;

namespace {

// In the registry files below, each backslash of a key is doubled, and the C++ literal doubles it
// again: four in the source stand for one in this key.
const Text kGameKey = u"Software\\Blizzard Entertainment\\Warcraft III";
const Text kDesktop = u"/home/mapper/Desktop";

// What one call gave: the returned code and the value it stored. Both are compared, since a call
// can return 0 and still hand back the default.
struct Outcome {
    std::int32_t result;
    SettingValue value;
};

Outcome Read(const Text& root, const Text& key, const Text& name, const Text& letter,
             const SettingValue& defaultValue) {
    // No case expects this text, so a call that leaves its output untouched is noticed.
    SettingValue out = Text(u"not set");
    const std::int32_t result = ReadSetting(root, key, name, letter, defaultValue, out);
    return {result, out};
}

// Runs the body with the current folder changed, and changes it back.
template <typename Body> void InFolder(const fs::path& folder, Body body) {
    // The current folder belongs to the whole process, so a later test with relative paths would
    // suffer if it were not set back. The body must not throw, as the last statement would then be
    // skipped.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    body();
    fs::current_path(previous);
}

TEST(SettingSource, RootNamesAreTrimmedAndUpperCasedAnythingElseMustBeAnOrdinaryFile) {
    const struct {
        Text name;
        // 0 means neither a root nor a usable file, and 1 means an INI file. The roots have the
        // values of Windows' predefined keys, which are negative as a signed number: 0x80000001 is
        // -2147483647.
        std::int32_t source;
    } roots[] = {
        {u"HKCU", static_cast<std::int32_t>(0x80000001u)},
        {u" hkcu ", static_cast<std::int32_t>(0x80000001u)},
        {u"Hkcu", static_cast<std::int32_t>(0x80000001u)},
        {u"HKLM", static_cast<std::int32_t>(0x80000002u)},
        {u"hku", static_cast<std::int32_t>(0x80000003u)},
        {u"HKDD", static_cast<std::int32_t>(0x80000006u)},
        {u"HKCC", static_cast<std::int32_t>(0x80000005u)},
        {u"HKCR", static_cast<std::int32_t>(0x80000000u)},
        {u"HKEY_CURRENT_USER", 0},
        {u"", 0},
    };
    for (const auto& root : roots) {
        EXPECT_EQ(SettingSource(root.name), root.source) << ToAnsi(root.name);
    }

    TempFolder folder;
    WriteWholeFile(folder / "game.ini", "[Game]\n");
    WriteWholeFile(folder / ".hidden.ini", "[Game]\n");
    // The long root name is not recognised as a root. In the table above it gives 0; below, with
    // this file in the current folder, the same text gives 1.
    WriteWholeFile(folder / "HKEY_CURRENT_USER", "");
    const Text ini = FromAnsi((folder / "game.ini").string());
    EXPECT_EQ(SettingSource(ini), 1);
    // The path is used exactly as passed: with a blank around it, it names no file.
    EXPECT_EQ(SettingSource(u" " + ini), 0);
    // A folder and a hidden file both exist, but neither counts as an ordinary file.
    EXPECT_EQ(SettingSource(FromAnsi(folder.path().string())), 0);
    EXPECT_EQ(SettingSource(FromAnsi((folder / ".hidden.ini").string())), 0);
    InFolder(folder.path(), [] { EXPECT_EQ(SettingSource(u"HKEY_CURRENT_USER"), 1); });
}

TEST(ReadSetting, TheInstallPathReadOfTheBrowseButtons) {
    TemporaryWinePrefix prefix;
    const auto readInstallPath = [] {
        return Read(u"HKCU", kGameKey, u"InstallPath", u"S", kDesktop);
    };
    const std::string section = "[Software\\\\Blizzard Entertainment\\\\Warcraft III] 1700000000\n";
    const struct {
        const char* what;
        std::string userReg;
        // The code 2 is Windows' "file not found", given for a missing key and a missing value
        // alike. A value that exists without data gives 0, yet still the default; an empty text is
        // a real value and replaces it.
        Outcome expected;
    } cases[] = {
        {"no key", "", {2, kDesktop}},
        {"no value", section + "\"Other\"=\"x\"\n", {2, kDesktop}},
        {"a path",
         section + "\"InstallPath\"=\"C:\\\\Games\\\\Warcraft III\"\n",
         {0, Text(u"C:\\Games\\Warcraft III")}},
        {"the name in other letters",
         section + "\"INSTALLPATH\"=\"D:\\\\W3\"\n",
         {0, Text(u"D:\\W3")}},
        {"an empty text", section + "\"InstallPath\"=\"\"\n", {0, Text()}},
        {"a value without data", section + "\"InstallPath\"=hex:\n", {0, kDesktop}},
        // The stored type is not looked at: a number reads as its four bytes, NUL-less.
        {"a number", section + "\"InstallPath\"=dword:00434241\n", {0, Text(u"ABC")}},
    };
    // The file is rewritten for each case, so the reader has to look at it anew on every call. In
    // the last case 00434241 is stored low byte first as 41 42 43 00, which reads as ABC with the
    // closing zero dropped.
    for (const auto& each : cases) {
        prefix.WriteRegistry("user.reg", each.userReg);
        const Outcome read = readInstallPath();
        EXPECT_EQ(read.result, each.expected.result) << each.what;
        EXPECT_EQ(read.value, each.expected.value) << each.what;
    }
}

TEST(ReadSetting, TypeLettersReadFlagsAndIntegersOfTheirSizeOnly) {
    TemporaryWinePrefix prefix;
    prefix.WriteRegistry("user.reg", "[Software\\\\Fenwright] 1700000000\n"
                                     "\"One byte\"=hex:01\n"
                                     "\"Zero flag\"=hex:00,00\n"
                                     "\"Three bytes\"=hex:01,02,03\n"
                                     "\"Answer\"=dword:0000002a\n"
                                     "\"Negative\"=dword:ffffffff\n"
                                     "\"Eight bytes\"=hex(b):01,00,00,00,00,00,00,00\n");
    // No stored entry has this value, so finding it in the result shows that the default was used.
    const SettingValue fallback = std::int32_t{-7};
    const struct {
        const char16_t* name;
        const char16_t* letter;
        // The code 234 is Windows' "more data": the value is larger than the letter's type takes,
        // as with three bytes for B or eight for D, and the default comes back. An unknown letter
        // gives the default too, but with the code 0.
        Outcome expected;
    } cases[] = {
        {u"One byte", u"B", {0, true}},
        {u"One byte", u"b", {0, true}},
        {u"Zero flag", u"B", {0, false}},
        {u"Three bytes", u"B", {234, fallback}},
        {u"Answer", u"D", {0, std::int32_t{42}}},
        {u"Answer", u"d", {0, std::int32_t{42}}},
        {u"Negative", u"D", {0, std::int32_t{-1}}},
        {u"Eight bytes", u"D", {234, fallback}},
        // No letter but the three: nothing is read, and a letter with a blank is none of them.
        {u"Answer", u" D", {0, fallback}},
        {u"Answer", u"X", {0, fallback}},
        {u"Missing", u"D", {2, fallback}},
    };
    for (const auto& each : cases) {
        const Outcome read =
            Read(u"HKCU", u"Software\\Fenwright", each.name, each.letter, fallback);
        EXPECT_EQ(read.result, each.expected.result)
            << ToAnsi(each.name) << " as " << ToAnsi(each.letter);
        EXPECT_EQ(read.value, each.expected.value)
            << ToAnsi(each.name) << " as " << ToAnsi(each.letter);
    }
    // A root that the copied systems lack cannot be opened.
    EXPECT_EQ(Read(u"HKDD", u"Software", u"x", u"S", kDesktop).result, 6);
    // 6 is Windows' code for an invalid handle. 99 marks a name that is neither a root nor a file,
    // so there is nothing to open.
    EXPECT_EQ(Read(u"no such root", u"Software", u"x", u"S", kDesktop).result, 99);
}

TEST(ReadSetting, IniFilesGiveTextCutTo254OrIntegersAndAlwaysSucceed) {
    TempFolder folder;
    const fs::path file = folder / "fenwright.ini";
    // Long has 300 characters, of which 254 are expected back. Path has blanks around the equals
    // sign and at its end, and none of them may reach the value.
    WriteWholeFile(file, "[Game]\nLong=" + std::string(300, 'x') +
                             "\nAnswer=42\nPath = C:\\Games\\W3 \nWord=abc\n");
    const Text ini = FromAnsi(file.string());
    // An integer default in the same type as the text one. Asked for as text it comes back as "5";
    // asked for as an integer it is not used, and a missing key gives 0.
    const std::optional<SettingValue> number = std::int32_t{5};
    const struct {
        const char16_t* key;
        // S in either case gives text and every other letter tried gives an integer, even Q, which
        // is no type letter. Text that is no number, such as abc, reads as 0.
        const char16_t* letter;
        std::optional<SettingValue> fallback;
        Outcome expected;
    } cases[] = {
        {u"Long", u"S", kDesktop, {0, Text(254, u'x')}},
        {u"Path", u"s", kDesktop, {0, Text(u"C:\\Games\\W3")}},
        {u"Missing", u"S", kDesktop, {0, kDesktop}},
        {u"Missing", u"S", number, {0, Text(u"5")}}, // the default's text
        {u"Answer", u"D", kDesktop, {0, std::int32_t{42}}},
        {u"Answer", u"Q", kDesktop, {0, std::int32_t{42}}},
        {u"Word", u"B", kDesktop, {0, std::int32_t{0}}},
        {u"Missing", u"D", number, {0, std::int32_t{0}}},
    };
    for (const auto& each : cases) {
        SettingValue out = Text(u"not set");
        // The section is asked for as "game" while the file has "[Game]", so its name has to match
        // in any case.
        const std::int32_t result =
            ReadSetting(ini, u"game", each.key, each.letter, each.fallback, out);
        EXPECT_EQ(result, each.expected.result)
            << ToAnsi(each.key) << " as " << ToAnsi(each.letter);
        EXPECT_EQ(out, each.expected.value) << ToAnsi(each.key) << " as " << ToAnsi(each.letter);
    }
}

} // namespace
