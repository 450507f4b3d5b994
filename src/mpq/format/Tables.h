#pragma once
// The hash and block tables: reading, encoding and the name probe.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mpq {

// Each table is read as far as the file holds it: its declared count is cut at the file's end.
// The block table takes its offsets' high words from a hi-block table where there is one.
std::vector<HashEntry> ReadHashTable(const ByteSource& source, const ArchiveLayout& layout);
std::vector<BlockEntry> ReadBlockTable(const ByteSource& source, const ArchiveLayout& layout);
// Whether a table of that declared count at that file position runs past the file's end.
bool TableIsCut(const ByteSource& source, std::uint64_t position, std::uint32_t declared);
// Whether a format-4 header says a table is stored compressed (read, but never written so).
bool TablesCompressed(const ArchiveLayout& layout);

// Encrypted on-disk forms.
std::vector<std::uint8_t> EncodeHashTable(const std::vector<HashEntry>& table);
std::vector<std::uint8_t> EncodeBlockTable(const std::vector<BlockEntry>& table);

// The home slot of a name and the probe's next slot; the table may be of any size.
std::uint32_t HomeSlot(std::string_view name, std::size_t tableSize);
inline std::uint32_t NextSlot(std::uint32_t slot, std::size_t tableSize) {
    return static_cast<std::uint32_t>((slot + 1ull) % tableSize);
}

// A name's three hashes, worked out once for several look-ups.
struct NameHashes {
    std::uint32_t offset = 0; // the home slot before it is cut to the table's size
    std::uint32_t nameA = 0;
    std::uint32_t nameB = 0;
};
NameHashes HashesOf(std::string_view name);

// The entry of a name: the first language-0 match in probe order, else the first match.
std::optional<std::uint32_t> FindInHashTable(const std::vector<HashEntry>& table,
                                             std::string_view name);
std::optional<std::uint32_t> FindInHashTable(const std::vector<HashEntry>& table,
                                             const NameHashes& hashes);

// A free slot (empty or deleted) on the name's probe path, or none when the table is full. In a
// table whose size is no power of two, only slots that the masked probe reaches as well.
std::optional<std::uint32_t> FreeSlotFor(const std::vector<HashEntry>& table,
                                         std::string_view name);

} // namespace mpq
