// The two outside views the change judge needs, each in a process of its own: StormLib reading
// an archive (it hangs or crashes on some damaged ones, so the test must be able to kill it),
// and a command run with its peak memory measured.
//
//   change_judge_child read list|no-list PERTURB ARCHIVE NAMES OUT
//       Opens ARCHIVE with StormLib (no-list: without reading its list) and writes to OUT "O"
//       once it is open, every name it enumerates ("L name") and "E" at the enumeration's end
//       (with the list only), then for every file of the
//       enumeration and of NAMES (one a line; "-name" is never read) "R name" before the read
//       and, after it, what it read ("F size name", a line break, the bytes, a line break) or
//       "X name" when it can't. Exit 0, or 1 when it can't open. OUT is flushed before each
//       read, so that a read that hangs or crashes can be told and left out the next time.
//       Unless PERTURB is 0, memory from malloc starts as its complement (glibc's M_PERTURB):
//       StormLib hands back bytes it never wrote for some damaged files, and a read with and
//       one without tell them.
//   change_judge_child run MILLISECONDS OUT STDIN PROGRAM [ARGUMENT...]
//       Runs PROGRAM with STDIN as its standard input and its output in OUT.log, and writes
//       "exit CODE", "signal NUMBER" or "timeout" to OUT, then its peak resident size in kB and
//       its wall time in seconds. A program still running after MILLISECONDS is killed.
//
// The peak comes from wait4: this process is small when it forks, so the command's figure is
// not lifted by the pages of a large parent as it is after a posix_spawn from the test program.
#include "common/AddressSpaceLimit.h"

#include <StormLib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Larger files than this are counted as unreadable rather than held: no real map has one, and a
// damaged size must not make the reader itself run out of memory.
constexpr DWORD kLargestRead = 256u << 20;
// Address space of the reader and of the command: enough for any honest run, and a runaway
// allocation ends the process instead of the machine's memory.
constexpr rlim_t kAddressSpace = rlim_t(2) << 30;

bool IsUnnamedEntry(const std::string& name) {
    // StormLib's stand-in for an entry the list doesn't name: File00000012.xxx.
    return name.size() >= 12 && name.compare(0, 4, "File") == 0 &&
           name.find_first_not_of("0123456789", 4) == 12;
}

void LimitAddressSpace() {
    testing_support::LimitAddressSpace(kAddressSpace);
}

int Read(bool withList, int perturb, const char* archive, const char* namesPath,
         const char* outPath) {
    LimitAddressSpace();
    // A fixed threshold: large blocks are always fresh zeroed pages, whatever came before, and
    // only the heap's blocks, which the perturbation reaches, can hold what an earlier use left.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_PERTURB, perturb);
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    HANDLE mpq = nullptr;
    const DWORD flags = MPQ_OPEN_READ_ONLY | (withList ? 0 : MPQ_OPEN_NO_LISTFILE);
    if (!SFileOpenArchive(archive, 0, flags, &mpq)) {
        return 1;
    }
    out << "O\n";
    out.flush();
    std::vector<std::string> wanted;
    std::set<std::string> done;
    // Without the list there is nothing to enumerate; and enumerating reads the start of every
    // unnamed file, which may hang as any read can.
    if (withList) {
        SFILE_FIND_DATA found;
        HANDLE find = SFileFindFirstFile(mpq, "*", &found, nullptr);
        for (bool more = find != nullptr; more; more = SFileFindNextFile(find, &found)) {
            const std::string name = found.cFileName;
            if (!IsUnnamedEntry(name)) {
                out << "L " << name << '\n';
                wanted.push_back(name);
            }
        }
        if (find) {
            SFileFindClose(find);
        }
        out << "E\n";
    }
    std::ifstream names(namesPath);
    for (std::string line; std::getline(names, line);) {
        if (!line.empty() && line[0] == '-') {
            done.insert(line.substr(1));
        } else if (!line.empty()) {
            wanted.push_back(line);
        }
    }
    for (const std::string& name : wanted) {
        if (!done.insert(name).second) {
            continue;
        }
        out << "R " << name << '\n';
        out.flush();
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(mpq, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
            out << "X " << name << '\n';
            continue;
        }
        const DWORD size = SFileGetFileSize(file, nullptr);
        std::string data;
        bool read = size != SFILE_INVALID_SIZE && size <= kLargestRead;
        if (read) {
            data.resize(size);
            DWORD got = 0;
            read = (SFileReadFile(file, data.data(), size, &got, nullptr) ||
                    GetLastError() == ERROR_HANDLE_EOF) &&
                   got == size;
        }
        SFileCloseFile(file);
        if (read) {
            out << "F " << size << ' ' << name << '\n';
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            out << '\n';
        } else {
            out << "X " << name << '\n';
        }
    }
    SFileCloseArchive(mpq);
    out.flush();
    return out ? 0 : 2;
}

int Run(long milliseconds, const std::string& outPath, const char* stdinPath, char** program) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(stdinPath, O_RDONLY);
        const int log = open((outPath + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || log < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        LimitAddressSpace();
        execv(program[0], program);
        _exit(127);
    }
    if (child < 0) {
        return 2;
    }
    const auto deadline = start + std::chrono::milliseconds(milliseconds);
    int status = 0;
    rusage usage{};
    bool timedOut = false;
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FILE* out = std::fopen(outPath.c_str(), "w");
    if (!out) {
        return 2;
    }
    if (timedOut) {
        std::fprintf(out, "timeout 0");
    } else if (WIFEXITED(status)) {
        std::fprintf(out, "exit %d", WEXITSTATUS(status));
    } else {
        std::fprintf(out, "signal %d", WTERMSIG(status));
    }
    std::fprintf(out, " %ld %.3f\n", usage.ru_maxrss, seconds);
    return std::fclose(out) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "read" && argc == 7) {
        return Read(std::string(argv[2]) == "list",
                    static_cast<int>(std::strtol(argv[3], nullptr, 0)), argv[4], argv[5], argv[6]);
    }
    if (mode == "run" && argc >= 6) {
        return Run(std::strtol(argv[2], nullptr, 10), argv[3], argv[4], argv + 5);
    }
    std::fprintf(stderr, "usage: change_judge_child read list|no-list PERTURB ARCHIVE NAMES OUT | "
                         "run MILLISECONDS OUT STDIN PROGRAM [ARGUMENT...]\n");
    return 2;
}
