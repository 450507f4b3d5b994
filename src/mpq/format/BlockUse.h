#pragma once
// Which block entries the hash table's entries name, kept up to date as a change edits the
// tables, so that each call of a batch learns a block's references and finds a block entry for
// a new file without a walk over both tables.
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <vector>

namespace mpq {

class BlockUse {
  public:
    BlockUse(const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks);

    // How many entries in use name the block entry.
    std::size_t References(std::uint32_t index) const;
    // A hash entry changed from `before` to `now`.
    void Replaced(const HashEntry& before, const HashEntry& now);
    // The block entry was cleared.
    void Cleared(std::uint32_t index);
    // A block entry for a new file: the first one cleared that no entry names, else the first
    // past the table's end that no entry names (entries may name indices past a table cut
    // short), the table grown to hold it.
    std::uint32_t Take(std::vector<BlockEntry>& blocks);

  private:
    void Count(std::uint32_t index, int change);
    // Indices below `size` are counted in `dense_` from now on.
    void Extend(std::size_t size);

    std::vector<std::uint32_t> dense_;            // references of the table's entries
    std::map<std::uint32_t, std::uint32_t> past_; // of indices past it
    // Entries cleared or left unnamed, lowest first, each checked when it comes up (one may be
    // there more than once, or named again since).
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> maybeFree_;
};

} // namespace mpq
