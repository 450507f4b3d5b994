#pragma once
// How a file is stored and whether its sector checksums hold: what the command line's list and
// verify report beside the file's data.
#include "mpq/base/Result.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/read/MpqArchive.h"

#include <cstdint>
#include <set>

namespace mpq {

// The mask bytes of a compressed file's units, each distinct one once, and whether any unit is
// stored as it is. `key` is the file's key (needed only when it is encrypted).
struct UnitMasks {
    std::set<std::uint8_t> masks;
    bool rawUnits = false;
};
Result<UnitMasks> MethodsOf(const MpqArchive& archive, const BlockEntry& block, std::uint32_t key);

// Checks every sector against the checksum stored after its sector table: Adler-32, started
// from 0, of the sector's stored bytes once decrypted; a stored 0 or 0xFFFFFFFF checks nothing.
// Files without such checksums pass.
Status CheckSectorChecksums(const MpqArchive& archive, const BlockEntry& block, std::uint32_t key);

} // namespace mpq
