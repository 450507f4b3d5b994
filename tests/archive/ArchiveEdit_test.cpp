/*
 * Tests looking up, renaming and deleting files in an existing archive. The fixture builds a new
 * archive of three files for each of its tests, and StormReader then shows what an operation left
 * behind. Operations answer nonzero for success and zero for failure. Where nothing may change,
 * the tests compare the raw archive file, which is stricter than comparing its contents.
 */
#include "archive/MPQModule.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class ArchiveEditTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path archive = folder / "edit.w3m";
    Text path = FromAnsi(archive.string());

    // Every fixture test relies on these three names: the script, a file in a folder and
    // "data.bin", which serves as a rename's source and as a name already taken.
    void SetUp() override {
        ASSERT_EQ(StormCreate(archive, {{"war3map.j", "// script"},
                                        {"Units\\footman.mdx", MakeBytes(9000, 1)},
                                        {"data.bin", MakeBytes(5000, 2, false)}}),
                  "");
    }
    FileMap Contents() const { return StormReader(archive).readAll(); }
};

TEST_F(ArchiveEditTest, ContainsFindsStoredNamesOnlyAndChangesNothing) {
    const std::string before = ReadWholeFile(archive);
    EXPECT_NE(ArchiveContains(path, u"war3map.j"), 0);
    EXPECT_NE(ArchiveContains(path, u"Units\\footman.mdx"), 0);
    EXPECT_EQ(ArchiveContains(path, u"war3map.w3e"), 0);
    // A leading blank is part of the name, not trimmed, so this is another file.
    EXPECT_EQ(ArchiveContains(path, u" war3map.j"), 0);
    EXPECT_EQ(ArchiveContains(path, u""), 0);
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

TEST_F(ArchiveEditTest, LetterCaseAndSlashesAreTheLibrarysMatter) {
    // The format's name hash folds both, and the names are passed as typed.
    EXPECT_NE(ArchiveContains(path, u"WAR3MAP.J"), 0);
    EXPECT_NE(ArchiveContains(path, u"units/FOOTMAN.mdx"), 0);
}

TEST_F(ArchiveEditTest, RenameMovesTheBytesToTheNewName) {
    // Taken before the rename, since afterwards the old name can no longer be read.
    const FileMap before = Contents();
    EXPECT_NE(RenameInArchive(path, u"data.bin", u"moved\\data.dat", true), 0);
    StormReader reader(archive);
    EXPECT_FALSE(reader.has("data.bin"));
    // Must be an ASSERT: the next line dereferences the same read.
    ASSERT_TRUE(reader.read("moved\\data.dat"));
    EXPECT_TRUE(SameBytes("moved", before.at("data.bin"), *reader.read("moved\\data.dat")));
    // The list file was kept and names the new name.
    EXPECT_TRUE(reader.has("(listfile)"));
    const auto names = reader.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "moved\\data.dat"), names.end());
}

TEST_F(ArchiveEditTest, RenameAndDeleteFailuresFollowTheLibraryAndLeaveTheArchive) {
    const std::string before = ReadWholeFile(archive);
    EXPECT_EQ(RenameInArchive(path, u"missing", u"new", true), 0);
    EXPECT_EQ(RenameInArchive(path, u"war3map.j", u"", true), 0);
    // A rename onto a name in use is refused; it does not overwrite the other file.
    EXPECT_EQ(RenameInArchive(path, u"war3map.j", u"data.bin", true), 0);
    EXPECT_EQ(DeleteFromArchive(path, u"missing", true), 0);
    EXPECT_EQ(DeleteFromArchive(path, u"", true), 0);
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

TEST_F(ArchiveEditTest, DeleteRemovesOnlyThatFile) {
    // The expected state is the old contents less the deleted name, so damage to a neighbouring
    // file would show as well.
    FileMap expected = Contents();
    EXPECT_NE(DeleteFromArchive(path, u"war3map.j", true), 0);
    expected.erase("war3map.j");
    FileMap after = Contents();
    // The list files differ by the deleted name; compare the rest.
    expected.erase("(listfile)");
    after.erase("(listfile)");
    // The attributes hold data for each file of the archive, so they too may differ after a
    // delete.
    expected.erase("(attributes)");
    after.erase("(attributes)");
    EXPECT_TRUE(SameFiles(expected, after));
}

TEST(ArchiveEdit, APathThatNamesNoArchiveGivesZeroFromEveryOperation) {
    TempFolder folder;
    WriteWholeFile(folder / "not an archive.w3m", "plain text, no MPQ header here");
    // Three kinds of bad path: nothing there, a file without an MPQ header, and a folder.
    for (const fs::path& bad :
         {folder / "missing.w3m", folder / "not an archive.w3m", folder.path()}) {
        const Text path = FromAnsi(bad.string());
        EXPECT_EQ(ArchiveContains(path, u"war3map.j"), 0) << bad;
        EXPECT_EQ(RenameInArchive(path, u"a", u"b", true), 0) << bad;
        EXPECT_EQ(DeleteFromArchive(path, u"a", true), 0) << bad;
    }
    EXPECT_EQ(ReadWholeFile(folder / "not an archive.w3m"), "plain text, no MPQ header here");
    // A failed operation must not create the archive it was asked to open.
    EXPECT_FALSE(fs::exists(folder / "missing.w3m"));
}

} // namespace
