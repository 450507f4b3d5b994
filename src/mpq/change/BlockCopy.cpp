/*
 * Copies one archive block to a new position, sector by sector under a new key when its key
 * changes and as raw bytes otherwise. CopyBlock decides whether the key changes, gets the old key
 * from CurrentKey and derives the new one, then has EncryptedRanges list the stretches under that
 * key. It walks those in offset order, passing each through CopyBytes with its key pair and the
 * bytes between them without one. Data is never decompressed and no length changes, so the offsets
 * in a sector table stay valid.
 */
#include "mpq/change/BlockCopy.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/read/SectorReader.h"

#include <algorithm>

namespace mpq {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16; // a multiple of 4: the cipher runs across chunks

// A stretch of a block re-encrypted from one key to another.
struct KeyedRange {
    // Offsets count from the block's first byte, and `to` is exclusive.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint32_t oldKey = 0;
    std::uint32_t newKey = 0;
};

// Copies `length` bytes in pieces, so 150000 bytes go as 65536, 65536 and 18928. The ciphers are
// made once per call and keep their state between pieces, so a keyed range has to be passed whole,
// from its first byte. Null `keys` copies the bytes unchanged.
Status CopyBytes(const ByteSource& source, std::uint64_t from, std::uint64_t length,
                 BlockOutput& output, const KeyedRange* keys) {
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(length, kCopyChunk));
    std::optional<Cipher> decrypt, encrypt;
    if (keys) {
        decrypt.emplace(keys->oldKey);
        encrypt.emplace(keys->newKey);
    }
    for (std::uint64_t done = 0; done < length;) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kCopyChunk));
        if (auto status = source.Read(from + done, chunk.data(), piece); !status) {
            return status;
        }
        if (keys) {
            decrypt->Decrypt(chunk.data(), piece);
            encrypt->Encrypt(chunk.data(), piece);
        }
        if (auto status = output.Write(std::span(chunk.data(), piece)); !status) {
            return status;
        }
        done += piece;
    }
    return Ok();
}

// The key of a copied encrypted block as stored, from its name or found from its sector table.
} // namespace

// With a name the key is computed, using the block's present offset and size because an adjusted
// key depends on both. Without one, only a block with a sector table can give its key, since the
// table's start can be predicted.
std::optional<std::uint32_t> CurrentKey(const MpqArchive& archive, const BlockEntry& stored,
                                        const std::string* name) {
    const BlockEntry block = EffectiveBlock(archive.Layout(), stored);
    bool adjusted = (block.flags & kFileAdjustKey) != 0;
    if (name) {
        return FileKey(*name, block.offset, block.fileSize, adjusted);
    }
    if (!HasSectorTable(block) || block.storedSize < 8) {
        return std::nullopt;
    }
    auto start = BlockStart(archive.Source(), archive.Layout(), block);
    if (!start) {
        return std::nullopt;
    }
    auto words = archive.Source().ReadBytes(*start, 8);
    if (!words) {
        return std::nullopt;
    }
    // A table has one offset per sector, one for the end, and one more when sector checksums are
    // stored. With 4096-byte sectors, a 10000-byte file has 3 sectors, so 4 entries and 16 bytes,
    // or 20 with checksums.
    std::uint32_t entries = SectorCount(block, archive.Layout().sectorSize) + 1 +
                            ((block.flags & kFileSectorCrc) ? 1 : 0);
    auto tableKey =
        DetectKey(Load32(words->data()), Load32(words->data() + 4), entries * 4, block.storedSize);
    if (!tableKey) {
        return std::nullopt;
    }
    // The table is encrypted under the file key minus one.
    return *tableKey + 1;
}

namespace {

// The stretches whose key is `oldKey` + something: the sector table and every sector.
Result<std::vector<KeyedRange>> EncryptedRanges(const MpqArchive& archive, const BlockEntry& stored,
                                                std::uint32_t oldKey, std::uint32_t newKey,
                                                std::uint64_t available) {
    const BlockEntry block = EffectiveBlock(archive.Layout(), stored);
    const std::uint32_t sectorSize = archive.Layout().sectorSize;
    std::vector<KeyedRange> ranges;
    if (block.fileSize == 0) {
        return ranges;
    }
    if (block.flags & kFileSingleUnit) {
        ranges.push_back({0, block.storedSize, oldKey, newKey});
    } else if (!HasSectorTable(block)) {
        // One range per sector: the sizes must be there before the ranges are listed.
        if (block.fileSize > available) {
            return Fail("encrypted data runs past the end of the file");
        }
        const std::uint32_t count = SectorCount(block, sectorSize);
        // Each sector has its own key, the file key plus its index: 10000 bytes in 4096-byte
        // sectors give 0-4096, 4096-8192 and 8192-10000 under key, key+1 and key+2.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t from = std::uint64_t(i) * sectorSize;
            std::uint64_t to = std::min<std::uint64_t>(from + sectorSize, block.fileSize);
            ranges.push_back({from, to, oldKey + i, newKey + i});
        }
    } else {
        auto offsets = ReadSectorTable(archive.Source(), archive.Layout(), block, oldKey);
        if (!offsets) {
            return offsets.error();
        }
        const std::uint32_t count = SectorCount(block, sectorSize);
        std::uint64_t tableBytes = offsets->size() * 4;
        if ((*offsets)[0] < tableBytes) {
            return Fail("sector table overlaps the sectors");
        }
        ranges.push_back({0, tableBytes, oldKey - 1, newKey - 1});
        // Checksums stored after the last sector get no range, so CopyBlock copies them as they
        // are.
        for (std::uint32_t i = 0; i < count; ++i) {
            ranges.push_back({(*offsets)[i], (*offsets)[i + 1], oldKey + i, newKey + i});
        }
    }
    // Checked before anything is written; it also keeps the length of CopyBlock's final copy from
    // going below zero.
    for (const auto& range : ranges) {
        if (range.to > available) {
            return Fail("encrypted data runs past the end of the file");
        }
    }
    return ranges;
}

} // namespace

Result<BlockEntry> CopyBlock(const MpqArchive& archive, std::uint32_t blockIndex,
                             const std::string* currentName, const std::string* newName,
                             std::uint32_t newOffset, BlockOutput& output) {
    if (blockIndex >= archive.BlockTable().size()) {
        return Fail("block index outside the block table");
    }
    BlockEntry block = archive.BlockTable()[blockIndex];
    auto start = BlockStart(archive.Source(), archive.Layout(), block);
    if (!start) {
        return start.error();
    }
    const ByteSource& source = archive.Source();
    std::uint64_t available = source.Available(*start, block.storedSize);

    // The new entry claims just the bytes that are really there, which is also how many a
    // successful copy writes.
    BlockEntry written = block;
    written.offset = newOffset;
    written.offsetHigh = 0;
    written.storedSize = static_cast<std::uint32_t>(available);

    bool encrypted = (block.flags & kFileEncrypted) != 0;
    bool adjusted = (block.flags & kFileAdjustKey) != 0;
    // Names are compared by their base keys, without offset or size, so a rename that keeps the
    // base key needs no new encryption. An unknown current name counts as a change.
    bool renamed = newName && (!currentName || FileKey(*currentName, 0, 0, false) !=
                                                   FileKey(*newName, 0, 0, false));
    bool moved = adjusted && newOffset != block.offset;
    // Readers find such a file's bytes from its sector table or its size, past the stored size
    // it claims; which of them are under its key is not known here.
    if (encrypted && (renamed || moved) && available == 0 && block.fileSize > 0) {
        return Fail("an encrypted file that must be re-encrypted claims no stored bytes");
    }
    if (!encrypted || available == 0 || (!renamed && !moved)) {
        if (auto status = CopyBytes(source, *start, available, output, nullptr); !status) {
            return status.error();
        }
        return written;
    }

    auto oldKey = CurrentKey(archive, block, currentName);
    if (!oldKey) {
        return Fail("the key of an encrypted file that must be re-encrypted is unknown");
    }
    std::uint32_t newKey;
    if (newName) {
        newKey = FileKey(*newName, newOffset, block.fileSize, adjusted);
    } else {
        // Reached only for a moved block with an adjusted key, which is (base + offset) ^ size.
        // Undoing that gives the base without the name: key 0x1230, size 0x30 and offset 0x200
        // give base 0x1000, and a new offset of 0x500 gives key 0x1530.
        std::uint32_t base = (*oldKey ^ block.fileSize) - block.offset;
        newKey = (base + newOffset) ^ block.fileSize;
    }
    auto ranges = EncryptedRanges(archive, block, *oldKey, newKey, available);
    if (!ranges) {
        return ranges.error();
    }
    std::sort(ranges->begin(), ranges->end(),
              [](const KeyedRange& a, const KeyedRange& b) { return a.from < b.from; });
    // Everything before `at` has been written. The output is sequential, so an overlap would write
    // bytes twice and shift all that follows. A failure in this loop can leave part of the block
    // in the output.
    std::uint64_t at = 0;
    for (const auto& range : *ranges) {
        if (range.from < at) {
            return Fail("encrypted stretches overlap");
        }
        if (auto status = CopyBytes(source, *start + at, range.from - at, output, nullptr);
            !status) {
            return status.error();
        }
        if (auto status =
                CopyBytes(source, *start + range.from, range.to - range.from, output, &range);
            !status) {
            return status.error();
        }
        at = range.to;
    }
    if (auto status = CopyBytes(source, *start + at, available - at, output, nullptr); !status) {
        return status.error();
    }
    return written;
}

} // namespace mpq
