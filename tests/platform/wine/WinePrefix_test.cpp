/*
 * Checks how the Wine prefix is located and how paths are translated between Windows and Unix
 * form. Each test that needs a prefix builds a temporary one, and WINEPREFIX leads the lookups to
 * it. Windows paths are resolved against real files there, while the opposite direction needs no
 * prefix.
 */
#include "platform/wine/WinePrefix.h"

#include "common/TemporaryWinePrefix.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::TemporaryWinePrefix;
using testing_support::WriteWholeFile;

TEST(WinePrefix, IsNamedByWineprefixElseDotWineInHome) {
    TemporaryWinePrefix prefix;
    EXPECT_EQ(wine::PrefixFolder(), prefix.path());
    ::unsetenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(wine::PrefixFolder(), fs::path(home) / ".wine");
}

TEST(WinePrefix, WindowsPathMapsThroughTheDriveLinksMatchingNamesWithoutCase) {
    TemporaryWinePrefix prefix;
    fs::create_directories(prefix.DriveC() / "Program Files" / "Warcraft III");
    WriteWholeFile(prefix.DriveC() / "WinMPQ.exe", "");
    fs::create_directories(prefix.DriveC() / "winmpq");
    WriteWholeFile(prefix.DriveC() / "winmpq" / "WinMPQ.exe", "");
    // Mapped paths come back with links resolved, so the expected ones have to start from the
    // canonical drive folder.
    const fs::path drive = fs::canonical(prefix.DriveC());

    struct Case {
        const char* windows;
        fs::path expected;
    };
    // Further rules shown here: either slash separates names, a trailing one is dropped, and ".."
    // cannot climb above the drive's root.
    const Case cases[] = {
        {"C:\\Program Files\\Warcraft III", drive / "Program Files" / "Warcraft III"},
        {"c:\\PROGRAM FILES\\warcraft iii\\", drive / "Program Files" / "Warcraft III"},
        {"C:/Program Files/Warcraft III", drive / "Program Files" / "Warcraft III"},
        // An exact name wins over one that differs only in case.
        {"C:\\WinMPQ.exe", drive / "WinMPQ.exe"},
        {"C:\\WINMPQ\\winmpq.EXE", drive / "winmpq" / "WinMPQ.exe"},
        // Names that do not exist are kept as they stand, so a new path maps too.
        {"C:\\Program Files\\New Folder\\a.w3m", drive / "Program Files" / "New Folder" / "a.w3m"},
        {"C:\\..\\..\\Windows", drive / "Windows"},
        {"C:", drive},
        {"Z:\\tmp", fs::path("/tmp")},
    };
    for (const Case& each : cases) {
        const auto mapped = wine::UnixPathFromWindows(each.windows);
        ASSERT_TRUE(mapped.has_value()) << each.windows;
        EXPECT_EQ(*mapped, each.expected) << each.windows;
    }
}

TEST(WinePrefix, NoMappingForUnmappedDrivesAndPathsThatAreNotWindowsPaths) {
    TemporaryWinePrefix prefix;
    // In turn: a drive without a link, a Unix path, a path without a drive, an empty one, and a
    // digit in place of the drive letter.
    for (const char* path : {"D:\\Maps", "/home/user/a.w3m", "Maps\\a.w3m", "", "1:\\x"}) {
        EXPECT_FALSE(wine::UnixPathFromWindows(path).has_value()) << path;
    }
    ::setenv("WINEPREFIX", (prefix.path() / "missing").c_str(), 1);
    // With a prefix folder that does not exist, even drive C has no mapping.
    EXPECT_FALSE(wine::UnixPathFromWindows("C:\\").has_value());
}

TEST(WinePrefix, UnixPathBecomesADriveZPath) {
    EXPECT_EQ(wine::WindowsPathFromUnix("/home/map maker/My Maps/a b.w3m"),
              "Z:\\home\\map maker\\My Maps\\a b.w3m");
    EXPECT_EQ(wine::WindowsPathFromUnix("/"), "Z:\\");
    // A relative path is first completed from the working folder: in /tmp, a.w3m becomes
    // Z:\tmp\a.w3m.
    const std::string relative = wine::WindowsPathFromUnix("a.w3m");
    std::string expected = "Z:" + (fs::current_path() / "a.w3m").string();
    for (char& c : expected) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(relative, expected);
}
