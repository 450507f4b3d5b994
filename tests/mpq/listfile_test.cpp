// The file list through the protected-map sequence: the list renamed away, files added and
// renamed, the list deleted, each step its own open with flags 5 and close.
#include "mpq/MpqTestSupport.h"

#include "mpq/api/TransactionBinding.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using mpq_testing::ListLines;
using mpq_testing::Occurrences;
using testing_support::FileMap;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

const std::string kListAway = "PROT_LIST_Kq3xZ";
const std::string kWtgAway = "PROT_WTG_Kq3xZ";
const std::string kDigestFile = "PROT_9f86d081884c";
const std::string kMarker = "PROTECTED";

std::int32_t AddBuffer(const fs::path& archive, const std::string& name, const std::string& data) {
    return ChangeArchive(archive, [&](sfmpq::MpqHandle handle) {
        return sfmpq::MpqAddFileFromBufferEx(
            handle, data.data(), static_cast<std::uint32_t>(data.size()), name.c_str(),
            sfmpq::kAddReplace | sfmpq::kAddCompress, sfmpq::kCompressZlib, 0);
    });
}

std::int32_t Rename(const fs::path& archive, const std::string& from, const std::string& to) {
    return ChangeArchive(archive, [&](sfmpq::MpqHandle handle) {
        return sfmpq::MpqRenameFile(handle, from.c_str(), to.c_str());
    });
}

// Runs the sequence on `archive` and checks where it ends.
void CheckSequence(const fs::path& archive) {
    const std::string rawBefore = testing_support::ReadWholeFile(archive);
    FileMap before;
    {
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        before = storm.readAll();
    }
    ASSERT_TRUE(before.count("(listfile)")) << "the archive has no list";
    ASSERT_TRUE(before.count("war3map.wtg")) << "the archive has no trigger file";
    const std::set<std::string> originalNames = ListLines(before.at("(listfile)"));
    const std::vector<std::string> laterNames = {kMarker, kWtgAway, kDigestFile};

    EXPECT_NE(Rename(archive, "(listfile)", kListAway), 0) << "step 1: rename the list away";
    EXPECT_NE(AddBuffer(archive, kMarker, std::string(1, '\0')), 0) << "step 2: add the marker";
    EXPECT_NE(Rename(archive, "war3map.wtg", kWtgAway), 0) << "step 3: rename the triggers";
    EXPECT_NE(AddBuffer(archive, "war3map.wtg", ""), 0) << "step 4: add empty triggers";
    EXPECT_NE(AddBuffer(archive, kDigestFile, "Kq3xZ"), 0) << "step 5: add the suffix file";
    {
        // Each change wrote a fresh list, even the one that renamed the old list away.
        const auto list = mpq_testing::OurReader(archive)("(listfile)");
        ASSERT_TRUE(list) << "no fresh (listfile) before step 6";
        const std::set<std::string> listed = ListLines(*list);
        for (const std::string& name :
             {kListAway, kMarker, kWtgAway, kDigestFile, std::string("war3map.wtg")}) {
            EXPECT_TRUE(listed.count(name)) << "the fresh list lacks \"" << name << "\"";
        }
    }
    EXPECT_NE(ChangeArchive(archive,
                            [](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqDeleteFile(handle, "(listfile)");
                            }),
              0)
        << "step 6: delete the list";

    StormReader storm(archive);
    ASSERT_TRUE(storm.isOpen()) << "StormLib can't open the result: " << storm.error();
    auto ours = mpq::MpqArchive::Open(archive);
    ASSERT_TRUE(ours.ok()) << ours.error().message;
    EXPECT_FALSE(ours->Contains("(listfile)")) << "a (listfile) is back";
    EXPECT_FALSE(storm.has("(listfile)")) << "a (listfile) is back (StormLib)";

    const auto listAway = storm.read(kListAway);
    ASSERT_TRUE(listAway) << "the renamed list can't be read: " << storm.error();
    const std::set<std::string> keptNames = ListLines(*listAway);
    for (const std::string& name : originalNames) {
        EXPECT_TRUE(keptNames.count(name)) << "the renamed list lost \"" << name << "\"";
    }

    // Nothing names the later steps' files: not the raw archive, not any file in it.
    const std::string rawAfter = testing_support::ReadWholeFile(archive);
    std::vector<std::string> names(originalNames.begin(), originalNames.end());
    names.insert(names.end(), {kListAway, kMarker, kWtgAway, kDigestFile, "(attributes)"});
    const FileMap after = mpq_testing::OurReadAll(archive, names);
    for (const std::string& later : laterNames) {
        EXPECT_EQ(Occurrences(rawAfter, later), Occurrences(rawBefore, later))
            << "\"" << later << "\" is readable in the archive file";
        for (const auto& [name, data] : after) {
            EXPECT_EQ(Occurrences(data, later), 0u)
                << "\"" << later << "\" is named inside \"" << name << "\"";
        }
    }

    // And the map's files are where the sequence put them.
    ASSERT_TRUE(after.count(kWtgAway));
    EXPECT_TRUE(testing_support::SameBytes(kWtgAway, before.at("war3map.wtg"), after.at(kWtgAway)));
    EXPECT_EQ(mpq_testing::OurReader(archive)("war3map.wtg"), std::optional<std::string>(""));
    for (const auto& [name, data] : before) {
        if (name != "(listfile)" && name != "(attributes)" && name != "war3map.wtg") {
            const auto read = storm.read(name);
            ASSERT_TRUE(read) << "\"" << name << "\" can't be read any more";
            EXPECT_TRUE(testing_support::SameBytes(name, data, *read));
        }
    }
}

TEST(ListFileSequence, OnAStormLibMap) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    const std::vector<StormFile> files = {
        {"war3map.j", MakeBytes(30000, 1), kStormCompress, kStormZlib},
        {"war3map.wtg", MakeBytes(8000, 2), kStormCompress, kStormZlib},
        {"war3map.w3i", MakeBytes(500, 3), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
        {"war3mapMap.blp", MakeBytes(20000, 4, false), kStormCompress, kStormZlib},
    };
    ASSERT_EQ(testing_support::StormCreate(archive, files), "");
    CheckSequence(archive);
}

// The sequence takes four more hash entries: the fresh list, the marker, the new triggers and
// the suffix file. A full table refuses the add (RefusedChange.AddToAFullHashTable).
constexpr std::size_t kEntriesTheSequenceTakes = 4;

TEST(ListFileSequence, OnEveryRealMapWithListAndTriggers) {
    SKIP_WITHOUT_FIXTURES();
    int maps = 0;
    for (const fs::path& fixture : testing_support::FixtureArchives()) {
        {
            StormReader storm(fixture);
            if (!storm.has("(listfile)") || !storm.has("war3map.wtg")) {
                continue;
            }
        }
        auto opened = mpq::MpqArchive::Open(fixture);
        ASSERT_TRUE(opened.ok()) << fixture.filename() << ": " << opened.error().message;
        std::size_t unused = 0;
        for (const auto& entry : opened->HashTable()) {
            unused += entry.InUse() ? 0u : 1u;
        }
        if (unused < kEntriesTheSequenceTakes) {
            std::cout << "[ skipped  ] " << fixture.filename().string() << ": " << unused
                      << " unused hash entries, the sequence needs " << kEntriesTheSequenceTakes
                      << "\n";
            continue;
        }
        SCOPED_TRACE(fixture.filename().string());
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        fs::copy_file(fixture, archive);
        CheckSequence(archive);
        ++maps;
    }
    EXPECT_GT(maps, 0);
}

// The fresh list, byte for byte: the old list's order and first spelling, names of absent files
// and repeats left out, a name added or renamed to at the end, every spelling of a removed one
// gone.
struct FreshListCase {
    const char* label;
    std::function<std::int32_t(sfmpq::MpqHandle)> change;
    std::string expected;
};

TEST(FreshList, KeepsTheOldOrderAndOneSpellingOfEachLiveName) {
    const std::string planted = "b.txt\r\nA.TXT\r\na.txt;c.txt\r\n\r\nB.TXT\r\ne.txt";
    const std::string data = "data";
    auto add = [&](const char* name) {
        return [=](sfmpq::MpqHandle handle) {
            return sfmpq::MpqAddFileFromBufferEx(
                handle, data.data(), static_cast<std::uint32_t>(data.size()), name,
                sfmpq::kAddReplace | sfmpq::kAddCompress, sfmpq::kCompressZlib, 0);
        };
    };
    auto rename = [](const char* from, const char* to) {
        return [=](sfmpq::MpqHandle handle) { return sfmpq::MpqRenameFile(handle, from, to); };
    };
    const std::vector<FreshListCase> cases = {
        {"rename", rename("b.txt", "d.txt"), "A.TXT\r\ne.txt\r\nd.txt\r\n"},
        {"rename of the spelling only", rename("b.txt", "B.tXt"), "A.TXT\r\ne.txt\r\nB.tXt\r\n"},
        {"delete", [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "a.TXT"); },
         "b.txt\r\ne.txt\r\n"},
        {"add", add("new.txt"), "b.txt\r\nA.TXT\r\ne.txt\r\nnew.txt\r\n"},
        {"replace under another spelling", add("a.txt"), "b.txt\r\nA.TXT\r\ne.txt\r\n"},
    };
    for (const FreshListCase& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        ASSERT_EQ(testing_support::StormCreate(archive,
                                               {{"a.txt", data}, {"b.txt", data}, {"e.txt", data}}),
                  "");
        // Storing onto "(listfile)" keeps the caller's content: the list to start from.
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqAddFileFromBufferEx(
                                        handle, planted.data(),
                                        static_cast<std::uint32_t>(planted.size()), "(listfile)",
                                        sfmpq::kAddReplace | sfmpq::kAddCompress,
                                        sfmpq::kCompressZlib, 0);
                                }),
                  0);
        ASSERT_NE(ChangeArchive(archive, testCase.change), 0);
        EXPECT_EQ(mpq_testing::OurReader(archive)("(listfile)"),
                  std::optional<std::string>(testCase.expected));
    }
}

// Changes on one open are each a commit: the list the second one starts from is the first
// one's, not the list as it was at the open, even when the second puts that list back.
TEST(FreshList, FollowsEachCommitOfOneOpen) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    const std::string data = "data";
    // A large file keeps the dead space of each change too small for a compaction.
    ASSERT_EQ(testing_support::StormCreate(
                  archive, {{"a.txt", data}, {"b.txt", data}, {"big.bin", MakeBytes(1 << 18, 1)}}),
              "");
    ASSERT_NE(Rename(archive, "b.txt", "c.txt"), 0); // the list as this engine writes it
    const auto atOpen = mpq_testing::OurReader(archive)("(listfile)");
    ASSERT_TRUE(atOpen);
    ASSERT_NE(ChangeArchive(archive,
                            [](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqRenameFile(handle, "c.txt", "d.txt") &&
                                       sfmpq::MpqRenameFile(handle, "d.txt", "c.txt");
                            }),
              0);
    const auto list = mpq_testing::OurReader(archive)("(listfile)");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, *atOpen);
}

// A group writes its list at the end, yet a look at the list between its calls finds the names
// the calls before left.
TEST(FreshList, AGroupShowsItsListBetweenItsCalls) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, {{"a.txt", "a"}, {"b.txt", "b"}}), "");
    sfmpq::TransactionScope transaction(archive);
    ASSERT_TRUE(transaction.Began());
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(
        archive.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    ASSERT_NE(sfmpq::MpqRenameFile(handle, "a.txt", "c.txt"), 0);
    auto view = transaction.Get()->View();
    ASSERT_TRUE(view.ok()) << view.error().message;
    auto list = view->Read("(listfile)");
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(ListLines(mpq_testing::ToString(list.value())),
              (std::set<std::string>{"b.txt", "c.txt"}));
    ASSERT_NE(sfmpq::MpqRenameFile(handle, "b.txt", "d.txt"), 0);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
    ASSERT_TRUE(transaction.End(true));
    const auto written = mpq_testing::OurReader(archive)("(listfile)");
    ASSERT_TRUE(written);
    EXPECT_EQ(ListLines(*written), (std::set<std::string>{"c.txt", "d.txt"}));
}

} // namespace

namespace {

// A list and attributes of many sectors: a change keeps the sectors that stay as they were as
// stored and compresses the others. Whatever it kept, StormLib must read every file, the list
// must name them all, and every file must be in step with its attributes, change after change.
TEST(FreshList, ManySectorsReadBackAfterEveryChange) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    std::vector<StormFile> files;
    std::set<std::string> names;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "war3mapImported\\file_" + std::to_string(i) + ".txt";
        files.push_back(
            {name, MakeBytes(64, static_cast<std::uint32_t>(i)), kStormCompress, kStormZlib});
        names.insert(name);
    }
    testing_support::StormOptions options;
    options.hashTableSize = 1024;
    ASSERT_EQ(testing_support::StormCreate(archive, files, options), "");
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        const auto list = storm.read("(listfile)");
        ASSERT_TRUE(list);
        EXPECT_EQ(ListLines(*list), names);
        for (const std::string& name : names) {
            EXPECT_TRUE(storm.read(name)) << name;
            EXPECT_TRUE(testing_support::AttributesInStep(storm, name)) << name;
        }
    };
    const std::string last = "war3mapImported\\file_699.txt";
    ASSERT_NE(Rename(archive, last, "renamed.txt"), 0);
    names.erase(last);
    names.insert("renamed.txt");
    check("rename of the last listed name");
    ASSERT_NE(AddBuffer(archive, "added.txt", MakeBytes(5000, 9)), 0);
    names.insert("added.txt");
    check("add");
    ASSERT_NE(ChangeArchive(archive,
                            [](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqDeleteFile(handle,
                                                            "war3mapImported\\file_350.txt");
                            }),
              0);
    names.erase("war3mapImported\\file_350.txt");
    check("delete from the middle");
}

} // namespace
