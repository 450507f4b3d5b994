#pragma once
// The command line of fenwright-cli, turned into the window's inputs.
#include "support/CommandInputs.h"

#include <string>
#include <vector>

inline constexpr const char* kUsage =
    "usage: fenwright-cli add MAP DISKFILE NAME [--no-compress] | rename MAP OLD NEW | "
    "delete MAP NAME | protect MAP [--no-backup]  (protect reads the password from standard "
    "input)";

enum class ParseOutcome { Command, Help, Wrong };

struct ParsedArguments {
    ParseOutcome outcome = ParseOutcome::Wrong;
    CommandInputs inputs; // filled for Command; the password is read later
    std::string problem;  // for Wrong
};

// The arguments after the program's name. Options may stand anywhere after the command; "--"
// ends them, so that a name beginning with "--" can be given.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);
