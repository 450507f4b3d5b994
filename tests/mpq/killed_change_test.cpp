// A change killed at a random moment (SIGKILL to the child making it) leaves an archive that
// opens with every file intact: all old, or all new. The child tells through a pipe when it holds
// the map and when its change is done, so that the kills are timed from the change's start and
// the test knows which of them landed while the change was under way.
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::FileMap;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

constexpr int kTrials = 50;

// The change child's events (see change_child.cpp's --times-to) as it writes them, through a
// pipe whose write end only the child keeps, so that the pipe ends when the child does.
class ChildEvents {
  public:
    ChildEvents() {
        if (::pipe(ends_) != 0) {
            ends_[0] = ends_[1] = -1;
        }
    }
    ~ChildEvents() {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    ChildEvents(const ChildEvents&) = delete;
    ChildEvents& operator=(const ChildEvents&) = delete;

    bool ok() const { return ends_[0] >= 0; }
    // Where the child writes: its inherited copy of the write end.
    std::string Path() const { return "/dev/fd/" + std::to_string(ends_[1]); }
    // Once the child is started.
    void CloseWriteEnd() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }
    // Reads until the child has written `event`; false when the pipe ended first or nothing came
    // for a minute. An empty `event` reads to the pipe's end.
    bool WaitFor(const std::string& event) {
        while (event.empty() || !seen_.count(event)) {
            pollfd ready{ends_[0], POLLIN, 0};
            char chunk[256];
            const ssize_t got =
                ::poll(&ready, 1, 60000) == 1 ? ::read(ends_[0], chunk, sizeof chunk) : -1;
            if (got <= 0) {
                return false;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                seen_.insert(pending_.substr(0, pending_.find(' ')));
                pending_.erase(0, end + 1);
            }
        }
        return true;
    }
    bool Saw(const std::string& event) const { return seen_.count(event) != 0; }

  private:
    int ends_[2];
    std::string pending_;
    std::set<std::string> seen_;
};

// One event's moment in a --times-to file, in microseconds.
long long EventMicroseconds(const fs::path& times, const std::string& event) {
    std::ifstream in(times);
    std::string name;
    long long nanoseconds = 0;
    while (in >> name >> nanoseconds) {
        if (name == event) {
            return nanoseconds / 1000;
        }
    }
    return -1;
}

// A few MB, so that the rewrite takes long enough to be hit in its middle.
std::vector<StormFile> BaseFiles() {
    std::vector<StormFile> files = {
        {"war3map.j", MakeBytes(400000, 1), kStormCompress, kStormZlib},
        {"war3map.w3i", MakeBytes(3000, 2), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
    };
    for (std::uint32_t i = 0; i < 4; ++i) {
        files.push_back({"war3mapMap" + std::to_string(i) + ".blp",
                         MakeBytes(700000, 10 + i, false), kStormCompress, kStormZlib});
    }
    return files;
}

// The archive's files as our reader and StormLib read them; fails the test on any disagreement
// or unreadable file.
FileMap ReadBoth(const fs::path& archive, const std::vector<std::string>& names, int trial) {
    StormReader storm(archive);
    EXPECT_TRUE(storm.isOpen()) << "trial " << trial
                                << ": StormLib can't open it: " << storm.error();
    auto ours = mpq::MpqArchive::Open(archive);
    EXPECT_TRUE(ours.ok()) << "trial " << trial << ": our reader can't open it";
    FileMap files;
    for (const std::string& name : names) {
        const bool stormHas = storm.has(name);
        if (ours.ok() && ours->Contains(name) != stormHas) {
            ADD_FAILURE() << "trial " << trial << ": the readers disagree whether \"" << name
                          << "\" is there";
        }
        if (!stormHas) {
            continue;
        }
        const auto read = storm.read(name);
        EXPECT_TRUE(read) << "trial " << trial << ": \"" << name << "\" is there but unreadable";
        if (read) {
            files[name] = *read;
        }
    }
    return files;
}

void RunTrials(const std::vector<std::string>& change, const std::string& addedName,
               const std::string& addedData, const std::function<FileMap(FileMap)>& applied) {
    TempFolder base;
    const fs::path original = base / "original.w3x";
    ASSERT_EQ(testing_support::StormCreate(original, BaseFiles()), "");
    const fs::path source = base / "source.dat";
    testing_support::WriteWholeFile(source, addedData);
    FileMap oldFiles;
    for (const StormFile& file : BaseFiles()) {
        oldFiles[file.name] = file.data;
    }
    const FileMap newFiles = applied(oldFiles);
    std::set<std::string> allNames;
    for (const FileMap* files : std::initializer_list<const FileMap*>{&oldFiles, &newFiles}) {
        for (const auto& [name, data] : *files) {
            allNames.insert(name);
        }
    }
    allNames.insert(addedName);
    const std::vector<std::string> names(allNames.begin(), allNames.end());

    TempFolder work;
    const fs::path archive = work / "map.w3x";
    auto argsFor = [&] {
        std::vector<std::string> args{"ours", change[0], archive.string()};
        for (std::size_t i = 1; i < change.size(); ++i) {
            args.push_back(change[i] == "@source" ? source.string() : change[i]);
        }
        return args;
    };

    // How long an uninterrupted change holds the map: the kills fall in that span, counted from
    // the child's word that it holds the map, and half as long again past it. The shortest of three
    // runs, as a busy machine only ever lengthens one.
    const fs::path times = base / "whole.times";
    std::vector<std::string> timedArgs = argsFor();
    timedArgs.insert(timedArgs.begin(), {"--times-to", times.string()});
    long long span = -1;
    for (int run = 0; run < 3; ++run) {
        fs::copy_file(original, archive, fs::copy_options::overwrite_existing);
        const auto whole = mpq_testing::RunChild(timedArgs);
        ASSERT_TRUE(whole.exited && whole.status == 0) << "the change itself fails";
        const long long took =
            EventMicroseconds(times, "done") - EventMicroseconds(times, "opened");
        ASSERT_GE(took, 0) << "the child did not tell its change's start and end";
        span = span < 0 ? took : std::min(span, took);
    }
    EXPECT_TRUE(testing_support::SameFiles(newFiles, ReadBoth(archive, names, -1)));

    std::mt19937 random(20261222);
    std::uniform_int_distribution<long long> moment(0, span * 3 / 2);
    int oldSeen = 0, newSeen = 0, finished = 0, leftovers = 0, midChange = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        for (const auto& entry : fs::directory_iterator(work.path())) {
            leftovers += entry.path() != archive;
            fs::remove(entry.path());
        }
        fs::copy_file(original, archive);
        ChildEvents events;
        ASSERT_TRUE(events.ok());
        std::vector<std::string> args = argsFor();
        args.insert(args.begin(), {"--times-to", events.Path()});
        const pid_t child = mpq_testing::StartChild(args);
        ASSERT_GT(child, 0);
        events.CloseWriteEnd();
        const bool opened = events.WaitFor("opened");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        finished += mpq_testing::WaitChild(child).exited;
        events.WaitFor("");
        EXPECT_TRUE(opened) << "trial " << trial << ": the child never held the map";
        // The child writes "done" as soon as the change returns, before it lets the map go.
        midChange += opened && !events.Saw("done");

        const FileMap found = ReadBoth(archive, names, trial);
        if (found == oldFiles) {
            ++oldSeen;
        } else if (found == newFiles) {
            ++newSeen;
        } else {
            ADD_FAILURE() << "trial " << trial << ": neither the old nor the new archive\n"
                          << "  against old: "
                          << testing_support::SameFiles(oldFiles, found).message()
                          << "\n  against new: "
                          << testing_support::SameFiles(newFiles, found).message();
        }
        // The list must agree with the files it names.
        const auto listed = StormReader(archive).names();
        for (const auto& [name, data] : found) {
            EXPECT_TRUE(std::find(listed.begin(), listed.end(), name) != listed.end())
                << "trial " << trial << ": \"" << name << "\" missing from (listfile)";
        }
    }
    std::cout << "[ figures  ] " << kTrials << " kills over a change of " << static_cast<double>(span) / 1000.0
              << " ms: " << midChange << " while it was under way, " << oldSeen << " old, "
              << newSeen << " new, " << finished << " finished before the kill; " << leftovers
              << " temporary files left behind\n";
    // Kills that all fell before or after the change would show nothing about its middle.
    EXPECT_GE(midChange, kTrials / 3) << "too few kills landed while the change was under way";
}

TEST(KilledChange, RenameLeavesOldOrNew) {
    RunTrials({"rename", "war3map.j", "scripts\\war3map.j"}, "scripts\\war3map.j", "",
              [](FileMap files) {
                  files["scripts\\war3map.j"] = files.at("war3map.j");
                  files.erase("war3map.j");
                  return files;
              });
}

TEST(KilledChange, AddOfAFewMegabytesLeavesOldOrNew) {
    const std::string data = MakeBytes(3 * 1024 * 1024, 99, false);
    RunTrials({"add", "@source", "war3mapImported\\big.blp", "0x200", "2", "0"},
              "war3mapImported\\big.blp", data, [&](FileMap files) {
                  files["war3mapImported\\big.blp"] = data;
                  return files;
              });
}

} // namespace
