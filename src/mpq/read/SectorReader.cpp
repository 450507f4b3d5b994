/*
 * Turns a block's stored bytes into file data, one unit at a time, and passes each to a sink.
 * ReadFileData picks one of three layouts: a single unit, plain sectors at fixed distances, or
 * packed sectors located through ReadSectorTable. In each case ReadUnit does the reading,
 * decrypting and decoding, in that order. Sizes and offsets are checked against the stored size or
 * the file before they are used, because they come from the archive itself.
 */
#include "mpq/read/SectorReader.h"

#include "mpq/base/Bytes.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"

namespace mpq {

namespace {

// A single unit's data is held whole; beyond one largest sector its size must be one that its
// stored bytes can produce.
constexpr std::uint64_t kMaxExpansion = 1100;
constexpr std::uint64_t kMaxSectorSize = 512u << kMaxSectorShift;

// When both flags are set, compression wins over implosion.
Packing PackingOf(const BlockEntry& block) {
    if (block.flags & kFileCompress) {
        return Packing::Compressed;
    }
    if (block.flags & kFileImplode) {
        return Packing::Imploded;
    }
    return Packing::Plain;
}

bool IsEncrypted(const BlockEntry& block) {
    return (block.flags & kFileEncrypted) != 0;
}

// `stored` and `data` are the caller's scratch buffers, resized for each unit so that their memory
// is reused across sectors. `dataLength` is the unpacked size the caller expects, and `data` has
// exactly that size before decoding.
Status ReadUnit(const ByteSource& source, std::uint64_t position, std::uint32_t storedLength,
                std::uint32_t dataLength, const BlockEntry& block, std::uint32_t key,
                std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& data) {
    // Sizes come from the file: check them against it before any buffer is sized by them.
    if (source.Available(position, storedLength) != storedLength) {
        return Fail("unit runs past the end of the file");
    }
    stored.resize(storedLength);
    if (auto status = source.Read(position, stored.data(), stored.size()); !status) {
        return status;
    }
    if (IsEncrypted(block)) {
        DecryptBlock(stored.data(), stored.size(), key);
    }
    data.resize(dataLength);
    return DecodeUnit(stored, data, PackingOf(block));
}

} // namespace

// Rounds up, so 10000 bytes in 4096-byte sectors give 3. The sum is made in 64 bits because a file
// size near the 32-bit limit would wrap. `sectorSize` must not be zero.
std::uint32_t SectorCount(const BlockEntry& block, std::uint32_t sectorSize) {
    if (block.flags & kFileSingleUnit) {
        return 1;
    }
    return static_cast<std::uint32_t>((std::uint64_t(block.fileSize) + sectorSize - 1) /
                                      sectorSize);
}

bool HasSectorTable(const BlockEntry& block) {
    return (block.flags & (kFileCompress | kFileImplode)) && !(block.flags & kFileSingleUnit);
}

// Only the first byte is checked to lie in the file; the length is left to the later reads. A
// block with no stored bytes passes wherever it starts.
Result<std::uint64_t> BlockStart(const ByteSource& source, const ArchiveLayout& layout,
                                 const BlockEntry& block) {
    if (!(block.flags & kFileExists)) {
        return Fail("block is not marked as an existing file");
    }
    std::uint64_t start = FilePosition(layout, block);
    if (block.storedSize > 0 && source.Available(start, 1) == 0) {
        return Fail("block starts outside the file");
    }
    return start;
}

// Applying EffectiveBlock again to a block that ReadFileData has already adjusted changes nothing,
// so raw and adjusted entries are both accepted.
Result<std::vector<std::uint32_t>> ReadSectorTable(const ByteSource& source,
                                                   const ArchiveLayout& layout,
                                                   const BlockEntry& entry, std::uint32_t key) {
    const BlockEntry block = EffectiveBlock(layout, entry);
    auto start = BlockStart(source, layout, block);
    if (!start) {
        return start.error();
    }
    std::uint64_t entries = std::uint64_t(SectorCount(block, layout.sectorSize)) + 1;
    if (block.flags & kFileSectorCrc) {
        ++entries;
    }
    std::uint64_t tableBytes = entries * 4;
    // This bounds the buffer by the stored size before anything is allocated for a sector count
    // taken from the archive.
    if (tableBytes > block.storedSize) {
        return Fail("sector table larger than the block");
    }
    auto bytes = source.ReadBytes(*start, static_cast<std::size_t>(tableBytes));
    if (!bytes) {
        return Fail("sector table outside the file");
    }
    if (IsEncrypted(block)) {
        // The table uses the key just below that of sector 0, and sector i uses key + i. Unsigned
        // arithmetic wraps, so a key of 0 gives the largest 32-bit value here.
        DecryptBlock(bytes->data(), bytes->size(), key - 1);
    }
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        offsets[i] = Load32(bytes->data() + 4 * i);
    }
    // ReadFileData subtracts neighbouring offsets without a check of its own, so an entry below
    // its predecessor would wrap to a huge length. Equal neighbours pass and give a stored length
    // of 0.
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] > block.storedSize || (i > 0 && offsets[i] < offsets[i - 1])) {
            return Fail("sector table out of order or outside the block");
        }
    }
    return offsets;
}

// A failure can come after earlier sectors have reached the sink, so the caller must discard
// partial output. An error from the sink stops the reading and is returned unchanged.
Status ReadFileData(const ByteSource& source, const ArchiveLayout& layout, const BlockEntry& entry,
                    std::uint32_t key, const DataSink& sink) {
    const BlockEntry block = EffectiveBlock(layout, entry);
    auto start = BlockStart(source, layout, block);
    if (!start) {
        return start.error();
    }
    // The sink is not called at all for an empty file.
    if (block.fileSize == 0) {
        return Ok();
    }
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> data;

    if (block.flags & kFileSingleUnit) {
        // The whole unit is unpacked into one buffer, so the claimed size is limited before that
        // buffer is made. For 100 stored bytes the product is 110000, and the larger of that and
        // kMaxSectorSize applies.
        std::uint64_t limit = std::max(kMaxSectorSize, block.storedSize * kMaxExpansion);
        if (block.fileSize > limit) {
            return Fail("single unit larger than its stored bytes can hold");
        }
        if (auto status = ReadUnit(source, *start, block.storedSize, block.fileSize, block, key,
                                   stored, data);
            !status) {
            return status;
        }
        return sink(data);
    }

    const std::uint32_t sectorSize = layout.sectorSize;
    const std::uint32_t count = SectorCount(block, sectorSize);
    if (!HasSectorTable(block)) {
        // Plain sectors take as many stored bytes as they give, so a smaller stored size can't
        // cover the file. A larger one is accepted and the surplus is not read.
        if (block.storedSize < block.fileSize) {
            return Fail("stored size smaller than the file");
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t from = std::uint64_t(i) * sectorSize;
            // The last sector may be short: for 10000 bytes in 4096-byte sectors, i = 2 starts at
            // 8192 and has 1808 bytes.
            auto length = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(sectorSize, block.fileSize - from));
            if (auto status =
                    ReadUnit(source, *start + from, length, length, block, key + i, stored, data);
                !status) {
                return status;
            }
            if (auto status = sink(data); !status) {
                return status;
            }
        }
        return Ok();
    }

    auto offsets = ReadSectorTable(source, layout, block, key);
    if (!offsets) {
        return offsets.error();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t from = std::uint64_t(i) * sectorSize;
        auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sectorSize, block.fileSize - from));
        // Entry i + 1 exists for the last sector too, since the table has one entry more than
        // there are sectors. A further checksum entry is not used here.
        std::uint32_t storedLength = (*offsets)[i + 1] - (*offsets)[i];
        if (auto status = ReadUnit(source, *start + (*offsets)[i], storedLength, length, block,
                                   key + i, stored, data);
            !status) {
            return status;
        }
        if (auto status = sink(data); !status) {
            return status;
        }
    }
    return Ok();
}

} // namespace mpq
