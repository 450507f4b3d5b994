#pragma once
// Temporary files that a compaction left beside a map when it died midway.
#include <string>

namespace mpq {

// The start of a compaction's temporary name for the archive file `name`; mkstemp's six
// characters follow.
std::string TemporaryNameStem(const std::string& name);

// A compaction holds a lock on its temporary file from creation to rename, so one of exactly
// such a name, beside the map it was made for, that can be locked and has not changed for ten
// minutes was left by a process that died midway (a kill, a power cut) and would otherwise lie
// beside the maps for good, as large as a map.
void RemoveAbandonedTemporaries(const std::string& folder);

} // namespace mpq
