#pragma once
// A file's data read sector by sector from its block.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/base/Result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace mpq {

using DataSink = std::function<Status(std::span<const std::uint8_t>)>;

// The block as the archive's readers take it: in a Warcraft III map the single-unit flag means
// nothing. The entry itself is always written back as it was.
inline BlockEntry EffectiveBlock(const ArchiveLayout& layout, BlockEntry block) {
    if (layout.war3Map) {
        block.flags &= ~kFileSingleUnit;
    }
    return block;
}

// How many sectors a file of this block has (1 for a single unit, 0 for an empty file).
std::uint32_t SectorCount(const BlockEntry& block, std::uint32_t sectorSize);

// True when the block's sectors are listed in a sector offset table.
bool HasSectorTable(const BlockEntry& block);

// Where the block's data starts in the file, checked to be an existing block in the file.
Result<std::uint64_t> BlockStart(const ByteSource& source, const ArchiveLayout& layout,
                                 const BlockEntry& block);

// The sector offset table (from the block's start), decrypted with key - 1 when the file is
// encrypted, checked to ascend within the block. It has SectorCount + 1 entries, one more with
// sector checksums.
Result<std::vector<std::uint32_t>> ReadSectorTable(const ByteSource& source,
                                                   const ArchiveLayout& layout,
                                                   const BlockEntry& block, std::uint32_t key);

// Hands the file's data to the sink one sector at a time. `key` is the file's key (with any
// adjustment applied); it matters only for encrypted files.
Status ReadFileData(const ByteSource& source, const ArchiveLayout& layout, const BlockEntry& block,
                    std::uint32_t key, const DataSink& sink);

} // namespace mpq
