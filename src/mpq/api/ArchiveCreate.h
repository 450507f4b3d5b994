#pragma once
// A new, empty archive: the header, an empty "(listfile)" and "(attributes)", the tables. The
// list and attributes are there so that every later change keeps them in step.
#include "mpq/base/Result.h"

#include <cstdint>
#include <string>

namespace mpq {

struct CreateOptions {
    std::uint32_t hashEntries = 1024; // a power of two, 4 to 65,536
    std::uint32_t sectorSize = 4096;  // 512 times a power of two, at most 16 MiB
    // A Warcraft III map: its 512-byte "HM3W" header goes before the archive.
    bool mapHeader = false;
};

// Why the options can't make an archive, or "" when they can.
std::string CreateOptionsProblem(const CreateOptions& options);

// Writes the archive to `path`, which must not exist yet: it is written beside under another
// name, flushed, and only then given its name, so that no half-written archive is ever seen.
// A failure's reason leaves the path to the caller, who names it once.
Status CreateArchive(const std::string& path, const CreateOptions& options);

} // namespace mpq
