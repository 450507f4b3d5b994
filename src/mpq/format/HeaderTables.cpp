/*
 * Encodes the hash and block tables, records their sizes and digests in the layout, and works out
 * how far the archive's content reaches and what size its header should state. DescribeTables
 * takes the result of EncodeTables and derives a position from layout.blockTableOffset, so that
 * offset must be final before it is called.
 */
#include "mpq/format/HeaderTables.h"

#include "mpq/format/Header.h"
#include "mpq/format/HiBlockTable.h"
#include "mpq/format/Md5.h"
#include "mpq/format/Tables.h"

#include <algorithm>

namespace mpq {

namespace {

std::array<std::uint8_t, 16> DigestOf(const std::uint8_t* data, std::size_t length) {
    Md5 md5;
    md5.Update(std::span(data, length));
    return md5.Finish();
}

} // namespace

EncodedTables EncodeTables(const ArchiveLayout& layout, const std::vector<HashEntry>& hash,
                           const std::vector<BlockEntry>& blocks) {
    EncodedTables tables;
    tables.hash = EncodeHashTable(hash);
    tables.blocks = EncodeBlockTable(blocks);
    // Taken before the high halves are appended, because it marks where they begin in the shared
    // buffer.
    tables.blockTableBytes = tables.blocks.size();
    // An archive that already has a hi-block table keeps one even when no block needs it. Format 1
    // gets none.
    if (layout.formatVersion > 0 &&
        (layout.extended.hiBlockTableOffset != 0 || NeedsHiBlockTable(blocks))) {
        const std::vector<std::uint8_t> high = EncodeHiBlockTable(blocks);
        tables.blocks.insert(tables.blocks.end(), high.begin(), high.end());
        tables.hiBlockTableBytes = high.size();
    }
    return tables;
}

void DescribeTables(ArchiveLayout& layout, const EncodedTables& tables) {
    if (layout.formatVersion == 0) {
        return;
    }
    ExtendedHeader& extended = layout.extended;
    // The high halves directly follow the block table: at offset 0x1000 with 48 bytes of entries,
    // they start at 0x1030. Zero means there are none.
    extended.hiBlockTableOffset =
        tables.hiBlockTableBytes ? layout.blockTableOffset + tables.blockTableBytes : 0;
    extended.hetTableOffset = 0;
    extended.betTableOffset = 0;
    if (layout.formatVersion < 3) {
        return;
    }
    extended.hashTableBytes = tables.hash.size();
    extended.blockTableBytes = tables.blockTableBytes;
    extended.hiBlockTableBytes = tables.hiBlockTableBytes;
    extended.hetTableBytes = 0;
    extended.betTableBytes = 0;
    // Block, hash, hi-block, BET, HET; the header's own is the encoder's.
    extended.md5[0] = DigestOf(tables.blocks.data(), tables.blockTableBytes);
    extended.md5[1] = DigestOf(tables.hash.data(), tables.hash.size());
    // Without a hi-block table the digest is all zeros, not the MD5 of empty input.
    extended.md5[2] = {};
    if (tables.hiBlockTableBytes) {
        extended.md5[2] =
            DigestOf(tables.blocks.data() + tables.blockTableBytes, tables.hiBlockTableBytes);
    }
    extended.md5[3] = {};
    extended.md5[4] = {};
}

// The result counts from the archive's start and is at least the header size. With the archive at
// 512, a block at file position 1000 of 200 stored bytes gives 1200 - 512 = 688.
std::uint64_t ContentEnd(const ArchiveLayout& layout, std::size_t hashEntries,
                         const std::vector<BlockEntry>& blocks) {
    const std::uint64_t start = layout.archiveOffset;
    std::uint64_t end = start + layout.headerSize;
    auto cover = [&](std::uint64_t position, std::uint64_t length) {
        // Leaves out ranges that start before the archive or whose end would overflow. Format 1
        // positions wrap at 2^32, so with the archive at 0x200, offset 0xFFFFFF00 lands at 0x100
        // and is ignored.
        if (position >= start && length <= UINT64_MAX - position) {
            end = std::max(end, position + length);
        }
    };
    cover(FilePosition(layout, layout.hashTableOffset), std::uint64_t(hashEntries) * 16);
    cover(FilePosition(layout, layout.blockTableOffset), std::uint64_t(blocks.size()) * 16);
    if (layout.formatVersion > 0 && layout.extended.hiBlockTableOffset != 0) {
        cover(FilePosition(layout, layout.extended.hiBlockTableOffset),
              std::uint64_t(blocks.size()) * 2);
    }
    for (const BlockEntry& block : blocks) {
        if (block.flags & kFileExists) {
            cover(FilePosition(layout, block), block.storedSize);
        }
    }
    return end - start;
}

void FollowExtent(ArchiveLayout& layout, std::uint64_t contentEnd, std::uint64_t fileEnd,
                  std::uint64_t newEnd) {
    if (layout.formatVersion >= 2) {
        layout.extended.archiveSize64 = newEnd;
    }
    // In format 1 the size field follows only if it was plausible, from contentEnd to fileEnd.
    // With limits 688 and 1000, a stated 700 is updated and a stated 0 stays.
    if (layout.formatVersion >= 1 ||
        (layout.archiveSize >= contentEnd && layout.archiveSize <= fileEnd)) {
        layout.archiveSize = static_cast<std::uint32_t>(newEnd);
    }
}

} // namespace mpq
