/*
 * Moves the high offset words between the file and the block entries' offsetHigh, entry i at byte
 * 2 * i in both directions. Reading is best effort: with no table or a failed read the blocks stay
 * as they were.
 */
#include "mpq/format/HiBlockTable.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Header.h"

#include <algorithm>

namespace mpq {

void ApplyHiBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                       std::vector<BlockEntry>& blocks) {
    if (layout.formatVersion == 0 || layout.extended.hiBlockTableOffset == 0 || blocks.empty()) {
        return;
    }
    const std::uint64_t position = FilePosition(layout, layout.extended.hiBlockTableOffset);
    // A table cut by the file's end is used up to its last whole word: three blocks want 6 bytes,
    // and if 5 are there, 4 are read and the third block keeps its value.
    const std::uint64_t present = source.Available(position, std::uint64_t(blocks.size()) * 2);
    auto bytes = source.ReadBytes(position, static_cast<std::size_t>(present - present % 2));
    if (!bytes) {
        return;
    }
    for (std::size_t i = 0; i < bytes->size() / 2; ++i) {
        blocks[i].offsetHigh = Load16(bytes->data() + 2 * i);
    }
}

bool NeedsHiBlockTable(const std::vector<BlockEntry>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [](const BlockEntry& block) { return block.offsetHigh != 0; });
}

std::vector<std::uint8_t> EncodeHiBlockTable(const std::vector<BlockEntry>& blocks) {
    std::vector<std::uint8_t> bytes(blocks.size() * 2);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Store16(bytes.data() + 2 * i, blocks[i].offsetHigh);
    }
    return bytes;
}

} // namespace mpq
