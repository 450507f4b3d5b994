#pragma once
// Where the HET and BET tables of a format 3 or 4 archive lie. The engine reads names through the
// classic tables and writes no HET or BET tables: a change that writes the classic tables again
// takes these out of the header and frees their bytes like the old classic tables'.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Regions.h"

#include <vector>

namespace mpq {

// The stretches of the file the header's HET and BET tables take, where the bytes there start as
// such a table does: as long as a format-4 header says, in format 3 as the table's own header
// says, and never past the next table the header names or the file's end.
std::vector<Region> HetBetTableRegions(const ByteSource& source, const ArchiveLayout& layout);

} // namespace mpq
