#pragma once
// What the reading commands share: the map opened, its known names, and bounded reads.
#include "mpq/read/MpqArchive.h"
#include "mpq/base/Result.h"
#include "mpq/read/SectorReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Prints "fenwright-cli: WHAT: REASON" on standard error (the reason alone when it already
// begins with WHAT).
void Complain(const std::string& what, const std::string& reason);

// The map, or nothing after saying why not.
std::optional<mpq::MpqArchive> OpenMap(const std::string& path);

// A file the map holds under a known name.
struct NamedFile {
    std::string name;
    std::uint32_t hashIndex = 0;
};

struct KnownNames {
    std::vector<NamedFile> files; // each entry once: the list's order, internal files, extras
    bool listHeld = false;
    std::optional<std::string> listProblem; // the list is there but could not be read
    // A hash table declared larger than the file holds is probed at the wrong size: names that
    // the map holds may not be found.
    std::optional<std::string> tableProblem;
};

// The names of the map's list, then those of its internal files, then `extra`, each kept when
// the map holds a file of that name and no earlier name led to the same entry.
KnownNames FindKnownNames(const mpq::MpqArchive& archive, const std::vector<std::string>& extra);

// The names of a --names file ("-": standard input), split as a list file is; nothing after
// saying why not.
std::optional<std::vector<std::string>> ReadNamesFile(const std::string& path);

// The block of a hash entry, or null when its index lies outside the block table.
const mpq::BlockEntry* BlockOf(const mpq::MpqArchive& archive, std::uint32_t hashIndex);

// The file's key for its name and block.
std::uint32_t KeyOf(const std::string& name, const mpq::BlockEntry& block);

// Reads the file a part at a time into `sink`. A single unit is decoded whole, so one larger
// than the largest sector is refused: a damaged block could otherwise ask for gigabytes.
mpq::Status ReadNamed(const mpq::MpqArchive& archive, const NamedFile& file,
                      const mpq::DataSink& sink);

} // namespace cli
