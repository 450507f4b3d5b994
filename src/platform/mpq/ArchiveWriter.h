#pragma once
// Writes a whole new archive from a plan: the bytes before the old archive, the header, the
// blocks, the hash table and the block table.
#include "platform/mpq/MpqArchive.h"
#include "platform/mpq/OutputFile.h"
#include "platform/mpq/RewritePlan.h"

namespace mpq {

Status WriteArchive(const MpqArchive& original, const RewritePlan& plan, OutputFile& output);

} // namespace mpq
