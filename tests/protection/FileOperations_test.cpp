/*
 * Runs BackupCopy on real files in a temporary folder and judges it by the number it returns, the
 * files then on disk and the message boxes recorded. The fixture writes a fresh map before each
 * test, and Backup builds the names expected beside it. Zero means the copy was made; a failure
 * gives a nonzero code and one box. The cases go from the first free number, through a full set of
 * a thousand, to a folder, a link, a hidden file or a missing map in the way.
 */
#include "common/Fixtures.h"
#include "common/RecordingPresenter.h"
#include "protection/FileOperations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RecordingPresenter;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

fs::path Backup(const fs::path& map, int number) {
    // The longest int, -2147483648, has 11 characters: with the dot, ".bak" and the closing NUL
    // that makes 17 bytes.
    char suffix[24]; // room for any int, as in the code under test
    std::snprintf(suffix, sizeof suffix, ".%03d.bak", number);
    return map.string() + suffix;
}

class BackupCopyTest : public ::testing::Test {
  protected:
    // Declared before map, whose initializer uses it: members are initialized in the order they
    // are declared.
    TempFolder folder;
    fs::path map = folder / "(2)Echo Isles.w3x";
    RecordingPresenter boxes;

    void SetUp() override { WriteWholeFile(map, "the map's bytes"); }
    std::int32_t Copy() { return BackupCopy(FromAnsi(map.string())); }
};

TEST_F(BackupCopyTest, FirstCopyTakesNumber000AndKeepsTheMapsWholeName) {
    EXPECT_EQ(Copy(), 0);
    // The name is spelled out here, which also pins down the form that Backup builds for the other
    // tests.
    EXPECT_EQ(ReadWholeFile(folder / "(2)Echo Isles.w3x.000.bak"), "the map's bytes");
    EXPECT_TRUE(boxes.shown.empty());
    // Nothing else appears beside the map: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST_F(BackupCopyTest, TakesTheFirstGapAndLeavesOtherBackupsAlone) {
    WriteWholeFile(Backup(map, 0), "zero");
    WriteWholeFile(Backup(map, 2), "two");
    EXPECT_EQ(Copy(), 0);
    EXPECT_EQ(ReadWholeFile(Backup(map, 1)), "the map's bytes");
    EXPECT_EQ(ReadWholeFile(Backup(map, 0)), "zero");
    EXPECT_EQ(ReadWholeFile(Backup(map, 2)), "two");
    // Numbering on from the highest backup would have made 003 here and left the gap at 001 open.
    EXPECT_FALSE(fs::exists(Backup(map, 3)));
}

TEST_F(BackupCopyTest, AllThousandTakenWarnsOnceAndReplaces999) {
    // 000 to 999 use up the three-digit numbers, so no gap is left to find.
    for (int number = 0; number < 1000; ++number) {
        WriteWholeFile(Backup(map, number), "old");
    }
    EXPECT_EQ(Copy(), 0);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{"Holy Shit! You have 999 backup copies of this map! Better "
                                       "Go delete some, This will now overwrite number 999."});
    EXPECT_EQ(ReadWholeFile(Backup(map, 999)), "the map's bytes");
    EXPECT_EQ(ReadWholeFile(Backup(map, 998)), "old");
}

TEST_F(BackupCopyTest, AFolderAtTheBackupsNameFailsTheBackupWithItsBox) {
    fs::create_directory(Backup(map, 0));
    // The folder is not counted as a backup taken: the search stops at 000 with an error instead
    // of going on to 001.
    EXPECT_EQ(Copy(), EISDIR);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Could not copy the map to " +
                                                    Backup(map, 0).string() + ": Is a directory"});
    // An empty folder shows that the map was not copied into it under its own name.
    EXPECT_TRUE(fs::is_empty(Backup(map, 0)));
    EXPECT_FALSE(fs::exists(Backup(map, 1)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// A symbolic link planted at the backup's name is replaced by the backup, never written through:
// not into a folder it points at (over a file of the map's name there), nor onto a file.
TEST_F(BackupCopyTest, ALinkAtTheBackupsNameIsReplacedNotFollowed) {
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    WriteWholeFile(elsewhere / map.filename(), "someone else's file");
    const struct {
        const char* what;
        fs::path target;
    } links[] = {
        {"to a folder", elsewhere},
        {"to nothing", folder / "gone"},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.what);
        // In the second round this removes the backup left by the first; create_symlink fails when
        // the name exists.
        fs::remove(Backup(map, 0));
        fs::create_symlink(link.target, Backup(map, 0));
        EXPECT_EQ(Copy(), 0);
        EXPECT_FALSE(fs::is_symlink(Backup(map, 0)));
        EXPECT_EQ(ReadWholeFile(Backup(map, 0)), "the map's bytes");
        EXPECT_EQ(ReadWholeFile(elsewhere / map.filename()), "someone else's file");
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(folder / "gone"));
    }
    // A link to a file counts as a backup taken, as the file it names does: the next number is
    // used and the file is left alone.
    fs::remove(Backup(map, 0));
    fs::create_symlink(elsewhere / map.filename(), Backup(map, 0));
    EXPECT_EQ(Copy(), 0);
    EXPECT_EQ(ReadWholeFile(Backup(map, 1)), "the map's bytes");
    EXPECT_EQ(ReadWholeFile(elsewhere / map.filename()), "someone else's file");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(BackupCopyTest, AHiddenFileBearingABackupNameIsNotTaken) {
    const fs::path hidden = folder / ".secret.w3m";
    WriteWholeFile(hidden, "hidden map");
    WriteWholeFile(Backup(hidden, 0), "an older copy");
    EXPECT_EQ(BackupCopy(FromAnsi(hidden.string())), 0);
    // The search for a free number does not see the hidden file, so 000 counts as free and the
    // older copy is replaced.
    EXPECT_EQ(ReadWholeFile(Backup(hidden, 0)), "hidden map");
    EXPECT_FALSE(fs::exists(Backup(hidden, 1)));
}

TEST_F(BackupCopyTest, AFailedCopyShowsOneErrorBoxAndGivesNonzero) {
    const fs::path missing = folder / "gone.w3m";
    EXPECT_NE(BackupCopy(FromAnsi(missing.string())), 0);
    // Stops the test here if no box came, since the next check reads the first element.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], "Could not copy the map to " + Backup(missing, 0).string() +
                                  ": No such file or directory");
    EXPECT_FALSE(fs::exists(Backup(missing, 0)));
}

} // namespace
