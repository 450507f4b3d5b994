#pragma once
// The command line of fenwright-cli, turned into the window's inputs.
#include "support/CommandInputs.h"

#include <string>
#include <string_view>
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

// Whether the bytes are UTF-8, the text of paths and names here. Other bytes would reach the
// commands as replacement characters: another name, or a path that names no file.
bool IsUtf8(std::string_view bytes);

// The arguments after the program's name; any of them that is not UTF-8 is wrong. Options may stand
// anywhere after the command; "--" ends them, so that a name beginning with "--" can be given.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);
