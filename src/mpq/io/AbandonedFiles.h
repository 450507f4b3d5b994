#pragma once
// The temporary files that a change writes beside a map before giving it its name, and those of
// them that a change left behind when it died midway.
#include <cstdint>
#include <string>

namespace mpq {

// The start of a compaction's temporary name for the archive file `name`; mkstemp's six
// characters follow.
std::string TemporaryNameStem(const std::string& name);
// A backup copy's temporary name, as mkstemp's pattern. A constant, so that the shell's copy
// can take it without linking the engine.
inline constexpr char kCopyTemporaryPattern[] = ".fenwright-copy-XXXXXX";
// A new archive's temporary name, until a link gives it its own.
std::string CreationTemporaryName(std::uint32_t number);

// Each of these files is locked by its writer from creation to rename or unlink, so one of
// exactly such a name (a compaction's beside the map it was made for) that can be locked and
// has not changed for ten minutes was left by a process that died midway (a kill, a power cut)
// and would otherwise lie beside the maps for good, as large as a map.
void RemoveAbandonedTemporaries(const std::string& folder);

} // namespace mpq
