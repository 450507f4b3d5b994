#include "cli/Arguments.h"

#include "support/Text.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>

namespace {

// Stands for no upper limit: no count can be greater than this, so the test against `most` cannot
// fail for it.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

struct OptionShape {
    // A name may pair a short and a long spelling with a comma, as in "-q,--quiet"; the part after
    // the last comma is the key that Has and Value look up.
    std::string_view name;  // "--long", or "-C" for a short one
    std::string_view value; // the value's name, or "" for a flag
    std::string_view help;
};

struct CommandShape {
    std::string_view name;
    std::int16_t choice;                           // the window's command, or 0
    std::initializer_list<std::string_view> forms; // after "fenwright-cli NAME "
    std::string_view help;
    std::initializer_list<OptionShape> options;
    bool utf8; // the commands that change a map take UTF-8 only
};

const OptionShape kQuiet{"-q,--quiet", "", "print nothing on success but the data asked for"};
const OptionShape kNames{"--names", "FILE",
                         "more names to look for, one a line (- for standard input)"};

// The rows appear in the usage text in this order. A new command that takes more than the map also
// needs its counts in OperandCounts, which falls back to exactly one operand.
const CommandShape kCommands[] = {
    {"create",
     0,
     {"MAP [--hash-size N] [--sector-size N]"},
     "Makes an empty archive (a .w3m or .w3x map gets its 512-byte map header first).",
     {{"--hash-size", "N", "hash table entries, a power of two (1024)"},
      {"--sector-size", "N", "bytes per sector, 512 times a power of two (4096)"},
      kQuiet},
     true},
    {"add",
     1,
     {"MAP DISKFILE NAME [--compress METHOD] [--sector-crc] [--no-compress]",
      "MAP DIR --folder [--prefix P] [--compress METHOD] [--sector-crc]"},
     "Adds a file under NAME, or a folder's files under their paths below it, all or none.",
     {{"--no-compress", "", "store the file as it is"},
      {"--compress", "METHOD", "zlib, pkware, bzip2 or none (pkware; WAV files as sound)"},
      {"--sector-crc", "", "store a checksum of every sector"},
      {"--folder", "", "add the files below DIR"},
      {"--prefix", "P", "put the folder's files below P in the archive"},
      kQuiet},
     true},
    {"rename", 2, {"MAP OLD NEW"}, "Renames a file.", {kQuiet}, true},
    {"delete",
     3,
     {"MAP NAME... [--names FILE]"},
     "Deletes files by name or pattern (* and ?), all in one change or none.",
     {{"--names", "FILE", "more names or patterns, one a line (- for standard input)"}, kQuiet},
     true},
    {"protect",
     4,
     {"MAP [--no-backup]"},
     "Protects a map.",
     {{"--no-backup", "", "make no backup copy first"}, kQuiet},
     true},
    {"unprotect", 0, {"MAP"}, "Gives a protected map back.", {kQuiet}, true},
    {"list",
     0,
     {"MAP [PATTERN...] [--long] [--names FILE] [--json]"},
     "Lists the files, or those whose names match a pattern (* and ?).",
     {{"--long", "", "sizes and storage too"}, kNames, {"--json", "", "as JSON"}},
     false},
    {"cat", 0, {"MAP NAME"}, "Writes one file to standard output.", {}, false},
    {"extract",
     0,
     {"MAP NAME... [-C DIR] [--force]", "MAP --all [--names FILE] [-C DIR] [--force]"},
     "Writes files, by name or pattern (* and ?), below a folder.",
     {{"--all", "", "every file whose name is known"},
      {"--force", "", "replace files that are there already"},
      {"-C", "DIR", "the folder to write below (the current one)"},
      kNames,
      kQuiet},
     false},
    {"verify",
     0,
     {"MAP [--names FILE]"},
     "Reads every file and checks its checksums.",
     {kNames, kQuiet},
     false},
    {"info",
     0,
     {"MAP [--names FILE] [--json]"},
     "Describes the archive.",
     {kNames, {"--json", "", "as JSON"}},
     false},
};

ParsedArguments Wrong(std::string problem) {
    ParsedArguments parsed;
    // The outcome needs no setting, since a new ParsedArguments starts as Wrong.
    parsed.problem = std::move(problem);
    return parsed;
}

std::string Operands(std::size_t count) {
    return std::to_string(count) + " operand" + (count == 1 ? "" : "s");
}

// The operands a command takes, the map included.
std::pair<std::size_t, std::size_t> OperandCounts(const CommandShape& shape,
                                                  const ParsedArguments& parsed) {
    const std::string_view name = shape.name;
    if (name == "add") {
        // A folder needs the map and the directory; a single file needs the map, the disk file and
        // its archived name.
        return parsed.Has("--folder") ? std::pair{2, 2} : std::pair{3, 3};
    }
    if (name == "rename") {
        return {3, 3};
    }
    if (name == "cat") {
        return {2, 2};
    }
    if (name == "delete") {
        // With --names the names may come from the file, so the map alone is enough; without it at
        // least one name must follow the map.
        return {parsed.Has("--names") ? 1 : 2, kAny};
    }
    if (name == "list") {
        return {1, kAny};
    }
    if (name == "extract") {
        if (parsed.Has("--all")) {
            return {1, 1};
        }
        return {parsed.Has("--names") ? 1 : 2, kAny};
    }
    return {1, 1};
}

// What no option parser can tell: the operand counts and the options that go together.
std::string ShapeProblem(const CommandShape& shape, const ParsedArguments& parsed) {
    const std::string name(shape.name);
    const std::size_t count = parsed.operands.size();
    const auto [fewest, most] = OperandCounts(shape, parsed);
    if (name == "extract" && (count < fewest || count > most)) {
        return parsed.Has("--all") ? "extract --all takes the map alone, " + std::to_string(count) +
                                         " operands given"
                                   : "extract takes the map and one name or more, or --all";
    }
    if (name == "delete" && count < fewest) {
        return "delete takes the map and one name or more";
    }
    if (count < fewest || count > most) {
        // For example, add with the map and one path but no --folder gives "add takes 3 operands,
        // 2 given".
        return name + " takes " + Operands(fewest) + ", " + std::to_string(count) + " given";
    }
    if (name == "add") {
        if (parsed.Has("--prefix") && !parsed.Has("--folder")) {
            return "--prefix goes with add --folder";
        }
        if (parsed.Has("--no-compress") && parsed.Has("--compress")) {
            return "--no-compress and --compress: give one";
        }
        // Value gives an empty string for a missing option too, so the Has test below is what lets
        // a missing --compress pass while an empty method is refused.
        const std::string method = parsed.Value("--compress");
        if (parsed.Has("--compress") && method != "zlib" && method != "pkware" &&
            method != "bzip2" && method != "none") {
            return "--compress takes zlib, pkware, bzip2 or none, not \"" + method + "\"";
        }
        if (parsed.Has("--sector-crc") && (parsed.Has("--no-compress") || method == "none")) {
            return "--sector-crc needs compression: a file stored as it is has no sectors "
                   "to check";
        }
    }
    if (name == "create") {
        for (const char* option : {"--hash-size", "--sector-size"}) {
            const std::string value = parsed.Value(option);
            // Nine digits at most keep the number, 999999999 at its largest, within the 32 bits
            // that CreateCommand converts it to. The digit test also turns away signs and leading
            // spaces, which std::stoul would accept.
            if (parsed.Has(option) &&
                (value.empty() || value.size() > 9 ||
                 value.find_first_not_of("0123456789") != std::string::npos)) {
                return std::string(option) + " takes a number, not \"" + value + "\"";
            }
        }
    }
    return "";
}

// Expects operands already checked by ShapeProblem: the indexes 0 to 2 below are read without a
// bounds test.
void FillWindowInputs(const CommandShape& shape, ParsedArguments& parsed) {
    CommandInputs& inputs = parsed.inputs;
    std::vector<Text> operands;
    for (const std::string& operand : parsed.operands) {
        operands.push_back(FromAnsi(operand));
    }
    // A nonzero choice is also what IsWindowCommand tests, so filling the inputs marks the command
    // as one of the window's.
    inputs.MPQChoice = shape.choice;
    inputs.MPQFile = operands[0];
    switch (shape.choice) {
    case 1:
        inputs.Add1 = operands[1];
        inputs.Add2 = operands[2];
        inputs.AddCompress = parsed.Has("--no-compress") ? 0 : 1;
        break;
    case 2:
        inputs.Rename1 = operands[1];
        inputs.Rename2 = operands[2];
        break;
    case 3:
        inputs.Delete = operands[1];
        break;
    // Only protect reaches this, as RunsAsTheWindow turns away the rows whose choice is 0.
    default:
        inputs.ProtectBackup = parsed.Has("--no-backup") ? 0 : 1;
        break;
    }
}

// Whether the window's own command does what was asked: one file added the window's way, one
// name deleted.
bool RunsAsTheWindow(const CommandShape& shape, const ParsedArguments& parsed) {
    const std::string_view name = shape.name;
    if (name == "add") {
        return !parsed.Has("--folder") && !parsed.Has("--compress") && !parsed.Has("--sector-crc");
    }
    if (name == "delete") {
        // A name with * or ? is a pattern that may stand for several files, so `delete MAP a.txt`
        // runs as the window does and `delete MAP *.txt` does not.
        return parsed.operands.size() == 2 && !parsed.Has("--names") &&
               parsed.operands[1].find_first_of("*?") == std::string::npos;
    }
    return shape.choice != 0;
}

// The parser of one command, its options pointing into `values` and `operands`.
std::unique_ptr<CLI::App> ParserFor(const CommandShape& shape,
                                    std::map<std::string, std::string>& values,
                                    std::vector<std::string>& operands) {
    std::string description(shape.help);
    for (std::string_view form : shape.forms) {
        description += "\n  fenwright-cli " + std::string(shape.name) + " " + std::string(form);
    }
    auto app = std::make_unique<CLI::App>(description, "fenwright-cli " + std::string(shape.name));
    // CLI11 stores its results through references, so `operands` and `values` must outlive the
    // returned parser.
    app->add_option("operands", operands, "the map, then names or paths")->type_name("MAP");
    for (const OptionShape& option : shape.options) {
        const std::string name(option.name);
        if (option.value.empty()) {
            // Without disable_flag_override, --quiet=false would be accepted and still be counted
            // as given.
            app->add_flag(name)->description(std::string(option.help))->disable_flag_override();
        } else {
            // A std::map keeps its elements in place when more are inserted, so the reference
            // bound here holds while later options add theirs.
            app->add_option(name, values[name], std::string(option.help))
                ->type_name(std::string(option.value));
        }
    }
    return app;
}

} // namespace

std::string UsageText() {
    std::string usage;
    for (const CommandShape& shape : kCommands) {
        for (std::string_view form : shape.forms) {
            // The first line starts with "usage: " and the rest with seven spaces, the same width,
            // so the forms line up.
            usage += std::string(usage.empty() ? "usage: " : "       ") + "fenwright-cli " +
                     std::string(shape.name) + " " + std::string(form) + "\n";
        }
    }
    usage += "       fenwright-cli COMMAND --help | --help | --version\n"
             "protect and unprotect read the password from standard input; every command "
             "takes --quiet\nbut list, cat and info.";
    return usage;
}

bool IsUtf8(std::string_view bytes) {
    // Decoding puts a replacement character where the bytes are malformed, so encoding again gives
    // different bytes; text that was valid comes back unchanged.
    return ToAnsi(FromAnsi(bytes)) == bytes;
}

std::string TextProblem(const ParsedArguments& parsed, std::string_view text,
                        const std::string& what) {
    return parsed.utf8Only && !IsUtf8(text) ? what + " is not valid UTF-8" : "";
}

int ReportWrongArguments(const std::string& problem) {
    std::fprintf(stderr, "fenwright-cli: %s\n%s\n", problem.c_str(), UsageText().c_str());
    return 2;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        ParsedArguments parsed;
        parsed.outcome = ParseOutcome::Help;
        parsed.help = UsageText();
        return parsed;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        ParsedArguments parsed;
        parsed.outcome = ParseOutcome::Version;
        return parsed;
    }
    if (arguments.empty()) {
        return Wrong("no command given");
    }
    const CommandShape* shape = nullptr;
    for (const CommandShape& command : kCommands) {
        if (arguments[0] == command.name) {
            shape = &command;
        }
    }
    if (shape == nullptr) {
        return Wrong("unknown command \"" + arguments[0] + "\"");
    }
    ParsedArguments parsed;
    parsed.command = arguments[0];
    parsed.utf8Only = shape->utf8;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (std::string problem =
                TextProblem(parsed, arguments[i], "argument " + std::to_string(i + 1));
            !problem.empty()) {
            return Wrong(problem);
        }
    }
    std::map<std::string, std::string> values;
    const std::unique_ptr<CLI::App> parser = ParserFor(*shape, values, parsed.operands);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    // Extras are taken back here, so that an unknown option is named as one.
    parser->allow_extras();
    try {
        parser->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        parsed.outcome = ParseOutcome::Help;
        parsed.help = parser->help();
        return parsed;
    } catch (const CLI::ParseError& error) {
        return Wrong(std::string(error.what()) + " (" + arguments[0] + ")");
    }
    for (const std::string& extra : parser->remaining()) {
        if (extra == "--") {
            continue; // CLI11 keeps the end of options among the extras
        }
        return Wrong("unknown option \"" + extra + "\" for " + arguments[0]);
    }
    for (const OptionShape& option : shape->options) {
        const std::string name(option.name);
        if (parser->count(name.substr(name.rfind(',') + 1)) != 0) {
            parsed.options[name.substr(name.rfind(',') + 1)] =
                option.value.empty() ? std::string() : values[name];
        }
    }
    if (std::string problem = ShapeProblem(*shape, parsed); !problem.empty()) {
        return Wrong(problem);
    }
    parsed.outcome = ParseOutcome::Command;
    if (RunsAsTheWindow(*shape, parsed)) {
        FillWindowInputs(*shape, parsed);
    }
    return parsed;
}
