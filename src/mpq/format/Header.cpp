/*
 * Searches a file for the archive header, turns its bytes into an ArchiveLayout, and writes a
 * changed layout back into header bytes. FindArchiveHeader offers each aligned position to
 * ParseHeader, which settles the format through DecidedFormat and leaves the later formats' fields
 * to ParseExtension. EncodeHeader stores fields at the same byte offsets the two parsers read, so
 * a change to one side needs the same change to the other. The formatVersion field counts from 0:
 * 0 is format 1, and 3 is format 4.
 */
#include "mpq/format/Header.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Md5.h"

#include <cstring>
#include <vector>

namespace mpq {

namespace {

constexpr std::uint8_t kSignature[4] = {'M', 'P', 'Q', 0x1A};
constexpr std::uint64_t kAlignment = 512;

std::uint64_t Load64(const std::uint8_t* p) {
    return std::uint64_t(Load32(p)) | std::uint64_t(Load32(p + 4)) << 32;
}

void Store64(std::uint8_t* p, std::uint64_t value) {
    Store32(p, static_cast<std::uint32_t>(value));
    Store32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// The format-4 header's MD5 covers every byte before it.
constexpr std::size_t kHeaderMd5Offset = 112 + 5 * 16;

// Indexed by formatVersion, 0 to 3.
constexpr std::uint32_t kHeaderSizes[] = {kHeaderSize, kHeaderSizeV2, kHeaderSizeV3, kHeaderSizeV4};

// The fields a header of format 2 to 4 adds; `bytes` holds the whole header.
void ParseExtension(const std::uint8_t* bytes, ArchiveLayout& layout) {
    ExtendedHeader& extended = layout.extended;
    extended.hiBlockTableOffset = Load64(bytes + 32);
    // Adds bits 32 to 47 to the low halves that ParseHeader has already stored, so it must run
    // after them: low 0x00001000 with high 2 gives 0x200001000.
    layout.hashTableOffset |= std::uint64_t(Load16(bytes + 40)) << 32;
    layout.blockTableOffset |= std::uint64_t(Load16(bytes + 42)) << 32;
    if (layout.formatVersion < 2) {
        return;
    }
    extended.archiveSize64 = Load64(bytes + 44);
    extended.betTableOffset = Load64(bytes + 52);
    extended.hetTableOffset = Load64(bytes + 60);
    if (layout.formatVersion < 3) {
        return;
    }
    extended.hashTableBytes = Load64(bytes + 68);
    extended.blockTableBytes = Load64(bytes + 76);
    extended.hiBlockTableBytes = Load64(bytes + 84);
    extended.hetTableBytes = Load64(bytes + 92);
    extended.betTableBytes = Load64(bytes + 100);
    extended.rawChunkSize = Load32(bytes + 108);
    for (std::size_t i = 0; i < extended.md5.size(); ++i) {
        std::memcpy(extended.md5[i].data(), bytes + 112 + 16 * i, 16);
    }
}

// `available` bytes of the file from the candidate on are in `bytes` (at least 32).
bool ParseHeader(const std::uint8_t* bytes, std::size_t available, std::uint64_t position,
                 std::uint64_t fileSize, bool war3Map, ArchiveLayout& layout) {
    if (std::memcmp(bytes, kSignature, 4) != 0) {
        return false;
    }
    std::uint16_t shift = Load16(bytes + 14);
    // Checked before the shift is used below, where 3 would give sectors of 4096 bytes. A
    // candidate refused here doesn't end the search; the next aligned position is tried.
    if (shift > kMaxSectorShift) {
        return false;
    }
    layout.archiveOffset = position;
    layout.fileSize = fileSize;
    layout.sectorShift = shift;
    layout.sectorSize = 512u << shift;
    layout.hashTableOffset = Load32(bytes + 16);
    layout.blockTableOffset = Load32(bytes + 20);
    layout.declaredHashEntries = Load32(bytes + 24);
    layout.declaredBlockEntries = Load32(bytes + 28);
    layout.archiveSize = Load32(bytes + 8);
    layout.war3Map = war3Map;
    layout.formatVersion = DecidedFormat(Load16(bytes + 12), Load32(bytes + 4), war3Map);
    // A longer header that the file cuts short is no longer header.
    if (kHeaderSizes[layout.formatVersion] > available) {
        // Falls back to format 1, whose fields all lie in the first 32 bytes, so ParseExtension
        // never reads past what the file holds. The headerCut flag records that this happened.
        layout.formatVersion = 0;
        layout.headerCut = true;
    }
    layout.headerSize = kHeaderSizes[layout.formatVersion];
    if (layout.formatVersion > 0) {
        ParseExtension(bytes, layout);
    }
    return true;
}

} // namespace

std::uint16_t DecidedFormat(std::uint16_t versionField, std::uint32_t headerSizeField,
                            bool war3Map) {
    // The test for versions above 3 must come before the lookup, since it keeps the index inside
    // kHeaderSizes.
    if (war3Map || versionField > 3 || headerSizeField != kHeaderSizes[versionField]) {
        return 0;
    }
    return versionField;
}

// Returns the first candidate that parses, a read error as it came, or NotAnArchive when no
// position fits, which includes a file shorter than kHeaderSize.
Result<ArchiveLayout> FindArchiveHeader(const ByteSource& source) {
    const std::uint64_t size = source.Size();
    constexpr std::size_t kChunk = 1 << 16; // a multiple of 512
    std::vector<std::uint8_t> chunk(kChunk + kHeaderSizeV4);
    std::uint8_t first[4] = {};
    // Decided once from the start of the file, not from the candidate's position, because a map's
    // archive can follow a header of its own. If this read fails, the file just counts as no map.
    const bool war3Map = source.Read(0, first, 4).ok() && std::memcmp(first, "HM3W", 4) == 0;
    for (std::uint64_t start = 0; start + kHeaderSize <= size; start += kChunk) {
        std::size_t length = static_cast<std::size_t>(source.Available(start, chunk.size()));
        if (auto status = source.Read(start, chunk.data(), length); !status) {
            return status.error();
        }
        // Candidates stop at kChunk although the buffer is longer: the last is at 65024, and 65536
        // is the next chunk's first. The bytes beyond serve only as the tail of a header, and
        // length - at tells ParseHeader how many the file really has.
        for (std::size_t at = 0; at < kChunk && at + kHeaderSize <= length; at += kAlignment) {
            ArchiveLayout layout;
            if (ParseHeader(chunk.data() + at, length - at, start + at, size, war3Map, layout)) {
                return layout;
            }
        }
    }
    return Fail(ErrorCode::NotAnArchive, "not an MPQ archive");
}

// Signature, header size, version and sector shift are not written, so they stay as they are in
// `kept`. For each format the function returns before the first field that format lacks, which
// leaves the bytes after it untouched too.
FullHeader EncodeHeader(const FullHeader& kept, const ArchiveLayout& layout) {
    FullHeader bytes = kept;
    std::uint8_t* header = bytes.data();
    Store32(header + 8, layout.archiveSize);
    Store32(header + 16, static_cast<std::uint32_t>(layout.hashTableOffset));
    Store32(header + 20, static_cast<std::uint32_t>(layout.blockTableOffset));
    Store32(header + 24, layout.declaredHashEntries);
    Store32(header + 28, layout.declaredBlockEntries);
    if (layout.formatVersion == 0) {
        return bytes;
    }
    const ExtendedHeader& extended = layout.extended;
    Store64(header + 32, extended.hiBlockTableOffset);
    // The low 32 bits went to offsets 16 and 20 above; here 0x200001000 leaves a 2. Only bits up
    // to 47 have room.
    Store16(header + 40, static_cast<std::uint16_t>(layout.hashTableOffset >> 32));
    Store16(header + 42, static_cast<std::uint16_t>(layout.blockTableOffset >> 32));
    if (layout.formatVersion < 2) {
        return bytes;
    }
    Store64(header + 44, extended.archiveSize64);
    Store64(header + 52, extended.betTableOffset);
    Store64(header + 60, extended.hetTableOffset);
    if (layout.formatVersion < 3) {
        return bytes;
    }
    Store64(header + 68, extended.hashTableBytes);
    Store64(header + 76, extended.blockTableBytes);
    Store64(header + 84, extended.hiBlockTableBytes);
    Store64(header + 92, extended.hetTableBytes);
    Store64(header + 100, extended.betTableBytes);
    Store32(header + 108, extended.rawChunkSize);
    // Stops one short of the array: the last digest is the header's own, computed below and not
    // taken from the layout.
    for (std::size_t i = 0; i + 1 < extended.md5.size(); ++i) {
        std::memcpy(header + 112 + 16 * i, extended.md5[i].data(), 16);
    }
    // StormLib refuses a format-4 archive whose header MD5 is stale.
    Md5 md5;
    // Must follow every other store, since it hashes the finished bytes 0 to 191, including the
    // five table digests just copied.
    md5.Update(std::span<const std::uint8_t>(header, kHeaderMd5Offset));
    const Md5Digest digest = md5.Finish();
    std::memcpy(header + kHeaderMd5Offset, digest.data(), digest.size());
    return bytes;
}

} // namespace mpq
