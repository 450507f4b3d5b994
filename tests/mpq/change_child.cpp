// One archive change in a process of its own, so that a test can kill it at any moment or read
// its peak memory without the test program's own pages in the figure.
//
//   mpq_change_child [OPTIONS] ours add ARCHIVE DISKFILE NAME ADDFLAGS TYPE LEVEL
//   mpq_change_child [OPTIONS] ours rename ARCHIVE OLD NEW
//   mpq_change_child [OPTIONS] ours delete ARCHIVE NAME
//   mpq_change_child [OPTIONS] ours protect ARCHIVE SUFFIX
//   mpq_change_child [OPTIONS] storm add ARCHIVE DISKFILE NAME      (zlib, replacing)
//   mpq_change_child [OPTIONS] storm rename ARCHIVE OLD NEW
//
// Options: --as-uid UID runs the change as that user; --peak-to FILE writes the process's peak
// resident size in kB to FILE at the end. The wait's rusage can't give that figure: a child
// started by posix_spawn shares the test program's pages until its exec, and Linux keeps their
// peak in the child's ru_maxrss. For races between two children: --hold MS keeps the archive
// open (and locked) that long before the change, so that the other one surely waits;
// --times-to FILE writes "EVENT NANOSECONDS" lines on the monotonic clock as they happen:
// "start", then "opened" (or "failed" when the open was refused), then "done" just before the
// archive is released.
//
// Ours opens with flags 5 (existing archive, keep the file list). Its protect makes the six
// steps of the window's protection in one transaction, as src/protection does, with the given
// suffix; the file that holds the suffix is "PROT_KEY_" + SUFFIX (the window names it after a
// password's digest). Exit status: 0 when the change was reported done, 1 when it was refused,
// 2 for a usage or set-up error.
#include "mpq/api/SFmpqapi.h"
#include "mpq/api/TransactionBinding.h"

#include <StormLib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

std::uint32_t Number(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

FILE* times = nullptr;
int holdMilliseconds = 0;

// One event on the clock that every process shares, written at once: a test may be waiting on it.
void Mark(const char* event) {
    if (!times) {
        return;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(times, "%s %lld\n", event,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(times);
}

void Hold() {
    if (holdMilliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds));
    }
}

constexpr std::uint32_t kFlags5 = sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile;
constexpr std::uint32_t kStored = sfmpq::kAddReplace; // add flags 1, no compression
const std::string kMarkerText = "Protected With Orlwen's Fenwright";

// One step of the protection: its own open and close, joining the transaction.
std::int32_t Step(const std::string& archive,
                  const std::function<std::int32_t(sfmpq::MpqHandle)>& call) {
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), kFlags5, 0);
    const std::int32_t result = call(handle);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
    return result;
}

std::int32_t AddBuffer(sfmpq::MpqHandle handle, const std::string& name, const std::string& data) {
    return sfmpq::MpqAddFileFromBufferEx(
        handle, data.data(), static_cast<std::uint32_t>(data.size()), name.c_str(), kStored, 0, 0);
}

int RunProtect(const std::string& archive, const std::string& suffix) {
    sfmpq::TransactionScope transaction(archive);
    if (!transaction.Began()) {
        Mark("failed");
        return kRefused;
    }
    Mark("opened");
    Hold();
    std::int32_t steps[6];
    steps[0] = Step(archive, [&](auto handle) {
        return sfmpq::MpqRenameFile(handle, "(listfile)", ("PROT_LIST_" + suffix).c_str());
    });
    steps[1] =
        Step(archive, [&](auto handle) { return AddBuffer(handle, "PROTECTED", kMarkerText); });
    steps[2] = Step(archive, [&](auto handle) {
        return sfmpq::MpqRenameFile(handle, "war3map.wtg", ("PROT_WTG_" + suffix).c_str());
    });
    steps[3] = Step(archive, [&](auto handle) { return AddBuffer(handle, "war3map.wtg", ""); });
    steps[4] =
        Step(archive, [&](auto handle) { return AddBuffer(handle, "PROT_KEY_" + suffix, suffix); });
    steps[5] =
        Step(archive, [&](auto handle) { return sfmpq::MpqDeleteFile(handle, "(listfile)"); });
    bool all = true;
    for (const std::int32_t flag : steps) {
        all = all && flag != 0;
    }
    Mark("done");
    return transaction.End(all) ? kDone : kRefused;
}

int RunOurs(const std::vector<std::string>& args) {
    const std::string& what = args[0];
    const std::string& archive = args[1];
    if (what == "protect" && args.size() == 3) {
        return RunProtect(archive, args[2]);
    }
    if (!(what == "add" && args.size() == 7) && !(what == "rename" && args.size() == 4) &&
        !(what == "delete" && args.size() == 3)) {
        return kUsage;
    }
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), kFlags5, 0);
    if (!handle) {
        Mark("failed");
        return kRefused;
    }
    Mark("opened");
    Hold();
    std::int32_t result = 0;
    if (what == "add") {
        result = sfmpq::MpqAddFileToArchiveEx(handle, args[2].c_str(), args[3].c_str(),
                                              Number(args[4]), Number(args[5]),
                                              static_cast<std::int32_t>(Number(args[6])));
    } else if (what == "rename") {
        result = sfmpq::MpqRenameFile(handle, args[2].c_str(), args[3].c_str());
    } else {
        result = sfmpq::MpqDeleteFile(handle, args[2].c_str());
    }
    Mark("done");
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
    while (args.size() >= 2 && (args[0] == "--as-uid" || args[0] == "--peak-to" ||
                                args[0] == "--hold" || args[0] == "--times-to")) {
        if (args[0] == "--peak-to") {
            peakFile = args[1];
        } else if (args[0] == "--hold") {
            holdMilliseconds = static_cast<int>(Number(args[1]));
        } else if (args[0] == "--times-to") {
            times = std::fopen(args[1].c_str(), "w");
            if (!times) {
                return kUsage;
            }
            Mark("start");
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
        std::fprintf(stderr, "usage: mpq_change_child [--as-uid UID] [--peak-to FILE] [--hold MS] "
                             "[--times-to FILE] ours|storm CHANGE ...\n");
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
