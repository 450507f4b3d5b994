#pragma once
// Where a change's new bytes go: into space the engine freed and zeroed before, else after the
// end of the file. Each placement records what its bytes used, and no byte goes where its
// offset from the archive's start would pass the format's 32 bits.
#include "mpq/format/Regions.h"
#include "mpq/base/Result.h"

#include <cstdint>

namespace mpq {

struct Placement {
    std::uint64_t offset = 0; // in the file
    std::uint64_t limit = 0;  // the most bytes that may go there
    bool fromFree = false;
    std::uint32_t archiveOffset = 0; // `offset` from the archive's start
};

class Placements {
  public:
    Placements() = default;
    // For an archive at `archiveStart` in a file of `fileSize` bytes, whose zeroed free space
    // is `free`.
    Placements(std::uint64_t archiveStart, std::uint64_t fileSize, RegionSet free);

    // Room for `length` bytes: a free stretch that holds them, else the end of the file (with
    // room up to the format's limit there).
    Result<Placement> Take(std::uint64_t length, bool atEnd = false, std::uint64_t lowest = 0);
    // Room for exactly `length` bytes, taken at once: planned bytes written later. `atEnd`
    // takes it after the end of the file even when free space would hold it.
    // `lowest`: the room starts there or later.
    Result<Placement> Reserve(std::uint64_t length, bool atEnd = false, std::uint64_t lowest = 0);
    // The placement's bytes took `written` of its room; the rest of a free stretch stays free.
    void Used(const Placement& placement, std::uint64_t written);
    // A stretch of the free space taken whole (a note placed in it).
    void Claim(Region region);
    // `length` bytes after the end, beyond the format's reach if need be (a note, which no
    // reader of the archive looks for): where they start.
    std::uint64_t Append(std::uint64_t length);

    std::uint64_t BaseSize() const { return baseSize_; }
    std::uint64_t End() const { return end_; }
    const RegionSet& Free() const { return free_; }
    const RegionSet& Reused() const { return reused_; }
    bool Wrote() const { return wrote_; }

  private:
    std::uint64_t archiveStart_ = 0;
    std::uint64_t baseSize_ = 0;
    std::uint64_t end_ = 0;
    RegionSet free_;   // the committed free space still unused
    RegionSet reused_; // free space written by this change
    bool wrote_ = false;
};

} // namespace mpq
