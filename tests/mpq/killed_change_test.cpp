// A change killed at a random moment (SIGKILL to the child making it) leaves an archive that
// opens with every file intact: all old, or all new.
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::FileMap;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

constexpr int kTrials = 50;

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

    // How long an uninterrupted change takes: the kills fall in that span and a little past.
    fs::copy_file(original, archive, fs::copy_options::overwrite_existing);
    const auto started = std::chrono::steady_clock::now();
    const auto whole = mpq_testing::RunChild(argsFor());
    const auto span = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(whole.exited && whole.status == 0) << "the change itself fails";
    EXPECT_TRUE(testing_support::SameFiles(newFiles, ReadBoth(archive, names, -1)));

    std::mt19937 random(20261222);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(span).count() * 6 / 5);
    int oldSeen = 0, newSeen = 0, finished = 0, leftovers = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        for (const auto& entry : fs::directory_iterator(work.path())) {
            leftovers += entry.path() != archive;
            fs::remove(entry.path());
        }
        fs::copy_file(original, archive);
        const pid_t child = mpq_testing::StartChild(argsFor());
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        finished += mpq_testing::WaitChild(child).exited;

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
    std::cout << "[ figures  ] " << kTrials << " kills over "
              << std::chrono::duration_cast<std::chrono::milliseconds>(span).count()
              << " ms: " << oldSeen << " old, " << newSeen << " new, " << finished
              << " finished before the kill; " << leftovers << " temporary files left behind\n";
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
