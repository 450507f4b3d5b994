/*
 * Starts real processes through StartWindowsProgram and StartDetached and checks what reaches
 * them, with shell scripts in temporary folders taking the place of wine. The wine tests put their
 * scripts in place, narrow PATH to that folder and then start the program. A started program runs
 * on its own, so what it saw comes back through a record file that appears by rename once
 * complete, and the test polls for it. PATH and the signal actions belong to the whole test
 * process, so changes to them are put back.
 */
#include "platform/process/ProcessStart.h"

#include "common/TemporaryWinePrefix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::TemporaryWinePrefix;
using testing_support::WriteWholeFile;

namespace {

// Sets PATH for the object's life.
class SearchPath {
  public:
    explicit SearchPath(const std::string& path) : previous_(std::getenv("PATH")) {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~SearchPath() { ::setenv("PATH", previous_.c_str(), 1); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

  private:
    // A copy, not getenv's pointer, because the following setenv may change the storage that
    // pointer refers to.
    std::string previous_;
};

// Creates the parent folders too, so a test can name bin/wine directly. The execute permission is
// needed for the script to be started as a program.
void WriteScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// A program that writes its arguments, each followed by a NUL, to the file named first.
std::string RecordArguments(const fs::path& record) {
    // The rename makes the record appear only when it is complete, so a poller can't read half of
    // it. mv has a full path because PATH may hold nothing but the test's own folder. printf
    // repeats its format for each argument, and the quoted "$@" keeps blanks inside them.
    return "out='" + record.string() +
           "'\nprintf '%s\\0' \"$@\" > \"$out.part\"\n/bin/mv \"$out.part\" \"$out\"\n";
}

// The arguments recorded by the started program, once it has written them.
std::vector<std::string> WaitForArguments(const fs::path& record) {
    // Waits about 10 seconds at most (1000 times 10 ms). After that the result is an empty list,
    // so the caller's comparison fails instead of hanging.
    for (int attempt = 0; attempt < 1000 && !fs::exists(record); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> arguments;
    const std::string bytes = fs::exists(record) ? ReadWholeFile(record) : std::string();
    std::size_t start = 0;
    // "a\0b c\0" has NULs at 1 and 5: the first pass takes "a" and moves start to 2, the second
    // takes "b c" and moves it to 6, where the search ends. Empty arguments are kept as empty
    // strings.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(bytes.substr(start, end - start));
    }
    return arguments;
}

} // namespace

TEST(ProcessStart, ViewerPathWithBlanksArrivesThroughWineAsOneArgument) {
    TemporaryWinePrefix prefix;
    TempFolder tools;
    const fs::path record = tools / "arguments";
    WriteScript(tools / "bin" / "wine", RecordArguments(record));
    // The file has to exist for the start to be accepted, but its body never runs here: the wine
    // script only records its arguments.
    WriteScript(prefix.DriveC() / "WinMPQ" / "WinMPQ.exe", "exit 0\n");
    SearchPath path((tools / "bin").string());

    const ProcessStart started =
        StartWindowsProgram("C:\\WinMPQ\\WinMPQ.exe", "/maps/My Maps/a b; rm -rf x.w3m");
    ASSERT_TRUE(started.Started()) << started.error;
    EXPECT_GT(started.processId, 0);
    // The program keeps its Windows spelling, while the Unix path is moved to drive Z: with
    // backslashes. A shell in between would have split the name at its blanks and the semicolon.
    EXPECT_EQ(WaitForArguments(record),
              (std::vector<std::string>{"C:\\WinMPQ\\WinMPQ.exe",
                                        "Z:\\maps\\My Maps\\a b; rm -rf x.w3m"}));
    // The program is no child of ours, so nothing is left here to reap.
    errno = 0;
    // A running child would give 0 and a finished one its process id; only a process that isn't
    // our child gives -1 with ECHILD.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(started.processId), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessStart, EmptyArgumentIsLeftOut) {
    TemporaryWinePrefix prefix;
    TempFolder tools;
    const fs::path record = tools / "arguments";
    WriteScript(tools / "bin" / "wine", RecordArguments(record));
    WriteScript(prefix.DriveC() / "winmpq" / "winmpq.exe", "exit 0\n"); // found without case
    SearchPath path((tools / "bin").string());

    ASSERT_TRUE(StartWindowsProgram("C:\\WinMPQ\\WinMPQ.exe", "").Started());
    // An empty argument passed on would show up as a second, empty element. The path arrives as
    // the caller spelled it, not in the lower case found on disk.
    EXPECT_EQ(WaitForArguments(record), std::vector<std::string>{"C:\\WinMPQ\\WinMPQ.exe"});
}

TEST(ProcessStart, FailsWithoutTheProgramOrWithoutWine) {
    TemporaryWinePrefix prefix;
    TempFolder tools;
    WriteScript(tools / "bin" / "wine", "exit 0\n");
    {
        // wine can be found here but the program is missing, so the error has to name the program.
        // The block ends this PATH before the second half sets its own.
        SearchPath path((tools / "bin").string());
        const ProcessStart started = StartWindowsProgram("C:\\WinMPQ\\WinMPQ.exe", "/a.w3m");
        EXPECT_FALSE(started.Started());
        EXPECT_NE(started.error.find("C:\\WinMPQ\\WinMPQ.exe"), std::string::npos);
    }
    WriteScript(prefix.DriveC() / "WinMPQ" / "WinMPQ.exe", "exit 0\n");
    fs::create_directories(tools / "empty");
    SearchPath path((tools / "empty").string());
    const ProcessStart started = StartWindowsProgram("C:\\WinMPQ\\WinMPQ.exe", "/a.w3m");
    EXPECT_FALSE(started.Started());
    EXPECT_NE(started.error.find("wine"), std::string::npos);
}

TEST(ProcessStart, DetachedStartReportsWhatCouldNotBeExecuted) {
    TempFolder tools;
    WriteWholeFile(tools / "not-executable", "#!/bin/sh\n");
    // Written twice: first to get the execute permission, then to replace the contents with a
    // missing interpreter. The file is then found and executable, and the failure comes from exec
    // itself.
    WriteScript(tools / "bad-interpreter", "");
    WriteWholeFile(tools / "bad-interpreter", "#!/no/such/interpreter\n");
    SearchPath path(tools.path().string());

    EXPECT_FALSE(StartDetached({}).Started());
    EXPECT_FALSE(StartDetached({"no-such-program"}).Started());
    EXPECT_FALSE(StartDetached({"not-executable"}).Started());
    const ProcessStart failed = StartDetached({"bad-interpreter"});
    EXPECT_FALSE(failed.Started());
    EXPECT_NE(failed.error.find("could not be started"), std::string::npos) << failed.error;
}

TEST(ProcessStart, DetachedStartRunsInTheWorkingFolder) {
    TempFolder folder;
    const fs::path record = folder / "arguments";
    const ProcessStart started =
        StartDetached({"/bin/sh", "-c",
                       "pwd > '" + record.string() + ".part'; mv '" + record.string() + ".part' '" +
                           record.string() + "'"},
                      folder.path());
    ASSERT_TRUE(started.Started()) << started.error;
    for (int attempt = 0; attempt < 1000 && !fs::exists(record); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved before it is compared with the output of pwd.
    EXPECT_EQ(ReadWholeFile(record), fs::canonical(folder.path()).string() + "\n");
}

// An ignored signal stays ignored across exec; SIGXFSZ (which the program ignores for its own
// writes) and SIGPIPE reach a started program at their default actions, as from a shell.
TEST(ProcessStart, TheStartedProgramGetsTheDefaultSignalActions) {
    TempFolder folder;
    const fs::path record = folder / "ignored";
    const auto pipe = std::signal(SIGPIPE, SIG_IGN);
    const auto fileSize = std::signal(SIGXFSZ, SIG_IGN);
    // $$ is the shell's own process id, so the status read is that of the started program and not
    // of sed.
    const ProcessStart started =
        StartDetached({"/bin/sh", "-c",
                       "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" + record.string() +
                           ".part'; mv '" + record.string() + ".part' '" + record.string() + "'"});
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // would keep both signals ignored for later tests.
    std::signal(SIGPIPE, pipe);
    std::signal(SIGXFSZ, fileSize);
    ASSERT_TRUE(started.Started()) << started.error;
    for (int attempt = 0; attempt < 1000 && !fs::exists(record); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE, 13 on Linux, is bit
    // 12, so a mask of 1000 would mean it is ignored.
    const unsigned long long ignored = std::stoull(ReadWholeFile(record), nullptr, 16);
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << "signal " << signal << " is ignored";
    }
}
