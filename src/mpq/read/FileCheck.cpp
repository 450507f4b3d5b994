/*
 * Examines how a file's units are stored, without unpacking its data. A unit is one sector, or the
 * whole file when it is stored as a single unit. UnitsOf works out where each unit lies and how
 * long it is; MethodsOf then reads the first bytes of each for its mask, and CheckSectorChecksums
 * sums the stored bytes of each sector. The file's key goes to the reading of the sector table as
 * well as to the decryption of the units.
 */
#include "mpq/read/FileCheck.h"

#include "mpq/base/Bytes.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/read/SectorReader.h"

#include <algorithm>
#include <zlib.h>

namespace mpq {

namespace {

// The stored length and the data length of each unit of a compressed file.
struct Unit {
    std::uint64_t position = 0;
    std::uint32_t storedLength = 0;
    std::uint32_t dataLength = 0;
};

// offsetsOut, when given, receives the sector table, but only for a file that has sectors: an
// empty or single-unit file returns before it is filled.
Result<std::vector<Unit>> UnitsOf(const MpqArchive& archive, const BlockEntry& stored,
                                  std::uint32_t key, std::vector<std::uint32_t>* offsetsOut) {
    const BlockEntry block = EffectiveBlock(archive.Layout(), stored);
    const ByteSource& source = archive.Source();
    auto start = BlockStart(source, archive.Layout(), block);
    if (!start) {
        return start.error();
    }
    std::vector<Unit> units;
    if (block.fileSize == 0) {
        return units;
    }
    if (block.flags & kFileSingleUnit) {
        units.push_back(Unit{*start, block.storedSize, block.fileSize});
        return units;
    }
    auto offsets = ReadSectorTable(source, archive.Layout(), block, key);
    if (!offsets) {
        return offsets.error();
    }
    const std::uint32_t sectorSize = archive.Layout().sectorSize;
    const std::uint32_t count = SectorCount(block, sectorSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entry i of the table is where sector i begins, counted from the block's start, and entry
        // i + 1 is where it ends. The last sector holds what is left: with 4096-byte sectors and a
        // 10000-byte file, sector 2 starts at 8192 and has min(4096, 1808) = 1808 bytes of data.
        const std::uint64_t from = std::uint64_t(i) * sectorSize;
        units.push_back(Unit{*start + (*offsets)[i], (*offsets)[i + 1] - (*offsets)[i],
                             static_cast<std::uint32_t>(
                                 std::min<std::uint64_t>(sectorSize, block.fileSize - from))});
    }
    if (offsetsOut) {
        *offsetsOut = std::move(*offsets);
    }
    return units;
}

} // namespace

Result<UnitMasks> MethodsOf(const MpqArchive& archive, const BlockEntry& stored,
                            std::uint32_t key) {
    const BlockEntry block = EffectiveBlock(archive.Layout(), stored);
    UnitMasks methods;
    // Without this flag the result stays empty, with no masks and rawUnits false.
    if (!(block.flags & kFileCompress)) {
        return methods;
    }
    auto units = UnitsOf(archive, block, key, nullptr);
    if (!units) {
        return units.error();
    }
    for (std::size_t i = 0; i < units->size(); ++i) {
        const Unit& unit = (*units)[i];
        // As the reader decodes them: a unit as long as its data is stored as it is.
        if (unit.storedLength == unit.dataLength || unit.storedLength == 0) {
            // A stored length of 0 counts here too, as there is no first byte to take a mask from.
            methods.rawUnits = true;
            continue;
        }
        // The first word alone decrypts right: the cipher's state depends only on earlier words.
        std::uint8_t word[4] = {};
        // A unit may be shorter than one word. It is then read at its own length and not
        // decrypted, because the cipher works on whole 32-bit words.
        const std::size_t length = std::min<std::uint32_t>(4, unit.storedLength);
        if (auto status = archive.Source().Read(unit.position, word, length); !status) {
            return status.error();
        }
        if ((block.flags & kFileEncrypted) && length == 4) {
            // Each sector has its own key, the file's key plus the sector's number: sector 3 uses
            // key + 3. A single unit uses the file's key itself.
            const std::uint32_t unitKey =
                (block.flags & kFileSingleUnit) ? key : key + static_cast<std::uint32_t>(i);
            DecryptBlock(word, 4, unitKey);
        }
        methods.masks.insert(word[0]);
    }
    return methods;
}

Status CheckSectorChecksums(const MpqArchive& archive, const BlockEntry& entry, std::uint32_t key) {
    const BlockEntry block = EffectiveBlock(archive.Layout(), entry);
    if (!(block.flags & kFileSectorCrc) || !HasSectorTable(block) || block.fileSize == 0) {
        return Ok();
    }
    std::vector<std::uint32_t> offsets;
    auto units = UnitsOf(archive, block, key, &offsets);
    if (!units) {
        return units.error();
    }
    const auto count = static_cast<std::uint32_t>(units->size());
    // The checksums follow the last sector like one more unit, so the table has an extra entry for
    // their end. With three sectors they run from offsets[3] to offsets[4].
    const std::uint32_t storedLength = offsets[count + 1] - offsets[count];
    if (storedLength == 0) {
        return Ok(); // the writer left them out
    }
    const ByteSource& source = archive.Source();
    auto start = BlockStart(source, archive.Layout(), block);
    auto stored = source.ReadBytes(*start + offsets[count], storedLength);
    if (!stored) {
        return Fail("the sector checksums lie outside the file");
    }
    // Four bytes for each sector. The stored checksums go to the decoder without decryption, even
    // when the file is encrypted.
    std::vector<std::uint8_t> table(std::size_t(count) * 4);
    if (auto status = DecodeUnit(*stored, table, Packing::Compressed); !status) {
        return Fail("the sector checksums cannot be decoded: " + status.error().message);
    }
    std::vector<std::uint8_t> sector;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t expected = Load32(table.data() + 4 * i);
        if (expected == 0 || expected == 0xFFFFFFFF) {
            continue;
        }
        const Unit& unit = (*units)[i];
        sector.resize(unit.storedLength);
        if (auto status = source.Read(unit.position, sector.data(), sector.size()); !status) {
            return status;
        }
        // Only the cipher is undone, as the checksum is over the packed bytes.
        if (block.flags & kFileEncrypted) {
            DecryptBlock(sector.data(), sector.size(), key + i);
        }
        const auto actual = static_cast<std::uint32_t>(
            ::adler32(0, sector.data(), static_cast<uInt>(sector.size())));
        if (actual != expected) {
            // The first mismatch ends the check; later sectors are not read.
            return Fail("sector " + std::to_string(i) + "'s checksum does not match");
        }
    }
    return Ok();
}

} // namespace mpq
