// A change killed mid-write leaves its temporary file beside the archive; the next change clears
// such leftovers of that archive, and never a temporary file that a running change holds.
#include "platform/mpq/MpqTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(AbandonedTemporary, TheNextChangeRemovesLeftoversButNotOneInUse) {
    TempFolder work;
    const fs::path archive = work / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(archive, {{"war3map.j", "script"}}), "");
    const fs::path abandoned = work / ".map.w3x.fenwright-Ab12Cd";
    const fs::path inUse = work / ".map.w3x.fenwright-Zz99Yy";
    const fs::path otherArchives = work / ".other.w3x.fenwright-Ab12Cd";
    const fs::path otherPattern = work / ".map.w3x.fenwright-notes.txt";
    for (const fs::path& path : {abandoned, inUse, otherArchives, otherPattern}) {
        testing_support::WriteWholeFile(path, "partial archive");
    }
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

    EXPECT_FALSE(fs::exists(abandoned)) << "an abandoned temporary file was left";
    EXPECT_TRUE(fs::exists(inUse)) << "a temporary file in use was removed";
    EXPECT_TRUE(fs::exists(otherArchives)) << "another archive's temporary file was removed";
    EXPECT_TRUE(fs::exists(otherPattern)) << "a file of another name was removed";
    // Nothing else appeared: the change's own temporary file became the archive.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 4);
}

} // namespace
