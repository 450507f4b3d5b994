#pragma once
// The commands that read a map (list, cat, extract, verify, info) and unprotect. Each returns the
// exit status: 0 success, 1 failure (its reason on standard error).
#include "cli/Arguments.h"

int ListCommand(const ParsedArguments& arguments);
int CatCommand(const ParsedArguments& arguments);
int ExtractCommand(const ParsedArguments& arguments);
int VerifyCommand(const ParsedArguments& arguments);
int InfoCommand(const ParsedArguments& arguments);
