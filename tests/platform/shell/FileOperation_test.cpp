/*
 * Runs SHFileOperationA on real files in temporary folders and checks its result, the target's
 * contents, the files left behind and the message shown. Copy builds the request and makes the
 * call in the test's own process. CopyInChild forks first, for the cases that need a file size
 * limit, another user or a time limit, and brings the messages back as plain text. Where a test
 * checks messages, a RecordingPresenter is created before the copy so that it can collect them.
 */
#include "common/Fixtures.h"
#include "common/RecordingPresenter.h"
#include "common/StormArchive.h"
#include "platform/shell/FileOperation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RecordingPresenter;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

std::int32_t Copy(const fs::path& from, const fs::path& to, std::uint16_t flags) {
    // c_str() puts one NUL after the one appended here, so each list ends in two, which is how a
    // SHFILEOPSTRUCT path list is closed. The request holds only pointers, so both strings have to
    // live until the call returns.
    const std::string fromList = from.string() + '\0';
    const std::string toList = to.string() + '\0';
    SHFILEOPSTRUCTA request;
    request.wFunc = FO_COPY;
    request.pFrom = fromList.c_str();
    request.pTo = toList.c_str();
    request.fFlags = flags;
    return SHFileOperationA(&request);
}

// FOF_NOERRORUI is left out: with these flags a failed copy still shows its box, which the failure
// tests rely on.
constexpr std::uint16_t kBackupFlags = FOF_SILENT | FOF_NOCONFIRMATION;

// Counts direct children only. The tests use it to notice a temporary file left beside the target.
std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs the copy in a child process (so limits and a changed user stay there) and gives its
// result, or -1 when the child did not end normally. The child's boxes come back through a pipe.
std::int32_t CopyInChild(const fs::path& from, const fs::path& to, bool asNobody,
                         rlim_t fileSizeLimit, std::string* box) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::alarm(30); // a copy still running by then is stuck: it ends the child
        // The group is changed first, because after setuid the process may no longer have the
        // right to change it. Exit code 200 tells the caller that the drop failed, apart from the
        // 0 and 1 that report the copy.
        if (asNobody) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0) {
                ::_exit(200);
            }
        }
        // By default SIGXFSZ would kill the child at the limit. With it ignored, the write fails
        // with EFBIG instead and the copy can report the error.
        if (fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        RecordingPresenter boxes;
        const std::int32_t result = Copy(from, to, kBackupFlags);
        // The texts are joined without a separator, so a second box would make the parent's exact
        // comparison fail. The _exit that follows keeps the child from returning into the test
        // runner with its copy of the parent's state.
        for (const std::string& shown : boxes.shown) {
            [[maybe_unused]] const ssize_t written =
                ::write(pipeEnds[1], shown.data(), shown.size());
        }
        ::_exit(result == 0 ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    char buffer[512];
    // Reading ends when no write end is open: the parent has just closed its own, and the child's
    // closes when it exits. Reading before waitpid also keeps the child from blocking on a full
    // pipe.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        box->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by the alarm gives -1, so a stuck copy fails a test that expects 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SHFileOperationA, CopiesReplacingTheTargetAndKeepingThePermissionBits) {
    TempFolder folder;
    RecordingPresenter boxes;
    WriteWholeFile(folder / "map.w3x", std::string(200000, 'm'));
    // Mode 0440 differs from what a newly written file normally gets, so finding it on the target
    // shows that the bits came from the source.
    fs::permissions(folder / "map.w3x", fs::perms::owner_read | fs::perms::group_read);
    WriteWholeFile(folder / "copy.bak", "an older copy that is longer than nothing");
    EXPECT_EQ(Copy(folder / "map.w3x", folder / "copy.bak", kBackupFlags), 0);
    EXPECT_TRUE(testing_support::SameBytes("copy", std::string(200000, 'm'),
                                           ReadWholeFile(folder / "copy.bak")));
    EXPECT_EQ(fs::status(folder / "copy.bak").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
    // Just the map and its copy: nothing temporary remains.
    EXPECT_EQ(EntriesIn(folder.path()), 2u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(SHFileOperationA, CopiesIntoAFolderOfTheTargetsName) {
    TempFolder folder;
    WriteWholeFile(folder / "map.w3x", "map");
    // The backup's name is already taken by a folder, so the file goes inside it under the
    // source's own name.
    fs::create_directory(folder / "map.w3x.000.bak");
    EXPECT_EQ(Copy(folder / "map.w3x", folder / "map.w3x.000.bak", kBackupFlags), 0);
    EXPECT_EQ(ReadWholeFile(folder / "map.w3x.000.bak" / "map.w3x"), "map");
}

TEST(SHFileOperationA, AFailureLeavesTheTargetAsItWasAndShowsOneBox) {
    TempFolder folder;
    RecordingPresenter boxes;
    // Reading a folder as a file fails with EISDIR, whose system text ends the expected message.
    fs::create_directory(folder / "not a file");
    WriteWholeFile(folder / "copy.bak", "old");
    EXPECT_NE(Copy(folder / "not a file", folder / "copy.bak", kBackupFlags), 0);
    EXPECT_EQ(ReadWholeFile(folder / "copy.bak"), "old");
    EXPECT_EQ(EntriesIn(folder.path()), 2u);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{"Could not copy the map to " +
                                       (folder / "copy.bak").string() + ": Is a directory"});
}

TEST(SHFileOperationA, AFifoInTheMapsPlaceIsRefusedWithoutWaitingForAWriter) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "map.w3x").c_str(), 0600), 0);
    std::string box;
    // Opening a FIFO for reading normally waits for a writer. In the child such a wait would end
    // with the alarm and give -1, not the 1 of a reported failure.
    EXPECT_EQ(CopyInChild(folder / "map.w3x", folder / "copy.bak", false, RLIM_INFINITY, &box), 1);
    EXPECT_EQ(box,
              "Could not copy the map to " + (folder / "copy.bak").string() + ": Invalid argument");
    EXPECT_EQ(EntriesIn(folder.path()), 1u);
}

TEST(SHFileOperationA, NoErrorUiKeepsTheFailureSilent) {
    TempFolder folder;
    RecordingPresenter boxes;
    EXPECT_NE(Copy(folder / "missing", folder / "copy.bak", FOF_NOERRORUI), 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(SHFileOperationA, RefusesWhatItDoesNotDo) {
    SHFILEOPSTRUCTA move;
    move.wFunc = 1;
    move.pFrom = "a\0";
    move.pTo = "b\0";
    EXPECT_NE(SHFileOperationA(&move), 0);
    EXPECT_NE(SHFileOperationA(nullptr), 0);
}

TEST(SHFileOperationA, AWriteThatRunsOutOfRoomLeavesNoPartialFile) {
    TempFolder folder;
    // With a limit of 100000 bytes, about a third of these 300000 can be written before the error,
    // so there is a partial file to clean up.
    WriteWholeFile(folder / "map.w3x", std::string(300000, 'm'));
    std::string box;
    // The file size limit makes a write fail part-way, as a full disk would.
    EXPECT_EQ(CopyInChild(folder / "map.w3x", folder / "copy.bak", false, 100000, &box), 1);
    EXPECT_FALSE(fs::exists(folder / "copy.bak"));
    EXPECT_EQ(EntriesIn(folder.path()), 1u);
    EXPECT_EQ(box,
              "Could not copy the map to " + (folder / "copy.bak").string() + ": File too large");
}

TEST(SHFileOperationA, AFolderThatCannotBeWrittenGivesTheSystemsReason) {
    if (::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "no user \"nobody\" to drop to";
    }
    TempFolder folder;
    WriteWholeFile(folder / "map.w3x", "map");
    fs::permissions(folder / "map.w3x", fs::perms::all);
    fs::create_directory(folder / "locked");
    // Others may pass through the test folder but not write into "locked".
    fs::permissions(folder.path(), fs::perms::others_exec, fs::perm_options::add);
    // The other user may enter and list this folder but not create files in it. The owner keeps
    // full rights, so the test can still inspect it.
    fs::permissions(folder / "locked",
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    std::string box;
    const std::int32_t result = CopyInChild(
        folder / "map.w3x", folder / "locked" / "map.w3x.000.bak", true, RLIM_INFINITY, &box);
    // Changing user needs privileges that an ordinary test run lacks, so this counts as a skip and
    // not as a failure.
    if (result == 200) {
        GTEST_SKIP() << "could not drop to user \"nobody\"";
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(box, "Could not copy the map to " + (folder / "locked" / "map.w3x.000.bak").string() +
                       ": Permission denied");
    EXPECT_EQ(EntriesIn(folder / "locked"), 0u);
}

} // namespace
