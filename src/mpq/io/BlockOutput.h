#pragma once
// Where a new file's stored bytes go.
#include "mpq/base/Result.h"

#include <cstdint>
#include <span>

namespace mpq {

// Bytes written one after another from a position of the file, with a look back to fill in
// what is known only at the end (a sector table).
class BlockOutput {
  public:
    virtual ~BlockOutput() = default;
    // The file position the next byte goes to.
    virtual std::uint64_t Position() const = 0;
    virtual Status Write(std::span<const std::uint8_t> bytes) = 0;
    // Overwrites bytes already written.
    virtual Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) = 0;
};

} // namespace mpq
