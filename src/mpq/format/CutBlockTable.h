#pragma once
// A block table that runs past the end of the file, as StormLib resolves names through it. It
// reads the missing bytes as zeros before it decrypts, and then renumbers the blocks: the
// blocks that in-use hash entries name and that it takes for files (the exists flag, a size
// under 2 GB, a start inside the file) get the indices 0, 1, ... in hash table order, and
// those entries are pointed at them; every other entry keeps its index and so reads whatever
// block got that number, or nothing past the last. Every reader of ours, and a change that
// writes the table back whole, takes the table in that resolved form: an index that names no
// file reads as an empty entry, one that StormLib reads as another block's file holds a copy of
// that block's entry.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <vector>

namespace mpq {

// The resolved table: as far as the last index an in-use hash entry names, within the declared
// count and what the file's size could hold; entries that neither the file holds whole nor a
// hash entry names are empty.
std::vector<BlockEntry> ReadCutBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                                          const std::vector<HashEntry>& hash);

} // namespace mpq
