#pragma once
// Whether one command left a map as it must: refused with the file byte for byte as it was, or
// done with every file StormLib read before reading the same afterwards (the command's own file
// aside, a renamed one under its new name), within 64 MB and without a hang. StormLib reads and
// the command both run in processes of their own (change_judge_child), under time limits.
//
//   auto before = ReadStableWithStorm(map, LookupNames(map), folder);
//   Outcome outcome = RunAndJudge(copy, before, names, ChooseChange(Command::Rename, before),
//                                 folder);
//   EXPECT_NE(outcome.kind, Outcome::Violation) << outcome.Summary();
#include "common/StormArchive.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace change_judge {

namespace fs = std::filesystem;

constexpr long kMemoryLimitKilobytes = 64 * 1024;

enum class Command { Add, Rename, Delete, Protect };
constexpr Command kCommands[] = {Command::Add, Command::Rename, Command::Delete, Command::Protect};
const char* CommandName(Command command);

// What StormLib's archive API reads of an archive.
struct StormView {
    bool opened = false;
    std::string problem;             // why not: StormLib refused, crashed or hung
    std::vector<std::string> notes;  // what it hung or crashed on, and was read without
    bool withoutList = false;        // opened without its list, since it hung with it
    std::vector<std::string> hangs;  // names left unread, since they hung or crashed
    std::vector<std::string> listed; // enumerated names, in StormLib's order
    testing_support::FileMap files;  // every listed or asked-for name it reads
};

// Reads `archive` with StormLib in a child process, trying every name it enumerates and every
// one of `names`. What hangs (4 s) or crashes is left out on the next try: an open that does is
// made again without the list, a file that does is not read. `work` holds the child's files.
// With `like`, what hung in that view is left out from the start. With `perturb`, memory
// StormLib takes from malloc starts as its complement.
StormView ReadWithStorm(const fs::path& archive, const std::vector<std::string>& names,
                        const fs::path& work, const StormView* like = nullptr, int perturb = 0);
// The same, but only files that read alike again with memory that starts as other bytes: for
// some damaged files StormLib hands back bytes of memory it never wrote, which no change can
// keep. Those are noted and left out.
StormView ReadStableWithStorm(const fs::path& archive, const std::vector<std::string>& names,
                              const fs::path& work);

// The names Warcraft III and StarCraft maps hold, plus those of NAME.names beside `map` (the
// shared hostile maps list there what their own list lacks).
std::vector<std::string> LookupNames(const fs::path& map);

// One command and the names it works on.
struct Change {
    Command command = Command::Add;
    std::string name;    // added, renamed or deleted
    std::string newName; // rename only
    std::string data;    // add only
};
// A change that names a file `before` holds: the script or the terrain renamed, the doodads or
// another file deleted, a small new file added, the map protected.
Change ChooseChange(Command command, const StormView& before);

struct Outcome {
    enum Kind { RefusedUnchanged, DoneIntact, Violation } kind = Violation;
    std::size_t intact = 0;  // files that read as they must
    std::size_t checked = 0; // files StormLib read before
    long peakKilobytes = -1;
    double seconds = 0;
    std::string message;             // fenwright-cli's line
    std::vector<std::string> faults; // for a violation: what went wrong, each precisely
    std::vector<std::string> notes;  // odd, but within the rule (a duplicate entry still reads)
    // "refused, unchanged", "done, 21 of 21 files intact" or "VIOLATION: ..."
    std::string Summary() const;
};

// What runs the change: fenwright-cli unless told, killed after `limit`.
struct RunOptions {
    fs::path program;
    std::chrono::milliseconds limit{20000};
};

// Runs `change` on `map` (a writable copy whose bytes `before` describes) as fenwright-cli's
// command line gives it, and judges what it left. `names` are looked up as for `before`.
Outcome RunAndJudge(const fs::path& map, const StormView& before,
                    const std::vector<std::string>& names, const Change& change,
                    const fs::path& work, const RunOptions& options = {});

// Calls work(0) .. work(count - 1), a few at a time on threads of their own: each run waits
// mostly on its child processes.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

} // namespace change_judge
