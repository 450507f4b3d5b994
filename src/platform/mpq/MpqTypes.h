#pragma once
// The archive's on-disk records as plain values.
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
constexpr std::uint32_t kFileExists = 0x80000000;

constexpr std::uint32_t kHeaderSize = 32;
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

    bool operator==(const BlockEntry&) const = default;
};

// Where the archive sits in its file and how its tables were declared.
struct ArchiveLayout {
    std::uint64_t archiveOffset = 0; // the header's position; every byte before it is kept
    std::uint64_t fileSize = 0;
    std::uint32_t sectorSize = 4096;
    std::uint16_t sectorShift = 3;
    std::uint32_t hashTableOffset = 0;
    std::uint32_t blockTableOffset = 0;
    std::uint32_t declaredHashEntries = 0;
    std::uint32_t declaredBlockEntries = 0;
    // A table whose declared size runs past the end of the file, read as far as it goes.
    bool hashTableCut = false;
    bool blockTableCut = false;
    // A Warcraft III map ("HM3W" first): its readers take no file as a single unit.
    bool war3Map = false;
};

} // namespace mpq
