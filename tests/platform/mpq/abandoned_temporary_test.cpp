// A change, copy or protection killed midway leaves its temporary file beside the archive; the
// next change in that folder clears such leftovers, and never a temporary file in use or fresh.
#include "platform/mpq/MpqTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(AbandonedTemporary, TheNextChangeRemovesLeftoversButNotOneInUse) {
    TempFolder work;
    const fs::path archive = work / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, {{"war3map.j", "script"}}), "");
    // Left by a killed change, a killed copy, a killed protection and its change of the copy.
    const std::vector<fs::path> abandoned = {
        work / ".map.w3x.fenwright-Ab12Cd", work / ".fenwright-copy-Qw34Er",
        work / ".fenwright-protect-Ty56Ui", work / "..fenwright-protect-Ty56Ui.fenwright-Op78As",
        work / ".other.w3x.fenwright-Ab12Cd"};
    const fs::path inUse = work / ".map.w3x.fenwright-Zz99Yy";
    const std::vector<fs::path> notOurs = {work / ".map.w3x.fenwright-notes.txt",
                                           work / "map.w3x.fenwright-Ab12Cd",
                                           work / ".map.w3x.fenwright-Ab-2Cd"};
    for (const auto* paths : {&abandoned, &notOurs}) {
        for (const fs::path& path : *paths) {
            testing_support::WriteWholeFile(path, "partial archive");
        }
    }
    testing_support::WriteWholeFile(inUse, "partial archive");
    // Left alone for an hour; a protection's working copy between two steps is fresh.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(work.path())) {
        if (entry.path() != archive) {
            fs::last_write_time(entry.path(), anHourAgo);
        }
    }
    const fs::path fresh = work / ".fenwright-protect-Fr35hX";
    testing_support::WriteWholeFile(fresh, "protection between two steps");
    const int held = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_NE(mpq_testing::ChangeArchive(archive,
                                         [](sfmpq::MpqHandle handle) {
                                             return sfmpq::MpqRenameFile(handle, "war3map.j",
                                                                         "scripts\\war3map.j");
                                         }),
              0);
    ::close(held);

    for (const fs::path& path : abandoned) {
        EXPECT_FALSE(fs::exists(path)) << path.filename() << " was left";
    }
    EXPECT_TRUE(fs::exists(inUse)) << "a temporary file in use was removed";
    EXPECT_TRUE(fs::exists(fresh)) << "a fresh temporary file was removed";
    for (const fs::path& path : notOurs) {
        EXPECT_TRUE(fs::exists(path)) << path.filename() << " was removed";
    }
    // Nothing else appeared: the change's own temporary file became the archive.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()),
              3 + static_cast<long>(notOurs.size()));
}

} // namespace
