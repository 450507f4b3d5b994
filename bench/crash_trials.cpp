// Kills a change with SIGKILL at random moments and checks, with StormLib's reader, that the
// archive then reads back as before the change or as after it, never a mix. It runs each
// command of fenwright-cli, then StormLib making the same change in place (storm_change), and
// prints one line for each: trials, old-state, new-state, between (a protection stopped between
// two of its steps, each of which is a change of its own), corrupt, and litter (trials that left
// a stray file in the archive's folder).
//
//   crash_trials --cli FENWRIGHT_CLI --storm STORM_CHANGE --map MAP --big DISKFILE
//                [--trials N] [--seed S] [--work DIR] [--commands add,rename,delete,protect]
//
// Exit 0 when no trial of ours was corrupt, 1 when one was, 2 when the trials couldn't be set up.
#include "ArchiveState.h"
#include "ProtectLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::ArchiveState;

namespace {

// A program is first run three times to its end, which gives its usual duration and the state it
// leaves. It is then run again on fresh copies of the map and killed after a random delay. The
// state found after a kill is looked up in a list of allowed states, which Apply builds from the
// state before and the program's steps. Checker reads the states and puts a fixed mark in place of
// the random protection suffix, so that separate runs can be compared. The steps listed here must
// therefore follow the order in which the programs change the archive.
const std::string kPassword = "sesame12";
const std::string kSuffixMark = "{S}"; // stands for the random protection suffix

// `name` is the file acted on. `newName` is set for Rename and left empty for Add and Delete.
struct Step {
    enum class Op { Rename, Add, Delete } op;
    std::string name;
    std::string newName;
};

struct Program {
    std::string label;
    // The first entry is the path handed to execv; the second is the command, which Checker::Read
    // compares with "protect".
    std::vector<std::string> arguments; // "{MAP}" is replaced by the trial's archive
    std::string input;                  // given on standard input
    // RunTrials takes the last one with back(), so there must be at least one.
    std::vector<Step> steps;            // each a change of its own, in order
};

// The same command done by both programs. Corrupt trials of `ours` decide the exit status; those
// of `storm` are just printed.
struct Scenario {
    std::string command;
    Program ours;
    Program storm;
};

// The order matters to Apply: "war3map.wtg" is moved away before a file of that name is added, so
// the add counts as a new entry. A map not yet protected, with N entries, goes through N+1, N+2,
// N+2, N+3 and N+4, and back to N+3 when the list is deleted.
std::vector<Step> ProtectSteps(bool withListDelete) {
    std::vector<Step> steps = {
        {Step::Op::Rename, "(listfile)", bench::ListName(kSuffixMark)},
        {Step::Op::Add, bench::kMarkerName, ""},
        {Step::Op::Rename, "war3map.wtg", bench::TriggerName(kSuffixMark)},
        {Step::Op::Add, "war3map.wtg", ""},
        {Step::Op::Add, bench::SuffixFileName(kPassword), ""},
    };
    if (withListDelete) {
        steps.push_back({Step::Op::Delete, "(listfile)", ""});
    }
    return steps;
}

// For add, rename and delete the two programs share one Step, so both are held to the same model.
// The program paths go to execv, which doesn't search PATH, so a bare name is looked for in the
// current folder.
std::vector<Scenario> Scenarios(const std::string& cli, const std::string& storm,
                                const std::string& big) {
    const std::string added = "war3mapImported\\crash.bin";
    const Step add{Step::Op::Add, added, ""};
    const Step rename{Step::Op::Rename, "war3map.j", "war3map_renamed.j"};
    const Step remove{Step::Op::Delete, "war3map.doo", ""};
    return {
        {"add",
         {"fenwright", {cli, "add", "{MAP}", big, added}, "", {add}},
         {"stormlib", {storm, "add", "{MAP}", big, added}, "", {add}}},
        {"rename",
         {"fenwright", {cli, "rename", "{MAP}", rename.name, rename.newName}, "", {rename}},
         {"stormlib", {storm, "rename", "{MAP}", rename.name, rename.newName}, "", {rename}}},
        {"delete",
         {"fenwright", {cli, "delete", "{MAP}", remove.name}, "", {remove}},
         {"stormlib", {storm, "delete", "{MAP}", remove.name}, "", {remove}}},
        {"protect",
         {"fenwright",
          {cli, "protect", "{MAP}", "--no-backup"},
          kPassword + "\n",
          ProtectSteps(true)},
         // StormLib refuses to delete "(listfile)": its protection has five steps that change.
         {"stormlib", {storm, "protect", "{MAP}", kPassword}, "", ProtectSteps(false)}},
    };
}

// The search goes on behind the inserted text, so a replacement that contains `from` isn't
// replaced again. `from` must not be empty: an empty string is found at every position, and a
// non-empty `to` would then make the text grow without end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Starts the program on the archive; kills it after `delay` unless it has ended by then.
// Gives true when it ended by itself with status 0.
bool RunProgram(const Program& program, const fs::path& map, std::chrono::microseconds delay,
                bool kill, const fs::path& inputFile) {
    std::vector<std::string> arguments;
    for (const std::string& argument : program.arguments) {
        arguments.push_back(ReplaceAll(argument, "{MAP}", map.string()));
    }
    // Pointers are taken once `arguments` is complete, since a later push_back could move the
    // strings and leave them dangling. The list ends with a null pointer, as execv requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(program.input.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the parent's exit handlers and doesn't write out
        // the copied stdio buffers a second time; the status makes RunProgram give false.
        _exit(127);
    }
    if (child < 0) {
        return false;
    }
    if (kill) {
        // The full delay passes even when the child ends early. Until waitpid collects it, its
        // process id can't be given to another process, so the signal can't hit a stranger.
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by SIGKILL didn't exit by itself, so a kill that struck in time gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The protection suffix that a (partly) protected archive holds: from the suffix file, else
// from the name of the moved list in the file list.
std::string FindSuffix(const fs::path& map, const ArchiveState& probe) {
    // The suffix file's name depends on the password alone, so it can be found before the suffix
    // is known. It is added in the fifth step; a protection stopped earlier has to be recognised
    // by its list.
    if (const auto stored = bench::ReadContents(map, bench::SuffixFileName(kPassword));
        stored && stored->size() == 10) {
        return *stored;
    }
    if (probe.listed) {
        for (const std::string& name : *probe.listed) {
            // "PROT_LIST_" has 10 characters and the suffix 10 more, hence a length of 20 and the
            // cut at 10.
            if (name.rfind("PROT_LIST_", 0) == 0 && name.size() == 20) {
                return name.substr(10);
            }
        }
    }
    // No step has left a trace of a suffix, as in a map whose protection was killed before its
    // first change.
    return "";
}

// Reads a program's archives in a form that can be compared between runs. It keeps a reference to
// the program, which must outlive it; the base names are its own copy.
class Checker {
  public:
    Checker(std::vector<std::string> baseNames, const Program& program)
        : baseNames_(std::move(baseNames)), program_(program) {}

    // The state, with the protection suffix written as {S} so that runs compare.
    ArchiveState Read(const fs::path& map) const {
        const bool protects = program_.arguments[1] == "protect";
        std::vector<std::string> names = baseNames_;
        if (!protects) {
            // Names from before and after the change are both asked for. ReadState reports those
            // that exist, so a renamed or deleted file shows up under the name it has at the
            // moment of the kill.
            for (const Step& step : program_.steps) {
                names.push_back(step.name);
                names.push_back(step.newName);
            }
            return bench::ReadState(map, names);
        }
        // A first read without names serves to get the file list, from which FindSuffix may need
        // the moved list's name.
        const std::string suffix = FindSuffix(map, bench::ReadState(map, {}));
        for (const Step& step : program_.steps) {
            names.push_back(ReplaceAll(step.name, kSuffixMark, suffix));
            names.push_back(ReplaceAll(step.newName, kSuffixMark, suffix));
        }
        ArchiveState state = bench::ReadState(map, names);
        // Without a suffix there is nothing to mark, and ReplaceAll must not be called with an
        // empty search text.
        if (suffix.empty()) {
            return state;
        }
        ArchiveState marked = state;
        marked.files.clear();
        for (const auto& [name, file] : state.files) {
            // "PROT_WTG_ABCDEFGHIJ" becomes "PROT_WTG_{S}", the very name that ProtectSteps uses.
            marked.files[ReplaceAll(name, suffix, kSuffixMark)] = file;
        }
        auto suffixFile = marked.files.find(bench::SuffixFileName(kPassword));
        // The suffix file's contents differ from run to run as well, so their hash is swapped for
        // that of the mark. This is done when the file holds exactly the suffix; other contents
        // keep their hash and make the states differ.
        if (suffixFile != marked.files.end() &&
            suffixFile->second.hash == bench::HashBytes(suffix)) {
            suffixFile->second.hash = bench::HashBytes(kSuffixMark);
        }
        if (state.listed) {
            marked.listed.emplace();
            for (const std::string& name : *state.listed) {
                marked.listed->insert(ReplaceAll(name, suffix, kSuffixMark));
            }
        }
        return marked;
    }

  private:
    std::vector<std::string> baseNames_;
    const Program& program_;
};

// The state after one step, the finished run supplying the checksums of new files.
ArchiveState Apply(ArchiveState state, const Step& step, const ArchiveState& finished) {
    // A name that the finished run lacks gives an empty FileState. A step list that adds a file
    // and later renames or deletes it would therefore need another source for its hash.
    auto fromFinished = [&](const std::string& name) {
        const auto found = finished.files.find(name);
        return found != finished.files.end() ? found->second : bench::FileState{};
    };
    switch (step.op) {
    case Step::Op::Rename:
        if (step.name == "(listfile)") {
            // The list moves; a fresh one is written that names the moved one.
            state.files[step.newName] = {state.listHash, fromFinished(step.newName).verify};
            // The moved list and the fresh one are two entries where there was one. The moved
            // file's hash is listHash, which is still that of the state before, because this is
            // the first step; later steps don't update it, and equality doesn't compare it.
            state.entries += 1;
        } else {
            // A rename keeps hash, checksum result and number of entries; the name alone changes,
            // in the files and in the list.
            state.files[step.newName] = state.files[step.name];
            state.files.erase(step.name);
            if (state.listed) {
                state.listed->erase(step.name);
            }
        }
        if (state.listed) {
            state.listed->insert(step.newName);
        }
        break;
    case Step::Op::Add:
        // Replacing an existing file leaves the number of entries as it was.
        state.entries += state.files.count(step.name) == 0 ? 1u : 0u;
        state.files[step.name] = fromFinished(step.name);
        if (state.listed) {
            state.listed->insert(step.name);
        }
        break;
    case Step::Op::Delete:
        state.entries -= 1;
        if (step.name == "(listfile)") {
            // The list is held in its own field, not in `files`, so deleting it leaves an archive
            // without a list rather than with an empty one.
            state.listed.reset();
        } else {
            state.files.erase(step.name);
            if (state.listed) {
                state.listed->erase(step.name);
            }
        }
        break;
    }
    return state;
}

// A trial adds to exactly one of old, new, between and corrupt, so these four sum to `trials`.
// Litter is counted apart from them.
struct Tally {
    int trials = 0;
    int oldState = 0;
    int newState = 0;
    int between = 0;
    int corrupt = 0;
    int litter = 0;
};

// Emptying the folder first removes what an earlier trial left, so a stray file is charged to the
// trial that made it. `map` must lie directly in `folder`.
void ResetFolder(const fs::path& folder, const fs::path& original, const fs::path& map) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(original, map);
}

std::string FirstLines(const std::string& text, int lines) {
    std::istringstream in(text);
    std::string line;
    std::string out;
    for (int i = 0; i < lines && std::getline(in, line); ++i) {
        out += line + "\n";
    }
    return out;
}

struct Options {
    std::string cli;
    std::string storm;
    fs::path map;
    fs::path big;
    int trials = 20;
    std::uint64_t seed = 1;
    fs::path work = fs::temp_directory_path() / "fenwright-crash";
    std::vector<std::string> commands = {"add", "rename", "delete", "protect"};
};

// Runs the trials of one program; false when its uninterrupted run fails.
bool RunTrials(const Options& options, const Scenario& scenario, const Program& program,
               const std::vector<std::string>& baseNames, std::mt19937_64& random, Tally& tally) {
    const fs::path folder = options.work / ("trial-" + program.label);
    const fs::path map = folder / options.map.filename();
    // Kept outside the trial folder, where ResetFolder would delete it and the litter check would
    // count it.
    const fs::path inputFile = options.work / "input.txt";
    {
        std::FILE* input = std::fopen(inputFile.c_str(), "wb");
        std::fputs(program.input.c_str(), input);
        std::fclose(input);
    }
    const Checker checker(baseNames, program);
    ResetFolder(folder, options.map, map);
    const ArchiveState before = checker.Read(map);

    // Three uninterrupted runs: the state after, and how long a run takes.
    std::vector<std::chrono::microseconds> durations;
    ArchiveState finished;
    // The clock starts after the fresh copy is made and stops before the state is read, so copying
    // and checking don't stretch the range of kill moments.
    for (int run = 0; run < 3; ++run) {
        ResetFolder(folder, options.map, map);
        const auto start = std::chrono::steady_clock::now();
        if (!RunProgram(program, map, {}, false, inputFile)) {
            std::fprintf(stderr, "crash_trials: %s %s fails without a kill\n",
                         program.label.c_str(), scenario.command.c_str());
            return false;
        }
        durations.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
        finished = checker.Read(map);
    }
    std::sort(durations.begin(), durations.end());
    // The median of three, so that one slow or fast run doesn't set the range.
    const auto duration = durations[1];

    // The states a kill may leave: before, after each step but the last, after.
    std::vector<ArchiveState> expected = {before};
    // A program with one step adds nothing here and allows two states. The six steps of our
    // protection allow seven: before, five in between, and after.
    for (std::size_t i = 0; i + 1 < program.steps.size(); ++i) {
        expected.push_back(Apply(expected.back(), program.steps[i], finished));
    }
    const ArchiveState modelled = Apply(expected.back(), program.steps.back(), finished);
    // A mismatch is reported but doesn't stop the trials: the real finished state goes into the
    // list, not the modelled one. The states in between still rest on the model, so a note for
    // "protect" casts doubt on its corrupt count.
    if (!(modelled == finished)) {
        std::printf("note: %s %s: the finished run differs from the steps' model:\n%s",
                    program.label.c_str(), scenario.command.c_str(),
                    FirstLines(bench::DescribeDifference(modelled, finished), 8).c_str());
    }
    expected.push_back(finished);

    // The range goes 10 percent past the median: 10000 microseconds give moments from 0 to 11000,
    // so that the last writes of a run, and runs that end in time, are covered too.
    std::uniform_int_distribution<long> moment(0, duration.count() * 11 / 10);
    int kept = 0;
    for (int trial = 0; trial < options.trials; ++trial) {
        ResetFolder(folder, options.map, map);
        // The result is ignored, since a killed run counts as failed; the archive's state decides.
        RunProgram(program, map, std::chrono::microseconds(moment(random)), true, inputFile);
        ++tally.trials;
        const ArchiveState after = checker.Read(map);
        // The first match counts, so a state equal to the one before is tallied as old even if a
        // later state is the same.
        const auto match = std::find(expected.begin(), expected.end(), after);
        if (match == expected.begin()) {
            ++tally.oldState;
        } else if (match == expected.end() - 1) {
            ++tally.newState;
        } else if (match != expected.end()) {
            ++tally.between;
        } else {
            ++tally.corrupt;
            // At most three archives are kept for a program and command, copied before the next
            // ResetFolder deletes them. Kept files of an earlier run with the same names are
            // overwritten.
            if (kept < 3) {
                const fs::path keep = options.work / "corrupt" /
                                      (program.label + "-" + scenario.command + "-" +
                                       std::to_string(++kept) + map.extension().string());
                fs::create_directories(keep.parent_path());
                fs::copy_file(map, keep, fs::copy_options::overwrite_existing);
                std::printf("corrupt: %s %s, kept as %s; against the state before:\n%s",
                            program.label.c_str(), scenario.command.c_str(), keep.c_str(),
                            FirstLines(bench::DescribeDifference(before, after), 6).c_str());
            }
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The folder held the map alone at the start. One stray file is enough, so a trial
            // counts once however many it leaves.
            if (entry.path() != map) {
                ++tally.litter;
                break;
            }
        }
    }
    std::printf("%-8s %-10s trials %4d  old-state %4d  new-state %4d  between %4d  corrupt %4d"
                "  litter %4d  (uninterrupted run %.1f ms)\n",
                scenario.command.c_str(), program.label.c_str(), tally.trials, tally.oldState,
                tally.newState, tally.between, tally.corrupt, tally.litter,
                double(duration.count()) / 1000.0);
    std::fflush(stdout);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    // Options come in pairs. A last key without a value isn't looked at here; the test for an odd
    // argc, the program's name plus pairs, rejects it below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--cli") {
            options.cli = value;
        } else if (key == "--storm") {
            options.storm = value;
        } else if (key == "--map") {
            options.map = value;
        } else if (key == "--big") {
            options.big = value;
        } else if (key == "--trials") {
            options.trials = std::stoi(value);
        } else if (key == "--seed") {
            options.seed = std::stoull(value);
        } else if (key == "--work") {
            options.work = value;
        } else if (key == "--commands") {
            // The given list replaces the default one. Scenarios run in their own order, whatever
            // the order given here.
            options.commands.clear();
            std::istringstream list(value);
            for (std::string command; std::getline(list, command, ',');) {
                options.commands.push_back(command);
            }
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.cli.empty() && !options.storm.empty() &&
           !options.map.empty() && !options.big.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: crash_trials --cli FENWRIGHT_CLI --storm STORM_CHANGE "
                             "--map MAP --big DISKFILE [--trials N] [--seed S] [--work DIR] "
                             "[--commands add,rename,delete,protect]\n");
        return 2;
    }
    options.map = fs::absolute(options.map);
    options.big = fs::absolute(options.big);
    fs::create_directories(options.work);
    // Taken from the original map, because a finished protection deletes the list and the names
    // couldn't be read from the archive afterwards.
    const std::vector<std::string> baseNames = bench::ListedNames(options.map);
    // The steps rename, delete or replace these files, and Apply assumes that they exist.
    for (const char* needed : {"war3map.j", "war3map.doo", "war3map.wtg"}) {
        if (std::find(baseNames.begin(), baseNames.end(), needed) == baseNames.end()) {
            std::fprintf(stderr, "crash_trials: %s lists no %s\n", options.map.c_str(), needed);
            return 2;
        }
    }
    // One generator serves all programs in turn, so leaving out a command changes the draws of
    // those after it. The moments also depend on measured durations, so a seed doesn't repeat a
    // run exactly.
    std::mt19937_64 random(options.seed);
    int ourCorrupt = 0;
    bool setUp = true;
    for (const Scenario& scenario : Scenarios(options.cli, options.storm, options.big)) {
        if (std::find(options.commands.begin(), options.commands.end(), scenario.command) ==
            options.commands.end()) {
            continue;
        }
        Tally ours;
        Tally storm;
        // RunTrials stands before `&& setUp` so that it runs even after an earlier failure. For
        // StormLib's program a failure is printed but doesn't affect the exit status.
        setUp = RunTrials(options, scenario, scenario.ours, baseNames, random, ours) && setUp;
        RunTrials(options, scenario, scenario.storm, baseNames, random, storm);
        ourCorrupt += ours.corrupt;
    }
    if (!setUp) {
        return 2;
    }
    return ourCorrupt == 0 ? 0 : 1;
}
