/*
 * Scans a byte source for an MPQ header, fills a layout from its fields, and writes table fields
 * back into header bytes. FindArchiveHeader reads 64 KiB chunks and tries ParseHeader at 512-byte
 * steps; the first match wins. EncodeHeader goes the other way, from layout to bytes, at the same
 * field offsets.
 */
#include "platform/mpq/Header.h"

#include "platform/mpq/Bytes.h"

#include <cstring>
#include <vector>

namespace mpq {

namespace {

constexpr std::uint8_t kSignature[4] = {'M', 'P', 'Q', 0x1A};
constexpr std::uint64_t kAlignment = 512;

bool ParseHeader(const std::uint8_t* bytes, std::uint64_t position, std::uint64_t fileSize,
                 ArchiveLayout& layout) {
    if (std::memcmp(bytes, kSignature, 4) != 0) {
        return false;
    }
    std::uint16_t shift = Load16(bytes + 14);
    // Bounds the shift before sectorSize is computed from it; a shift of 3 gives 512 << 3 = 4096
    // bytes.
    if (shift > kMaxSectorShift) {
        return false;
    }
    layout.archiveOffset = position;
    layout.fileSize = fileSize;
    layout.sectorShift = shift;
    layout.sectorSize = 512u << shift;
    // Offsets count from the archive's start: with the archive at 512, a table offset of 32 means
    // file position 544.
    layout.hashTableOffset = Load32(bytes + 16);
    layout.blockTableOffset = Load32(bytes + 20);
    layout.declaredHashEntries = Load32(bytes + 24);
    layout.declaredBlockEntries = Load32(bytes + 28);
    return true;
}

} // namespace

Result<ArchiveLayout> FindArchiveHeader(const ByteSource& source) {
    const std::uint64_t size = source.Size();
    constexpr std::size_t kChunk = 1 << 16; // a multiple of 512
    std::vector<std::uint8_t> chunk(kChunk + kHeaderSize);
    for (std::uint64_t start = 0; start + kHeaderSize <= size; start += kChunk) {
        std::size_t length = static_cast<std::size_t>(source.Available(start, chunk.size()));
        if (auto status = source.Read(start, chunk.data(), length); !status) {
            return status.error();
        }
        for (std::size_t at = 0; at < kChunk && at + kHeaderSize <= length; at += kAlignment) {
            ArchiveLayout layout;
            if (ParseHeader(chunk.data() + at, start + at, size, layout)) {
                std::uint8_t first[4] = {};
                // A failed read here only leaves the flag false; the archive is still returned.
                layout.war3Map =
                    source.Read(0, first, 4).ok() && std::memcmp(first, "HM3W", 4) == 0;
                return layout;
            }
        }
    }
    return Fail("not an MPQ archive");
}

std::array<std::uint8_t, kHeaderSize>
EncodeHeader(const std::array<std::uint8_t, kHeaderSize>& kept, const ArchiveLayout& layout) {
    // Bytes before offset 16, the signature and sector shift among them, come through from the
    // kept header.
    std::array<std::uint8_t, kHeaderSize> bytes = kept;
    Store32(bytes.data() + 16, layout.hashTableOffset);
    Store32(bytes.data() + 20, layout.blockTableOffset);
    Store32(bytes.data() + 24, layout.declaredHashEntries);
    Store32(bytes.data() + 28, layout.declaredBlockEntries);
    return bytes;
}

} // namespace mpq
