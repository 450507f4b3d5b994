#include "mpq/format/CutBlockTable.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/HiBlockTable.h"

#include <algorithm>

namespace mpq {

namespace {

constexpr std::size_t kEntrySize = 16;

// Up to the last index that a hash entry in use names, within the declared count and what the
// file's size could hold (a garbage index keeps nothing), and never fewer than the file holds.
std::uint32_t KeptEntries(const ArchiveLayout& layout, const std::vector<HashEntry>& hash,
                          std::uint32_t whole) {
    const auto holdable = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(layout.fileSize / kEntrySize, kBlockIndexMask));
    const std::uint32_t declared =
        std::min(layout.declaredBlockEntries & kBlockIndexMask, std::max(holdable, whole));
    std::uint32_t kept = whole;
    for (const HashEntry& entry : hash) {
        if (entry.InUse() && entry.Block() < declared) {
            kept = std::max(kept, entry.Block() + 1);
        }
    }
    return kept;
}

// The first `count` entries, the bytes past the file's end taken as zeros.
std::vector<BlockEntry> ReadPadded(const ByteSource& source, const ArchiveLayout& layout,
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
    ApplyHiBlockTable(source, layout, table);
    return table;
}

// Whether StormLib numbers the block as a file when it renumbers a cut table.
bool TakenForFile(const ArchiveLayout& layout, const BlockEntry& block) {
    return (block.flags & kFileExists) && block.fileSize < 0x80000000u &&
           FilePosition(layout, block) < layout.fileSize;
}

} // namespace

std::vector<BlockEntry> ReadCutBlockTable(const ByteSource& source, const ArchiveLayout& layout,
                                          const std::vector<HashEntry>& hash) {
    const std::uint64_t position = FilePosition(layout, layout.blockTableOffset);
    const std::uint64_t declaredBytes =
        std::uint64_t(layout.declaredBlockEntries & kBlockIndexMask) * kEntrySize;
    const auto whole =
        static_cast<std::uint32_t>(source.Available(position, declaredBytes) / kEntrySize);
    const std::uint32_t count = KeptEntries(layout, hash, whole);
    const std::vector<BlockEntry> read = ReadPadded(source, layout, count);
    if (read.size() != count) {
        return {};
    }
    // StormLib's numbering: `numbered` holds, by new index, the blocks it takes for files.
    std::vector<std::uint32_t> numbered;
    std::vector<bool> isNumbered(count, false);
    std::vector<bool> named(count, false);
    for (const HashEntry& entry : hash) {
        const std::uint32_t index = entry.Block();
        if (!entry.InUse() || index >= count) {
            continue;
        }
        named[index] = true;
        if (!isNumbered[index] && TakenForFile(layout, read[index])) {
            isNumbered[index] = true;
            numbered.push_back(index);
        }
    }
    std::vector<BlockEntry> table(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (isNumbered[i]) {
            table[i] = read[i];
        } else if (named[i]) {
            // Its entries keep the index, and read the block that StormLib numbered so.
            table[i] = i < numbered.size() ? read[numbered[i]] : BlockEntry{};
        } else if (i < whole) {
            table[i] = read[i];
        }
    }
    return table;
}

} // namespace mpq
