#pragma once
// The classic tables as a change writes them, and what a header of formats 2 to 4 then says of
// them: the hi-block table right after the block table when any offset needs a high word (or
// the archive had one), the HET and BET tables cleared so that every reader takes the classic
// tables, and in format 4 the tables' sizes and MD5s.
#include "mpq/format/MpqTypes.h"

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

// Where the archive's content ends, from its start: its header, tables and file data.
std::uint64_t ContentEnd(const ArchiveLayout& layout, std::size_t hashEntries,
                         const std::vector<BlockEntry>& blocks);

// The archive size fields become `newEnd`. In formats 2 to 4 always: their readers size the
// last table up to it, and one short of the tables a change wrote, or past the file's end (where
// the note of free space follows them), leaves no table readable. In format 1 only where it held
// a sound size, one that covers the old content (`contentEnd`) and stays within the file
// (`fileEnd`); bytes a crashed change left after the archive don't make it unsound. A format-1
// size that was garbage (as protected maps have it) stays as it was. All three from the
// archive's start.
void FollowExtent(ArchiveLayout& layout, std::uint64_t contentEnd, std::uint64_t fileEnd,
                  std::uint64_t newEnd);

} // namespace mpq
