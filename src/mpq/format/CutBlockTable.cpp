#include "mpq/format/CutBlockTable.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"

#include <algorithm>

namespace mpq {

namespace {
constexpr std::size_t kEntrySize = 16;
}

std::vector<BlockEntry> ReadCutBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                                          std::uint32_t count) {
    const std::uint64_t position = FilePosition(layout, layout.blockTableOffset);
    std::vector<std::uint8_t> bytes(std::size_t(count) * kEntrySize, 0);
    const auto present = static_cast<std::size_t>(source.Available(position, bytes.size()));
    if (present > 0 && !source.Read(position, bytes.data(), present)) {
        return {};
    }
    DecryptBlock(bytes.data(), bytes.size(), BlockTableKey());
    std::vector<BlockEntry> table(count);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i * kEntrySize;
        table[i] = BlockEntry{Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)};
    }
    return table;
}

std::uint32_t KeptBlockEntries(const ArchiveLayout& layout, const std::vector<HashEntry>& hash,
                               std::size_t readable) {
    // No more entries than the file's size could hold: a garbage index keeps nothing.
    const auto holdable = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(layout.fileSize / kEntrySize, kBlockIndexMask));
    const std::uint32_t declared = std::min(layout.declaredBlockEntries & kBlockIndexMask,
                                            std::max(holdable, std::uint32_t(readable)));
    std::uint32_t kept = static_cast<std::uint32_t>(readable);
    for (const HashEntry& entry : hash) {
        if (entry.InUse() && entry.Block() < declared) {
            kept = std::max(kept, entry.Block() + 1);
        }
    }
    return kept;
}

} // namespace mpq
