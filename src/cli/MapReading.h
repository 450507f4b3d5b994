#pragma once
// What the reading commands share: the map opened and the names asked for.
#include "commands/KnownNames.h"
#include "mpq/api/Archive.h"
#include "mpq/base/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// Prints "fenwright-cli: WHAT: REASON" on standard error (the reason alone when it already
// begins with WHAT).
void Complain(const std::string& what, const std::string& reason);

// The map, or nothing after saying why not.
std::optional<mpq::Archive> OpenMap(const std::string& path);

// The names of a --names file ("-": standard input), split as a list file is; nothing after
// saying why not.
std::optional<std::vector<std::string>> ReadNamesFile(const std::string& path);

} // namespace cli
