/*
 * Rewrites an archive in one forward pass: the bytes before the archive, a blank header, the block
 * data, the "(attributes)" data if planned, the hash and block tables, then the real header over
 * the blank one. A block is either copied from the original, re-encrypted on the way only when its
 * key changes, or stored from fresh data. Offsets are read from the output's position, so the
 * order of writes decides the layout, while the entries are kept by plan index and the block table
 * keeps the plan's order. The first failure ends the pass with the header still blank.
 */
#include "platform/mpq/ArchiveWriter.h"

#include "platform/mpq/Bytes.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/Header.h"
#include "platform/mpq/SectorReader.h"
#include "platform/mpq/Tables.h"

#include <algorithm>
#include <array>

namespace mpq {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16; // a multiple of 4: the cipher runs across chunks

// A stretch of a block re-encrypted from one key to another.
struct KeyedRange {
    // Half-open and counted from the start of the block, not of the file. The two keys are those
    // in force at `from`.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint32_t oldKey = 0;
    std::uint32_t newKey = 0;
};

// With `keys`, one pair of ciphers runs on through all chunks, so a range has to be passed whole
// and from its first byte: a second call would start again from the initial key. The keys' own
// from and to are not looked at here; the position comes from the caller. A length of zero writes
// nothing.
Status CopyBytes(const ByteSource& source, std::uint64_t from, std::uint64_t length,
                 OutputFile& output, const KeyedRange* keys) {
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
std::optional<std::uint32_t> CurrentKey(const MpqArchive& archive, const BlockEntry& block,
                                        const std::string* name) {
    bool adjusted = (block.flags & kFileAdjustKey) != 0;
    // A given name is taken at its word: the key is computed from it and not checked against the
    // data.
    if (name) {
        return FileKey(*name, block.offset, block.fileSize, adjusted);
    }
    // Detection needs the first two words of the sector table, so eight stored bytes at least.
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
    // One offset per sector, one for the end of the last, and one more when the block has sector
    // checksums. A file of 10000 bytes in sectors of 4096 has 3 sectors, so 4 entries, or 5 with
    // checksums. Times four, that is the table's length in bytes, the known value the key is
    // searched with.
    std::uint32_t entries = SectorCount(block, archive.Layout().sectorSize) + 1 +
                            ((block.flags & kFileSectorCrc) ? 1 : 0);
    auto tableKey =
        DetectKey(Load32(words->data()), Load32(words->data() + 4), entries * 4, block.storedSize);
    if (!tableKey) {
        return std::nullopt;
    }
    // The sector table is encrypted with the file's key less one, so the key found for it is one
    // short.
    return *tableKey + 1;
}

// The stretches whose key is `oldKey` + something: the sector table and every sector.
Result<std::vector<KeyedRange>> EncryptedRanges(const MpqArchive& archive, const BlockEntry& block,
                                                std::uint32_t oldKey, std::uint32_t newKey,
                                                std::uint64_t available) {
    const std::uint32_t sectorSize = archive.Layout().sectorSize;
    std::vector<KeyedRange> ranges;
    if (block.fileSize == 0) {
        return ranges;
    }
    // A single unit is encrypted as one run under the file's key, whatever its size.
    if (block.flags & kFileSingleUnit) {
        ranges.push_back({0, block.storedSize, oldKey, newKey});
    } else if (!HasSectorTable(block)) {
        // One range per sector: the sizes must be there before the ranges are listed.
        if (block.fileSize > available) {
            return Fail("encrypted data runs past the end of the file");
        }
        const std::uint32_t count = SectorCount(block, sectorSize);
        for (std::uint32_t i = 0; i < count; ++i) {
            // With sectors of 4096, a file of 10000 bytes gives 0-4096, 4096-8192 and 8192-10000,
            // under the key plus 0, 1 and 2.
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
        // The table and the sectors have different keys; bytes belonging to both could not be
        // re-encrypted for either.
        if ((*offsets)[0] < tableBytes) {
            return Fail("sector table overlaps the sectors");
        }
        // Unsigned arithmetic, so a key of 0 wraps round to 0xFFFFFFFF as the cipher expects. Only
        // the table and the data sectors are listed: a checksum sector after them gets no range
        // and is copied as it stands.
        ranges.push_back({0, tableBytes, oldKey - 1, newKey - 1});
        for (std::uint32_t i = 0; i < count; ++i) {
            ranges.push_back({(*offsets)[i], (*offsets)[i + 1], oldKey + i, newKey + i});
        }
    }
    // The offsets come from the archive and the file may be cut short, so each range is held
    // against the bytes really there before anything of the block is written.
    for (const auto& range : ranges) {
        if (range.to > available) {
            return Fail("encrypted data runs past the end of the file");
        }
    }
    return ranges;
}

// Writes one block at the output's current position, which must be the one `newOffset` stands for,
// and returns its new table entry. Flags and file size carry over. The bytes are copied as stored
// unless the block is encrypted and its key changes, through a new name or, for an adjusted key, a
// new offset.
Result<BlockEntry> CopyBlock(const MpqArchive& archive, const CopiedBlock& copy,
                             std::uint32_t newOffset, OutputFile& output) {
    if (copy.sourceIndex >= archive.BlockTable().size()) {
        return Fail("block index outside the block table");
    }
    BlockEntry block = archive.BlockTable()[copy.sourceIndex];
    auto start = BlockStart(archive.Source(), archive.Layout(), block);
    if (!start) {
        return start.error();
    }
    const ByteSource& source = archive.Source();
    std::uint64_t available = source.Available(*start, block.storedSize);

    BlockEntry written = block;
    written.offset = newOffset;
    // A block that runs past the end of the file is copied as far as it goes, and its entry
    // shrinks to match; otherwise it would lay claim to whatever is written after it.
    written.storedSize = static_cast<std::uint32_t>(available);

    bool encrypted = (block.flags & kFileEncrypted) != 0;
    bool adjusted = (block.flags & kFileAdjustKey) != 0;
    // Both names are hashed without offset or size, so only the names' own share of the key is
    // compared: a rename that leaves it equal needs no re-encryption. With the old name unknown,
    // any new name counts as a change.
    bool renamed = copy.newName && (!copy.name || FileKey(*copy.name, 0, 0, false) !=
                                                      FileKey(*copy.newName, 0, 0, false));
    bool moved = adjusted && newOffset != block.offset;
    if (!encrypted || available == 0 || (!renamed && !moved)) {
        if (auto status = CopyBytes(source, *start, available, output, nullptr); !status) {
            return status.error();
        }
        return written;
    }

    auto oldKey = CurrentKey(archive, block, copy.name.get());
    if (!oldKey) {
        return Fail("the key of an encrypted file that must be re-encrypted is unknown");
    }
    std::uint32_t newKey;
    if (copy.newName) {
        newKey = FileKey(*copy.newName, newOffset, block.fileSize, adjusted);
    } else {
        // Reached only for an adjusted key, which is (base + offset) ^ size; undoing that gives
        // the base without the name. With size 0x10, offset 0x100 and key 0x115, the base is 0x105
        // - 0x100 = 5, and at offset 0x200 the new key is 0x205 ^ 0x10 = 0x215. All of it wraps at
        // 32 bits.
        std::uint32_t base = (*oldKey ^ block.fileSize) - block.offset;
        newKey = (base + newOffset) ^ block.fileSize;
    }
    auto ranges = EncryptedRanges(archive, block, *oldKey, newKey, available);
    if (!ranges) {
        return ranges.error();
    }
    // The output only moves forward, so the ranges must be taken by position, whatever order the
    // sector table gives them in.
    std::sort(ranges->begin(), ranges->end(),
              [](const KeyedRange& a, const KeyedRange& b) { return a.from < b.from; });
    std::uint64_t at = 0;
    for (const auto& range : *ranges) {
        if (range.from < at) {
            return Fail("encrypted stretches overlap");
        }
        // Bytes between two ranges belong to no key and are copied unchanged, which keeps every
        // offset in the sector table valid.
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
    // What follows the last range, such as a checksum sector, also goes over unchanged.
    if (auto status = CopyBytes(source, *start + at, available - at, output, nullptr); !status) {
        return status.error();
    }
    return written;
}

// The output's position as the tables store it: counted from the start of the archive and limited
// to 32 bits.
Result<std::uint32_t> ArchiveOffsetHere(const OutputFile& output, std::uint64_t archiveOffset) {
    std::uint64_t offset = output.Position() - archiveOffset;
    if (offset > 0xFFFFFFFFu) {
        return Fail("archive too large for the format");
    }
    return static_cast<std::uint32_t>(offset);
}

// A copied block whose key is adjusted to its offset but can't be learnt (no name known, no
// sector table to find it from): it can't be re-encrypted, so it keeps its offset.
bool MustStayInPlace(const MpqArchive& archive, const PlannedBlock& planned) {
    // An index outside the table is not reported here; CopyBlock fails on it when the block's turn
    // comes.
    if (!planned.copy || planned.copy->sourceIndex >= archive.BlockTable().size()) {
        return false;
    }
    const BlockEntry& block = archive.BlockTable()[planned.copy->sourceIndex];
    if ((block.flags & (kFileEncrypted | kFileAdjustKey)) != (kFileEncrypted | kFileAdjustKey) ||
        block.storedSize == 0) {
        return false;
    }
    // The same lookup CopyBlock makes, so a block let through here has a key when it is moved.
    return !CurrentKey(archive, block, planned.copy->name.get());
}

Status WriteZeros(OutputFile& output, std::uint64_t count) {
    static const std::array<std::uint8_t, 4096> zeros{};
    while (count > 0) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        if (auto status = output.Write(std::span(zeros.data(), piece)); !status) {
            return status;
        }
        count -= piece;
    }
    return Ok();
}

} // namespace

// The output must be at position 0 at the start, since the prefix is copied first and every offset
// is its position less archiveOffset.
Status WriteArchive(const MpqArchive& original, const RewritePlan& plan, OutputFile& output) {
    const ArchiveLayout& layout = original.Layout();
    const std::uint64_t archiveOffset = layout.archiveOffset;
    if (auto status = CopyBytes(original.Source(), 0, archiveOffset, output, nullptr); !status) {
        return status;
    }
    // Holds the header's place: the table offsets and the archive size it needs are known only at
    // the end.
    std::array<std::uint8_t, kHeaderSize> placeholder{};
    if (auto status = output.Write(placeholder); !status) {
        return status;
    }

    std::vector<BlockEntry> blocks(plan.blocks.size());
    std::optional<std::size_t> attributesIndex;
    for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
        if (plan.blocks[i].isAttributesFile) {
            attributesIndex = i; // written last, once every other block is known
        }
    }
    // Gathered only for an "(attributes)" to be made.
    std::vector<FileAttributes> attributes(attributesIndex ? plan.blocks.size() : 0);
    // Writes block i wherever the output stands and records its entry. A planned block with
    // neither a copy nor fresh data writes nothing and keeps an empty entry, so the indexes the
    // hash table uses still hold.
    auto writeBlock = [&](std::size_t i) -> Status {
        const PlannedBlock& planned = plan.blocks[i];
        auto offset = ArchiveOffsetHere(output, archiveOffset);
        if (!offset) {
            return offset.error();
        }
        if (planned.copy) {
            auto block = CopyBlock(original, *planned.copy, *offset, output);
            if (!block) {
                return block.error();
            }
            blocks[i] = *block;
            // Old attributes are looked up by the block's index in the original, which may differ
            // from i. A block beyond the old list keeps default attributes.
            if (attributesIndex && planned.copy->sourceIndex < plan.oldAttributes.size()) {
                attributes[i] = plan.oldAttributes[planned.copy->sourceIndex];
            }
        } else if (planned.fresh) {
            auto stored = StoreFile(output, archiveOffset, layout.sectorSize,
                                    *planned.fresh->source, planned.fresh->options);
            if (!stored) {
                return stored.error();
            }
            blocks[i] = stored->block;
            if (attributesIndex) {
                attributes[i] = stored->attributes;
            }
        }
        return Ok();
    };

    // Blocks that keep their offset, in offset order; the others are laid out around them.
    std::vector<std::size_t> inPlace;
    for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
        if (!plan.blocks[i].isAttributesFile && MustStayInPlace(original, plan.blocks[i])) {
            inPlace.push_back(i);
        }
    }
    // Valid only for copied blocks with an index inside the table, which MustStayInPlace has
    // checked for all of inPlace.
    auto oldOffset = [&](std::size_t i) {
        return original.BlockTable()[plan.blocks[i].copy->sourceIndex].offset;
    };
    std::sort(inPlace.begin(), inPlace.end(),
              [&](std::size_t a, std::size_t b) { return oldOffset(a) < oldOffset(b); });
    std::size_t nextInPlace = 0;
    // Writes the blocks that keep their offset and lie before `upcoming` more bytes would end
    // (all of them without a size), the gap before each filled with zeros.
    auto placeFixedBlocks = [&](std::optional<std::uint64_t> upcoming) -> Status {
        for (; nextInPlace < inPlace.size(); ++nextInPlace) {
            const std::size_t i = inPlace[nextInPlace];
            auto here = ArchiveOffsetHere(output, archiveOffset);
            if (!here) {
                return here.error();
            }
            // With the output at 0x1000 and a fixed block at 0x1800, a block of 0x800 bytes just
            // fits before it. One of 0x900 does not, so the fixed block is written first, after
            // 0x800 zeros, and the next fixed one is then tried.
            if (upcoming && *here + *upcoming <= oldOffset(i)) {
                return Ok();
            }
            // The output has already passed the place, for instance when two fixed blocks overlap
            // in the original.
            if (*here > oldOffset(i)) {
                return Fail("an encrypted file of unknown name can't keep its place");
            }
            if (auto status = WriteZeros(output, oldOffset(i) - *here); !status) {
                return status;
            }
            // The output now stands at the old offset, so CopyBlock sees no move and needs no key,
            // unless the plan also renames the block.
            if (auto status = writeBlock(i); !status) {
                return status;
            }
        }
        return Ok();
    };

    auto isMoved = [&](std::size_t i) {
        return i != attributesIndex &&
               std::find(inPlace.begin(), inPlace.end(), i) == inPlace.end();
    };
    if (inPlace.empty()) {
        for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
            if (isMoved(i)) {
                if (auto status = writeBlock(i); !status) {
                    return status;
                }
            }
        }
    } else {
        // Copied blocks first, fitted around the fixed ones; new data after the last of those.
        for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
            if (!isMoved(i) || !plan.blocks[i].copy) {
                continue;
            }
            const BlockEntry& old = original.BlockTable()[plan.blocks[i].copy->sourceIndex];
            std::uint64_t size = 0;
            // The size CopyBlock will write, cut short in the same way. If the start can't be
            // found the size stays 0, and writeBlock then returns the error.
            if (auto start = BlockStart(original.Source(), layout, old)) {
                size = original.Source().Available(*start, old.storedSize);
            }
            if (auto status = placeFixedBlocks(size); !status) {
                return status;
            }
            if (auto status = writeBlock(i); !status) {
                return status;
            }
        }
        // Fixed blocks still waiting must go out before new data: the stored size of that is known
        // only once it is written, so it can't be fitted into a gap.
        if (auto status = placeFixedBlocks(std::nullopt); !status) {
            return status;
        }
        for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
            if (isMoved(i) && !plan.blocks[i].copy) {
                if (auto status = writeBlock(i); !status) {
                    return status;
                }
            }
        }
    }
    if (attributesIndex) {
        AttributesFile file{plan.attributesFlags, std::move(attributes)};
        // The file can't describe its own contents, as its checksum would change with them; its
        // own entry is left at the defaults.
        file.entries[*attributesIndex] = FileAttributes{};
        auto bytes = EncodeAttributes(file);
        BufferSource source(bytes);
        StoreOptions options;
        options.flags = plan.blocks[*attributesIndex].attributesStoreFlags;
        options.mask = 0x08;
        options.archivedName = "(attributes)";
        auto stored = StoreFile(output, archiveOffset, layout.sectorSize, source, options);
        if (!stored) {
            return stored.error();
        }
        blocks[*attributesIndex] = stored->block;
    }

    // Starts from the original's layout, so that the sector size stays the one the copied blocks
    // were cut with; only the table offsets are replaced.
    ArchiveLayout written = layout;
    auto hashOffset = ArchiveOffsetHere(output, archiveOffset);
    if (!hashOffset) {
        return hashOffset.error();
    }
    written.hashTableOffset = *hashOffset;
    if (auto status = output.Write(EncodeHashTable(plan.hashTable)); !status) {
        return status;
    }
    auto blockOffset = ArchiveOffsetHere(output, archiveOffset);
    if (!blockOffset) {
        return blockOffset.error();
    }
    written.blockTableOffset = *blockOffset;
    // Must come after all the block data, "(attributes)" included, since each entry is filled in
    // as its block is written.
    if (auto status = output.Write(EncodeBlockTable(blocks)); !status) {
        return status;
    }
    // Taken after the block table, so it spans everything from the header to the end of that
    // table.
    auto archiveSize = ArchiveOffsetHere(output, archiveOffset);
    if (!archiveSize) {
        return archiveSize.error();
    }
    auto header =
        EncodeHeader(written, *archiveSize, static_cast<std::uint32_t>(plan.hashTable.size()),
                     static_cast<std::uint32_t>(blocks.size()));
    // The last write: until it succeeds, the output has zeros where the header belongs.
    return output.WriteAt(archiveOffset, header);
}

} // namespace mpq
