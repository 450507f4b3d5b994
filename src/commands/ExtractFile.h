#pragma once
// Takes an archived file out below a folder, where ExtractPathOf lands it: by fenwright-cli
// extract and by a drag out of the window. No link is followed on the way, neither to a folder
// nor to the file, so that a name can't write outside the folder through one.
#include "commands/ExtractPath.h"
#include "mpq/api/Archive.h"

#include <string>

struct ExtractOutcome {
    // Why the file was not taken out ("Units/: not a folder (...)"), or empty.
    std::string problem;
    // A file was in the way and kept: `problem` says so.
    bool keptExisting = false;
};

// `root` is the folder open for reading; `landing` is no refusal. Each folder on the way is made
// or entered, the file created under its own name; a file in the way is kept, or with `replace`
// replaced through a temporary name and a rename, so that it stays whole until the new one is.
// What is written of a file that fails is removed.
ExtractOutcome ExtractFile(const mpq::Archive& archive, const mpq::NamedEntry& file,
                           const ExtractPath& landing, int root, bool replace);
