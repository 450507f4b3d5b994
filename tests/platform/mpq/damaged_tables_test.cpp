// Tables that real maps damage: a hash entry that names a block without the exists flag (the
// name is not there, for every step of a change).
#include "platform/mpq/MpqTestSupport.h"

#include "common/BlockFlagPatch.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// The top bit of a block entry's flags. Clearing it alone leaves the entry's other flags as they
// were.
constexpr std::uint32_t kExists = 0x80000000;

// The default flags ask for compression but not for replacing, so a plain add tests that the name
// counts as free. A caller that wants replacing passes kAddReplace itself.
std::int32_t AddBuffer(sfmpq::MpqHandle handle, const std::string& name, const std::string& data,
                       std::uint32_t flags = sfmpq::kAddCompress) {
    return sfmpq::MpqAddFileFromBufferEx(handle, data.data(),
                                         static_cast<std::uint32_t>(data.size()), name.c_str(),
                                         flags, sfmpq::kCompressZlib, 0);
}

// A map whose trigger file's block has lost its exists flag: its hash entry is still there.
void MakeGhostMap(const fs::path& map) {
    // Each file has its own size and seed, so one file's bytes can't pass for another's. The
    // rename case below makes MakeBytes(5000, 1) again to know what war3map.j held.
    ASSERT_EQ(StormCreate(map, {{"war3map.j", MakeBytes(5000, 1)},
                                {"war3map.w3i", MakeBytes(700, 2, false)},
                                {"war3map.wtg", MakeBytes(3000, 3)}}),
              "");
    ASSERT_EQ(ClearBlockFlags(map, "war3map.wtg", kExists), "");
    // Proves the set-up: StormLib, too, no longer reads the name.
    ASSERT_FALSE(StormReader(map).read("war3map.wtg"));
}

TEST(GhostEntry, RenameAndDeleteFindNoSuchFileAndLeaveTheMap) {
    struct Refusal {
        const char* label;
        std::function<std::int32_t(sfmpq::MpqHandle)> call;
    };
    // One map serves all three calls, since each must return 0 and leave it as it was.
    const Refusal refusals[] = {
        {"rename", [](auto h) { return sfmpq::MpqRenameFile(h, "war3map.wtg", "PROT_WTG_x"); }},
        {"delete", [](auto h) { return sfmpq::MpqDeleteFile(h, "war3map.wtg"); }},
        {"open",
         [](auto) {
             // The handle goes unused because this call takes only a name. It looks in the archive
             // that ChangeArchive holds open around it.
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
        // Read before the next round, whose own failure would take its place.
        EXPECT_EQ(std::string(sfmpq::MpqGetLastFailure()),
                  "there is no file named war3map.wtg in the archive");
        EXPECT_TRUE(Untouched(map, before));
    }
}

// The name is free: an add or a rename onto it takes the hiding entry's place, where every
// reader looks first.
TEST(GhostEntry, AnAddOrARenameOntoTheNameIsFoundByEveryReader) {
    // 2500 bytes, against the 3000 of the hidden file, so the old data can't be mistaken for the
    // new.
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
        // Each case changes its map, so each starts from a new one.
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
            // A change may rewrite the two internal files, and the rename takes war3map.j away, so
            // these aren't compared. In the two add cases war3map.j must still read as before. The
            // label becomes a std::string so that its text is compared, not its pointer.
            if (name != "(listfile)" && name != "(attributes)" &&
                !(std::string(taking.label) == "rename" && name == "war3map.j")) {
                EXPECT_EQ(storm.read(name), bytes) << name;
            }
        }
    }
}

} // namespace
