// The four commands on the shared hostile maps (small maps damaged in one way each) and on the
// real maps: each is refused with the map byte for byte as it was, or done with every file that
// StormLib read before reading the same afterwards; within 64 MB, never a hang. Prints a table
// of every map and command.
#include "ChangeJudge.h"

#include "common/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace change_judge;
using testing_support::TempFolder;

std::vector<fs::path> HostileMaps() {
    std::vector<fs::path> maps;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(testing_support::HostileFolder(), error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".w3x") {
            maps.push_back(entry.path());
        }
    }
    std::sort(maps.begin(), maps.end());
    return maps;
}

struct Row {
    fs::path map;
    Command command;
    std::string before; // what StormLib hung or crashed on before the change
    Outcome outcome;
};

// Every command on every map, one row each.
std::vector<Row> RunAll(const std::vector<fs::path>& maps, const TempFolder& folder) {
    std::vector<Row> rows;
    for (const fs::path& map : maps) {
        for (Command command : kCommands) {
            rows.push_back(Row{map, command, "", {}});
        }
    }
    std::map<fs::path, StormView> views;
    for (const fs::path& map : maps) {
        const fs::path work = folder / ("view-" + std::to_string(views.size()));
        fs::create_directory(work);
        views[map] = ReadStableWithStorm(map, LookupNames(map), work);
    }
    ForEachInParallel(rows.size(), [&](std::size_t i) {
        Row& row = rows[i];
        const fs::path work = folder / ("run-" + std::to_string(i));
        fs::create_directory(work);
        const fs::path copy = work / row.map.filename();
        testing_support::CopyFixture(row.map, copy);
        const StormView& before = views.at(row.map);
        row.before = before.opened ? "" : before.problem;
        for (const std::string& note : before.notes) {
            row.before += (row.before.empty() ? "" : "; ") + note;
        }
        row.outcome = RunAndJudge(copy, before, LookupNames(row.map),
                                  ChooseChange(row.command, before), work);
    });
    return rows;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("\n%-44s %-8s %8s %7s  %s\n", "map", "command", "peak MB", "seconds", "outcome");
    for (const Row& row : rows) {
        std::string outcome = row.outcome.Summary();
        if (!row.before.empty()) {
            outcome += " [before: " + row.before + "]";
        }
        std::printf("%-44s %-8s %8.1f %7.2f  %s  (\"%s\")\n",
                    row.map.filename().string().substr(0, 44).c_str(), CommandName(row.command),
                    static_cast<double>(row.outcome.peakKilobytes) / 1024.0, row.outcome.seconds,
                    outcome.c_str(), row.outcome.message.c_str());
    }
    std::fflush(stdout);
}

void ExpectFaithful(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_NE(row.outcome.kind, Outcome::Violation)
            << row.map.filename().string() << ", " << CommandName(row.command) << ": "
            << row.outcome.Summary();
    }
}

TEST(FaithfulChange, HostileMapsAreRefusedUnchangedOrChangedWithEveryFileIntact) {
    SKIP_WITHOUT_FIXTURES();
    const std::vector<fs::path> maps = HostileMaps();
    SKIP_WITHOUT_SHARED(maps.empty(), "../shared/hostile");
    TempFolder folder;
    const std::vector<Row> rows = RunAll(maps, folder);
    PrintTable(rows);
    ExpectFaithful(rows);
}

TEST(FaithfulChange, RealMapsAreChangedWithEveryFileIntact) {
    SKIP_WITHOUT_FIXTURES();
    TempFolder folder;
    const std::vector<Row> rows = RunAll(testing_support::FixtureArchives(), folder);
    PrintTable(rows);
    ExpectFaithful(rows);
}

} // namespace
