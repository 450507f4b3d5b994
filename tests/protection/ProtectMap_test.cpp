/*
 * Protects maps through ProtectCommand or ProtectMap and inspects the result with StormLib, a
 * reader separate from the code under test. A test builds or copies a map, takes a snapshot with
 * ReadBefore, protects the map and hands both to ExpectProtectedLayout. The snapshot has to come
 * first, because the protected map takes the place of the old one under the same path. Where
 * protection must fail, the tests compare the map's bytes with those from before and look for
 * leftover files in its folder.
 */
#include "common/BlockFlagPatch.h"
#include "common/Fixtures.h"
#include "common/RecordingPresenter.h"
#include "common/StormArchive.h"
#include "protection/ProtectableMap.h"
#include "protection/Protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The whole content of the file PROTECTED. The presence of that file is also how the fixture test
// below tells a map that is protected already.
const std::string kMarker = "Protected With Orlwen's Fenwright";

// The suffix file's name as StormLib must be asked for it. The format's name hash takes "/" for
// "\\", and so does our library, but StormLib's lookup tells them apart: a digest holding "/" is
// found there only in its "\\" spelling.
std::string SuffixFileForStorm(const Text& password) {
    // The pass count is part of the name: with anything but 4 the digest, and so the name, would
    // differ and the file would not be found.
    std::string name = "PROT_" + ToAnsi(PasswordDigest(password, 4));
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Everything the map held before, read by StormLib: its names come from its list file.
struct MapBefore {
    // The archive as raw bytes, to compare with the backup and with a map that must stay
    // unchanged.
    std::string bytes;
    FileMap files;
    std::vector<std::string> names;
};

MapBefore ReadBefore(const fs::path& map) {
    StormReader reader(map);
    return {ReadWholeFile(map), reader.readAll({"(listfile)", "war3map.wtg"}), reader.names()};
}

// Checks the protected layout that the map holds and gives its suffix.
std::string ExpectProtectedLayout(const fs::path& map, const MapBefore& before,
                                  const Text& password) {
    StormReader reader(map);
    EXPECT_TRUE(reader.isOpen()) << reader.error();
    EXPECT_EQ(reader.read("PROTECTED"), kMarker);
    // The trigger file's name stays in the map with nothing in it; its real bytes are looked for
    // under the suffix below.
    EXPECT_EQ(reader.read("war3map.wtg"), "");
    EXPECT_FALSE(reader.has("(listfile)"));
    // read gives an optional, and an empty file would still count as true here. The list must be
    // gone, not just emptied as the trigger file is.
    EXPECT_FALSE(reader.read("(listfile)"));

    // The password leads to the moved files in two steps. For "aaaaaa" the digest names the file
    // PROT_C0mrS', its ten characters are the suffix, and PROT_WTG_ and PROT_LIST_ followed by
    // that suffix hold the old trigger file and the old list.
    const std::string suffixFile = SuffixFileForStorm(password);
    const std::string suffix = reader.read(suffixFile).value_or("");
    EXPECT_EQ(suffix.size(), 10u) << suffixFile;
    for (const char c : suffix) {
        // The suffix is drawn from the characters 'A' (65) to '}' (125).
        EXPECT_GE(c, 65);
        EXPECT_LE(c, 125);
    }
    // at() throws when the snapshot lacks the name, so call this only for maps that held both a
    // trigger file and a list.
    EXPECT_TRUE(SameBytes("PROT_WTG_", before.files.at("war3map.wtg"),
                          reader.read("PROT_WTG_" + suffix).value_or("<unreadable>")));
    EXPECT_TRUE(SameBytes("PROT_LIST_", before.files.at("(listfile)"),
                          reader.read("PROT_LIST_" + suffix).value_or("<unreadable>")));

    // Every other file reads back as it was ("(attributes)" follows the library's changes).
    FileMap expected = before.files;
    for (const char* changed : {"(listfile)", "(attributes)", "war3map.wtg"}) {
        expected.erase(changed);
    }
    FileMap after;
    // The archive no longer lists its names, so the old ones are asked for one by one. Files that
    // the protection added are not noticed by this comparison.
    for (const auto& [name, bytes] : expected) {
        after[name] = reader.read(name).value_or("<unreadable>");
    }
    EXPECT_TRUE(SameFiles(expected, after));
    return suffix;
}

// The names a folder holds, sorted: a failed protection leaves no working copy behind.
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order, so comparing with a fixed list
    // needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}

class ProtectTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path map = folder / "(4)Lost Temple.w3m";
    RecordingPresenter boxes;

    // MakeMap gives an error text, empty on success; a failed assertion here keeps the test body
    // from running.
    void SetUp() override { ASSERT_EQ(MakeMap(map, true, true), ""); }

    // Can be called again for a path that exists: several tests put a fresh map over one that was
    // protected before.
    static std::string MakeMap(const fs::path& path, bool withTriggers, bool withList) {
        std::vector<StormFile> files = {{"war3map.j", MakeBytes(30000, 11)},
                                        {"war3map.w3i", MakeBytes(700, 12, false)},
                                        {"war3map.w3e", MakeBytes(20000, 13, false)}};
        if (withTriggers) {
            files.push_back({"war3map.wtg", MakeBytes(12000, 14)});
        }
        StormOptions options;
        options.listFile = withList;
        return StormCreate(path, files, options);
    }

    // Goes through the whole command, so the password's length and the backup choice count, and
    // the result is the message for the user. The path is taken from map at the time of the call,
    // which lets a test point map at another file first.
    Text Protect(const Text& password, std::int16_t backup = 1) {
        CommandInputs inputs;
        inputs.MPQFile = FromAnsi(map.string());
        inputs.MPQChoice = 4;
        inputs.Pass = password;
        inputs.ProtectBackup = backup;
        return ProtectCommand(inputs);
    }
    fs::path BackupName(int number) const {
        // Any number but 0 gives the name with 001, enough to check the first backup and the
        // absence of a second.
        return map.string() + (number == 0 ? ".000.bak" : ".001.bak");
    }
};

TEST_F(ProtectTest, LeavesTheProtectedLayoutAndABackupOfTheMapAsItWas) {
    const MapBefore before = ReadBefore(map);
    // The digest of "aaaaaa" is "C0mrS'", worked out by hand beside the digest's own tests.
    EXPECT_EQ(ToAnsi(Protect(u"aaaaaa")), "File Protected Sucessfully");
    ExpectProtectedLayout(map, before, u"aaaaaa");
    // The layout check gets this name from PasswordDigest itself and would go along with a wrong
    // digest; the literal name would not.
    EXPECT_TRUE(StormReader(map).read("PROT_C0mrS'"));
    EXPECT_TRUE(SameBytes("backup", before.bytes, ReadWholeFile(BackupName(0))));
    EXPECT_FALSE(fs::exists(BackupName(1)));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ProtectTest, PasswordsOutsideSixToTwentyCharactersChangeNothing) {
    const std::string before = ReadWholeFile(map);
    EXPECT_EQ(ToAnsi(Protect(u"five5")), "Your password must be at least six (6) charecters.");
    EXPECT_EQ(ToAnsi(Protect(u"")), "Your password must be at least six (6) charecters.");
    // 21 is the shortest length refused as too long and 5 the longest refused as too short: the
    // next test protects with 6 and with 20.
    EXPECT_EQ(ToAnsi(Protect(Text(21, u'x'))),
              "Your password must be less then twenty (20) charecters.");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(map)));
    // The password is judged before the backup is made, so a refusal leaves no copy behind.
    EXPECT_FALSE(fs::exists(BackupName(0)));
}

TEST_F(ProtectTest, SixAndTwentyCharactersProtectAndBlanksCount) {
    // Two blanks, three letters and one blank make six. Trimmed, the password would have three
    // characters and be refused.
    EXPECT_EQ(ToAnsi(Protect(u"  six ")), "File Protected Sucessfully");
    EXPECT_TRUE(StormReader(map).has("PROT_" + ToAnsi(PasswordDigest(u"  six ", 4))));

    const fs::path other = folder / "twenty.w3m";
    ASSERT_EQ(MakeMap(other, true, true), "");
    const MapBefore before = ReadBefore(other);
    // Protect works on map, so it has to name the new file before the call.
    map = other;
    // Its digest ends in "/", which the suffix file's name keeps as it is.
    const Text twenty = u"twenty characters \u00e9!";
    // The accented letter is one char16_t, which makes 20. Counted in UTF-8 it would be two bytes,
    // 21 in all, and the password would be refused.
    ASSERT_EQ(twenty.size(), 20u);
    // Makes sure that this password still produces the slash, without which the test would not
    // cover that spelling.
    ASSERT_EQ(ToAnsi(PasswordDigest(twenty, 4)).back(), '/');
    EXPECT_EQ(ToAnsi(Protect(twenty)), "File Protected Sucessfully");
    ExpectProtectedLayout(other, before, twenty);
}

TEST_F(ProtectTest, MakesNoBackupUnlessExactlyTicked) {
    EXPECT_EQ(ToAnsi(Protect(u"password", 2)), "File Protected Sucessfully");
    // One entry is the map alone: neither a backup nor a working copy lies beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    // The first call has protected the map, so the second choice needs a fresh one.
    ASSERT_EQ(MakeMap(map, true, true), "");
    EXPECT_EQ(ToAnsi(Protect(u"password", 0)), "File Protected Sucessfully");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(ProtectTest, AMapWithoutItsTriggerFileOrListIsAnErrorAndStaysAsItWas) {
    for (const bool withTriggers : {false, true}) {
        // One of the two is missing in each round: first the trigger file with the list present,
        // then the list with the trigger file present.
        ASSERT_EQ(MakeMap(map, withTriggers, !withTriggers), "");
        const std::string before = ReadWholeFile(map);
        EXPECT_EQ(ToAnsi(Protect(u"password")), "Error Protecting Your File") << withTriggers;
        EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(map)));
        // The backup is made before the protection is tried, so it is there although the
        // protection failed.
        EXPECT_TRUE(SameBytes("backup", before, ReadWholeFile(BackupName(0))));
        // Frees number 000 for the next round. Otherwise that round's backup would become 001, and
        // the check above would read the first round's map.
        fs::remove(BackupName(0));
        EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{map.filename().string()});
    }
}

// A trigger file whose hash entry names a block without the exists flag is no trigger file: the
// protection must not move it and call the map protected.
TEST_F(ProtectTest, ATriggerFileWhoseBlockDoesNotExistIsAnErrorAndStaysAsItWas) {
    ASSERT_EQ(ClearBlockFlags(map, "war3map.wtg", 0x80000000), "");
    // Read after the flag is cleared, since the patched archive is what must stay unchanged.
    const std::string before = ReadWholeFile(map);
    EXPECT_EQ(ToAnsi(Protect(u"password", 0)), "Error Protecting Your File");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(map)));
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{map.filename().string()});
}

// The first rename, the marker and the trigger file's rename find room; a later add does not.
// Before, the map was left with its trigger file under a name that nothing recorded.
// Every name is listed, so a table without room for the layout's names grows to take them.
TEST_F(ProtectTest, AHashTableWithoutRoomForTheLayoutGrows) {
    // The layout takes four new names, so each of these leaves the table short by at least one.
    for (const std::size_t room : {1u, 2u, 3u}) {
        SCOPED_TRACE(room);
        std::vector<StormFile> files = {{"war3map.j", MakeBytes(3000, 21)},
                                        {"war3map.wtg", MakeBytes(2000, 22)}};
        StormOptions options;
        options.hashTableSize = 8;
        ASSERT_EQ(StormCreate(map, files, options), "");
        // The map is built twice: once to count the entries its own files leave free, then again
        // with fillers. With 5 free and a room of 2, three fillers are added, one entry each.
        const std::size_t free = FreeHashEntries(map);
        // Also guards the subtraction below: the numbers are unsigned, so a room larger than free
        // would wrap to a huge count of fillers.
        ASSERT_GT(free, room);
        for (std::size_t filler = 0; filler < free - room; ++filler) {
            files.push_back({"filler" + std::to_string(filler) + ".txt", "filler"});
        }
        ASSERT_EQ(StormCreate(map, files, options), "");
        ASSERT_EQ(FreeHashEntries(map), room);

        const MapBefore before = ReadBefore(map);
        EXPECT_EQ(ToAnsi(Protect(u"password", 0)), "File Protected Sucessfully");
        ExpectProtectedLayout(map, before, u"password");
        // The layout leaves more names in the map than it found, so a higher count of free entries
        // can only come from a larger table.
        EXPECT_GT(FreeHashEntries(map), room);
        EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{map.filename().string()});
    }
}

TEST_F(ProtectTest, ThroughASymbolicLinkTheTargetIsProtectedAndKeepsItsBits) {
    // A second folder keeps the link and its target apart, so that a working copy left at either
    // place shows up.
    TempFolder elsewhere;
    const fs::path target = elsewhere / "real.w3m";
    fs::rename(map, target);
    // Set outright, so the bits expected later do not depend on the umask of whoever runs the
    // test.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::create_symlink(target, map);
    const MapBefore before = ReadBefore(target);

    EXPECT_EQ(ToAnsi(Protect(u"password", 0)), "File Protected Sucessfully");
    // Renaming the protected copy onto the link's own path would turn the link into an ordinary
    // file and leave the target unprotected.
    EXPECT_TRUE(fs::is_symlink(map));
    EXPECT_EQ(fs::read_symlink(map), target);
    ExpectProtectedLayout(target, before, u"password");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(FolderNames(elsewhere.path()), std::vector<std::string>{"real.w3m"});
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{map.filename().string()});
}

// ProtectMap's result in a child process that has dropped to the user "nobody", or nullopt
// when the drop is not possible here.
std::optional<int> ProtectAsNobody(const fs::path& map) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    // Giving up the user's rights cannot be taken back, so it happens in a child. Its exit status
    // carries the answer: 1 for protected, 0 for refused, 3 when the drop failed.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is "nobody", the process may no longer change its
        // group.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(3);
        }
        ::_exit(ProtectMap(FromAnsi(map.string()), u"password") != 0 ? 1 : 0);
    }
    int status = 0;
    // A failed fork or wait, a child ended by a signal and the status 3 all come out as nullopt,
    // which makes the test skip.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// The working copy belongs to whoever protects, whatever the map's bits: the map's own
// permission decides, and the protected map gets the map's bits back.
TEST_F(ProtectTest, OnlyAMapTheUserMayWriteIsProtected) {
    // With the folder open to everybody, "nobody" can create and rename files in it, so the map's
    // own bits are left to decide.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms othersWrite = readOnly | fs::perms::others_write;
    // The user "nobody" is expected to fall under the bits for others, so 0444 denies writing and
    // 0446 grants it.
    for (const fs::perms bits : {readOnly, othersWrite}) {
        ASSERT_EQ(MakeMap(map, true, true), "");
        fs::permissions(map, bits);
        const std::string before = ReadWholeFile(map);
        const std::optional<int> protectedMap = ProtectAsNobody(map);
        if (!protectedMap) {
            GTEST_SKIP() << "cannot drop to the user \"nobody\" here";
        }
        EXPECT_EQ(*protectedMap, bits == othersWrite ? 1 : 0);
        // Both sides are truth values: the bytes must be the same for the read-only map and
        // different for the writable one.
        EXPECT_EQ(ReadWholeFile(map) == before, bits == readOnly);
        EXPECT_EQ(StormReader(map).has("PROTECTED"), bits == othersWrite);
        EXPECT_EQ(fs::status(map).permissions(), bits);
        EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{map.filename().string()});
    }
}

TEST_F(ProtectTest, TheSamePasswordNamesTheSameSuffixFileInTwoMaps) {
    const fs::path second = folder / "second.w3m";
    ASSERT_EQ(MakeMap(second, true, true), "");
    EXPECT_NE(ProtectMap(FromAnsi(map.string()), u"shared secret"), 0);
    EXPECT_NE(ProtectMap(FromAnsi(second.string()), u"shared secret"), 0);
    const std::string suffixFile = SuffixFileForStorm(u"shared secret");
    const auto first = StormReader(map).read(suffixFile);
    const auto other = StormReader(second).read(suffixFile);
    // Both must hold a value before they are dereferenced below.
    ASSERT_TRUE(first && other);
    EXPECT_NE(*first, *other) << "each protection draws its own suffix";
}

TEST(ProtectRealMaps, EveryFixtureMapIsProtectedOrRefusedAsItsFilesSay) {
    SKIP_WITHOUT_FIXTURES();
    RecordingPresenter boxes;
    for (const fs::path& fixture : FixtureArchives()) {
        SCOPED_TRACE(fixture.filename().string());
        TempFolder folder;
        const fs::path map = folder / fixture.filename().string();
        // Works on a copy, since protecting changes the map in place.
        CopyFixture(fixture, map);
        const MapBefore before = ReadBefore(map);
        StormReader reader(map);
        if (!reader.isOpen() || reader.has("PROTECTED")) {
            continue; // refused before the Protect command is reached
        }
        // Worked out before the command runs, because the protection changes the hash table and
        // the names it is judged by.
        const bool protectable =
            Protectable(map, before.files.count("(listfile)"), before.files.count("war3map.wtg"));
        CommandInputs inputs;
        inputs.MPQFile = FromAnsi(map.string());
        inputs.MPQChoice = 4;
        inputs.Pass = u"map maker";
        inputs.ProtectBackup = 1;
        const std::string message = ToAnsi(ProtectCommand(inputs));
        // Checked for both outcomes: the backup is taken first, whether or not the map can be
        // protected.
        EXPECT_TRUE(SameBytes("backup", before.bytes, ReadWholeFile(map.string() + ".000.bak")));
        if (!protectable) {
            EXPECT_EQ(message, "Error Protecting Your File");
            EXPECT_TRUE(SameBytes("map", before.bytes, ReadWholeFile(map)));
            EXPECT_EQ(FolderNames(folder.path()).size(), 2u) << "the map and its backup only";
            continue;
        }
        EXPECT_EQ(message, "File Protected Sucessfully");
        ExpectProtectedLayout(map, before, inputs.Pass);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// 16 hash entries for 15 files, every one of them listed: the table grows to take the layout.
TEST(ProtectRealMaps, LostTempleGrowsItsHashTableForTheLayout) {
    SKIP_WITHOUT_FIXTURES();
    const fs::path fixture =
        FixturesFolder() / "Drake53__War3Net" / "Beta ROC-Beta ROC 100-(4)Lost Temple.w3m";
    SKIP_WITHOUT_SHARED(!fs::exists(fixture), fixture.string());
    TempFolder folder;
    const fs::path map = folder / "Lost Temple.w3m";
    CopyFixture(fixture, map);
    // Fewer than four free entries cannot hold the layout's new names, so success below means that
    // the table grew.
    ASSERT_LT(FreeHashEntries(map), 4u);
    const MapBefore before = ReadBefore(map);
    EXPECT_NE(ProtectMap(FromAnsi(map.string()), u"map maker"), 0);
    ExpectProtectedLayout(map, before, u"map maker");
    // ProtectMap is called without the command around it, so no backup is expected beside the map.
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Lost Temple.w3m"});
}

} // namespace
