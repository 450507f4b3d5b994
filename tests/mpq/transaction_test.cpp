// One call, one transaction: a refused change leaves the archive as it was, an open without a
// change writes nothing, and what a change removes can't be found in the file afterwards.
#include "mpq/MpqTestSupport.h"

#include "common/BlockFlagPatch.h"
#include "mpq/api/TransactionBinding.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<StormFile> BaseFiles() {
    return {
        {"plain.txt", MakeBytes(9000, 1), 0, 0},
        {"zlib.txt", MakeBytes(20000, 2), kStormCompress, kStormZlib},
        {"secret.bin", MakeBytes(12000, 3), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
    };
}

std::set<std::string> FolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Gives the archive an old modification time, so that a rewrite within the same clock tick
// can't hide.
void BackdateFile(const fs::path& path) {
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct FailingCase {
    const char* label;
    std::function<std::int32_t(sfmpq::MpqHandle, const fs::path& folder)> call;
};

std::int32_t AddDisk(sfmpq::MpqHandle handle, const fs::path& disk, const char* name,
                     std::uint32_t flags = sfmpq::kAddCompress) {
    return sfmpq::MpqAddFileToArchiveEx(handle, disk.c_str(), name, flags, sfmpq::kCompressZlib, 0);
}

std::vector<FailingCase> FailingCases() {
    return {
        {"AddMissingDiskFile",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "no such file.txt", "new.txt");
         }},
        {"AddFolderAsDiskFile",
         [](auto handle, const fs::path& folder) { return AddDisk(handle, folder, "new.txt"); }},
        {"AddUnderEmptyName",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", "");
         }},
        {"AddOntoExistingWithoutReplace",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", "zlib.txt");
         }},
        {"AddOntoExistingOtherSpellingWithoutReplace",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", "ZLIB.TXT");
         }},
        {"BufferOntoExistingWithoutReplace",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqAddFileFromBufferEx(handle, "abc", 3, "plain.txt", 0, 0, 0);
         }},
        {"RenameMissing",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "no such file.txt", "new.txt");
         }},
        {"RenameOntoExisting",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", "zlib.txt");
         }},
        {"RenameOntoExistingOtherSpelling",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", "Zlib.TXT");
         }},
        {"RenameToEmptyName",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", "");
         }},
        // A line break in a name would make two lines of the file list; names longer than
        // 259 bytes the format's tools can't handle.
        {"AddNameWithLineFeed",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", "war3map.j\nwar3map.w3i");
         }},
        {"AddNameWithCarriageReturn",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", "new\r.txt");
         }},
        {"BufferNameEndingInLineBreak",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqAddFileFromBufferEx(handle, "abc", 3, "new.txt\r\n", 0, 0, 0);
         }},
        {"AddName260Bytes",
         [](auto handle, const fs::path& folder) {
             return AddDisk(handle, folder / "source.txt", std::string(260, 'n').c_str());
         }},
        {"ReplaceUnderName260Bytes",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqAddFileFromBufferEx(handle, "abc", 3, std::string(260, 'n').c_str(),
                                                  sfmpq::kAddReplace, 0, 0);
         }},
        {"RenameToNameWithLineFeed",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", "plain\n.txt");
         }},
        {"RenameToNameWithCarriageReturn",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", "\rplain.txt");
         }},
        {"RenameToName260Bytes",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqRenameFile(handle, "plain.txt", std::string(260, 'n').c_str());
         }},
        {"DeleteMissing",
         [](auto handle, const fs::path&) {
             return sfmpq::MpqDeleteFile(handle, "no such file.txt");
         }},
        {"DeleteEmptyName",
         [](auto handle, const fs::path&) { return sfmpq::MpqDeleteFile(handle, ""); }},
        {"ZeroHandle",
         [](auto, const fs::path& folder) {
             return AddDisk(0, folder / "source.txt", "new.txt") |
                    sfmpq::MpqAddFileFromBufferEx(0, "abc", 3, "new.txt", 0, 0, 0) |
                    sfmpq::MpqRenameFile(0, "plain.txt", "new.txt") |
                    sfmpq::MpqDeleteFile(0, "plain.txt");
         }},
        {"StaleHandle",
         [](auto handle, const fs::path& folder) {
             sfmpq::MpqCloseUpdatedArchive(handle, 0);
             return AddDisk(handle, folder / "source.txt", "new.txt") |
                    sfmpq::MpqRenameFile(handle, "plain.txt", "new.txt") |
                    sfmpq::MpqDeleteFile(handle, "plain.txt");
         }},
    };
}

class RefusedChange : public ::testing::TestWithParam<FailingCase> {};

TEST_P(RefusedChange, LeavesTheArchiveExactlyAsItWas) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    testing_support::WriteWholeFile(folder / "source.txt", MakeBytes(5000, 9));
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    const auto namesBefore = FolderNames(folder.path());

    EXPECT_EQ(ChangeArchive(
                  archive,
                  [&](sfmpq::MpqHandle handle) { return GetParam().call(handle, folder.path()); }),
              0)
        << "the library reported success";
    EXPECT_TRUE(Untouched(archive, stamp));
    EXPECT_EQ(FolderNames(folder.path()), namesBefore) << "files left behind in the folder";
}

// In a hash table whose size is no power of two, other readers probe on with (slot + 1) &
// (size - 1): at 24 entries they never reach slots 8 to 15. An add that would need such a slot
// is refused though free entries are left, and every add made is found by StormLib.
// In a table whose size is no power of two an entry goes only where other readers' probe finds
// it too; when no such place is left, the table grows (every name is listed here).
TEST(OddHashTable, AddsGoWhereOtherReadersFindThem) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles(), {true, true, 16, 4096}), "");
    std::vector<std::string> names{"(listfile)", "(attributes)"};
    for (const StormFile& file : BaseFiles()) {
        names.push_back(file.name);
    }
    ASSERT_EQ(mpq_testing::RebuildHashTable(archive, 24, names), "");
    std::vector<std::string> added;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "extra" + std::to_string(i) + ".txt";
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqAddFileFromBufferEx(
                                        handle, name.data(),
                                        static_cast<std::uint32_t>(name.size()), name.c_str(), 0, 0,
                                        0);
                                }),
                  0)
            << name;
        added.push_back(name);
    }
    EXPECT_EQ(mpq::MpqArchive::Open(archive)->HashTable().size(), 32u);
    StormReader storm(archive);
    for (const std::string& name : added) {
        EXPECT_EQ(storm.read(name), std::optional<std::string>(name)) << storm.error();
    }
    for (const StormFile& file : BaseFiles()) {
        EXPECT_EQ(storm.read(file.name), std::optional<std::string>(file.data)) << storm.error();
    }
}

// The longest name allowed, 259 bytes, is stored, renamed to and listed.
TEST(LongestName, IsStoredRenamedToAndListed) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    const std::string longest(259, 'n');
    const std::string other = "war3mapImported\\" + std::string(259 - 16, 'r');
    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqAddFileFromBufferEx(handle, "abc", 3,
                                                                     longest.c_str(), 0, 0, 0);
                            }),
              0);
    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqRenameFile(handle, "plain.txt", other.c_str());
                            }),
              0);
    StormReader storm(archive);
    EXPECT_EQ(storm.read(longest), std::optional<std::string>("abc")) << storm.error();
    EXPECT_EQ(storm.read(other), std::optional<std::string>(BaseFiles()[0].data)) << storm.error();
    const auto list = storm.read("(listfile)");
    ASSERT_TRUE(list) << storm.error();
    EXPECT_NE(list->find(longest + "\r\n"), std::string::npos);
    EXPECT_NE(list->find(other + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedChange, ::testing::ValuesIn(FailingCases()),
                         [](const auto& param) { return std::string(param.param.label); });

// A full table grows to the next power of two when every file's name is known, and an add is
// refused, the archive untouched, when one of them is not.
TEST(FullHashTable, GrowsWhenEveryNameIsKnownAndRefusesOtherwise) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "every name listed" : "no list");
        TempFolder folder;
        const fs::path archive = folder / "full.mpq";
        std::vector<std::string> names = {"a.txt", "b.txt"};
        if (listed) {
            names.insert(names.end(), {"(listfile)", "(attributes)"});
        } else {
            names.insert(names.end(), {"c.txt", "d.txt"});
        }
        std::vector<StormFile> files;
        for (const std::string& name : names) {
            if (name[0] != '(') {
                files.push_back({name, name, 0, 0});
            }
        }
        // StormLib leaves room, so its table is rebuilt at four entries, all used.
        ASSERT_EQ(testing_support::StormCreate(archive, files, {listed, listed, 4, 4096}), "");
        ASSERT_EQ(mpq_testing::RebuildHashTable(archive, 4, names), "");
        BackdateFile(archive);
        const auto stamp = StampOf(archive);
        const std::int32_t added = ChangeArchive(archive, [](sfmpq::MpqHandle handle) {
            return sfmpq::MpqAddFileFromBufferEx(handle, "new", 3, "new.txt", 0, 0, 0);
        });
        if (!listed) {
            EXPECT_EQ(added, 0);
            EXPECT_TRUE(Untouched(archive, stamp));
            continue;
        }
        ASSERT_NE(added, 0);
        EXPECT_EQ(mpq::MpqArchive::Open(archive)->HashTable().size(), 8u);
        StormReader storm(archive);
        EXPECT_EQ(storm.read("new.txt"), std::optional<std::string>("new")) << storm.error();
        for (const StormFile& file : files) {
            EXPECT_EQ(storm.read(file.name), std::optional<std::string>(file.data))
                << storm.error();
        }
    }
}

// A change that calls for a fresh list and finds no hash entry left for it, with a file whose
// name is unknown in the way of the table's growth, is refused rather than made without it.
TEST(FullHashTable, AChangeWithNoRoomForItsFreshListIsRefused) {
    TempFolder folder;
    const fs::path archive = folder / "full.mpq";
    ASSERT_EQ(testing_support::StormCreate(archive, {{"a.txt", "a", 0, 0}, {"b.txt", "b", 0, 0}},
                                           {true, false, 4, 4096}),
              "");
    // Added without the list flag: the list does not name it.
    ASSERT_NE(ChangeArchive(
                  archive,
                  [](sfmpq::MpqHandle handle) {
                      return sfmpq::MpqAddFileFromBufferEx(handle, "h", 1, "unlisted.txt", 0, 0, 0);
                  },
                  sfmpq::kOpenExisting),
              0);
    ASSERT_EQ(
        mpq_testing::RebuildHashTable(archive, 4, {"a.txt", "b.txt", "(listfile)", "unlisted.txt"}),
        "");
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    // The list's entry takes the new name: the fresh list needs another.
    EXPECT_EQ(ChangeArchive(archive,
                            [](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqRenameFile(handle, "(listfile)", "names.txt");
                            }),
              0);
    EXPECT_NE(std::string(sfmpq::MpqGetLastFailure()).find("(listfile)"), std::string::npos)
        << sfmpq::MpqGetLastFailure();
    EXPECT_TRUE(Untouched(archive, stamp));
}

// An "(attributes)" that can't be read can't be kept in step: every change is refused, with the
// reason, and the archive stays as it was.
TEST(UnreadableAttributes, EveryChangeIsRefused) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    // A size larger than any block table of this archive needs: not parsed.
    ASSERT_EQ(
        testing_support::EditBlockEntry(archive, "(attributes)",
                                        [](mpq::BlockEntry& block) { block.fileSize = 1u << 20; }),
        "");
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    const std::vector<std::pair<const char*, std::function<std::int32_t(sfmpq::MpqHandle)>>>
        changes = {
            {"add",
             [](sfmpq::MpqHandle handle) {
                 return sfmpq::MpqAddFileFromBufferEx(handle, "new", 3, "new.txt", 0, 0, 0);
             }},
            {"rename",
             [](sfmpq::MpqHandle handle) {
                 return sfmpq::MpqRenameFile(handle, "secret.bin", "secret2.bin");
             }},
            {"delete",
             [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "plain.txt"); }},
        };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        EXPECT_EQ(ChangeArchive(archive, change), 0);
        EXPECT_NE(std::string(sfmpq::MpqGetLastFailure()).find("(attributes)"), std::string::npos)
            << sfmpq::MpqGetLastFailure();
        EXPECT_TRUE(Untouched(archive, stamp));
    }
}

// A look into a group's archive writes nothing: its fresh list, due at the commit, is shown from
// memory, even when the calls renamed the old list away.
TEST(GroupLook, WritesNothingAndShowsTheFreshList) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    int writes = 0;
    auto session = mpq::ArchiveSession::Open(
        archive, true,
        mpq_testing::FailingOptions([&writes](mpq_testing::FailingFile::Step step, int) {
            writes += step == mpq_testing::FailingFile::Step::Write;
            return false;
        }));
    ASSERT_TRUE(session.ok()) << session.error().message;
    mpq::ArchiveSession& group = **session;
    group.BeginGroup();
    ASSERT_TRUE(group.Rename("plain.txt", "renamed.txt").ok());
    ASSERT_TRUE(group.Rename("(listfile)", "names.txt").ok());
    const int before = writes;
    EXPECT_TRUE(group.Contains("(listfile)"));
    const mpq::MpqArchive* look = group.Archive();
    ASSERT_NE(look, nullptr);
    auto list = look->ReadFile("(listfile)");
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(mpq_testing::ListLines(mpq_testing::ToString(*list)),
              (std::set<std::string>{"renamed.txt", "zlib.txt", "secret.bin", "names.txt"}));
    EXPECT_EQ(writes, before) << "a look wrote to the file";
    ASSERT_TRUE(group.EndGroup(true).ok());
    session->reset();
    auto written = mpq_testing::OurReader(archive)("(listfile)");
    ASSERT_TRUE(written);
    EXPECT_EQ(mpq_testing::ListLines(*written),
              (std::set<std::string>{"renamed.txt", "zlib.txt", "secret.bin", "names.txt"}));
}

// An I/O failure after the header switch leaves a change that can't be undone, and a session that
// can't tell what the file holds: the call fails, and so does every later call on the session,
// with the same reason and without touching the file, until the archive is opened again.
TEST(BrokenSession, AFailureAfterTheSwitchFailsEveryLaterCall) {
    using Step = mpq_testing::FailingFile::Step;
    struct Case {
        const char* label;
        bool removes; // a delete, else an add
        mpq_testing::FailingFile::Picker fails;
    };
    // A change flushes its new bytes and note, then its header; what comes after is the zeros.
    const std::vector<Case> cases = {
        {"HeaderFlush", true,
         [](Step step, int flushes) { return step == Step::Flush && flushes == 1; }},
        {"ZeroFill", true,
         [](Step step, int flushes) { return step == Step::Write && flushes == 2; }},
        {"ZerosFlush", true,
         [](Step step, int flushes) { return step == Step::Flush && flushes == 2; }},
        {"ZeroFillOfAnAdd", false,
         [](Step step, int flushes) { return step == Step::Write && flushes == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
        const std::vector<std::uint8_t> bytes(50, 'n');
        {
            auto session =
                mpq::ArchiveSession::Open(archive, true, mpq_testing::FailingOptions(c.fails));
            ASSERT_TRUE(session.ok()) << session.error().message;
            mpq::ArchiveSession& broken = **session;
            mpq::BufferSource source(bytes);
            const mpq::Status failed =
                c.removes ? broken.Delete("zlib.txt") : broken.Add(source, "new.txt", {});
            ASSERT_FALSE(failed.ok()) << "the change reported success";
            const std::string reason = failed.error().message;
            ASSERT_FALSE(broken.State().ok());
            EXPECT_EQ(broken.State().error().message, reason);
            const auto stamp = StampOf(archive);
            mpq::BufferSource again(bytes);
            for (const mpq::Status& later :
                 {broken.Add(again, "later.txt", {}), broken.Rename("plain.txt", "moved.txt"),
                  broken.Delete("secret.bin")}) {
                ASSERT_FALSE(later.ok());
                EXPECT_EQ(later.error().message, reason);
            }
            broken.BeginGroup();
            EXPECT_FALSE(broken.EndGroup(true).ok());
            EXPECT_FALSE(broken.Contains("plain.txt"));
            EXPECT_EQ(broken.Archive(), nullptr);
            EXPECT_TRUE(Untouched(archive, stamp));
        }
        // Opened again, the archive holds the change and takes the next one.
        auto reopened = mpq::ArchiveSession::Open(archive, true);
        ASSERT_TRUE(reopened.ok()) << reopened.error().message;
        mpq::BufferSource next(bytes);
        EXPECT_TRUE((*reopened)->Add(next, "next.txt", {}).ok());
        reopened->reset();
        StormReader storm(archive);
        EXPECT_EQ(storm.has("zlib.txt"), !c.removes);
        EXPECT_EQ(storm.read("next.txt"), std::optional<std::string>(std::string(50, 'n')));
    }
}

// A view that can't be rebuilt (no descriptor left to read the file through) would show tables
// the file no longer has: the call fails and the session breaks, the file as it was.
TEST(BrokenSession, AViewThatCantBeRebuiltBreaksIt) {
#ifdef FENWRIGHT_SANITIZED
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, which this test uses up";
#endif
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    auto session = mpq::ArchiveSession::Open(archive, true);
    ASSERT_TRUE(session.ok()) << session.error().message;
    mpq::ArchiveSession& group = **session;
    group.BeginGroup();
    ASSERT_TRUE(group.Rename("plain.txt", "first.txt").ok());
    // An add grows the file, so the view is read anew after it (a rename reuses the view).
    const std::vector<std::uint8_t> bytes(50, 'n');
    mpq::BufferSource source(bytes);
    // Every descriptor below the lowest free one is taken: no new one can be made.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const mpq::Status failed = group.Add(source, "second.txt", {});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_FALSE(failed.ok()) << "the call reported success";
    ASSERT_FALSE(group.State().ok());
    const mpq::Status later = group.Delete("secret.bin");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, failed.error().message);
    EXPECT_FALSE(group.EndGroup(true).ok());
    session->reset();
    EXPECT_TRUE(Untouched(archive, stamp));
}

// A change is made in place: a folder the user may not write to (the child runs as nobody) does
// not stop it, and it leaves nothing beside the archive.
TEST(InPlaceChange, NeedsNoRightToTheFolder) {
    TempFolder folder;
    const fs::path locked = folder / "locked";
    fs::create_directory(locked);
    const fs::path archive = locked / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    testing_support::WriteWholeFile(folder / "source.txt", MakeBytes(5000, 9));
    // The user may read and write the archive itself, but not create a file beside it.
    fs::permissions(archive,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
                    fs::perm_options::replace);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::permissions(folder / "source.txt", fs::perms::others_read, fs::perm_options::add);
    struct stat before {};
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);

    const std::string nobody = "65534";
    const auto probe = mpq_testing::RunChild(
        {"--as-uid", nobody, "ours", "rename", archive.string(), "plain.txt", "x.txt"});
    if (probe.exited && probe.status == 2) {
        GTEST_SKIP() << "the child can't drop its privileges here";
    }
    EXPECT_EQ(probe.status, 0) << "a rename in an unwritable folder was refused";
    const auto add =
        mpq_testing::RunChild({"--as-uid", nobody, "ours", "add", archive.string(),
                               (folder / "source.txt").string(), "new.txt", "0x200", "2", "0"});
    EXPECT_EQ(add.status, 0) << "an add in an unwritable folder was refused";
    EXPECT_EQ(FolderNames(locked), std::set<std::string>{"map.w3x"});
    struct stat after {};
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    StormReader storm(archive);
    EXPECT_EQ(storm.read("x.txt"), std::optional<std::string>(BaseFiles()[0].data))
        << storm.error();
    EXPECT_EQ(storm.read("new.txt"), std::optional<std::string>(MakeBytes(5000, 9)))
        << storm.error();
}

// A change must be refused when the user may not write the archive file itself, named directly
// or through a link. The archive can still be looked into.
TEST(RefusedChange, ArchiveNotWritableForTheUser) {
    TempFolder folder;
    const fs::path open = folder / "open";
    fs::create_directory(open);
    const fs::path archive = open / "map.w3x";
    const fs::path link = open / "link.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    fs::create_symlink("map.w3x", link);
    testing_support::WriteWholeFile(folder / "source.txt", MakeBytes(5000, 9));
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::permissions(folder / "source.txt", fs::perms::others_read, fs::perm_options::add);
    BackdateFile(archive);
    const auto stamp = StampOf(archive);

    // Root may write any file, so as root the changes run in a child as nobody.
    const bool root = ::geteuid() == 0;
    auto change = [&](std::vector<std::string> args) {
        if (root) {
            args.insert(args.begin(), {"--as-uid", "65534"});
        }
        return mpq_testing::RunChild(args);
    };
    for (const fs::path& named : {archive, link}) {
        SCOPED_TRACE(named.filename().string());
        const auto rename = change({"ours", "rename", named.string(), "plain.txt", "x.txt"});
        if (root && rename.exited && rename.status == 2) {
            GTEST_SKIP() << "running as root, and the child can't drop its privileges here";
        }
        EXPECT_EQ(rename.status, 1) << "a rename of a read-only archive was reported done";
        const auto add = change({"ours", "add", named.string(), (folder / "source.txt").string(),
                                 "new.txt", "0x200", "2", "0"});
        EXPECT_EQ(add.status, 1) << "an add to a read-only archive was reported done";
        const auto erase = change({"ours", "delete", named.string(), "zlib.txt"});
        EXPECT_EQ(erase.status, 1) << "a delete in a read-only archive was reported done";
        EXPECT_TRUE(Untouched(archive, stamp));
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(FolderNames(open), (std::set<std::string>{"link.w3x", "map.w3x"}));

    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(
        archive.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    EXPECT_NE(handle, 0u) << "a read-only archive can't be looked into";
    sfmpq::MpqHandle file = 0;
    EXPECT_NE(sfmpq::SFileOpenFile("plain.txt", &file), 0);
    sfmpq::SFileCloseFile(file);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
}

// An archive marked immutable (as root only).
TEST(RefusedChange, ImmutableArchive) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    // Appended, not "'" + path, which GCC 12 at -O3 takes for an overlapping copy.
    const std::string quoted = std::string("'").append(archive.string()).append("'");
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available on this file system";
    }
    struct Unlock {
        std::string command;
        ~Unlock() { [[maybe_unused]] int ignored = std::system(command.c_str()); }
    } unlock{"chattr -i " + quoted};

    EXPECT_EQ(ChangeArchive(archive,
                            [](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqRenameFile(handle, "plain.txt", "x.txt");
                            }),
              0)
        << "a rename of an immutable archive was reported done";
    EXPECT_EQ(ChangeArchive(
                  archive,
                  [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "zlib.txt"); }),
              0)
        << "a delete in an immutable archive was reported done";
    EXPECT_TRUE(Untouched(archive, stamp));
    EXPECT_EQ(FolderNames(folder.path()), std::set<std::string>{"map.w3x"});
}

TEST(NoChange, OpenAndCloseWritesNothing) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
    BackdateFile(archive);
    const auto stamp = StampOf(archive);
    for (const std::uint32_t flags :
         {sfmpq::kOpenExisting, sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile}) {
        ChangeArchive(
            archive,
            [](sfmpq::MpqHandle) {
                sfmpq::MpqHandle file = 0;
                const auto found = sfmpq::SFileOpenFile("zlib.txt", &file);
                sfmpq::SFileCloseFile(file);
                return found;
            },
            flags);
        EXPECT_TRUE(Untouched(archive, stamp)) << "open flags " << flags;
    }
    EXPECT_EQ(FolderNames(folder.path()), std::set<std::string>{"map.w3x"});
}

// A command that tests the map and then runs a step that begins a transaction of its own (the
// protection) nests that one in its own: the inner end writes nothing, and giving up in either
// gives up both.
TEST(NestedTransaction, WritesOnlyAtTheOutermostEndAndOnlyWhenNoEndGaveUp) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    for (const bool innerCommits : {false, true}) {
        ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
        BackdateFile(archive);
        const auto stamp = StampOf(archive);
        sfmpq::TransactionScope outer(archive);
        ASSERT_TRUE(outer.Began());
        {
            sfmpq::TransactionScope inner(archive);
            ASSERT_EQ(inner.Get(), outer.Get()) << "the same map nests";
            const sfmpq::MpqHandle handle =
                sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), sfmpq::kOpenExisting, 0);
            ASSERT_NE(sfmpq::MpqRenameFile(handle, "plain.txt", "renamed.txt"), 0);
            sfmpq::MpqCloseUpdatedArchive(handle, 0);
            EXPECT_EQ(inner.End(innerCommits), innerCommits);
        }
        EXPECT_TRUE(Untouched(archive, stamp)) << "an inner end writes nothing";
        EXPECT_EQ(outer.End(true), innerCommits);
        StormReader reader(archive);
        EXPECT_EQ(reader.has("renamed.txt"), innerCommits);
        EXPECT_EQ(reader.has("plain.txt"), !innerCommits);
        if (!innerCommits) {
            EXPECT_TRUE(Untouched(archive, stamp));
        }
        EXPECT_FALSE(outer.End(true)) << "nothing is under way any more";
        fs::remove(archive);
    }
}

// --- Nothing removed can be read back ---

struct RemovalCase {
    const char* label;
    StormFile file;
    bool replace;      // replaced by other content rather than deleted
    bool noiseContent; // the content itself can be searched for (text recurs elsewhere)
};

// The stored bytes of a file, as they sit in the archive file.
std::string StoredBytes(const fs::path& archive, const std::string& name) {
    auto opened = mpq::MpqArchive::Open(archive);
    if (!opened.ok()) {
        return {};
    }
    const auto entry = opened->FindEntry(name);
    if (!entry) {
        return {};
    }
    const auto& block = opened->BlockTable().at(opened->HashTable().at(*entry).blockIndex);
    return testing_support::ReadWholeFile(archive).substr(
        opened->Layout().archiveOffset + block.offset, block.storedSize);
}

// Slices of 32 bytes every 997 bytes: noise, so any one found means the data is still there.
std::vector<std::string> Slices(const std::string& data) {
    std::vector<std::string> slices;
    for (std::size_t at = 0; at + 32 <= data.size(); at += 997) {
        slices.push_back(data.substr(at, 32));
    }
    return slices;
}

class RemovedData : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovedData, OccursNowhereInTheArchiveFile) {
    const RemovalCase& removal = GetParam();
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    std::vector<StormFile> files = BaseFiles();
    files.insert(files.begin() + 1, removal.file);
    ASSERT_EQ(testing_support::StormCreate(archive, files), "");
    const std::string stored = StoredBytes(archive, removal.file.name);
    ASSERT_FALSE(stored.empty());
    std::vector<std::string> slices;
    if (removal.noiseContent) {
        slices = Slices(removal.file.data);
    }
    const std::size_t contentSlices = slices.size();
    for (const std::string& slice : Slices(stored)) {
        slices.push_back(slice);
    }
    ASSERT_GT(slices.size(), 4u);

    const std::string other = MakeBytes(3000, 77);
    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return removal.replace
                                           ? sfmpq::MpqAddFileFromBufferEx(
                                                 handle, other.data(),
                                                 static_cast<std::uint32_t>(other.size()),
                                                 removal.file.name.c_str(),
                                                 sfmpq::kAddReplace | sfmpq::kAddCompress,
                                                 sfmpq::kCompressZlib, 0)
                                           : sfmpq::MpqDeleteFile(handle,
                                                                  removal.file.name.c_str());
                            }),
              0);

    const std::string raw = testing_support::ReadWholeFile(archive);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const auto at = raw.find(slices[i]);
        EXPECT_EQ(at, std::string::npos)
            << "slice " << i << " of the removed file's "
            << (i < contentSlices ? "content" : "stored bytes") << " found at offset " << at;
    }
    // The other files are still whole.
    StormReader storm(archive);
    for (const StormFile& file : BaseFiles()) {
        const auto read = storm.read(file.name);
        ASSERT_TRUE(read) << file.name << ": " << storm.error();
        EXPECT_TRUE(testing_support::SameBytes(file.name, file.data, *read));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedData,
    ::testing::Values(
        RemovalCase{"DeletedPlain", {"gone.bin", MakeBytes(20000, 50, false), 0, 0}, false, true},
        RemovalCase{"DeletedCompressed",
                    {"gone.txt", MakeBytes(60000, 51), kStormCompress, kStormZlib},
                    false,
                    false},
        RemovalCase{"DeletedEncrypted",
                    {"gone.bin", MakeBytes(20000, 52, false),
                     kStormCompress | kStormEncrypted | kStormFixKey, kStormZlib},
                    false,
                    true},
        RemovalCase{"ReplacedPlain", {"gone.bin", MakeBytes(20000, 53, false), 0, 0}, true, true},
        RemovalCase{"ReplacedCompressed",
                    {"gone.txt", MakeBytes(60000, 54), kStormCompress, kStormPkware},
                    true,
                    false}),
    [](const auto& param) { return std::string(param.param.label); });

// Without a list the name of an encrypted, key-adjusted file may be unknown, and a single-unit
// one has no sector table to find its key from: it can't be re-encrypted for a new offset, so
// it keeps its offset while the files around it move. The removed data is still gone.
TEST(UnknownKey, KeyAdjustedFileKeepsItsOffsetAsOthersMove) {
    const StormFile fixed{"war3map.w3i", MakeBytes(7000, 60),
                          kStormCompress | kStormSingleUnit | kStormEncrypted | kStormFixKey,
                          kStormZlib};
    const StormFile after{"after.txt", MakeBytes(9000, 61), kStormCompress, kStormZlib};
    const std::string bigger = MakeBytes(50000, 62, false);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced by more data" : "deleted");
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        const StormFile gone{"gone.bin", MakeBytes(20000, 63, false), 0, 0};
        ASSERT_EQ(
            testing_support::StormCreate(archive, {gone, fixed, after}, {false, true, 16, 4096}),
            "");
        const auto offsetOf = [&](const std::string& name) {
            auto opened = mpq::MpqArchive::Open(archive);
            const auto entry = opened->FindEntry(name);
            return entry ? opened->BlockTable().at(opened->HashTable().at(*entry).blockIndex).offset
                         : 0u;
        };
        const std::uint32_t before = offsetOf(fixed.name);
        const std::vector<std::string> slices = Slices(gone.data);

        // Opened without the list flag, and the archive has none: no name is known.
        ASSERT_NE(ChangeArchive(
                      archive,
                      [&](sfmpq::MpqHandle handle) {
                          return replace ? sfmpq::MpqAddFileFromBufferEx(
                                               handle, bigger.data(),
                                               static_cast<std::uint32_t>(bigger.size()),
                                               gone.name.c_str(), sfmpq::kAddReplace, 0, 0)
                                         : sfmpq::MpqDeleteFile(handle, gone.name.c_str());
                      },
                      sfmpq::kOpenExisting),
                  0);
        EXPECT_EQ(offsetOf(fixed.name), before);
        const std::string raw = testing_support::ReadWholeFile(archive);
        for (const std::string& slice : slices) {
            EXPECT_EQ(raw.find(slice), std::string::npos) << "the removed data is still there";
        }
        StormReader storm(archive);
        for (const StormFile& file : {fixed, after}) {
            EXPECT_EQ(storm.read(file.name), std::optional<std::string>(file.data)) << file.name;
            EXPECT_EQ(storm.verify(file.name) & testing_support::kStormVerifyFailed, 0u)
                << file.name;
        }
        EXPECT_EQ(storm.read(gone.name),
                  replace ? std::optional<std::string>(bigger) : std::nullopt);
    }
}

} // namespace
