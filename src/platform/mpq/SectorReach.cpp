/*
 * Looks up the given names in the hash table and, for blocks with a sector table, reads that table
 * from the source to find the farthest sector end. What lies beyond the block's stored size
 * becomes a region in file positions. A table that can't be read in full or has a bad range counts
 * as 0, so it adds no region.
 */
#include "platform/mpq/SectorReach.h"

#include "platform/mpq/Bytes.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/Header.h"
#include "platform/mpq/SectorReader.h"
#include "platform/mpq/Tables.h"

#include <algorithm>

namespace mpq {

namespace {

// The end, from the block's start, of the farthest sector its table names; 0 when a reader
// can't read every sector.
std::uint64_t FarthestSector(const ByteSource& source, const ArchiveLayout& layout,
                             const BlockEntry& block, std::uint32_t key) {
    const std::uint64_t start = FilePosition(layout, block);
    // Each sector ends where the next begins, hence one extra entry; three sectors take 4 entries
    // (16 bytes), or 5 (20 bytes) with checksums.
    std::uint64_t entries = std::uint64_t(SectorCount(block, layout.sectorSize)) + 1;
    if (block.flags & kFileSectorCrc) {
        ++entries;
    }
    if (source.Available(start, entries * 4) != entries * 4) {
        return 0;
    }
    auto bytes = source.ReadBytes(start, static_cast<std::size_t>(entries * 4));
    if (!bytes) {
        return 0;
    }
    if (block.flags & kFileEncrypted) {
        // The sector table is encrypted with the file's key less one.
        DecryptBlock(bytes->data(), bytes->size(), key - 1);
    }
    std::uint64_t farthest = 0;
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        const std::uint32_t from = Load32(bytes->data() + 4 * i);
        const std::uint32_t to = Load32(bytes->data() + 4 * (i + 1));
        // The order check comes first because the unsigned `to - from` would wrap.
        if (to < from || source.Available(start + from, to - from) != to - from) {
            return 0;
        }
        farthest = std::max<std::uint64_t>(farthest, to);
    }
    return farthest;
}

} // namespace

RegionSet SectorReach(const ByteSource& source, const ArchiveLayout& layout,
                      const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks,
                      const std::vector<std::string>& names) {
    RegionSet reach;
    std::vector<bool> seen(blocks.size(), false);
    for (const std::string& name : names) {
        const auto slot = FindInHashTable(hash, name);
        // The bounds check must precede the `seen` lookup; a block reached by two names is handled
        // once, under the first.
        if (!slot || hash[*slot].Block() >= blocks.size() || seen[hash[*slot].Block()]) {
            continue;
        }
        seen[hash[*slot].Block()] = true;
        const BlockEntry block = EffectiveBlock(layout, blocks[hash[*slot].Block()]);
        if (!(block.flags & kFileExists) || !HasSectorTable(block) || block.fileSize == 0) {
            continue;
        }
        const std::uint32_t key =
            FileKey(name, block.offset, block.fileSize, (block.flags & kFileAdjustKey) != 0);
        const std::uint64_t farthest = FarthestSector(source, layout, block, key);
        // With 250 bytes stored and a farthest end of 300, the region is 50 bytes from `start +
        // 250`.
        if (farthest > block.storedSize) {
            const std::uint64_t start = FilePosition(layout, block);
            reach.Add(Region{start + block.storedSize, farthest - block.storedSize});
        }
    }
    return reach;
}

} // namespace mpq
