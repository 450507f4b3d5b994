#pragma once
// The command line of fenwright-cli: the command, its operands and options, and for the window's
// four commands the window's inputs.
#include "support/CommandInputs.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kUsage =
    "usage: fenwright-cli add MAP DISKFILE NAME [--no-compress]\n"
    "       fenwright-cli rename MAP OLD NEW\n"
    "       fenwright-cli delete MAP NAME\n"
    "       fenwright-cli protect MAP [--no-backup]\n"
    "       fenwright-cli unprotect MAP\n"
    "       fenwright-cli list MAP [--long] [--names FILE] [--json]\n"
    "       fenwright-cli cat MAP NAME\n"
    "       fenwright-cli extract MAP NAME... [-C DIR] [--force]\n"
    "       fenwright-cli extract MAP --all [--names FILE] [-C DIR] [--force]\n"
    "       fenwright-cli verify MAP [--names FILE]\n"
    "       fenwright-cli info MAP [--names FILE] [--json]\n"
    "       fenwright-cli --help | --version\n"
    "protect and unprotect read the password from standard input.";

enum class ParseOutcome { Command, Help, Version, Wrong };

struct ParsedArguments {
    ParseOutcome outcome = ParseOutcome::Wrong;
    std::string command;
    // The operands as given (bytes) and the options given, with their values ("" for a flag).
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;
    CommandInputs inputs; // the window's four commands; the password is read later
    std::string problem;  // for Wrong

    bool Has(const std::string& option) const { return options.count(option) != 0; }
    std::string Value(const std::string& option) const {
        auto found = options.find(option);
        return found == options.end() ? std::string() : found->second;
    }
};

// Whether the bytes are UTF-8, the text of paths and names here. Other bytes would reach the
// commands as replacement characters: another name, or a path that names no file.
bool IsUtf8(std::string_view bytes);

// The arguments after the program's name. Options may stand anywhere after the command; "--"
// ends them, so that a name beginning with "--" can be given. The commands that change a map
// take UTF-8 only; the reading ones take names as bytes, as old maps spell them.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);
