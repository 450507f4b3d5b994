#pragma once
// The command line of fenwright-cli: the command, its operands and options, and for the window's
// four commands the window's inputs. The commands and their options are declared once, in
// Arguments.cpp: the parser, the usage text and each command's --help come from there.
#include "support/CommandInputs.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class ParseOutcome { Command, Help, Version, Wrong };

struct ParsedArguments {
    ParseOutcome outcome = ParseOutcome::Wrong;
    std::string command;
    // The operands as given (bytes) and the options given, with their values ("" for a flag).
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;
    CommandInputs inputs;  // the window's four commands; the password is read later
    std::string problem;   // for Wrong
    bool utf8Only = false; // the command takes names and paths in UTF-8 only
    std::string help;      // for Help: the usage, or one command's help

    bool Has(const std::string& option) const { return options.count(option) != 0; }
    std::string Value(const std::string& option) const {
        auto found = options.find(option);
        return found == options.end() ? std::string() : found->second;
    }
    // Whether this is one of the window's four commands, run as the window runs it.
    bool IsWindowCommand() const { return inputs.MPQChoice != 0; }
};

// One line per form of each command.
std::string UsageText();

// Whether the bytes are UTF-8, the text of paths and names here. Other bytes would reach the
// commands as replacement characters: another name, or a path that names no file.
bool IsUtf8(std::string_view bytes);

// Why the command can't take `text`, one of its names or paths (`what` says which: "argument 3",
// "name 2 of standard input"), or "" when it can. The commands that change a map take UTF-8
// only, the names they read from a --names file as much as their arguments.
std::string TextProblem(const ParsedArguments& parsed, std::string_view text,
                        const std::string& what);

// Prints the problem and the usage on standard error; gives 2, the status of wrong arguments.
int ReportWrongArguments(const std::string& problem);

// The arguments after the program's name. Options may stand anywhere after the command; "--"
// ends them, so that a name beginning with "-" can be given. The commands that change a map
// take UTF-8 only; the reading ones take names as bytes, as old maps spell them.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);
