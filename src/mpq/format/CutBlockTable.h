#pragma once
// A block table that runs past the end of the file, as a reader that fills the missing bytes
// with zeros before it decrypts sees it (StormLib does): a hash entry that names an index past
// the cut may name a file that such a reader reads, so a change writes those entries back.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <vector>

namespace mpq {

// The first `count` entries of the archive's block table, the missing bytes taken as zeros.
std::vector<BlockEntry> ReadCutBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                                          std::uint32_t count);

// How many entries of a cut block table a change keeps: up to the last index that a hash
// entry in use names, within the declared count and what the file's size could hold.
std::uint32_t KeptBlockEntries(const ArchiveLayout& layout, const std::vector<HashEntry>& hash,
                               std::size_t readable);

} // namespace mpq
