// The judge itself, given stand-in commands that break the rule in each way it must see: a file
// damaged behind "done", a map changed behind "refused", a hang, too much memory; and a delete
// that did nothing, which it notes.
#include "ChangeJudge.h"

#include "common/AddressSpaceLimit.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace change_judge;
using namespace testing_support;

TEST(ChangeJudge, SeesEveryWayOfBreakingTheRule) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    const fs::path other = folder / "other.w3x";
    ASSERT_EQ(
        StormCreate(map, {{"war3map.j", MakeBytes(5000, 1)}, {"war3map.doo", MakeBytes(3000, 2)}}),
        "");
    // The same map but for a script that differs from its 100th byte on.
    std::string script = MakeBytes(5000, 1);
    script[100] ^= 1;
    ASSERT_EQ(StormCreate(other, {{"war3map.j", script}, {"war3map.doo", MakeBytes(3000, 2)}}), "");
    const std::vector<std::string> names = LookupNames(map);
    const StormView before = ReadStableWithStorm(map, names, folder.path());
    ASSERT_TRUE(before.opened) << before.problem;
    ASSERT_EQ(before.files.size(), 4u); // the list, the attributes and both files

    struct Case {
        std::string script;
        Outcome::Kind kind;
        std::string fault;
    };
    const std::string swap = "cp '" + other.string() + "' \"$2\"; ";
    const std::vector<Case> cases = {
        {"exit 1", Outcome::RefusedUnchanged, ""},
        {swap + "exit 0", Outcome::Violation,
         "\"war3map.j\" reads differently (sizes 5000 and "
         "5000, first difference at offset 100)"},
        {swap + "exit 1", Outcome::Violation, "the map's bytes changed"},
        {"exit 0", Outcome::DoneIntact, "\"war3map.doo\" still reads after its delete"},
        {"sleep 30", Outcome::Violation, "the command hangs"},
        {"x=$(head -c 100000000 /dev/zero | tr '\\0' x); exit 1", Outcome::Violation,
         "peak memory"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].fault == "peak memory" && !kPeakMemoryIsMeaningful) {
            continue;
        }
        const fs::path work = folder / std::to_string(i);
        fs::create_directory(work);
        const fs::path program = work / "command.sh";
        WriteWholeFile(program, "#!/bin/sh\n" + cases[i].script + "\n");
        fs::permissions(program, fs::perms::owner_all);
        const fs::path copy = work / "map.w3x";
        CopyFixture(map, copy);
        const Outcome outcome =
            RunAndJudge(copy, before, names, ChooseChange(Command::Delete, before), work,
                        RunOptions{program, std::chrono::milliseconds(3000)});
        EXPECT_EQ(outcome.kind, cases[i].kind) << cases[i].script << ": " << outcome.Summary();
        EXPECT_NE(outcome.Summary().find(cases[i].fault), std::string::npos)
            << cases[i].script << ": " << outcome.Summary();
    }
}

} // namespace
