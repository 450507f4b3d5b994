#pragma once
// The archive's on-disk records as plain values.
#include <array>
#include <cstdint>

namespace mpq {

constexpr std::uint32_t kHashEmpty = 0xFFFFFFFF;   // never used: ends a probe
constexpr std::uint32_t kHashDeleted = 0xFFFFFFFE; // used once: the probe goes on
// Readers take a hash entry's block index without its top four bits, which protectors set.
constexpr std::uint32_t kBlockIndexMask = 0x0FFFFFFF;

// Block flags.
constexpr std::uint32_t kFileImplode = 0x00000100;
constexpr std::uint32_t kFileCompress = 0x00000200;
constexpr std::uint32_t kFileEncrypted = 0x00010000;
constexpr std::uint32_t kFileAdjustKey = 0x00020000;
constexpr std::uint32_t kFileSingleUnit = 0x01000000;
constexpr std::uint32_t kFileSectorCrc = 0x04000000;
constexpr std::uint32_t kFilePatch = 0x00100000; // data is a patch to a file of another archive
constexpr std::uint32_t kFileExists = 0x80000000;

// Header sizes of formats 1 to 4 (format version fields 0 to 3).
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kHeaderSizeV2 = 44;
constexpr std::uint32_t kHeaderSizeV3 = 68;
constexpr std::uint32_t kHeaderSizeV4 = 208;
// A header of any format, as long as the longest.
using FullHeader = std::array<std::uint8_t, kHeaderSizeV4>;
constexpr std::uint32_t kMaxSectorShift = 15; // 512 << 15 = 16 MiB

struct HashEntry {
    std::uint32_t nameA = 0;
    std::uint32_t nameB = 0;
    std::uint16_t language = 0;
    std::uint16_t platform = 0;
    std::uint32_t blockIndex = kHashEmpty;

    bool operator==(const HashEntry&) const = default;
    bool InUse() const { return blockIndex != kHashEmpty && blockIndex != kHashDeleted; }
    // The block table position this entry names; `blockIndex` keeps the stored bits.
    std::uint32_t Block() const { return blockIndex & kBlockIndexMask; }
};

struct BlockEntry {
    std::uint32_t offset = 0; // from the archive's start
    std::uint32_t storedSize = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t flags = 0;
    // Bits 32 to 47 of the offset, from the hi-block table (formats 2 to 4); the file key
    // takes the low 32 bits only.
    std::uint16_t offsetHigh = 0;

    bool operator==(const BlockEntry&) const = default;
    std::uint64_t Offset() const { return std::uint64_t(offsetHigh) << 32 | offset; }
};

// What a header of format 2 to 4 adds to the first 32 bytes, as stored (the tables' high
// position words go into the layout's positions). Positions are from the archive's start.
struct ExtendedHeader {
    std::uint64_t hiBlockTableOffset = 0; // 0: no hi-block table
    // Format 3 on.
    std::uint64_t archiveSize64 = 0;
    std::uint64_t betTableOffset = 0;
    std::uint64_t hetTableOffset = 0;
    // Format 4: the tables' stored sizes (smaller than their entries when compressed), the
    // chunk size of the files' data checksums, and the MD5s of the block, hash, hi-block, BET
    // and HET tables as stored and of the header before this last MD5.
    std::uint64_t hashTableBytes = 0;
    std::uint64_t blockTableBytes = 0;
    std::uint64_t hiBlockTableBytes = 0;
    std::uint64_t hetTableBytes = 0;
    std::uint64_t betTableBytes = 0;
    std::uint32_t rawChunkSize = 0;
    std::array<std::array<std::uint8_t, 16>, 6> md5{};

    bool operator==(const ExtendedHeader&) const = default;
};

// Where the archive sits in its file and how its tables were declared.
struct ArchiveLayout {
    std::uint64_t archiveOffset = 0; // the header's position; every byte before it is kept
    std::uint64_t fileSize = 0;
    std::uint32_t sectorSize = 4096;
    std::uint16_t sectorShift = 3;
    // 0 to 3 for formats 1 to 4; 0 wherever the format is read as format 1.
    std::uint16_t formatVersion = 0;
    std::uint32_t headerSize = kHeaderSize; // what the engine reads and writes of the header
    std::uint32_t archiveSize = 0;          // the 32-bit field, as stored
    // From the archive's start: 32 bits in format 1, with the high words above them after.
    std::uint64_t hashTableOffset = 0;
    std::uint64_t blockTableOffset = 0;
    std::uint32_t declaredHashEntries = 0;
    std::uint32_t declaredBlockEntries = 0;
    // A longer header than the file holds, read as format 1: bytes appended to the file would
    // complete it, and every reader would then take the archive for another format.
    bool headerCut = false;
    // A table whose declared size runs past the end of the file, read as far as it goes.
    bool hashTableCut = false;
    bool blockTableCut = false;
    // A Warcraft III map ("HM3W" first): its readers take no file as a single unit.
    bool war3Map = false;
    ExtendedHeader extended; // all zero in format 1
};

} // namespace mpq
