#pragma once
// Finding and parsing the archive header.
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/MpqTypes.h"
#include "platform/mpq/Result.h"

#include <array>
#include <cstdint>

namespace mpq {

// The first "MPQ\x1A" at offset 0 or a multiple of 512 with a usable sector size, read as
// format 1 whatever its version and header size say. Anything else there ("MPQ\x1B" user
// data, a map header) is passed over.
Result<ArchiveLayout> FindArchiveHeader(const ByteSource& source);

// The archive's header as a change leaves it: the bytes `kept` as they were, with the positions
// and counts of the layout's tables.
std::array<std::uint8_t, kHeaderSize>
EncodeHeader(const std::array<std::uint8_t, kHeaderSize>& kept, const ArchiveLayout& layout);

// An archive offset (from the archive's start, 32 bits) as a position in the file.
inline std::uint64_t FilePosition(const ArchiveLayout& layout, std::uint32_t archiveOffset) {
    return (layout.archiveOffset + archiveOffset) & 0xFFFFFFFFu;
}

} // namespace mpq
