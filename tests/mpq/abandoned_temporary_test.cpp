// A compaction, a create or a backup copy killed midway leaves its temporary file beside the
// archive; the next change in that folder clears such leftovers, and never a file in use, a fresh
// one or one of another name.
#include "mpq/io/AbandonedFiles.h"
#include "mpq/MpqTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Names, age and locks are varied one at a time, so each surviving file has a single reason to
// survive. The order matters: back-date, then write the fresh file, then lock, then clean up.
TEST(AbandonedTemporary, OnlyOurOwnLeftoversBesideTheirMapGo) {
    TempFolder work;
    testing_support::WriteWholeFile(work / "map.w3x", "map");
    testing_support::WriteWholeFile(work / "todo", "someone's notes");
    // One name of each form that must go; the number in the second still fits in 32 bits.
    const std::vector<fs::path> abandoned = {work / ".map.w3x.fenwright-compact-Ab12Cd",
                                             work / ".fenwright-3547195312.part",
                                             work / ".fenwright-copy-Ab12Cd"};
    // Named like the first abandoned file and just as old; only the lock sets it apart.
    const fs::path inUse = work / ".map.w3x.fenwright-compact-Zz99Yy";
    const fs::path fresh = work / ".map.w3x.fenwright-compact-Fr35hX";
    // Near misses, such as no `compact` part, no map beside it, a dash in the suffix, no leading
    // dot, a letter among the digits, no digits, eleven digits, or a suffix of five characters
    // instead of six.
    const std::vector<fs::path> notOurs = {work / ".todo.fenwright-backup",
                                           work / ".map.w3x.fenwright-Ab12Cd",
                                           work / ".gone.w3x.fenwright-compact-Ab12Cd",
                                           work / ".map.w3x.fenwright-compact-Ab-2Cd",
                                           work / "map.w3x.fenwright-compact-Ab12Cd",
                                           work / ".fenwright-12a.part",
                                           work / ".fenwright-.part",
                                           work / ".fenwright-12345678901.part",
                                           work / "fenwright-1.part",
                                           work / ".fenwright-copy-Ab12C",
                                           work / ".fenwright-copy-Ab-2Cd"};
    for (const fs::path& path : notOurs) {
        testing_support::WriteWholeFile(path, "not ours");
    }
    for (const fs::path& path : abandoned) {
        testing_support::WriteWholeFile(path, "partial archive");
    }
    testing_support::WriteWholeFile(inUse, "partial archive");
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Ages everything written so far, so the names that must stay are not spared merely for being
    // new.
    for (const auto& entry : fs::directory_iterator(work.path())) {
        fs::last_write_time(entry.path(), anHourAgo);
    }
    // Written after the loop, so it keeps its current time.
    testing_support::WriteWholeFile(fresh, "a compaction under way");
    const int held = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock locks belong to the open file description, so a separate open of this file conflicts
    // with it even within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The descriptor stays open across this call, because closing it releases the lock.
    mpq::RemoveAbandonedTemporaries(work.path().string());
    ::close(held);

    for (const fs::path& path : abandoned) {
        EXPECT_FALSE(fs::exists(path)) << path.filename() << " was left";
    }
    EXPECT_TRUE(fs::exists(inUse)) << "a temporary file in use was removed";
    EXPECT_TRUE(fs::exists(fresh)) << "a fresh temporary file was removed";
    for (const fs::path& path : notOurs) {
        EXPECT_TRUE(fs::exists(path)) << path.filename() << " was removed";
    }
}

} // namespace
