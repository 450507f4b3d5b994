#pragma once
// A block of the archive copied to another place as its raw bytes. An encrypted one is
// re-encrypted when its key changes: under a new name, or for its new offset when its key is
// adjusted.
#include "mpq/read/MpqArchive.h"
#include "mpq/change/SectorWriter.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mpq {

// The key of an encrypted block as stored, from its name or found from its sector table.
std::optional<std::uint32_t> CurrentKey(const MpqArchive& archive, const BlockEntry& block,
                                        const std::string* name);

// Copies the block to the output's position (`newOffset` from the archive's start), gives its
// entry there. `currentName` gives its key when known; `newName` is set for a rename.
Result<BlockEntry> CopyBlock(const MpqArchive& archive, std::uint32_t blockIndex,
                             const std::string* currentName, const std::string* newName,
                             std::uint32_t newOffset, BlockOutput& output);

} // namespace mpq
