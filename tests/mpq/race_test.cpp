// Two processes changing one map at once. The update lock makes the later one wait for the
// earlier, so both changes land whole; one that waits too long is refused and leaves the map as
// the other left it; and one that waits through a compaction makes its change in the new file,
// not in the old one the compaction unlinked. Our readers share the lock: `fenwright-cli verify`
// started just before, during or after a change waits for it or makes it wait, and always reads
// a whole map.
//
// Each pair runs FENWRIGHT_RACE_ROUNDS rounds (25 unless set) and prints its figures; the long
// form is `FENWRIGHT_RACE_ROUNDS=200 ctest -R Race --output-on-failure -V`.
#include "mpq/change/ArchiveSession.h"
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <tuple>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChildExit;
using testing_support::FileMap;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

constexpr int kDone = 0;
constexpr int kRefused = 1;
const std::string kMarkerText = "Protected With Orlwen's Fenwright";
const std::set<std::string> kInternalNames = {"(listfile)", "(attributes)"};

std::vector<StormFile> BaseFiles() {
    return {
        {"war3map.j", MakeBytes(30000, 1), kStormCompress, kStormZlib},
        {"war3map.w3i", MakeBytes(2000, 2), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
        {"war3map.wtg", MakeBytes(6000, 3), kStormCompress, kStormZlib},
        {"war3map.w3e", MakeBytes(20000, 4, false), kStormCompress, kStormZlib},
        {"war3mapMap.blp", MakeBytes(15000, 5, false), 0, 0},
        {"war3map.doo", MakeBytes(4000, 6), kStormCompress, kStormZlib},
    };
}

// One change made by the change child, and how to see that it is in a map.
struct Change {
    std::string label;
    std::vector<std::string> args;  // after "ours"; "@map" stands for the archive
    std::set<std::string> touches;  // names of the map before that it changes or removes
    std::vector<std::string> names; // every name it involves
    // "" when the change is in `now`, otherwise what is missing.
    std::function<std::string(const FileMap& before, const FileMap& now)> check;
};

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

Change Add(const fs::path& folder, const std::string& name, const std::string& data,
           const std::string& flags) {
    const fs::path source = folder / ("source-" + std::to_string(std::hash<std::string>{}(name)));
    testing_support::WriteWholeFile(source, data);
    return {"add " + Quoted(name),
            {"add", "@map", source.string(), name, flags, "2", "0"},
            {},
            {name},
            [=](const FileMap&, const FileMap& now) -> std::string {
                if (!now.count(name)) {
                    return "the added " + Quoted(name) + " is missing";
                }
                return now.at(name) == data ? "" : "the added " + Quoted(name) + " reads wrong";
            }};
}

Change Rename(const std::string& from, const std::string& to) {
    return {"rename " + Quoted(from),
            {"rename", "@map", from, to},
            {from},
            {from, to},
            [=](const FileMap& before, const FileMap& now) -> std::string {
                if (now.count(from)) {
                    return Quoted(from) + " is still there after its rename";
                }
                if (!now.count(to) || now.at(to) != before.at(from)) {
                    return "the renamed " + Quoted(to) + " is missing or reads wrong";
                }
                return "";
            }};
}

Change Delete(const std::string& name) {
    return {"delete " + Quoted(name),
            {"delete", "@map", name},
            {name},
            {name},
            [=](const FileMap&, const FileMap& now) -> std::string {
                return now.count(name) ? "the deleted " + Quoted(name) + " is still there" : "";
            }};
}

Change Protect(const std::string& suffix) {
    const std::string list = "PROT_LIST_" + suffix, wtg = "PROT_WTG_" + suffix,
                      key = "PROT_KEY_" + suffix;
    return {"protect",
            {"protect", "@map", suffix},
            {"(listfile)", "war3map.wtg"},
            {"(listfile)", "war3map.wtg", "PROTECTED", list, wtg, key},
            [=](const FileMap& before, const FileMap& now) -> std::string {
                auto reads = [&](const std::string& name, const std::string& data) {
                    return now.count(name) && now.at(name) == data;
                };
                if (now.count("(listfile)")) {
                    return "the list file is still there";
                }
                if (!reads("PROTECTED", kMarkerText) || !reads("war3map.wtg", "") ||
                    !reads(wtg, before.at("war3map.wtg")) || !reads(key, suffix) ||
                    !now.count(list)) {
                    return "the protected layout is incomplete";
                }
                const auto listed = mpq_testing::ListLines(now.at(list));
                // The list as it was when the protection began: the other change may have
                // removed a name since.
                for (const auto& [name, data] : before) {
                    if (!kInternalNames.count(name) && now.count(name) && !listed.count(name)) {
                        return Quoted(list) + " lacks " + Quoted(name);
                    }
                }
                return "";
            }};
}

// A map as both readers read it: they must agree on every name. "(attributes)" is left out of
// the files, as it holds the time of each change, but every file must be in step with it.
struct State {
    FileMap files;
    std::size_t entries = 0;
    std::vector<std::string> problems;
    bool operator==(const State& other) const {
        return files == other.files && entries == other.entries;
    }
};

State ReadState(const fs::path& archive, const std::set<std::string>& names) {
    State state;
    StormReader storm(archive);
    auto ours = mpq::MpqArchive::Open(archive);
    if (!storm.isOpen() || !ours.ok()) {
        state.problems.push_back("the map doesn't open: " + storm.error());
        return state;
    }
    state.entries = storm.entryCount();
    for (const std::string& name : names) {
        const bool here = storm.has(name);
        if (ours->Contains(name) != here) {
            state.problems.push_back("the readers disagree whether " + Quoted(name) + " is there");
        }
        if (!here) {
            continue;
        }
        const auto bytes = storm.read(name);
        const auto ourBytes = ours->ReadFile(name);
        if (!bytes || !ourBytes.ok() || mpq_testing::ToString(ourBytes.value()) != *bytes) {
            state.problems.push_back(Quoted(name) + " is unreadable or read differently");
            continue;
        }
        if (auto inStep = testing_support::AttributesInStep(storm, name); !inStep) {
            state.problems.push_back(inStep.message());
        }
        state.files[name] = *bytes;
    }
    return state;
}

// What a map after some changes must show: each change, every file no change touched as it
// was, and a list naming every file. "" when it does.
std::string CheckChanges(const State& before, const State& now,
                         const std::vector<const Change*>& made) {
    std::set<std::string> touched;
    for (const Change* change : made) {
        if (std::string missing = change->check(before.files, now.files); !missing.empty()) {
            return missing;
        }
        touched.insert(change->touches.begin(), change->touches.end());
    }
    for (const auto& [name, data] : before.files) {
        if (!touched.count(name) && !kInternalNames.count(name) &&
            (!now.files.count(name) || now.files.at(name) != data)) {
            return "the untouched " + Quoted(name) + " is missing or reads wrong";
        }
    }
    if (now.files.count("(listfile)")) {
        const auto listed = mpq_testing::ListLines(now.files.at("(listfile)"));
        for (const auto& [name, data] : now.files) {
            if (!kInternalNames.count(name) && !listed.count(name)) {
                return "the list file lacks " + Quoted(name);
            }
        }
    }
    return "";
}

// The events a child wrote with --times-to, in nanoseconds.
std::map<std::string, long long> ReadTimes(const fs::path& file) {
    std::map<std::string, long long> times;
    std::ifstream in(file);
    std::string event;
    long long at = 0;
    while (in >> event >> at) {
        times[event] = at;
    }
    return times;
}

// Now on the clock the change child writes its events on, in nanoseconds.
long long Now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// fenwright-cli as a child process, its two outputs together in `output`.
pid_t StartCli(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> all{FENWRIGHT_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, FENWRIGHT_CLI, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> ChildArgs(const Change& change, const fs::path& map, int holdMs,
                                   const fs::path& times) {
    std::vector<std::string> args{"--hold", std::to_string(holdMs), "--times-to", times.string(),
                                  "ours"};
    for (const std::string& arg : change.args) {
        args.push_back(arg == "@map" ? map.string() : arg);
    }
    return args;
}

ChildExit RunChange(const Change& change, const fs::path& map, const fs::path& times) {
    return mpq_testing::RunChild(ChildArgs(change, map, 0, times));
}

std::set<std::string> NamesOf(const std::vector<const Change*>& changes) {
    std::set<std::string> names;
    for (const StormFile& file : BaseFiles()) {
        names.insert(file.name);
    }
    names.insert("(listfile)");
    for (const Change* change : changes) {
        names.insert(change->names.begin(), change->names.end());
    }
    return names;
}

int RoundsPerPair() {
    const char* set = std::getenv("FENWRIGHT_RACE_ROUNDS");
    const int rounds = set ? std::atoi(set) : 0;
    return rounds > 0 ? rounds : 25;
}

struct Pair {
    std::string name;
    Change first, second;
};

std::vector<Pair> Pairs(const fs::path& folder) {
    const Change one =
        Add(folder, "war3mapImported\\one.mdx", MakeBytes(12000, 21, false), "0x200");
    // Encrypted with a key adjusted to its place, which the other change may move.
    const Change two =
        Add(folder, "war3mapImported\\two.blp", MakeBytes(9000, 22, false), "0x30200");
    return {
        {"add_add", one, two},
        {"add_rename", one, Rename("war3map.w3i", "war3map.w3i.old")},
        {"add_delete", one, Delete("war3map.doo")},
        {"rename_delete", Rename("war3map.j", "scripts\\war3map.j"), Delete("war3map.doo")},
        {"add_protect", two, Protect("KqwZxAbReT")},
    };
}

class Race : public ::testing::TestWithParam<std::string> {};

TEST_P(Race, BothChangesLandOrOneIsRefusedAndNothingIsLost) {
    TempFolder folder;
    std::optional<Pair> pair;
    for (Pair& candidate : Pairs(folder.path())) {
        if (candidate.name == GetParam()) {
            pair = std::move(candidate);
        }
    }
    ASSERT_TRUE(pair);
    const Change& a = pair->first;
    const Change& b = pair->second;
    const std::set<std::string> names = NamesOf({&a, &b});
    const fs::path base = folder / "base.w3x";
    ASSERT_EQ(testing_support::StormCreate(base, BaseFiles()), "");
    const State before = ReadState(base, names);
    ASSERT_TRUE(before.problems.empty()) << before.problems.front();

    // What each order of the two changes leaves, made one after the other.
    const fs::path map = folder / "map.w3x";
    const fs::path timesA = folder / "a.times", timesB = folder / "b.times";
    auto serial = [&](const std::vector<const Change*>& changes) {
        fs::remove(map);
        fs::copy_file(base, map);
        for (const Change* change : changes) {
            const ChildExit run = RunChange(*change, map, timesA);
            EXPECT_TRUE(run.exited && run.status == kDone) << change->label << " fails alone";
        }
        State state = ReadState(map, names);
        for (const std::string& problem : state.problems) {
            ADD_FAILURE() << "made one after the other: " << problem;
        }
        EXPECT_EQ(CheckChanges(before, state, changes), "") << "made one after the other";
        return state;
    };
    const State onlyA = serial({&a}), onlyB = serial({&b});
    const State ab = serial({&a, &b}), ba = serial({&b, &a});
    ASSERT_FALSE(HasFailure());

    std::mt19937 random(std::hash<std::string>{}(GetParam()));
    std::uniform_int_distribution<int> hold(0, 3); // in steps of 7 ms: often none at all
    int bothDone = 0, oneRefused = 0, contended = 0, overlapped = 0, lost = 0, faultyRounds = 0;
    const int rounds = RoundsPerPair();
    for (int round = 0; round < rounds; ++round) {
        fs::remove(map);
        fs::copy_file(base, map);
        fs::remove(timesA);
        fs::remove(timesB);
        const auto argsA = ChildArgs(a, map, 7 * hold(random), timesA);
        const auto argsB = ChildArgs(b, map, 7 * hold(random), timesB);
        const bool aFirst = random() % 2 == 0;
        const pid_t first = mpq_testing::StartChild(aFirst ? argsA : argsB);
        const pid_t second = mpq_testing::StartChild(aFirst ? argsB : argsA);
        const ChildExit firstExit = mpq_testing::WaitChild(first);
        const ChildExit secondExit = mpq_testing::WaitChild(second);
        const ChildExit& exitA = aFirst ? firstExit : secondExit;
        const ChildExit& exitB = aFirst ? secondExit : firstExit;
        const std::string where = GetParam() + " round " + std::to_string(round) + ": ";
        ASSERT_TRUE(exitA.exited && exitA.status <= kRefused) << where << a.label << " crashed";
        ASSERT_TRUE(exitB.exited && exitB.status <= kRefused) << where << b.label << " crashed";
        const bool doneA = exitA.status == kDone, doneB = exitB.status == kDone;
        bothDone += doneA && doneB;
        oneRefused += doneA != doneB;

        auto tA = ReadTimes(timesA), tB = ReadTimes(timesB);
        if (doneA && doneB) {
            // The later of the two had to wait when it started before the earlier let go.
            const bool aEarlier = tA["opened"] < tB["opened"];
            auto& earlier = aEarlier ? tA : tB;
            auto& later = aEarlier ? tB : tA;
            contended += later["start"] < earlier["done"];
            overlapped += later["opened"] < earlier["done"];
        }

        const State now = ReadState(map, names);
        std::vector<std::string> faults = now.problems;
        std::vector<const Change*> made;
        std::vector<const State*> allowed;
        if (doneA) {
            made.push_back(&a);
        }
        if (doneB) {
            made.push_back(&b);
        }
        if (doneA && doneB) {
            allowed = {&ab, &ba};
        } else if (doneA || doneB) {
            allowed = {doneA ? &onlyA : &onlyB};
        } else {
            allowed = {&before};
        }
        std::string fault = CheckChanges(before, now, made);
        if (fault.empty() && std::find_if(allowed.begin(), allowed.end(), [&](const State* s) {
                                 return *s == now;
                             }) == allowed.end()) {
            fault = "the map is not what the changes reported done leave, in either order";
        }
        if (!fault.empty()) {
            ++lost;
            faults.push_back(fault);
        }
        // The first few faulty rounds in full; the figures count the rest.
        if (!faults.empty() && ++faultyRounds <= 3) {
            std::string all;
            for (const std::string& text : faults) {
                all += "\n  " + text;
            }
            ADD_FAILURE() << where << all;
        }
    }
    std::cout << "[ figures  ] " << GetParam() << ": " << rounds << " rounds, " << bothDone
              << " both succeeded, " << oneRefused << " one refused, " << contended
              << " where one waited for the other, " << lost << " lost changes\n";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(faultyRounds, 0);
    EXPECT_EQ(overlapped, 0) << "rounds in which both children held the map at once";
    // Rounds in which the two never met would show nothing about the lock.
    EXPECT_GT(contended, 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Race,
                         ::testing::Values("add_add", "add_rename", "add_delete", "rename_delete",
                                           "add_protect"),
                         [](const auto& param) { return param.param; });

double Seconds(long long nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e9;
}

TEST(ArchiveLock, AChangeOrAReaderWaitsFiveSecondsThenFailsAndLeavesTheMapAsItWas) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(map, BaseFiles()), "");
    const Change add = Add(folder.path(), "war3mapImported\\one.mdx", MakeBytes(5000, 31), "0x200");
    const Change protect = Protect("QwErTyUiOp");
    const std::set<std::string> names = NamesOf({&add, &protect});
    const State before = ReadState(map, names);
    const auto stamp = mpq_testing::StampOf(map);

    const sfmpq::MpqHandle held = sfmpq::MpqOpenArchiveForUpdate(
        map.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    ASSERT_NE(held, 0u);
    {
        mpq::SessionOptions options;
        options.lockWait = std::chrono::milliseconds(100);
        auto second = mpq::ArchiveSession::Open(map.string(), true, options);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().message, "another change of this archive is under way");
        auto reader = mpq::MpqArchive::Open(map.string(), options.lockWait);
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(reader.error().message, "another change of this archive is under way");
    }
    // A single change and a transaction open the map in their own ways, and a reading command
    // in its own: all must wait.
    const fs::path timesAdd = folder / "add.times", timesProtect = folder / "protect.times";
    const fs::path verifyOutput = folder / "verify.out";
    const long long verifyStart = Now();
    const pid_t verifyChild = StartCli({"verify", map.string()}, verifyOutput);
    const pid_t addChild = mpq_testing::StartChild(ChildArgs(add, map, 0, timesAdd));
    const pid_t protectChild = mpq_testing::StartChild(ChildArgs(protect, map, 0, timesProtect));
    const ChildExit verifyExit = mpq_testing::WaitChild(verifyChild);
    const double verifyWaited = Seconds(Now() - verifyStart);
    const ChildExit addExit = mpq_testing::WaitChild(addChild);
    const ChildExit protectExit = mpq_testing::WaitChild(protectChild);
    const std::string verifySaid = testing_support::ReadWholeFile(verifyOutput);
    EXPECT_TRUE(verifyExit.exited && verifyExit.status != 0) << "verify read a held map";
    EXPECT_NE(verifySaid.find("another change of this archive is under way"), std::string::npos)
        << verifySaid;
    EXPECT_GE(verifyWaited, 4.9) << "verify gave up before five seconds";
    EXPECT_LE(verifyWaited, 7.0) << "verify waited far past five seconds";
    for (const auto& [label, result, timesFile] :
         {std::tuple{"add", addExit, timesAdd}, std::tuple{"protect", protectExit, timesProtect}}) {
        EXPECT_TRUE(result.exited && result.status == kRefused) << label << " wasn't refused";
        auto times = ReadTimes(timesFile);
        ASSERT_TRUE(times.count("failed")) << label << " didn't fail at its open";
        const double waited = Seconds(times["failed"] - times["start"]);
        EXPECT_GE(waited, 4.9) << label << " gave up before five seconds";
        EXPECT_LE(waited, 7.0) << label << " waited far past five seconds";
    }
    EXPECT_TRUE(mpq_testing::Untouched(map, stamp));

    sfmpq::MpqCloseUpdatedArchive(held, 0);
    for (const Change* change : {&add, &protect}) {
        const ChildExit run = RunChange(*change, map, timesAdd);
        EXPECT_TRUE(run.exited && run.status == kDone) << change->label << " fails once freed";
    }
    const State now = ReadState(map, names);
    EXPECT_TRUE(now.problems.empty()) << now.problems.front();
    EXPECT_EQ(CheckChanges(before, now, {&add, &protect}), "");
}

// A change that waits while the holder compacts the map must make its change in the file now
// under the map's name. The holder deletes a file of most of the map's size, which leaves more
// dead space than the share at which a change compacts.
class CompactionRace : public ::testing::TestWithParam<std::string> {};

TEST_P(CompactionRace, TheWaitersChangeLandsInTheCompactedMap) {
    TempFolder folder;
    std::vector<StormFile> files = BaseFiles();
    files.push_back({"war3mapBig.blp", MakeBytes(300000, 41, false), 0, 0});
    const fs::path map = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(map, files), "");
    const Change removeBig = Delete("war3mapBig.blp");
    // Stored as they are, so that their bytes would show in the old file had they gone there.
    const std::string added = MakeBytes(20000, 42, false);
    const Change waiter = GetParam() == "add"
                              ? Add(folder.path(), "war3mapImported\\late.mdx", added, "0")
                              : Protect("ZyXwVuTsRq");
    std::set<std::string> names = NamesOf({&removeBig, &waiter});
    const State before = ReadState(map, names);
    const std::uintmax_t sizeBefore = fs::file_size(map);
    const int oldFile = ::open(map.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldFile, 0);
    const ino_t oldInode = mpq_testing::StampOf(map).inode;

    const fs::path timesHolder = folder / "holder.times", timesWaiter = folder / "waiter.times";
    const pid_t holder = mpq_testing::StartChild(ChildArgs(removeBig, map, 1000, timesHolder));
    for (int i = 0; i < 1000 && !ReadTimes(timesHolder).count("opened"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t waiting = mpq_testing::StartChild(ChildArgs(waiter, map, 0, timesWaiter));
    // A reader waiting with it must read the compacted map too, not the old file.
    const fs::path listed = folder / "list.out";
    const pid_t reader = StartCli({"list", map.string()}, listed);
    const ChildExit holderExit = mpq_testing::WaitChild(holder);
    const ChildExit waiterExit = mpq_testing::WaitChild(waiting);
    const ChildExit readerExit = mpq_testing::WaitChild(reader);
    EXPECT_TRUE(holderExit.exited && holderExit.status == kDone) << "the delete failed";
    EXPECT_TRUE(waiterExit.exited && waiterExit.status == kDone) << "the waiter's change failed";
    const std::string readerSaw = testing_support::ReadWholeFile(listed);
    EXPECT_TRUE(readerExit.exited && readerExit.status == 0) << readerSaw;
    EXPECT_NE(readerSaw.find("(attributes)"), std::string::npos) << readerSaw;
    EXPECT_EQ(readerSaw.find("war3mapBig.blp"), std::string::npos)
        << "the reader read the map from before the delete";
    auto holderTimes = ReadTimes(timesHolder), waiterTimes = ReadTimes(timesWaiter);
    ASSERT_LT(waiterTimes["start"], holderTimes["done"]) << "the waiter never waited";

    EXPECT_NE(mpq_testing::StampOf(map).inode, oldInode) << "the delete didn't compact the map";
    EXPECT_LT(fs::file_size(map), sizeBefore - 250000);
    const State now = ReadState(map, names);
    for (const std::string& problem : now.problems) {
        ADD_FAILURE() << problem;
    }
    EXPECT_EQ(CheckChanges(before, now, {&removeBig, &waiter}), "");
    // And the same files as the two changes made one after the other, no entry more or less.
    const fs::path serial = folder / "serial.w3x";
    ASSERT_EQ(testing_support::StormCreate(serial, files), "");
    for (const Change* change : {&removeBig, &waiter}) {
        EXPECT_EQ(RunChange(*change, serial, folder / "serial.times").status, kDone);
    }
    EXPECT_TRUE(ReadState(serial, names) == now);
    const std::string oldBytes =
        testing_support::ReadWholeFile("/proc/self/fd/" + std::to_string(oldFile));
    ::close(oldFile);
    EXPECT_EQ(mpq_testing::Occurrences(oldBytes,
                                       GetParam() == "add" ? added.substr(0, 512) : kMarkerText),
              0u)
        << "the waiter wrote into the unlinked old file";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left.count("map.w3x"), 1u);
    for (const std::string& name : left) {
        EXPECT_TRUE(name == "map.w3x" || name == "serial.w3x" || name.ends_with(".times") ||
                    name.ends_with(".out") || name.starts_with("source-"))
            << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Waiters, CompactionRace, ::testing::Values("add", "protect"),
                         [](const auto& param) { return param.param; });

// A map of a few megabytes and some hundred files, so that its list and tables are long.
std::vector<StormFile> LargeMapFiles() {
    std::vector<StormFile> files = BaseFiles();
    for (std::uint32_t i = 0; i < 300; ++i) {
        files.push_back({"war3mapImported\\unit" + std::to_string(i) + ".mdx",
                         MakeBytes(11000, 100 + i, false), kStormCompress, kStormZlib});
    }
    return files;
}

// `fenwright-cli verify` started up to 20 ms (and a child's start-up) before or after a change of
// the map (which holds it for up to 14 ms more): it must read a whole map every time, never a list
// or table that the change has just freed and zeroed.
class ReaderRace : public ::testing::TestWithParam<std::string> {};

TEST_P(ReaderRace, VerifyStartedAroundAChangeReadsAWholeMap) {
    TempFolder folder;
    const fs::path base = folder / "base.w3x";
    if (GetParam().starts_with("large")) {
        testing_support::StormOptions options;
        options.hashTableSize = 1024;
        ASSERT_EQ(testing_support::StormCreate(base, LargeMapFiles(), options), "");
    } else {
        SKIP_WITHOUT_FIXTURES();
        testing_support::CopyFixture(
            testing_support::FixturesFolder() / "inwc3__JMPQ3" / "normalMap.w3x", base);
    }
    const Change change =
        GetParam().ends_with("add")
            ? Add(folder.path(), "war3mapImported\\late.mdx", MakeBytes(40000, 61, false), "0x200")
            : Rename("war3map.j", "scripts\\war3map.j");
    const fs::path map = folder / "map.w3x", times = folder / "change.times",
                   output = folder / "verify.out";

    // The pauses straddle the moment the change takes the map: on top of the 20 ms, the time a
    // change child takes from its start to holding the map, which a loaded machine or a
    // sanitized build makes many times longer.
    fs::copy_file(base, map, fs::copy_options::overwrite_existing);
    const long long spawned = Now();
    ASSERT_EQ(RunChange(change, map, times).status, kDone);
    const int startUp = static_cast<int>((ReadTimes(times)["opened"] - spawned) / 1000000);
    std::mt19937 random(std::hash<std::string>{}(GetParam()));
    std::uniform_int_distribution<int> pause(0, 20 + std::max(startUp, 0)), hold(0, 2);
    int readFailures = 0, changeFailures = 0, readerWaited = 0, changeMetReader = 0;
    const int rounds = RoundsPerPair();
    for (int round = 0; round < rounds; ++round) {
        fs::copy_file(base, map, fs::copy_options::overwrite_existing);
        fs::remove(times);
        const auto changeArgs = ChildArgs(change, map, 7 * hold(random), times);
        const bool readerFirst = random() % 4 == 0;
        const auto gap = std::chrono::milliseconds(pause(random));
        long long readerStart = 0;
        pid_t changer = -1, reader = -1;
        if (!readerFirst) {
            changer = mpq_testing::StartChild(changeArgs);
            std::this_thread::sleep_for(gap);
        }
        readerStart = Now();
        reader = StartCli({"verify", map.string()}, output);
        if (readerFirst) {
            std::this_thread::sleep_for(gap);
            changer = mpq_testing::StartChild(changeArgs);
        }
        const ChildExit readExit = mpq_testing::WaitChild(reader);
        const long long readerEnd = Now();
        const ChildExit changeExit = mpq_testing::WaitChild(changer);
        const std::string where = GetParam() + " round " + std::to_string(round) + ": ";
        if (!readExit.exited || readExit.status != 0) {
            if (++readFailures <= 3) {
                ADD_FAILURE() << where << "verify failed:\n"
                              << testing_support::ReadWholeFile(output);
            }
        }
        if (!changeExit.exited || changeExit.status != kDone) {
            if (++changeFailures <= 3) {
                ADD_FAILURE() << where << change.label << " failed";
            }
        }
        auto t = ReadTimes(times);
        readerWaited += t.count("done") && t["opened"] < readerStart && readerStart < t["done"];
        changeMetReader += t.count("start") && readerStart < t["start"] && t["start"] < readerEnd;
    }
    std::cout << "[ figures  ] " << GetParam() << " (" << fs::file_size(base)
              << " bytes): " << rounds << " rounds, " << readFailures << " failed reads, "
              << changeFailures << " failed changes, " << readerWaited
              << " where verify started while the change held the map, " << changeMetReader
              << " where the change started while verify ran\n";
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(changeFailures, 0);
    // Rounds in which verify never met a change under way would show nothing about the lock.
    EXPECT_GT(readerWaited, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, ReaderRace,
                         ::testing::Values("normalMap_add", "normalMap_rename", "large_add",
                                           "large_rename"),
                         [](const auto& param) { return param.param; });

// Readers share the lock with each other, and a change and a reader wait for each other.
TEST(ReaderLock, ReadersShareTheMapWhileAChangeAndAReaderWaitForEachOther) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    ASSERT_EQ(testing_support::StormCreate(map, BaseFiles()), "");
    const Change add = Add(folder.path(), "war3mapImported\\one.mdx", MakeBytes(5000, 71), "0x200");
    const fs::path times = folder / "add.times", output = folder / "verify.out";
    const auto hold = std::chrono::milliseconds(300);

    std::optional<mpq::MpqArchive> reader;
    if (auto opened = mpq::MpqArchive::Open(map.string())) {
        reader.emplace(std::move(*opened));
    }
    ASSERT_TRUE(reader);
    EXPECT_TRUE(mpq::MpqArchive::Open(map.string(), std::chrono::milliseconds(0)).ok())
        << "a second reader was kept out";
    {
        mpq::SessionOptions options;
        options.lockWait = std::chrono::milliseconds(100);
        auto session = mpq::ArchiveSession::Open(map.string(), true, options);
        ASSERT_FALSE(session.ok()) << "a change opened the map while it was being read";
        EXPECT_EQ(session.error().message, "another change of this archive is under way");
    }
    const pid_t changer = mpq_testing::StartChild(ChildArgs(add, map, 0, times));
    // Another reading process reads alongside ours while the change waits.
    const ChildExit verified = mpq_testing::WaitChild(StartCli({"verify", map.string()}, output));
    EXPECT_TRUE(verified.exited && verified.status == 0) << testing_support::ReadWholeFile(output);
    std::this_thread::sleep_for(hold);
    const long long released = Now();
    reader.reset();
    const ChildExit changed = mpq_testing::WaitChild(changer);
    EXPECT_TRUE(changed.exited && changed.status == kDone) << "the change failed";
    auto t = ReadTimes(times);
    EXPECT_GT(t["opened"], released) << "the change opened the map while it was being read";

    const sfmpq::MpqHandle held = sfmpq::MpqOpenArchiveForUpdate(
        map.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    ASSERT_NE(held, 0u);
    const pid_t verifying = StartCli({"verify", map.string()}, output);
    std::this_thread::sleep_for(hold);
    int status = 0;
    EXPECT_EQ(::waitpid(verifying, &status, WNOHANG), 0)
        << "verify ran while a change held the map";
    sfmpq::MpqCloseUpdatedArchive(held, 0);
    const ChildExit waited = mpq_testing::WaitChild(verifying);
    EXPECT_TRUE(waited.exited && waited.status == 0) << testing_support::ReadWholeFile(output);
}

} // namespace
