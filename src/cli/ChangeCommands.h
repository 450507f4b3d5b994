#pragma once
// The commands that make or change a map beyond the window's four: create, add of a folder or
// with a chosen compression, delete of many names or patterns. Each prints one message line on
// standard output (none on success with --quiet) and the reason of a failure on standard
// error, and returns the exit status.
#include "cli/Arguments.h"
#include "commands/ExecuteCommand.h"

int CreateCommand(const ParsedArguments& arguments);
int AddManyCommand(const ParsedArguments& arguments);
int DeleteManyCommand(const ParsedArguments& arguments);

// Prints a command's outcome as the window's commands do: the message on standard output
// (none for a success with `quiet`), the reason of a failure on standard error; the exit status.
int Report(const CommandOutcome& outcome, bool quiet);
