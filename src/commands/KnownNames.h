#pragma once
// The files a map holds under known names, as every reading command and the contents window
// take them, and what kept names from being found.
#include "mpq/api/Archive.h"

#include <optional>
#include <string>
#include <vector>

// A file the map holds under a known name.
using NamedFile = mpq::NamedEntry;

struct KnownNames : mpq::KnownFiles {
    // A hash table declared larger than the file holds is probed at the wrong size: names that
    // the map holds may not be found.
    std::optional<std::string> tableProblem;
};

// The names of the map's list, then those of its internal files, then `extra`, each kept when
// the map holds a file of that name and no earlier name led to the same entry.
KnownNames FindKnownNames(const mpq::Archive& archive, const std::vector<std::string>& extra);
