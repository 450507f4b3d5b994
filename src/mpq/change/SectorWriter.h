#pragma once
// A new file stored sector by sector where an output is placed.
#include "mpq/format/Attributes.h"
#include "mpq/io/DataSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/base/Result.h"
#include "mpq/io/BlockOutput.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mpq {

// A block output in memory, at a position of the file to come: bytes the engine makes itself
// take exactly their stored size where they go.
class MemoryOutput final : public BlockOutput {
  public:
    explicit MemoryOutput(std::uint64_t base) : base_(base) {}
    std::uint64_t Position() const override { return base_ + bytes_.size(); }
    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

  private:
    std::uint64_t base_;
    std::vector<std::uint8_t> bytes_;
};

struct StoreOptions {
    // Any of kFileCompress, kFileImplode, kFileEncrypted, kFileAdjustKey, and kFileSectorCrc
    // (kept only with compression or implosion).
    std::uint32_t flags = 0;
    std::uint8_t mask = 0;    // the compression mask with kFileCompress
    int audioQuality = 0;     // for the ADPCM masks, 0 best
    std::string archivedName; // gives the key of an encrypted file
    bool digest = true;       // work out the CRC32 and MD5 that "(attributes)" keeps
    // With compression: the stored bytes (before encryption) of a sector whose data an earlier
    // copy of the file holds already, so that it is not compressed again; nothing when it must
    // be.
    std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t sector,
                                                           std::span<const std::uint8_t> data)>
        storedBefore;
};

struct StoredFile {
    BlockEntry block;
    FileAttributes attributes;
};

// Writes the source's data at the output's position. With an audio mask the first sector goes in
// with PKWARE so the WAV header survives, and the others with ADPCM for the channels the
// header names; data that is not 16-bit PCM gets PKWARE alone.
Result<StoredFile> StoreFile(BlockOutput& output, std::uint64_t archiveOffset,
                             std::uint32_t sectorSize, DataSource& source,
                             const StoreOptions& options);
// The most bytes StoreFile can write for a file of `size` bytes: every sector stored raw, plus
// the sector table and sector checksums.
std::uint64_t LargestStoredSize(std::uint64_t size, std::uint32_t sectorSize);

} // namespace mpq
