#pragma once
// The "(attributes)" file: per block a CRC32, a file time and an MD5, each array present when
// its flag is set.
#include "mpq/format/Md5.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mpq {

constexpr std::uint32_t kAttributesVersion = 100;
constexpr std::uint32_t kAttributeCrc32 = 0x01;
constexpr std::uint32_t kAttributeTime = 0x02;
constexpr std::uint32_t kAttributeMd5 = 0x04;
constexpr std::uint32_t kAttributePatchBit = 0x08;

struct FileAttributes {
    // Widest first: 32 bytes an entry, and a large map holds tens of thousands.
    std::uint64_t fileTime = 0; // 100 ns since 1601
    std::uint32_t crc32 = 0;
    Md5Digest md5{};
    bool patchBit = false;

    bool operator==(const FileAttributes&) const = default;
};

struct AttributesFile {
    std::uint32_t flags = 0;
    std::vector<FileAttributes> entries; // one per block
};

// Parses a file written for `blockCount` blocks (one fewer is accepted too); none when its
// size fits neither.
std::optional<AttributesFile> ParseAttributes(std::span<const std::uint8_t> bytes,
                                              std::size_t blockCount);
std::vector<std::uint8_t> EncodeAttributes(const AttributesFile& attributes);
// The size of a file for `blockCount` blocks with every array present.
std::size_t LargestAttributesSize(std::size_t blockCount);

// The current time as a file time.
std::uint64_t FileTimeNow();

// CRC32, MD5 and the current time of data fed in pieces.
class AttributeDigest {
  public:
    void Update(std::span<const std::uint8_t> data);
    FileAttributes Finish();

  private:
    std::uint32_t crc_ = 0;
    Md5 md5_;
};

} // namespace mpq
