// Tables that real maps damage: a hash entry that names a block without the exists flag (the
// name is not there, for every step of a change), and a block table cut short by the end of the
// file (read as StormLib resolves names through it; the indices past the cut that hash entries
// name are taken all the same), and a sector table that names bytes past its file's.
#include "mpq/MpqTestSupport.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"

#include "common/BlockFlagPatch.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using mpq_testing::StampOf;
using mpq_testing::Untouched;
using testing_support::FileMap;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

constexpr std::uint32_t kExists = 0x80000000;

std::int32_t AddBuffer(sfmpq::MpqHandle handle, const std::string& name, const std::string& data,
                       std::uint32_t flags = sfmpq::kAddCompress) {
    return sfmpq::MpqAddFileFromBufferEx(handle, data.data(),
                                         static_cast<std::uint32_t>(data.size()), name.c_str(),
                                         flags, sfmpq::kCompressZlib, 0);
}

// A map whose trigger file's block has lost its exists flag: its hash entry is still there.
void MakeGhostMap(const fs::path& map) {
    ASSERT_EQ(StormCreate(map, {{"war3map.j", MakeBytes(5000, 1)},
                                {"war3map.w3i", MakeBytes(700, 2, false)},
                                {"war3map.wtg", MakeBytes(3000, 3)}}),
              "");
    ASSERT_EQ(ClearBlockFlags(map, "war3map.wtg", kExists), "");
    ASSERT_FALSE(StormReader(map).read("war3map.wtg"));
}

TEST(GhostEntry, RenameAndDeleteFindNoSuchFileAndLeaveTheMap) {
    struct Refusal {
        const char* label;
        std::function<std::int32_t(sfmpq::MpqHandle)> call;
    };
    const Refusal refusals[] = {
        {"rename", [](auto h) { return sfmpq::MpqRenameFile(h, "war3map.wtg", "PROT_WTG_x"); }},
        {"delete", [](auto h) { return sfmpq::MpqDeleteFile(h, "war3map.wtg"); }},
        {"open",
         [](auto) {
             sfmpq::MpqHandle file = 0;
             return sfmpq::SFileOpenFile("war3map.wtg", &file);
         }},
    };
    TempFolder folder;
    const fs::path map = folder / "ghost.w3x";
    MakeGhostMap(map);
    const auto before = StampOf(map);
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        EXPECT_EQ(ChangeArchive(map, refusal.call), 0);
        EXPECT_EQ(std::string(sfmpq::MpqGetLastFailure()),
                  "there is no file named war3map.wtg in the archive");
        EXPECT_TRUE(Untouched(map, before));
    }
}

// The name is free: an add or a rename onto it takes the hiding entry's place, where every
// reader looks first.
TEST(GhostEntry, AnAddOrARenameOntoTheNameIsFoundByEveryReader) {
    const std::string added = MakeBytes(2500, 9);
    struct Taking {
        const char* label;
        std::function<std::int32_t(sfmpq::MpqHandle)> call;
        std::string expected;
    };
    const Taking takings[] = {
        {"add", [&](auto h) { return AddBuffer(h, "war3map.wtg", added); }, added},
        {"add replacing",
         [&](auto h) {
             return AddBuffer(h, "war3map.wtg", added, sfmpq::kAddCompress | sfmpq::kAddReplace);
         },
         added},
        {"rename", [](auto h) { return sfmpq::MpqRenameFile(h, "war3map.j", "war3map.wtg"); },
         MakeBytes(5000, 1)},
    };
    for (const Taking& taking : takings) {
        SCOPED_TRACE(taking.label);
        TempFolder folder;
        const fs::path map = folder / "ghost.w3x";
        MakeGhostMap(map);
        const FileMap before = StormReader(map).readAll();
        ASSERT_NE(ChangeArchive(map, taking.call), 0) << sfmpq::MpqGetLastFailure();
        StormReader storm(map);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        EXPECT_EQ(storm.read("war3map.wtg"), taking.expected);
        EXPECT_EQ(mpq_testing::OurReader(map)("war3map.wtg"), taking.expected);
        EXPECT_TRUE(StormReader(map).has("war3map.wtg"));
        for (const auto& [name, bytes] : before) {
            if (name != "(listfile)" && name != "(attributes)" &&
                !(std::string(taking.label) == "rename" && name == "war3map.j")) {
                EXPECT_EQ(storm.read(name), bytes) << name;
            }
        }
    }
}

// A hash entry that names the index just past the block table: a new block must not take it, or
// the hidden name would read as the new file.
TEST(GhostEntry, AnIndexPastTheTableThatAnEntryNamesIsNotHandedOut) {
    TempFolder folder;
    const fs::path map = folder / "ghost.w3x";
    ASSERT_EQ(
        StormCreate(map, {{"war3map.j", MakeBytes(5000, 1)}, {"war3map.wtg", MakeBytes(3000, 3)}}),
        "");
    const auto blocks = static_cast<std::uint32_t>(mpq::MpqArchive::Open(map)->BlockTable().size());
    ASSERT_EQ(SetHashBlockIndex(map, "war3map.wtg", blocks), "");
    const std::string added = MakeBytes(2500, 9);
    ASSERT_NE(ChangeArchive(map, [&](auto h) { return AddBuffer(h, "added.txt", added); }), 0)
        << sfmpq::MpqGetLastFailure();
    StormReader storm(map);
    ASSERT_TRUE(storm.isOpen()) << storm.error();
    EXPECT_EQ(storm.read("added.txt"), added);
    EXPECT_EQ(storm.read("war3map.j"), MakeBytes(5000, 1));
    EXPECT_FALSE(storm.read("war3map.wtg"));
    EXPECT_FALSE(mpq_testing::OurReader(map)("war3map.wtg"));
}

// normalMap.w3x cut inside its block table: 10 of its 21 block entries are left, and 11 hash
// entries name indices past them.
class CutBlockTable : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FIXTURES();
        const fs::path fixture = FixturesFolder() / "inwc3__JMPQ3" / "normalMap.w3x";
        if (!fs::exists(fixture)) {
            GTEST_SKIP() << fixture << " is absent";
        }
        names = StormReader(fixture).names();
        CopyFixture(fixture, map);
        fs::resize_file(map, 45006);
        StormReader storm(map);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        before = storm.readAll(names);
        ASSERT_FALSE(before.empty());
        ASSERT_LT(before.size(), names.size()) << "the cut leaves some files unreadable";
        ASSERT_TRUE(mpq::MpqArchive::Open(map)->Layout().blockTableCut);
    }

    // Every file StormLib read before reads byte-identical, and nothing else reads as `added`.
    void ExpectKept(const std::string& addedName, const std::string& added) {
        StormReader storm(map);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        FileMap after;
        for (const auto& [name, bytes] : before) {
            after[name] = storm.read(name).value_or("<unreadable>");
        }
        EXPECT_TRUE(SameFiles(before, after));
        for (const std::string& name : names) {
            if (name != addedName && !before.count(name)) {
                EXPECT_NE(storm.read(name), added) << name << " reads as the added file";
            }
        }
    }

    TempFolder folder;
    fs::path map = folder / "cut.w3x";
    std::vector<std::string> names;
    FileMap before;
};

TEST_F(CutBlockTable, AnAddTakesNoIndexThatAHashEntryNames) {
    const std::string added = MakeBytes(3000, 5);
    ASSERT_NE(ChangeArchive(map, [&](auto h) { return AddBuffer(h, "added.txt", added); }), 0)
        << sfmpq::MpqGetLastFailure();
    ExpectKept("added.txt", added);
    EXPECT_EQ(StormReader(map).read("added.txt"), added);
    EXPECT_EQ(mpq_testing::OurReader(map)("added.txt"), added);
}

TEST_F(CutBlockTable, ARenameLeavesAMapStormLibReadsThrough) {
    const auto file = std::find_if(before.begin(), before.end(),
                                   [](const auto& entry) { return entry.first[0] != '('; });
    ASSERT_NE(file, before.end());
    const std::string moved = file->first;
    ASSERT_NE(
        ChangeArchive(
            map, [&](auto h) { return sfmpq::MpqRenameFile(h, moved.c_str(), "renamed.txt"); }),
        0)
        << sfmpq::MpqGetLastFailure();
    StormReader storm(map);
    ASSERT_TRUE(storm.isOpen()) << storm.error();
    EXPECT_EQ(storm.read("renamed.txt"), before.at(moved));
    FileMap expected = before;
    expected.erase(moved);
    FileMap after;
    for (const auto& [name, bytes] : expected) {
        after[name] = storm.read(name).value_or("<unreadable>");
    }
    EXPECT_TRUE(SameFiles(expected, after));
    for (const std::string& name : names) {
        storm.read(name); // reads every entry: none may abort StormLib
    }
}

// Our reader reads the cut table as StormLib does, before a change and after it: the entry the
// cut splits reads as the file StormLib finds there, and the entries past the cut, which hash
// entries name, name no file (written back as they decrypt, they would read as files of 2 to
// 4 GB).
TEST_F(CutBlockTable, EveryReaderFindsTheSameFilesAfterAChangeAsBefore) {
    EXPECT_TRUE(SameFiles(before, mpq_testing::OurReadAll(map, names)));
    const std::string moved = "war3map.j";
    ASSERT_TRUE(before.count(moved));
    ASSERT_NE(
        ChangeArchive(
            map, [&](auto h) { return sfmpq::MpqRenameFile(h, moved.c_str(), "renamed.txt"); }),
        0)
        << sfmpq::MpqGetLastFailure();
    FileMap expected = before;
    expected["renamed.txt"] = expected.at(moved);
    expected.erase(moved);
    std::vector<std::string> lookups = names;
    lookups.push_back("renamed.txt");
    EXPECT_TRUE(SameFiles(expected, StormReader(map).readAll(lookups)));
    EXPECT_TRUE(SameFiles(expected, mpq_testing::OurReadAll(map, lookups)));
    auto archive = mpq::MpqArchive::Open(map);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    for (const std::string& name : lookups) {
        EXPECT_EQ(archive->Contains(name), expected.count(name) > 0) << name;
    }
}

// StormLib numbers the blocks of a cut table anew, in the order of the hash entries that name
// files; an entry whose block is no file keeps its index, and so reads the file numbered so.
// Once a change writes the table whole there is no such numbering: the entry's block is written
// as the one it read.
TEST(CutBlockTableNumbering, ANameReadThroughAnotherBlockReadsTheSameAfterAChange) {
    TempFolder folder;
    const fs::path map = folder / "numbered.w3x";
    std::vector<StormFile> files;
    for (unsigned i = 0; i < 8; ++i) {
        files.push_back({"file" + std::to_string(i) + ".txt",
                         MakeBytes(900 + 100 * i, i + 1)});
    }
    ASSERT_EQ(StormCreate(map, files), "");
    ASSERT_EQ(ClearBlockFlags(map, "file5.txt", kExists), "");
    {
        // The block table ends the file: a larger count runs it past the end.
        auto archive = mpq::MpqArchive::Open(map);
        ASSERT_TRUE(archive.ok());
        const mpq::ArchiveLayout& layout = archive->Layout();
        ASSERT_EQ(mpq::FilePosition(layout, layout.blockTableOffset) +
                      16 * archive->BlockTable().size(),
                  fs::file_size(map));
        std::fstream file(map, std::ios::in | std::ios::out | std::ios::binary);
        const std::uint32_t count = layout.declaredBlockEntries + 40;
        file.seekp(static_cast<std::streamoff>(layout.archiveOffset + 28));
        file.write(reinterpret_cast<const char*>(&count), 4);
    }
    ASSERT_TRUE(mpq::MpqArchive::Open(map)->Layout().blockTableCut);
    const FileMap before = StormReader(map).readAll({"file5.txt"});
    ASSERT_TRUE(before.count("file5.txt")) << "StormLib reads it through another block";
    const auto alias = std::find_if(before.begin(), before.end(), [&](const auto& entry) {
        return entry.first != "file5.txt" && entry.second == before.at("file5.txt");
    });
    ASSERT_NE(alias, before.end());
    std::vector<std::string> lookups;
    for (const auto& [name, bytes] : before) {
        lookups.push_back(name);
    }
    EXPECT_TRUE(SameFiles(before, mpq_testing::OurReadAll(map, lookups)));

    const std::string added = MakeBytes(2000, 77);
    ASSERT_NE(ChangeArchive(map, [&](auto h) { return AddBuffer(h, "added.txt", added); }), 0)
        << sfmpq::MpqGetLastFailure();
    ASSERT_FALSE(mpq::MpqArchive::Open(map)->Layout().blockTableCut);
    FileMap expected = before;
    expected["added.txt"] = added;
    lookups.push_back("added.txt");
    FileMap after = StormReader(map).readAll(lookups);
    after.erase("(listfile)");
    after.erase("(attributes)");
    expected.erase("(listfile)");
    expected.erase("(attributes)");
    EXPECT_TRUE(SameFiles(expected, after));
    FileMap ours = mpq_testing::OurReadAll(map, lookups);
    ours.erase("(listfile)");
    ours.erase("(attributes)");
    EXPECT_TRUE(SameFiles(expected, ours));
}

// A sector table whose last entry runs past the file's stored bytes: StormLib reads the last
// sector there, into the files, list and tables after it, and hands those bytes back raw. A
// change that rewrites the list and the tables must leave them, whether the table's key is the
// plain one or found from its first words.
TEST(DamagedSectorTable, TheBytesItReachesStayThroughAChange) {
    for (const std::uint32_t encrypted : {0u, kStormEncrypted}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        TempFolder folder;
        const fs::path map = folder / "reach.w3x";
        ASSERT_EQ(StormCreate(map,
                              {{"two-sectors.txt", MakeBytes(6000, 1), kStormCompress | encrypted},
                               {"after.txt", MakeBytes(300, 2)}},
                              {.attributes = false}),
                  "");
        {
            auto archive = mpq::MpqArchive::Open(map);
            ASSERT_TRUE(archive.ok());
            const mpq::BlockEntry block =
                archive->BlockTable()[archive->HashTable()[*archive->FindEntry("two-sectors.txt")]
                                          .Block()];
            const std::uint32_t key =
                mpq::FileKey("two-sectors.txt", block.offset, block.fileSize, false) - 1;
            std::string bytes = testing_support::ReadWholeFile(map);
            auto* table = reinterpret_cast<std::uint8_t*>(bytes.data()) +
                          mpq::FilePosition(archive->Layout(), block);
            if (encrypted) {
                mpq::DecryptBlock(table, 12, key);
            }
            // The second sector read raw: its 1,904 bytes and more, from where it starts.
            mpq::Store32(table + 8, mpq::Load32(table + 4) + 2000);
            ASSERT_GT(mpq::Load32(table + 8), block.storedSize);
            if (encrypted) {
                mpq::EncryptBlock(table, 12, key);
            }
            testing_support::WriteWholeFile(map, bytes);
        }
        const auto before = StormReader(map).read("two-sectors.txt");
        ASSERT_TRUE(before) << "StormLib reads it";
        ASSERT_NE(*before, MakeBytes(6000, 1));
        ASSERT_NE(
            ChangeArchive(
                map, [](auto h) { return sfmpq::MpqRenameFile(h, "after.txt", "renamed.txt"); }),
            0)
            << sfmpq::MpqGetLastFailure();
        StormReader storm(map);
        EXPECT_EQ(storm.read("two-sectors.txt"), before);
        EXPECT_EQ(storm.read("renamed.txt"), MakeBytes(300, 2));
    }
}

} // namespace
