#pragma once
// Where the sectors of a file lie as its sector table names them. A damaged table may name
// sectors past the file's stored bytes; StormLib reads them there all the same (what lies there
// is handed back raw when it is longer than the sector), so no change may free those bytes while
// the file stays.
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Regions.h"

#include <string_view>
#include <vector>

namespace mpq {

// The stretches past their stored bytes that the files' sector tables reach, in an archive with
// these tables. An encrypted table is decrypted with the key its first words give away, as the
// format's readers find it; one whose first words are damaged needs its file's name. A file
// whose sectors a reader can't read (one that ends before it starts, or past the file's end)
// reaches nothing.
class SectorReach {
  public:
    SectorReach(const ByteSource& source, const ArchiveLayout& layout,
                const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks);

    // Whether some encrypted table's key is still unknown.
    bool NeedsNames() const { return unkeyed_ > 0; }
    // Looks at the file of that name, if its table's key is unknown.
    void Name(std::string_view name);
    const RegionSet& Reach() const { return reach_; }

  private:
    // The length of the block's sector table, its checksums' entry included.
    std::uint64_t TableBytes(const BlockEntry& block) const;
    // Reads the block's sector table into `table_`; false when a reader can't read it.
    bool ReadTable(const BlockEntry& block);
    // The table (decrypted) reaches past the stored bytes: those bytes are added.
    void AddReach(const BlockEntry& block);

    const ByteSource& source_;
    const ArchiveLayout& layout_;
    const std::vector<HashEntry>& hash_;
    const std::vector<BlockEntry>& blocks_;
    std::vector<bool> keyless_; // by block index: encrypted, its key not found
    std::size_t unkeyed_ = 0;
    std::vector<std::uint8_t> table_;
    RegionSet reach_;
};

} // namespace mpq
