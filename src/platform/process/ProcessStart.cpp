#include "platform/process/ProcessStart.h"

#include "platform/wine/WinePrefix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The regular-file test is needed because directories commonly carry execute permission too and
// would pass access() alone.
bool IsExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Reads exactly size bytes unless the pipe ends first; gives the count read.
std::size_t ReadFully(int descriptor, void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(data) + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Gives up silently on an error. It also runs between fork and exec, so it may use nothing beyond
// write().
void WriteFully(int descriptor, const void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(descriptor, static_cast<const char*>(data) + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

} // namespace

std::optional<fs::path> FindOnSearchPath(std::string_view program) {
    if (program.empty()) {
        return std::nullopt;
    }
    if (program.find('/') != std::string_view::npos) {
        const fs::path path(program);
        return IsExecutableFile(path) ? std::optional<fs::path>(path) : std::nullopt;
    }
    const char* searchPath = std::getenv("PATH");
    // The built-in list serves only when PATH is unset; a PATH set to nothing counts as one empty
    // folder.
    const std::string_view folders = searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end so that a trailing colon yields one last, empty folder:
    // "/a:" searches "/a" and then ".".
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        const std::string_view folder = folders.substr(start, end - start);
        fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ProcessStart StartDetached(const std::vector<std::string>& arguments,
                           const fs::path& workingFolder) {
    if (arguments.empty()) {
        return {0, "no program named"};
    }
    const std::optional<fs::path> program = FindOnSearchPath(arguments.front());
    if (!program) {
        return {0, arguments.front() + " was not found on the search path"};
    }
    // Everything the new process needs is made before the fork: after it, in a process that may
    // run other threads, only async-signal-safe calls are allowed.
    const std::string programPath = program->string();
    const std::string folder = workingFolder.string();
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return {0, std::string("no pipe: ") + std::strerror(errno)};
    }
    // The program runs as a grandchild, whose parent ends at once and is reaped here, so that
    // the program is adopted by init and never left as a zombie of this process. The grandchild
    // reports its id, then, only if the program can't be executed, the error number; the pipe
    // closes unread on a successful exec.
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {0, std::string("no new process: ") + std::strerror(error)};
    }
    if (child == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const pid_t failed = -errno;
                WriteFully(report[1], &failed, sizeof failed);
            }
            ::_exit(0);
        }
        ::setsid();
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across exec: SIGXFSZ, which this program ignores for
        // its own writes, and SIGPIPE go back to their defaults for the started program.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        ::sigaction(SIGXFSZ, &standard, nullptr);
        const pid_t self = ::getpid();
        WriteFully(report[1], &self, sizeof self);
        if (folder.empty() || ::chdir(folder.c_str()) == 0) {
            ::execv(programPath.c_str(), argv.data());
        }
        const int error = errno;
        WriteFully(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = 0;
    int error = 0;
    const bool gotId = ReadFully(report[0], &started, sizeof started) == sizeof started;
    const bool failed = ReadFully(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    if (!gotId) {
        return {0, "the new process ended before it started " + arguments.front()};
    }
    if (started < 0) {
        return {0, std::string("no new process: ") + std::strerror(-started)};
    }
    if (failed) {
        return {0, programPath + " could not be started: " + std::strerror(error)};
    }
    return {started, {}};
}

ProcessStart StartWindowsProgram(std::string_view windowsProgram, std::string_view argument) {
    const std::optional<fs::path> program = wine::UnixPathFromWindows(windowsProgram);
    std::error_code error;
    // The error_code form keeps a file system error from throwing; such an error counts as a
    // missing program.
    if (!program || !fs::is_regular_file(*program, error)) {
        return {0, std::string(windowsProgram) + " is not in the Wine prefix"};
    }
    std::vector<std::string> arguments{"wine", std::string(windowsProgram)};
    if (!argument.empty()) {
        // An argument already in Windows form passes unchanged; anything else is treated as a Unix
        // path and converted. It stays one vector element, so blanks in it need no quoting.
        arguments.push_back(wine::IsWindowsPath(argument)
                                ? std::string(argument)
                                : wine::WindowsPathFromUnix(fs::path(argument)));
    }
    return StartDetached(arguments);
}
