#pragma once
// Finding and parsing the archive header.
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/MpqTypes.h"
#include "platform/mpq/Result.h"

#include <array>
#include <cstdint>

namespace mpq {

// The first "MPQ\x1A" at offset 0 or a multiple of 512 with a usable sector size. Anything else
// there ("MPQ\x1B" user data, a map header) is passed over. Its format is decided as StormLib
// decides it: a Warcraft III map, and a header whose size does not fit its version, are read as
// format 1 (protectors plant garbage in both fields); otherwise the version holds.
Result<ArchiveLayout> FindArchiveHeader(const ByteSource& source);

// The format version a header of this version field and size is read as, in a map or not.
std::uint16_t DecidedFormat(std::uint16_t versionField, std::uint32_t headerSizeField,
                            bool war3Map);

// Writes the fields of the layout's format into the header (its version, sector size and any
// bytes the format leaves alone stay as they are): the table positions and counts, the archive
// size, and in formats 2 to 4 what they add, the format-4 header MD5 last.
void StoreHeaderFields(std::uint8_t* header, const ArchiveLayout& layout);

// The 32 bytes of a format-1 header for the given layout and table sizes.
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const ArchiveLayout& layout,
                                                   std::uint32_t archiveSize,
                                                   std::uint32_t hashEntries,
                                                   std::uint32_t blockEntries);

// An archive offset as a position in the file: in format 1 modulo 2^32, as its readers take it;
// in the later formats 64 bits (a position past the largest one reads as the largest).
inline std::uint64_t FilePosition(const ArchiveLayout& layout, std::uint64_t archiveOffset) {
    if (layout.formatVersion == 0) {
        return (layout.archiveOffset + archiveOffset) & 0xFFFFFFFFu;
    }
    const std::uint64_t position = layout.archiveOffset + archiveOffset;
    return position < archiveOffset ? UINT64_MAX : position;
}
inline std::uint64_t FilePosition(const ArchiveLayout& layout, const BlockEntry& block) {
    return FilePosition(layout, block.Offset());
}

} // namespace mpq
