#pragma once
// A block output over the archive file: bytes go from a start position, within a length when
// they fill space taken from the free list, without one when they go after the file's end.
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/BlockOutput.h"

#include <cstdint>
#include <vector>

namespace mpq {

class RegionWriter final : public BlockOutput {
  public:
    RegionWriter(ArchiveFile& file, std::uint64_t start, std::uint64_t limit);

    std::uint64_t Position() const override { return start_ + written_; }
    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;
    // Writes what is still buffered.
    Status Finish();
    std::uint64_t Written() const { return written_; }

  private:
    ArchiveFile& file_;
    std::uint64_t start_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> buffer_;
};

} // namespace mpq
