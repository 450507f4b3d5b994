// One archive change in a process of its own, so that a test can kill it at any moment or read
// its peak memory without the test program's own pages in the figure.
//
//   mpq_change_child [OPTIONS] ours add ARCHIVE DISKFILE NAME ADDFLAGS TYPE LEVEL
//   mpq_change_child [OPTIONS] ours rename ARCHIVE OLD NEW
//   mpq_change_child [OPTIONS] ours delete ARCHIVE NAME
//   mpq_change_child [OPTIONS] storm add ARCHIVE DISKFILE NAME      (zlib, replacing)
//   mpq_change_child [OPTIONS] storm rename ARCHIVE OLD NEW
//
// Options: --as-uid UID runs the change as that user; --peak-to FILE writes the process's peak
// resident size in kB to FILE at the end. The wait's rusage can't give that figure: a child
// started by posix_spawn shares the test program's pages until its exec, and Linux keeps their
// peak in the child's ru_maxrss.
//
// Ours opens with flags 5 (existing archive, keep the file list). Exit status: 0 when the
// change was reported done, 1 when it was refused, 2 for a usage or set-up error.
#include "archive/SFmpqapi.h"

#include <StormLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

std::uint32_t Number(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

int RunOurs(const std::vector<std::string>& args) {
    const std::string& what = args[0];
    const std::string& archive = args[1];
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(
        archive.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    std::int32_t result = 0;
    if (what == "add" && args.size() == 7) {
        result = sfmpq::MpqAddFileToArchiveEx(handle, args[2].c_str(), args[3].c_str(),
                                              Number(args[4]), Number(args[5]),
                                              static_cast<std::int32_t>(Number(args[6])));
    } else if (what == "rename" && args.size() == 4) {
        result = sfmpq::MpqRenameFile(handle, args[2].c_str(), args[3].c_str());
    } else if (what == "delete" && args.size() == 3) {
        result = sfmpq::MpqDeleteFile(handle, args[2].c_str());
    } else {
        sfmpq::MpqCloseUpdatedArchive(handle, 0);
        return kUsage;
    }
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
    return result != 0 ? kDone : kRefused;
}

int RunStorm(const std::vector<std::string>& args) {
    const std::string& what = args[0];
    HANDLE mpq = nullptr;
    if (!SFileOpenArchive(args[1].c_str(), 0, 0, &mpq)) {
        return kRefused;
    }
    bool done = false;
    if (what == "add" && args.size() == 4) {
        done = SFileAddFileEx(mpq, args[2].c_str(), args[3].c_str(),
                              MPQ_FILE_COMPRESS | MPQ_FILE_REPLACEEXISTING, MPQ_COMPRESSION_ZLIB,
                              MPQ_COMPRESSION_NEXT_SAME);
    } else if (what == "rename" && args.size() == 4) {
        done = SFileRenameFile(mpq, args[2].c_str(), args[3].c_str());
    } else {
        SFileCloseArchive(mpq);
        return kUsage;
    }
    const bool closed = SFileCloseArchive(mpq);
    return done && closed ? kDone : kRefused;
}

// This process's peak resident size in kB (VmHWM), or -1.
long PeakKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return -1;
    }
    long peak = -1;
    char line[256];
    while (std::fgets(line, sizeof(line), status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            peak = std::strtol(line + 6, nullptr, 10);
        }
    }
    std::fclose(status);
    return peak;
}

int Run(std::vector<std::string> args) {
    const std::string library = args[0];
    args.erase(args.begin());
    if (library == "ours") {
        return RunOurs(args);
    }
    if (library == "storm") {
        return RunStorm(args);
    }
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string peakFile;
    while (args.size() >= 2 && (args[0] == "--as-uid" || args[0] == "--peak-to")) {
        if (args[0] == "--peak-to") {
            peakFile = args[1];
        } else {
            const auto uid = static_cast<uid_t>(Number(args[1]));
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
                std::perror("dropping privileges");
                return kUsage;
            }
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: mpq_change_child [--as-uid UID] [--peak-to FILE] "
                             "ours|storm CHANGE ...\n");
        return kUsage;
    }
    const int status = Run(args);
    if (!peakFile.empty()) {
        FILE* out = std::fopen(peakFile.c_str(), "w");
        if (!out) {
            return kUsage;
        }
        std::fprintf(out, "%ld\n", PeakKilobytes());
        std::fclose(out);
    }
    return status;
}
