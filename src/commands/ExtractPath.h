#pragma once
// Where an archived name lands when it is taken out below a folder: by fenwright-cli extract and
// by a drag out of the window, with the same rules.
#include <string>
#include <string_view>
#include <vector>

struct ExtractPath {
    // The folders, then the file's own name, below the folder; empty when refused.
    std::vector<std::string> parts;
    // Why the name may not land ("an absolute name would land outside the folder", ...), or
    // empty.
    std::string refusal;

    // The parts joined with "/".
    std::string Joined() const;
};

// An archived name's parts are split at "\" and "/". Refused: a name that would land outside
// the folder or on it (absolute, a drive letter, an empty, "." or ".." part), and a name with a
// control character, which would write a file name that a listing or a script splits.
ExtractPath ExtractPathOf(std::string_view name);

// The name as plain text shows it on one line: each control character as "\xNN" (hex). Only
// for people to read: a name with "\x" in it looks the same, and JSON output is exact.
std::string EscapedName(std::string_view name);
// Whether EscapedName would change the name.
bool NeedsEscaping(std::string_view name);
