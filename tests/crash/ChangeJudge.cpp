/*
 * Checks that a command which changes a map archive either does its work and keeps every other
 * file, or refuses and leaves the map's bytes alone. StormLib's reads run in a child process, so a
 * hang or crash ends the child and not the judge; ParseView turns the child's output into a
 * StormView. The view from before the change feeds ChooseChange and RunAndJudge, which runs the
 * command, reads the map again under the same conditions and compares. The helper files have fixed
 * names inside `work`, so judgements running in parallel need separate folders.
 */
#include "ChangeJudge.h"

#include "common/AddressSpaceLimit.h"
#include "common/Fixtures.h"
#include "protection/Protection.h"
#include "support/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// Handed to posix_spawn so that children inherit this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace change_judge {

namespace {

using testing_support::FileMap;
using testing_support::ReadWholeFile;

// Holds for one child run. ReadWithStorm may start several, so a whole read can take longer.
constexpr auto kReadLimit = std::chrono::seconds(4);
// The command receives it on standard input, and RunAndJudge computes the digest in the expected
// file names from it, so both uses must share one value.
constexpr const char* kPassword = "sesame12";

// The defaults describe a child that never started. `status` counts only with `exited`, and
// `signal` is 0 unless a signal ended the child.
struct ChildEnd {
    bool timedOut = false;
    bool exited = false;
    int status = -1;
    int signal = 0;
};

// Runs a program to its end, or kills it after `limit`. Its standard error is dropped: StormLib
// prints its failed assertions there.
ChildEnd RunChild(std::vector<std::string> args, std::chrono::milliseconds limit) {
    // argv points into the strings of `args`, which is taken by value so that they are writable
    // and outlive the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ChildEnd end;
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn doesn't search PATH, so the first argument has to be a path to the program.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return end;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the deadline is checked about
    // every 2 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child has been killed and also waited for by now, so it doesn't stay behind as a
            // zombie.
            end.timedOut = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

// Names as the format compares them: letters in upper case, '/' as '\'.
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        // Only ASCII letters change, whatever the locale: "scripts/war3map.j" becomes
        // "SCRIPTS\WAR3MAP.J", and other bytes keep their value.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '/') {
            c = '\\';
        }
    }
    return folded;
}

bool SameName(const std::string& a, const std::string& b) {
    return Folded(a) == Folded(b);
}

// Goes through all files because the map is keyed by exact spelling, and count() would miss a name
// in other case.
bool HoldsName(const FileMap& files, const std::string& name) {
    return std::any_of(files.begin(), files.end(),
                       [&](const auto& file) { return SameName(file.first, name); });
}

// The two files that a change may rewrite by itself. Their bytes may differ afterwards, and
// FirstHeld doesn't pick them as a fallback.
bool IsInternal(const std::string& name) {
    return SameName(name, "(listfile)") || SameName(name, "(attributes)");
}

// "sizes 300 and 300, first difference at offset 12".
std::string Difference(const std::string& expected, const std::string& actual) {
    // When one text is the beginning of the other, the offset is the length of the shorter.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
           ", first difference at offset " + std::to_string(at);
}

std::string FileFaults(const std::string& path, const std::string& original) {
    const std::string now = ReadWholeFile(path);
    return now == original ? "" : "the map's bytes changed: " + Difference(original, now);
}

// What a reader child wrote; `unfinished` is the file it began to read and never finished,
// `enumerated` whether it went through the list to its end.
StormView ParseView(const fs::path& out, std::string* unfinished, bool* enumerated) {
    // The output is a series of lines: O for opened, L for a listed name, E for the end of the
    // list, R for a read begun, X for one that ended without content, and F for size, name and
    // bytes. After an R, only X or a complete F clears `unfinished`, so a child that dies in
    // between leaves the name of the file at fault.
    StormView view;
    std::ifstream in(out, std::ios::binary);
    unfinished->clear();
    *enumerated = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "O") {
            view.opened = true;
        } else if (line == "E") {
            *enumerated = true;
        } else if (line.rfind("L ", 0) == 0) {
            view.listed.push_back(line.substr(2));
        } else if (line.rfind("R ", 0) == 0) {
            *unfinished = line.substr(2);
        } else if (line.rfind("X ", 0) == 0) {
            unfinished->clear();
        } else if (line.rfind("F ", 0) == 0) {
            std::istringstream fields(line.substr(2));
            std::size_t size = 0;
            fields >> size;
            // The name starts after "F ", the size's digits and a space: in "F 12 war3map.j" that
            // is position 5. Taking the rest of the line keeps spaces in names.
            const std::string name = line.substr(2 + std::to_string(size).size() + 1);
            // The content is read by its size and not by lines, as it may hold line ends or look
            // like a record.
            std::string bytes(size, '\0');
            if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
                // The child died while writing the content. The partial file is dropped and
                // `unfinished` still names it.
                break;
            }
            // Skips the byte that follows the content, so that the next getline starts on a new
            // record.
            in.ignore(1);
            view.files[name] = std::move(bytes);
            unfinished->clear();
        }
    }
    return view;
}

// Keeps the folder: "scripts\war3map.j" with "renamed-" becomes "scripts\renamed-war3map.j".
std::string WithPrefix(const std::string& name, const std::string& prefix) {
    // Before the last path part, so that an encrypted file's key changes with the name.
    const auto slash = name.find_last_of('\\');
    return slash == std::string::npos ? prefix + name
                                      : name.substr(0, slash + 1) + prefix + name.substr(slash + 1);
}

// The first of `preferred` that `view` reads, else the first file it reads that no change
// rewrites of itself; empty when there is none.
std::string FirstHeld(const StormView& view, const std::vector<std::string>& preferred) {
    for (const std::string& name : preferred) {
        if (HoldsName(view.files, name)) {
            // Returns the spelling of the list, which may differ in case from the archive's; later
            // comparisons fold names for that reason.
            return name;
        }
    }
    for (const auto& [name, bytes] : view.files) {
        if (!IsInternal(name)) {
            return name;
        }
    }
    // With no file to choose, the first preferred name is returned although the view doesn't hold
    // it. `preferred` must therefore not be empty.
    return preferred.front();
}

// Keeps the order of first appearance; the set only remembers what was seen. The names a, b, a
// give "a, b".
std::string Unique(const std::vector<std::string>& names) {
    std::set<std::string> seen;
    std::string joined;
    for (const std::string& name : names) {
        if (seen.insert(name).second) {
            joined += (joined.empty() ? "" : ", ") + name;
        }
    }
    return joined;
}

} // namespace

// The text is also the subcommand RunAndJudge passes to the program, so it has to match the
// command line and isn't only for display.
const char* CommandName(Command command) {
    switch (command) {
    case Command::Add:
        return "add";
    case Command::Rename:
        return "rename";
    case Command::Delete:
        return "delete";
    case Command::Protect:
        return "protect";
    }
    return "?";
}

// Starts the child again until one run ends well, each time without what stopped the last one:
// first StormLib's list, then single files. With `like`, the list mode and skipped files of an
// earlier view apply from the start, so that two views can be compared.
StormView ReadWithStorm(const fs::path& archive, const std::vector<std::string>& names,
                        const fs::path& work, const StormView* like, int perturb) {
    const fs::path namesFile = work / "storm-names.txt";
    const fs::path out = work / "storm-view.txt";
    bool withList = !(like && like->withoutList);
    std::set<std::string> skipped;
    if (like) {
        skipped.insert(like->hangs.begin(), like->hangs.end());
    }
    std::vector<std::string> notes;
    // Each failed run removes one obstacle, so up to seven can be worked around and the eighth run
    // has to succeed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        {
            // The inner block closes the file, and so flushes it, before the child opens it. Names
            // to skip come first, marked with a '-'.
            std::ofstream list(namesFile, std::ios::trunc);
            for (const std::string& name : skipped) {
                list << '-' << name << '\n';
            }
            for (const std::string& name : names) {
                list << name << '\n';
            }
        }
        const ChildEnd end =
            RunChild({CHANGE_JUDGE_CHILD, "read", withList ? "list" : "no-list",
                      std::to_string(perturb), archive.string(), namesFile.string(), out.string()},
                     kReadLimit);
        std::string unfinished;
        bool enumerated = false;
        StormView view = ParseView(out, &unfinished, &enumerated);
        // Only used once the clean exits below are ruled out; any end that isn't a timeout is then
        // called a crash.
        const std::string how = end.timedOut ? "hangs" : "crashes";
        if (end.exited && end.status == 0) {
            view.notes = notes;
            // Kept in the view so that a later call can take it as `like` and read in the same
            // way.
            view.withoutList = !withList;
            view.hangs.assign(skipped.begin(), skipped.end());
            return view;
        }
        // A plain refusal to open is an answer and not an accident, so there is no second attempt.
        if (end.exited && end.status == 1) {
            view.problem = "StormLib can't open it";
            return view;
        }
        // The list is given up before any file is blamed: a child that died before finishing the
        // enumeration may have died of the list itself.
        if (withList && (!view.opened || !enumerated)) {
            notes.push_back("StormLib " + how + (view.opened ? " listing" : " opening") +
                            " it: read without its list");
            withList = false;
        } else if (view.opened && !unfinished.empty()) {
            notes.push_back("StormLib " + how + " reading \"" + unfinished + "\"");
            skipped.insert(unfinished);
        } else {
            // No list is left to drop and no file to blame, so another run would end the same way.
            // What was read so far doesn't count as an opened archive.
            view.opened = false;
            view.problem = "StormLib " + how + " opening it, even without its list";
            return view;
        }
    }
    StormView view;
    view.problem = "StormLib hangs or crashes on too many of its files";
    return view;
}

// Reads twice with different `perturb` values and keeps only files whose bytes agree. Unstable
// content would otherwise look like damage done by the command.
StormView ReadStableWithStorm(const fs::path& archive, const std::vector<std::string>& names,
                              const fs::path& work) {
    StormView view = ReadWithStorm(archive, names, work);
    if (!view.opened) {
        return view;
    }
    // Passing the first view makes the second run skip the same files and use the same list mode,
    // so only `perturb` differs.
    const StormView again = ReadWithStorm(archive, names, work, &view, 0xAA);
    for (auto it = view.files.begin(); it != view.files.end();) {
        auto other = again.files.find(it->first);
        if (other == again.files.end() || other->second != it->second) {
            // The note is written before the erase, which invalidates the iterator and its name. A
            // file missing from the second run is dropped as well.
            view.notes.push_back("StormLib's read of \"" + it->first +
                                 "\" gives bytes it never wrote: left out");
            it = view.files.erase(it);
        } else {
            ++it;
        }
    }
    return view;
}

// Names to try when the archive's own list is missing or incomplete. A file beside the map, named
// like it plus ".names", can add more, one per line; without that file only the fixed names are
// used.
std::vector<std::string> LookupNames(const fs::path& map) {
    std::vector<std::string> names = {
        "(listfile)",         "(attributes)",     "(signature)",        "war3map.j",
        "scripts\\war3map.j", "war3map.lua",      "war3map.w3i",        "war3map.w3e",
        "war3map.wtg",        "war3map.wct",      "war3map.wts",        "war3map.shd",
        "war3map.mmp",        "war3map.wpm",      "war3map.doo",        "war3mapUnits.doo",
        "war3map.w3r",        "war3map.w3c",      "war3map.w3s",        "war3map.w3u",
        "war3map.w3t",        "war3map.w3a",      "war3map.w3b",        "war3map.w3d",
        "war3map.w3q",        "war3map.w3h",      "war3map.imp",        "war3mapMap.blp",
        "war3mapMap.b00",     "war3mapMap.tga",   "war3mapPreview.tga", "war3mapMisc.txt",
        "war3mapSkin.txt",    "war3mapExtra.txt", "war3mapPath.tga",    "staredit\\scenario.chk",
    };
    std::ifstream beside(map.string() + ".names");
    for (std::string line; std::getline(beside, line);) {
        // Lists with Windows line ends leave a '\r' that would become part of the name.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

Change ChooseChange(Command command, const StormView& before) {
    Change change;
    change.command = command;
    switch (command) {
    case Command::Add:
        change.name = "war3mapImported\\judge-added.txt";
        change.data = "A small file that the change judge adds.\r\n";
        break;
    case Command::Rename:
        // The order is the preference. If the view reads "scripts\war3map.j" but neither
        // "war3map.j" nor "war3map.w3e", the third entry is chosen and becomes
        // "scripts\renamed-war3map.j".
        change.name = FirstHeld(before, {"war3map.j", "war3map.w3e", "scripts\\war3map.j",
                                         "war3map.lua", "staredit\\scenario.chk"});
        change.newName = WithPrefix(change.name, "renamed-");
        break;
    case Command::Delete:
        change.name = FirstHeld(before, {"war3map.doo", "war3map.shd", "war3map.mmp"});
        break;
    case Command::Protect:
        break;
    }
    return change;
}

std::string Outcome::Summary() const {
    std::string noted;
    for (const std::string& note : notes) {
        noted += " (" + note + ")";
    }
    switch (kind) {
    case RefusedUnchanged:
        return "refused, unchanged" + noted;
    case DoneIntact:
        return "done, " + std::to_string(intact) + " of " + std::to_string(checked) +
               " files intact" + noted;
    case Violation:
        break;
    }
    std::string text = "VIOLATION";
    // A command that was refused or died leaves before any file is checked, and "0 of 0 intact"
    // would say nothing.
    if (checked > 0) {
        text += " (" + std::to_string(intact) + " of " + std::to_string(checked) + " intact)";
    }
    for (const std::string& fault : faults) {
        text += "; " + fault;
    }
    return text + noted;
}

Outcome RunAndJudge(const fs::path& map, const StormView& before,
                    const std::vector<std::string>& names, const Change& change,
                    const fs::path& work, const RunOptions& options) {
    // Has to be read before the command runs, as the command works on this very file.
    const std::string original = ReadWholeFile(map);
    const fs::path result = work / "run.txt";
    const fs::path input = work / "stdin.txt";
    const fs::path added = work / "added.bin";
    testing_support::WriteWholeFile(input, std::string(kPassword) + "\n");
    // The child in "run" mode starts the program under the time limit, with `input` as its
    // standard input, and writes how it ended to `result`.
    std::vector<std::string> args = {CHANGE_JUDGE_CHILD,
                                     "run",
                                     std::to_string(options.limit.count()),
                                     result.string(),
                                     input.string(),
                                     options.program.empty() ? FENWRIGHT_CLI
                                                             : options.program.string(),
                                     CommandName(change.command),
                                     map.string()};
    switch (change.command) {
    case Command::Add:
        testing_support::WriteWholeFile(added, change.data);
        args.insert(args.end(), {added.string(), change.name});
        break;
    case Command::Rename:
        args.insert(args.end(), {change.name, change.newName});
        break;
    case Command::Delete:
        args.push_back(change.name);
        break;
    case Command::Protect:
        args.push_back("--no-backup");
        break;
    }

    Outcome outcome;
    // The child enforces the limit and reports a timeout itself; the 10 extra seconds only matter
    // when the child gets stuck too.
    const ChildEnd runner = RunChild(args, options.limit + std::chrono::seconds(10));
    std::string word; // "exit", "signal" or "timeout"
    int code = -1;
    {
        std::ifstream in(result);
        in >> word >> code >> outcome.peakKilobytes >> outcome.seconds;
        // One line holds all four values, such as "exit 0 51200 0.8". The stream fails if any is
        // missing, so an incomplete result is never judged.
        if (!runner.exited || runner.status != 0 || !in) {
            outcome.faults.push_back("the command could not be run");
            return outcome;
        }
    }
    {
        std::ifstream log(result.string() + ".log");
        std::getline(log, outcome.message);
    }
    if (testing_support::kPeakMemoryIsMeaningful && outcome.peakKilobytes > kMemoryLimitKilobytes) {
        outcome.faults.push_back("peak memory " + std::to_string(outcome.peakKilobytes / 1024) +
                                 " MB");
    }
    if (word == "timeout") {
        outcome.faults.push_back("the command hangs (killed after " +
                                 std::to_string(options.limit.count()) + " ms)");
    } else if (word == "signal") {
        // `code` depends on `word`: the signal's number here, the exit status after "exit".
        outcome.faults.push_back("the command dies of signal " + std::to_string(code));
    } else if (code != 0 && code != 1) {
        // 0 stands for done and 1 for refused; any other status is a fault even when the map is
        // unchanged.
        outcome.faults.push_back("the command exits with " + std::to_string(code));
    }
    // Everything except a clean exit with 0 comes here, so a command that hung or crashed must
    // have left the map untouched as well.
    if (word != "exit" || code != 0) {
        // Refused (or dead): nothing may have changed.
        if (const std::string changed = FileFaults(map.string(), original); !changed.empty()) {
            outcome.faults.push_back(changed);
        }
        outcome.kind = outcome.faults.empty() ? Outcome::RefusedUnchanged : Outcome::Violation;
        return outcome;
    }

    // Done: read what it left with the names of before and those the change made.
    std::vector<std::string> lookups = names;
    // Names from the old list are looked up directly, so files are still found when the change has
    // damaged or removed the list.
    lookups.insert(lookups.end(), before.listed.begin(), before.listed.end());
    std::string suffix;
    std::string digest;
    if (change.command == Command::Add) {
        lookups.push_back(change.name);
    } else if (change.command == Command::Rename) {
        lookups.push_back(change.newName);
    } else if (change.command == Command::Protect) {
        digest = ToAnsi(PasswordDigest(FromAnsi(kPassword), 4));
        // Needs a read of its own: the content of this file is the suffix of the two names looked
        // up next, which can't be known before.
        const StormView named = ReadWithStorm(map, {"PROT_" + digest}, work, &before);
        auto found = named.files.find("PROT_" + digest);
        if (found == named.files.end()) {
            outcome.faults.push_back("protected, but \"PROT_" + digest + "\" does not read");
        } else {
            suffix = found->second;
        }
        lookups.insert(lookups.end(), {"PROTECTED", "PROT_" + digest, "PROT_LIST_" + suffix,
                                       "PROT_WTG_" + suffix});
    }
    // Reading in the manner of `before` keeps a skipped file or a dropped list from looking like
    // an effect of the command.
    const StormView after = ReadWithStorm(map, lookups, work, &before);
    // Only a fault if StormLib could open the map before; otherwise the command isn't to blame.
    if (!after.opened && before.opened) {
        outcome.faults.push_back("afterwards " + after.problem);
    }

    // Where each file StormLib read before must be now, and with what bytes.
    for (const auto& [name, bytes] : before.files) {
        ++outcome.checked;
        std::string expectedName = name;
        bool gone = false;
        bool bytesMayChange = IsInternal(name);
        if (change.command == Command::Delete && SameName(name, change.name)) {
            gone = true;
        } else if (change.command == Command::Rename && SameName(name, change.name)) {
            expectedName = change.newName;
        } else if (change.command == Command::Add && SameName(name, change.name)) {
            expectedName = change.name; // never chosen so: the added name is new
            bytesMayChange = true;
        } else if (change.command == Command::Protect && SameName(name, "(listfile)")) {
            // Protecting moves the list under a new name, where it must keep its bytes although
            // internal files may otherwise change.
            expectedName = "PROT_LIST_" + suffix;
            bytesMayChange = false;
        } else if (change.command == Command::Protect && SameName(name, "war3map.wtg")) {
            // The old triggers must be found here with the same bytes. The file left under the
            // plain name is checked further down.
            expectedName = "PROT_WTG_" + suffix;
        }
        auto now = after.files.find(expectedName);
        if (now == after.files.end()) {
            // The exact spelling was tried first; this finds a name that differs only in case or
            // slashes.
            for (auto it = after.files.begin(); it != after.files.end(); ++it) {
                if (SameName(it->first, expectedName)) {
                    now = it;
                }
            }
        }
        std::string fault;
        if (gone) {
            if (now != after.files.end()) {
                // Only a note, so the file still counts as intact and the outcome isn't a
                // violation.
                outcome.notes.push_back("\"" + name + "\" still reads after its delete");
            }
        } else if (now == after.files.end()) {
            fault = "\"" + name + "\" no longer reads" +
                    (expectedName != name ? " as \"" + expectedName + "\"" : "");
        } else if (!bytesMayChange && now->second != bytes) {
            fault = "\"" + name + "\" reads differently" +
                    (expectedName != name ? " as \"" + expectedName + "\"" : "") + " (" +
                    Difference(bytes, now->second) + ")";
        }
        if (fault.empty()) {
            ++outcome.intact;
        } else if (after.opened) {
            // Left out when the map no longer opens: every file would be missing, and one fault
            // already says why.
            outcome.faults.push_back(fault);
        }
    }

    // The change's own effect.
    auto reads = [&](const std::string& name) { return after.files.count(name) > 0; };
    // Nothing more can be checked without a view. If the map couldn't be opened before either, no
    // fault is recorded for that and the result can still be DoneIntact.
    if (!after.opened) {
        outcome.kind = outcome.faults.empty() ? Outcome::DoneIntact : Outcome::Violation;
        return outcome;
    }
    // The test with reads() comes first because at() throws for a missing name.
    if (change.command == Command::Add &&
        (!reads(change.name) || after.files.at(change.name) != change.data)) {
        outcome.faults.push_back("the added file does not read back as added");
    }
    if (change.command == Command::Rename && HoldsName(after.files, change.name)) {
        outcome.notes.push_back("\"" + change.name + "\" still reads after its rename");
    }
    // Three conditions: the marker file reads, the plain list is gone, and a map that had triggers
    // now has an empty "war3map.wtg" in their place.
    if (change.command == Command::Protect &&
        (!reads("PROTECTED") || HoldsName(after.files, "(listfile)") ||
         (HoldsName(before.files, "war3map.wtg") &&
          (!reads("war3map.wtg") || !after.files.at("war3map.wtg").empty())))) {
        outcome.faults.push_back("the protected layout is not all there");
    }

    // StormLib still finds by its list every listed file that was not removed.
    if (change.command != Command::Protect) {
        // Holds folded names, so an entry rewritten in other case or with other slashes still
        // counts as listed.
        std::set<std::string> listedAfter;
        for (const std::string& name : after.listed) {
            listedAfter.insert(Folded(name));
        }
        std::vector<std::string> lost;
        for (const std::string& name : before.listed) {
            // Rename and delete take their name off the list on purpose, while an add must keep
            // all the old entries.
            const bool removed = change.command != Command::Add && SameName(name, change.name);
            // A list may name files that aren't in the archive, so only names that could be read
            // before are demanded.
            if (!removed && HoldsName(before.files, name) && !listedAfter.count(Folded(name))) {
                lost.push_back(name);
            }
        }
        if (!lost.empty()) {
            // The number counts repeated entries, while the names after it appear once each.
            outcome.faults.push_back("the list no longer names " + std::to_string(lost.size()) +
                                     " file(s): " + Unique(lost));
        }
    }
    outcome.kind = outcome.faults.empty() ? Outcome::DoneIntact : Outcome::Violation;
    return outcome;
}

// Calls `work` once for each index below `count`, in no fixed order and from several threads at
// once, and returns when all are done. `work` must cope with that and must not throw, since an
// exception leaving a thread ends the program.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    // Half the hardware threads, between 1 and 8: 6 give 3 and 32 give 8. hardware_concurrency may
    // return 0 when unknown, which the clamp turns into 1.
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic increment gives each index to exactly one thread. A thread that finishes
            // early takes the next one, so slow items don't hold up the rest.
            for (std::size_t i = next++; i < count; i = next++) {
                work(i);
            }
        });
    }
    for (std::thread& thread : pool) {
        // The threads use `next`, `count` and `work` by reference, so they have to end before this
        // function returns.
        thread.join();
    }
}

} // namespace change_judge
