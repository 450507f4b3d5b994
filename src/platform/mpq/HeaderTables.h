#pragma once
// The classic tables as a change writes them, and what a header of formats 2 to 4 then says of
// them: the hi-block table right after the block table when any offset needs a high word (or
// the archive had one), the HET and BET tables cleared so that every reader takes the classic
// tables, and in format 4 the tables' sizes and MD5s.
#include "platform/mpq/MpqTypes.h"

#include <cstdint>
#include <vector>

namespace mpq {

struct EncodedTables {
    std::vector<std::uint8_t> hash;      // encrypted
    std::vector<std::uint8_t> blocks;    // the encrypted block table, then the hi-block table
    std::uint64_t blockTableBytes = 0;   // of `blocks`, the block table's
    std::uint64_t hiBlockTableBytes = 0; // and the hi-block table's (0: none)
};

// The tables' bytes for the layout's format.
EncodedTables EncodeTables(const ArchiveLayout& layout, const std::vector<HashEntry>& hash,
                           const std::vector<BlockEntry>& blocks);

// Sets what the header says of tables written as `tables` at the layout's positions (the
// counts and positions are the caller's): the hi-block table's position, no HET and BET
// tables, and in format 4 the sizes and MD5s. Format 1 is left as it is.
void DescribeTables(ArchiveLayout& layout, const EncodedTables& tables);

// The archive size fields follow the archive's extent where they held the old one; a size
// that was garbage (as protected maps have it) stays as it was.
void FollowExtent(ArchiveLayout& layout, std::uint64_t oldExtent, std::uint64_t newExtent);

} // namespace mpq
