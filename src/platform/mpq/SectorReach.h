#pragma once
// Where the sectors of a file lie as its sector table names them. A damaged table may name
// sectors past the file's stored bytes; StormLib reads them there all the same (what lies there
// is handed back raw when it is longer than the sector), so no change may free those bytes while
// the file stays.
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/MpqTypes.h"
#include "platform/mpq/Regions.h"

#include <string>
#include <vector>

namespace mpq {

// The stretches past their stored bytes that the sector tables of the files named by `names`
// reach, in an archive with these tables. Files whose sectors a reader can't read (one that ends
// before it starts, or past the file's end) reach nothing.
RegionSet SectorReach(const ByteSource& source, const ArchiveLayout& layout,
                      const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks,
                      const std::vector<std::string>& names);

} // namespace mpq
