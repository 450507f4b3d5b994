#pragma once
// Wildcards over archived names, matched as the archive matches names: letters without case,
// "/" the same as "\". "*" stands for any run of characters, "\" included, so "Units\*" takes
// every file below Units; "?" for one character.
#include <string_view>

bool IsPattern(std::string_view text);
bool MatchesPattern(std::string_view pattern, std::string_view name);
