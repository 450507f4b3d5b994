/*
 * Writes the note of free space to bytes and reads it back from the end of a file or from a given
 * end. The encoder sizes the buffer from the range counts, fills it and computes the checksum
 * last. The finder goes the other way: the trailer gives the length, the length gives the start,
 * and the sets are filled only after the magic, version, checksum and counts agree. Both sides
 * must walk the three sets in the same order, since only the counts tell whose range is whose.
 */
#include "mpq/format/SpaceRecord.h"

#include "mpq/base/Bytes.h"

#include <cstring>
#include <zlib.h>

namespace mpq {

namespace {

// Positions of the fields (the table in SpaceRecord.h).
constexpr std::uint8_t kMagic[4] = {'F', 'W', 'S', 'R'};
// Version 2 stores the two header copies with their signature masked (see MaskSignature);
// version 1, written before, stored them as they are and is still read.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kPlainCopiesVersion = 1;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kDoneAt = 8;
constexpr std::size_t kChecksumAt = 12;
constexpr std::size_t kHeaderAt = 16;
constexpr std::size_t kBaseHeaderAt = 48;
constexpr std::size_t kBaseSizeAt = 80;
constexpr std::size_t kCountsAt = 88;
constexpr std::size_t kFixedPart = 104;
constexpr std::size_t kTrailer = 8;
constexpr std::size_t kEntrySize = 16;
// More ranges than any change leaves; a larger count is no note of ours.
constexpr std::uint32_t kMaxRanges = 1u << 20;

void Store64(std::uint8_t* p, std::uint64_t value) {
    Store32(p, static_cast<std::uint32_t>(value));
    Store32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t Load64(const std::uint8_t* p) {
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return std::uint64_t(Load32(p)) | std::uint64_t(Load32(p + 4)) << 32;
}

// Some readers find an archive by the last "MPQ\x1A" at a multiple of 512 bytes anywhere in the
// file, so a copy of the header in the note must not carry it: its first four bytes are stored
// inverted. The same call undoes it.
void MaskSignature(std::uint8_t* header) {
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(~header[i]);
    }
}

std::uint32_t Checksum(const std::uint8_t* data, std::size_t length) {
    // zlib takes a 32-bit length; the finder's limit on ranges keeps a note it reads below 17 MB.
    return static_cast<std::uint32_t>(::crc32(0, data, static_cast<uInt>(length)));
}

} // namespace

std::vector<std::uint8_t> EncodeSpaceRecord(const SpaceRecord& record) {
    const RegionSet* sets[] = {&record.free, &record.pending, &record.reused};
    std::size_t ranges = 0;
    for (const RegionSet* set : sets) {
        ranges += set->Ranges().size();
    }
    // The buffer starts zeroed, which is what leaves `done` and the word at 100 at 0. Two ranges
    // in all give 104 + 32 + 8 = 144 bytes.
    std::vector<std::uint8_t> bytes(kFixedPart + ranges * kEntrySize + kTrailer);
    std::uint8_t* p = bytes.data();
    std::memcpy(p, kMagic, 4);
    Store32(p + kVersionAt, kVersion);
    std::memcpy(p + kHeaderAt, record.header.data(), kHeaderSize);
    std::memcpy(p + kBaseHeaderAt, record.baseHeader.data(), kHeaderSize);
    // Masked in the buffer, so the caller's record keeps its plain headers.
    MaskSignature(p + kHeaderAt);
    MaskSignature(p + kBaseHeaderAt);
    Store64(p + kBaseSizeAt, record.baseSize);
    for (std::size_t i = 0; i < 3; ++i) {
        Store32(p + kCountsAt + 4 * i, static_cast<std::uint32_t>(sets[i]->Ranges().size()));
    }
    std::uint8_t* entry = p + kFixedPart;
    for (const RegionSet* set : sets) {
        for (const Region& region : set->Ranges()) {
            Store64(entry, region.offset);
            Store64(entry + 8, region.length);
            entry += kEntrySize;
        }
    }
    const std::size_t length = bytes.size();
    Store32(p + length - 8, static_cast<std::uint32_t>(length));
    std::memcpy(p + length - 4, kMagic, 4);
    // Must follow all writes from byte 16 on. The done word at 8 lies outside the sum, so it can
    // be set on disk later without a new checksum.
    Store32(p + kChecksumAt, Checksum(p + kHeaderAt, length - kHeaderAt));
    return bytes;
}

std::optional<SpaceRecord> FindSpaceRecord(const ByteSource& source) {
    return FindSpaceRecordEndingAt(source, source.Size());
}

std::optional<SpaceRecord> FindSpaceRecordEndingAt(const ByteSource& source, std::uint64_t end) {
    const std::uint64_t size = std::min(end, source.Size());
    if (size < kFixedPart + kTrailer) {
        return std::nullopt;
    }
    std::uint8_t trailer[kTrailer];
    if (!source.Read(size - kTrailer, trailer, kTrailer) || std::memcmp(trailer + 4, kMagic, 4)) {
        return std::nullopt;
    }
    const std::uint32_t length = Load32(trailer);
    // The lower bound comes first so that the subtraction in the last test can't wrap, and the
    // bound by `size` does the same for the start position. The upper bound limits what a damaged
    // length can make the read allocate.
    if (length < kFixedPart + kTrailer || length > size ||
        length > kFixedPart + kTrailer + std::uint64_t(kMaxRanges) * kEntrySize ||
        (length - kFixedPart - kTrailer) % kEntrySize != 0) {
        return std::nullopt;
    }
    auto bytes = source.ReadBytes(size - length, length);
    if (!bytes) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes->data();
    const std::uint32_t version = Load32(p + kVersionAt);
    if (std::memcmp(p, kMagic, 4) != 0 || (version != kVersion && version != kPlainCopiesVersion) ||
        Load32(p + kChecksumAt) != Checksum(p + kHeaderAt, length - kHeaderAt)) {
        return std::nullopt;
    }
    // 64 bits wide, so three large 32-bit counts can't wrap to a total that seems to fit.
    std::uint64_t counts[3];
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        counts[i] = Load32(p + kCountsAt + 4 * i);
        total += counts[i];
    }
    // An exact match keeps the entry loop inside the buffer.
    if (kFixedPart + total * kEntrySize + kTrailer != length) {
        return std::nullopt;
    }
    SpaceRecord record;
    record.offset = size - length;
    std::memcpy(record.header.data(), p + kHeaderAt, kHeaderSize);
    std::memcpy(record.baseHeader.data(), p + kBaseHeaderAt, kHeaderSize);
    // Version 1 copies are plain already; inverting them would spoil their signature.
    if (version == kVersion) {
        MaskSignature(record.header.data());
        MaskSignature(record.baseHeader.data());
    }
    record.baseSize = Load64(p + kBaseSizeAt);
    record.done = Load32(p + kDoneAt) == 1;
    RegionSet* sets[] = {&record.free, &record.pending, &record.reused};
    const std::uint8_t* entry = p + kFixedPart;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::uint64_t n = 0; n < counts[i]; ++n, entry += kEntrySize) {
            // The test subtracts rather than adds, since a stored offset plus length could wrap.
            // With the note at 1000, offset 900 and length 200 fail (200 > 100), and the range is
            // dropped while the rest are still read.
            Region region{Load64(entry), Load64(entry + 8)};
            // Only stretches inside what the file held before the note count.
            if (region.offset <= record.offset && region.length <= record.offset - region.offset) {
                sets[i]->Add(region);
            }
        }
    }
    return record;
}

std::uint64_t DoneWordPosition(std::uint64_t recordOffset) {
    return recordOffset + kDoneAt;
}

std::array<std::uint8_t, 4> DoneWord() {
    // The value 1 in little-endian order, as the finder's test of `done` expects.
    return {1, 0, 0, 0};
}

} // namespace mpq
