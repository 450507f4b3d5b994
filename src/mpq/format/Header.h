#pragma once
// Finding and parsing the archive header.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/base/Result.h"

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

// The archive's header as a change leaves it: the bytes `kept` as they were (its first
// layout.headerSize bytes are the header), with the fields of the layout's format: the table
// positions and counts, the archive size, and in formats 2 to 4 what they add, the format-4
// header MD5 last.
FullHeader EncodeHeader(const FullHeader& kept, const ArchiveLayout& layout);

// An archive offset as a position in the file: in format 1 modulo 2^32, as its readers take it;
// in the later formats 64 bits (a position past the largest one reads as the largest).
inline std::uint64_t FilePosition(const ArchiveLayout& layout, std::uint64_t archiveOffset) {
    if (layout.formatVersion == 0) {
        return (layout.archiveOffset + archiveOffset) & 0xFFFFFFFFu;
    }
    const std::uint64_t position = layout.archiveOffset + archiveOffset;
    return position < archiveOffset ? UINT64_MAX : position;
}
// StormLib takes an archive of more than one block whose hash or block table starts right after
// the header for damaged, and then refuses to change it: a table the engine places starts one
// byte later at the earliest.
inline std::uint64_t FirstTablePosition(const ArchiveLayout& layout) {
    return layout.archiveOffset + layout.headerSize + 1;
}

inline std::uint64_t FilePosition(const ArchiveLayout& layout, const BlockEntry& block) {
    return FilePosition(layout, block.Offset());
}

} // namespace mpq
