/*
 * Turns the archive's hash and block tables into vectors of entries and back, and finds names in
 * the hash table. A read goes from the declared count to a byte size, then through a plain or a
 * compressed read, decryption and the splitting into 16-byte entries; the block table gets its
 * offsets' high parts last. A read that fails gives an empty table, not an error, so the look-ups
 * answer for empty tables too. Look-up and insertion walk the same probe path, which starts at the
 * name's masked hash and goes round the table once at most.
 */
#include "mpq/format/Tables.h"

#include "mpq/base/Bytes.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/HiBlockTable.h"

namespace mpq {

namespace {

constexpr std::size_t kEntrySize = 16;

// A table's byte size is its count times 16 in 32 bits, as the format's readers reckon it: a
// count with any of its top four bits set reads as the count without them.
std::uint64_t TableBytes(std::uint32_t declared) {
    // A declared count of 0x10000004 is taken as 4 and gives 64 bytes. The product is made in 64
    // bits, so it can't wrap.
    return std::uint64_t(declared & kBlockIndexMask) * kEntrySize;
}

// A format-4 table stored in fewer bytes than its entries take is compressed: decrypted, then
// decoded, within the bounds any stored unit has.
std::vector<std::uint8_t> ReadCompressedTable(const ByteSource& source, std::uint64_t position,
                                              std::uint64_t stored, std::uint64_t wanted,
                                              std::uint32_t key) {
    constexpr std::uint64_t kMaxExpansion = 1100;
    // Four million entries: more than any table the format's games write.
    constexpr std::uint64_t kLargestTable = std::uint64_t(64) << 20;
    // The order matters: once `stored` is known to fit 32 bits, its product with kMaxExpansion
    // can't overflow 64 bits. All bounds are checked before anything is allocated, as both sizes
    // come from the archive's header.
    if (stored > 0xFFFFFFFFu || wanted > stored * kMaxExpansion || wanted > kLargestTable ||
        source.Available(position, stored) != stored) {
        return {};
    }
    auto bytes = source.ReadBytes(position, static_cast<std::size_t>(stored));
    if (!bytes) {
        return {};
    }
    DecryptBlock(bytes->data(), bytes->size(), key);
    std::vector<std::uint8_t> table(static_cast<std::size_t>(wanted));
    if (!DecodeUnit(*bytes, table, Packing::Compressed)) {
        return {};
    }
    return table;
}

std::vector<std::uint8_t> ReadTableBytes(const ByteSource& source, std::uint64_t position,
                                         std::uint32_t declared, std::uint64_t storedBytes,
                                         std::uint32_t key) {
    std::uint64_t wanted = TableBytes(declared);
    // A stored size of zero, or one no smaller than the entries take, means a plain table. For 8
    // entries (128 bytes), a stored size of 100 is compressed, while 0 and 128 are plain.
    if (storedBytes > 0 && storedBytes < wanted) {
        return ReadCompressedTable(source, position, storedBytes, wanted, key);
    }
    std::uint64_t present = source.Available(position, wanted);
    // Only whole entries are kept: with 100 bytes left of 160 wanted, 96 are read, which makes six
    // entries. A table that starts past the file's end gives a length of zero and so no entries.
    auto length = static_cast<std::size_t>(present - present % kEntrySize);
    auto bytes = source.ReadBytes(position, length);
    if (!bytes) {
        return {};
    }
    DecryptBlock(bytes->data(), bytes->size(), key);
    return std::move(*bytes);
}

} // namespace

// Measures the table at its full, uncompressed size: 10 entries with 100 bytes left in the file
// are cut, as they take 160.
bool TableIsCut(const ByteSource& source, std::uint64_t position, std::uint32_t declared) {
    return source.Available(position, TableBytes(declared)) != TableBytes(declared);
}

bool TablesCompressed(const ArchiveLayout& layout) {
    const ExtendedHeader& extended = layout.extended;
    auto compressed = [](std::uint64_t stored, std::uint64_t entries) {
        return stored > 0 && stored < entries;
    };
    // Version 3 in the header is format 4, and the stored sizes count from there on. A hi-block
    // entry is 2 bytes, so for 100 blocks a stored size of 150 is compressed and one of 200 is
    // not.
    return layout.formatVersion >= 3 &&
           (compressed(extended.hashTableBytes, TableBytes(layout.declaredHashEntries)) ||
            compressed(extended.blockTableBytes, TableBytes(layout.declaredBlockEntries)) ||
            compressed(extended.hiBlockTableBytes,
                       std::uint64_t(layout.declaredBlockEntries & kBlockIndexMask) * 2));
}

std::vector<HashEntry> ReadHashTable(const ByteSource& source, const ArchiveLayout& layout) {
    auto bytes =
        ReadTableBytes(source, FilePosition(layout, layout.hashTableOffset),
                       layout.declaredHashEntries, layout.extended.hashTableBytes, HashTableKey());
    // The table's size comes from the bytes that were read, not from the declared count. A cut
    // table may therefore have a size that is no power of two, which the probes below must cope
    // with.
    std::vector<HashEntry> table(bytes.size() / kEntrySize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i * kEntrySize;
        table[i] =
            HashEntry{Load32(p), Load32(p + 4), Load16(p + 8), Load16(p + 10), Load32(p + 12)};
    }
    return table;
}

std::vector<BlockEntry> ReadBlockTable(const ByteSource& source, const ArchiveLayout& layout) {
    auto bytes = ReadTableBytes(source, FilePosition(layout, layout.blockTableOffset),
                                layout.declaredBlockEntries, layout.extended.blockTableBytes,
                                BlockTableKey());
    std::vector<BlockEntry> table(bytes.size() / kEntrySize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i * kEntrySize;
        table[i] = BlockEntry{Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)};
    }
    // This comes after the entries are filled in, since it works on the finished table.
    ApplyHiBlockTable(source, layout, table);
    return table;
}

// The mirror of ReadHashTable: the field offsets and the key must stay the same in both, or
// written tables can't be read back. The result is always the plain form, 16 bytes an entry.
std::vector<std::uint8_t> EncodeHashTable(const std::vector<HashEntry>& table) {
    std::vector<std::uint8_t> bytes(table.size() * kEntrySize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint8_t* p = bytes.data() + i * kEntrySize;
        Store32(p, table[i].nameA);
        Store32(p + 4, table[i].nameB);
        Store16(p + 8, table[i].language);
        Store16(p + 10, table[i].platform);
        Store32(p + 12, table[i].blockIndex);
    }
    // The buffer is encrypted as a whole, so every entry has to be in place first.
    EncryptBlock(bytes.data(), bytes.size(), HashTableKey());
    return bytes;
}

std::vector<std::uint8_t> EncodeBlockTable(const std::vector<BlockEntry>& table) {
    std::vector<std::uint8_t> bytes(table.size() * kEntrySize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint8_t* p = bytes.data() + i * kEntrySize;
        Store32(p, table[i].offset);
        Store32(p + 4, table[i].storedSize);
        Store32(p + 8, table[i].fileSize);
        Store32(p + 12, table[i].flags);
    }
    EncryptBlock(bytes.data(), bytes.size(), BlockTableKey());
    return bytes;
}

// The table must not be empty: size - 1 would wrap and the mask would let the whole hash through.
// With six slots the mask is 5, so a home slot is 0, 1, 4 or 5.
std::uint32_t HomeSlot(std::string_view name, std::size_t tableSize) {
    // The format masks with size - 1; for sizes that are no power of two the result is
    // still a slot of the table.
    return HashName(name, HashType::TableOffset) & static_cast<std::uint32_t>(tableSize - 1);
}

NameHashes HashesOf(std::string_view name) {
    NameHashes hashes;
    HashNameForTable(name, hashes.offset, hashes.nameA, hashes.nameB);
    return hashes;
}

std::optional<std::uint32_t> FindInHashTable(const std::vector<HashEntry>& table,
                                             std::string_view name) {
    if (table.empty()) {
        return std::nullopt;
    }
    return FindInHashTable(table, HashesOf(name));
}

std::optional<std::uint32_t> FindInHashTable(const std::vector<HashEntry>& table,
                                             const NameHashes& hashes) {
    if (table.empty()) {
        return std::nullopt;
    }
    const std::uint32_t nameA = hashes.nameA;
    const std::uint32_t nameB = hashes.nameB;
    std::optional<std::uint32_t> firstMatch;
    std::uint32_t slot = hashes.offset & static_cast<std::uint32_t>(table.size() - 1);
    // The step count ends the walk after one lap, even when no slot is empty. From slot 4 of six
    // it visits 4, 5, 0, 1, 2, 3.
    for (std::size_t step = 0; step < table.size(); ++step, slot = NextSlot(slot, table.size())) {
        const HashEntry& entry = table[slot];
        // An empty slot ends the search, as an insertion would have taken it before going further.
        // A deleted slot is passed over, because entries added while it was in use may lie behind
        // it.
        if (entry.blockIndex == kHashEmpty) {
            break;
        }
        if (entry.blockIndex == kHashDeleted || entry.nameA != nameA || entry.nameB != nameB) {
            continue;
        }
        // Language 0 wins over an earlier match: with language 7 in slot 4 and language 0 in slot
        // 5, the answer is 5. Without the second entry it is 4.
        if (entry.language == 0) {
            return slot;
        }
        if (!firstMatch) {
            firstMatch = slot;
        }
    }
    return firstMatch;
}

// Doesn't look whether the name is already in the table; it only finds room and leaves the table
// unchanged.
std::optional<std::uint32_t> FreeSlotFor(const std::vector<HashEntry>& table,
                                         std::string_view name) {
    if (table.empty()) {
        return std::nullopt;
    }
    const std::size_t size = table.size();
    const bool powerOfTwo = (size & (size - 1)) == 0;
    std::uint32_t slot = HomeSlot(name, size);
    for (std::size_t step = 0; step < size; ++step) {
        if (!table[slot].InUse()) {
            return slot;
        }
        // Other readers probe on with (slot + 1) & (size - 1), which in a table of another size
        // leaves the run of slots: a new entry goes only where both probes reach it.
        std::uint32_t next = NextSlot(slot, size);
        // In six slots, going from 4 to 5 suits both probes, but from 1 this one goes to 2 and the
        // masked one to 2 & 5 = 0, so the search stops there. For a power of two both steps are
        // the same and the test is skipped.
        if (!powerOfTwo && next != ((slot + 1) & static_cast<std::uint32_t>(size - 1))) {
            return std::nullopt;
        }
        slot = next;
    }
    return std::nullopt;
}

} // namespace mpq
