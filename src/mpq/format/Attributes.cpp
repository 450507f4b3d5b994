/*
 * Converts the attributes file between its bytes and a list of per-block entries, and computes one
 * entry from file data. The bytes are an 8-byte header, then one whole array per set flag, in the
 * order CRC32, time, MD5, patch bits. Parser and encoder share EncodedSize, so a size that matches
 * proves every later read in bounds. For a digest, Update takes the data in order and Finish then
 * gives the entry.
 */
#include "mpq/format/Attributes.h"

#include "mpq/base/Bytes.h"

#include <climits>
#include <ctime>
#include <zlib.h>

namespace mpq {

namespace {

// Entries a change may add to the parsed list without moving it.
constexpr std::size_t kGrowthRoom = 16;

// Patch bits are packed eight to a byte, rounded up: 3 blocks with CRC32 and patch bits take 8 +
// 12 + 1 = 21 bytes.
std::size_t EncodedSize(std::uint32_t flags, std::size_t count) {
    std::size_t size = 8;
    if (flags & kAttributeCrc32) {
        size += 4 * count;
    }
    if (flags & kAttributeTime) {
        size += 8 * count;
    }
    if (flags & kAttributeMd5) {
        size += 16 * count;
    }
    if (flags & kAttributePatchBit) {
        size += (count + 7) / 8;
    }
    return size;
}

} // namespace

std::optional<AttributesFile> ParseAttributes(std::span<const std::uint8_t> bytes,
                                              std::size_t blockCount) {
    if (bytes.size() < 8 || Load32(bytes.data()) != kAttributesVersion) {
        return std::nullopt;
    }
    std::uint32_t flags = Load32(bytes.data() + 4);
    // An unknown flag could mean an array of unknown length, which would make the size check
    // meaningless.
    if (flags & ~(kAttributeCrc32 | kAttributeTime | kAttributeMd5 | kAttributePatchBit)) {
        return std::nullopt;
    }
    std::optional<std::size_t> count;
    // The full count is tried first and wins when both fit: with patch bits alone, 10 and 9 blocks
    // both take 10 bytes, and 10 is chosen. A count of zero is not lowered, as it would wrap.
    for (std::size_t candidate : {blockCount, blockCount > 0 ? blockCount - 1 : blockCount}) {
        if (EncodedSize(flags, candidate) == bytes.size()) {
            count = candidate;
            break;
        }
    }
    if (!count) {
        return std::nullopt;
    }
    AttributesFile file;
    file.flags = flags;
    // Room for the few entries a change adds, so that growing the list copies nothing.
    file.entries.reserve(*count + kGrowthRoom);
    file.entries.resize(*count);
    const std::uint8_t* p = bytes.data() + 8;
    if (flags & kAttributeCrc32) {
        for (auto& entry : file.entries) {
            entry.crc32 = Load32(p);
            p += 4;
        }
    }
    if (flags & kAttributeTime) {
        for (auto& entry : file.entries) {
            entry.fileTime = Load32(p) | std::uint64_t(Load32(p + 4)) << 32;
            p += 8;
        }
    }
    if (flags & kAttributeMd5) {
        for (auto& entry : file.entries) {
            std::copy(p, p + 16, entry.md5.begin());
            p += 16;
        }
    }
    if (flags & kAttributePatchBit) {
        for (std::size_t i = 0; i < file.entries.size(); ++i) {
            // The lowest bit comes first: entry 10 is bit 2 of byte 1.
            file.entries[i].patchBit = (p[i / 8] >> (i % 8)) & 1;
        }
    }
    return file;
}

std::vector<std::uint8_t> EncodeAttributes(const AttributesFile& attributes) {
    const auto& entries = attributes.entries;
    // The vector starts zeroed, so the patch bit loop below needs to write just the bits that are
    // set.
    std::vector<std::uint8_t> bytes(EncodedSize(attributes.flags, entries.size()));
    Store32(bytes.data(), kAttributesVersion);
    Store32(bytes.data() + 4, attributes.flags);
    std::uint8_t* p = bytes.data() + 8;
    if (attributes.flags & kAttributeCrc32) {
        for (const auto& entry : entries) {
            Store32(p, entry.crc32);
            p += 4;
        }
    }
    if (attributes.flags & kAttributeTime) {
        for (const auto& entry : entries) {
            Store32(p, static_cast<std::uint32_t>(entry.fileTime));
            Store32(p + 4, static_cast<std::uint32_t>(entry.fileTime >> 32));
            p += 8;
        }
    }
    if (attributes.flags & kAttributeMd5) {
        for (const auto& entry : entries) {
            std::copy(entry.md5.begin(), entry.md5.end(), p);
            p += 16;
        }
    }
    if (attributes.flags & kAttributePatchBit) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].patchBit) {
                p[i / 8] = static_cast<std::uint8_t>(p[i / 8] | 1u << (i % 8));
            }
        }
    }
    return bytes;
}

// An upper bound for any choice of flags, of use before the flags are known: 10 blocks give 8 + 40
// + 80 + 160 + 2 = 290 bytes.
std::size_t LargestAttributesSize(std::size_t blockCount) {
    return EncodedSize(kAttributeCrc32 | kAttributeTime | kAttributeMd5 | kAttributePatchBit,
                       blockCount);
}

std::uint64_t FileTimeNow() {
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // File times count 100 ns steps, so seconds are multiplied by ten million and nanoseconds
    // divided by 100. The start of 1970 becomes 116444736000000000.
    return (std::uint64_t(now.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
           std::uint64_t(now.tv_nsec) / 100;
}

void AttributeDigest::Update(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // zlib's crc32 takes its length as uInt, so a longer span is fed in pieces. Each call
        // continues from the previous value, which makes the result independent of how the data
        // was split.
        auto piece = static_cast<uInt>(std::min<std::size_t>(data.size() - at, UINT_MAX));
        crc_ = static_cast<std::uint32_t>(crc32(crc_, data.data() + at, piece));
        at += piece;
    }
    md5_.Update(data);
}

// The time is that of this call, not of the first Update, and patchBit keeps its default of false.
FileAttributes AttributeDigest::Finish() {
    FileAttributes attributes;
    attributes.crc32 = crc_;
    attributes.fileTime = FileTimeNow();
    attributes.md5 = md5_.Finish();
    return attributes;
}

} // namespace mpq
