#pragma once
// The hi-block table of formats 2 to 4: bits 32 to 47 of each block's offset, 16 bits an entry,
// stored plain (neither encrypted nor, as the engine writes it, compressed).
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <vector>

namespace mpq {

// Sets each block's high word from the table, as far as the file holds it.
void ApplyHiBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                       std::vector<BlockEntry>& blocks);

// Whether a block's offset needs a high word.
bool NeedsHiBlockTable(const std::vector<BlockEntry>& blocks);

// The table's bytes for these blocks.
std::vector<std::uint8_t> EncodeHiBlockTable(const std::vector<BlockEntry>& blocks);

} // namespace mpq
