#pragma once
// Compaction: the archive written again without the dead space that changes left in it, to a
// temporary file beside it that is flushed and renamed over it. Every other byte is kept in its
// order; offsets after a removed stretch come down by its length, and a file whose key is
// adjusted to its offset is encrypted again for the new one. Until the rename the archive's own
// file stays as it was; the rename is the one step that gives the archive a new inode.
#include "mpq/base/Result.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Regions.h"
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/ByteSource.h"
#include "mpq/read/MpqArchive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mpq {

// The archive as its header last committed it, and where it lives.
struct CompactionInput {
    const std::string& path;      // as opened: a symbolic link leads to the file replaced
    const FileIdentity& identity; // the file held open, which must still be the one at the path
    ArchiveFile& file;            // every step goes through it, the copy's writes included
    const MpqArchive& archive;    // read from that file: its bytes, and the keys of its files
    const FullHeader& header;     // its first layout.headerSize bytes as stored
    const ArchiveLayout& layout;
    const std::vector<HashEntry>& hash;
    const std::vector<BlockEntry>& blocks;
    const RegionSet& dead; // the free space its note records
    std::uint64_t end;     // where the note starts: nothing from there on is kept
    // Names that may give the key of a moved file whose key is adjusted to its offset.
    const std::vector<const std::string*>& names;
};

// Writes the archive again without its dead space and renames the copy over it. Gives the new
// file's descriptor, open for writing and locked; the old one's is the caller's to close. On
// failure the archive is as it was and the copy is gone.
Result<int> CompactArchive(const CompactionInput& input);

} // namespace mpq
