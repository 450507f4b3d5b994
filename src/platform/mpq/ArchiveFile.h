#pragma once
// The one way a change reaches the archive file: positioned writes, flushes and truncation.
// Routing every write through this interface lets a test record a change and replay any crash
// state of it.
#include "platform/mpq/Result.h"

#include <cstdint>
#include <memory>
#include <span>

namespace mpq {

class ArchiveFile {
  public:
    virtual ~ArchiveFile() = default;
    virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Makes every write before it durable (fdatasync).
    virtual Status Flush() = 0;
    virtual Status Truncate(std::uint64_t size) = 0;
};

// The archive's own descriptor; not owned.
std::unique_ptr<ArchiveFile> DescriptorFile(int fd);

} // namespace mpq
