/*
 * Collects the byte ranges beyond blocks' stored sizes that their sector tables still point at.
 * The constructor walks the tables in file order, decrypts those whose key can be detected and
 * hands each one, through table_, to AddReach, which adds to reach_. Blocks without a detected key
 * are flagged in keyless_ and counted in unkeyed_, and later calls of Name settle them one at a
 * time. Until then Reach lacks whatever those blocks would add.
 */
#include "mpq/read/SectorReach.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/read/SectorReader.h"
#include "mpq/format/Tables.h"

#include <algorithm>

namespace mpq {

namespace {

// An empty file is left out because its table would hold a single entry; one sector or more gives
// at least two, so the two words that key detection loads are there.
bool Sectored(const BlockEntry& block) {
    return (block.flags & kFileExists) && HasSectorTable(block) && block.fileSize > 0;
}

} // namespace

// The arguments are kept by reference and must outlive this object. keyless_ gets its length here,
// so the block table must not grow while Name is still called.
SectorReach::SectorReach(const ByteSource& source, const ArchiveLayout& layout,
                         const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks)
    : source_(source), layout_(layout), hash_(hash), blocks_(blocks),
      keyless_(blocks.size(), false) {
    // In the order of the file, so that tables near each other are read at once: one read for
    // a run of small files instead of one each.
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        if (Sectored(EffectiveBlock(layout, blocks[i]))) {
            order.push_back(i);
        }
    }
    auto position = [&](std::uint32_t index) { return FilePosition(layout, blocks[index]); };
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return position(a) < position(b); });
    // Larger tables are read alone, so a run stays below 128 KiB: its last table starts less than
    // 64 KiB after its first and is at most 64 KiB long.
    constexpr std::uint64_t kRun = 64 << 10;
    std::vector<std::uint8_t> run;
    std::uint64_t runStart = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const BlockEntry block = EffectiveBlock(layout, blocks[order[k]]);
        const std::uint64_t start = position(order[k]);
        const std::uint64_t bytes = TableBytes(block);
        if (bytes > kRun) {
            if (!ReadTable(block)) {
                continue;
            }
        } else {
            if (start < runStart || start + bytes > runStart + run.size()) {
                std::uint64_t end = start + bytes;
                for (std::size_t j = k + 1; j < order.size() && position(order[j]) < start + kRun;
                     ++j) {
                    const std::uint64_t next = TableBytes(EffectiveBlock(layout, blocks[order[j]]));
                    if (next <= kRun) {
                        end = std::max(end, position(order[j]) + next);
                    }
                }
                run.resize(static_cast<std::size_t>(source.Available(start, end - start)));
                // After a failed read the empty run makes the check below skip this table, and the
                // next table starts a fresh read.
                if (!source.Read(start, run.data(), run.size())) {
                    run.clear();
                }
                runStart = start;
            }
            if (start + bytes > runStart + run.size()) {
                continue; // past the file's end
            }
            table_.assign(run.begin() + static_cast<std::ptrdiff_t>(start - runStart),
                          run.begin() + static_cast<std::ptrdiff_t>(start - runStart + bytes));
        }
        if (block.flags & kFileEncrypted) {
            // The detected key is the table's own and is used as it is, while Name has to subtract
            // 1 from the file's key.
            const auto key = DetectKey(Load32(table_.data()), Load32(table_.data() + 4),
                                       static_cast<std::uint32_t>(table_.size()), block.storedSize);
            if (!key) {
                keyless_[order[k]] = true;
                ++unkeyed_;
                continue;
            }
            DecryptBlock(table_.data(), table_.size(), *key);
        }
        AddReach(block);
    }
}

void SectorReach::Name(std::string_view name) {
    const auto slot = FindInHashTable(hash_, name);
    if (!slot || hash_[*slot].Block() >= blocks_.size() || !keyless_[hash_[*slot].Block()]) {
        return;
    }
    // The flag and the count change together and before the read, so a table that can't be read is
    // not tried again.
    keyless_[hash_[*slot].Block()] = false;
    --unkeyed_;
    const BlockEntry block = EffectiveBlock(layout_, blocks_[hash_[*slot].Block()]);
    if (ReadTable(block)) {
        DecryptBlock(
            table_.data(), table_.size(),
            FileKey(name, block.offset, block.fileSize, (block.flags & kFileAdjustKey) != 0) - 1);
        AddReach(block);
    }
}

// With 4096-byte sectors a file of 10000 bytes has 3 sectors, so 4 entries or 16 bytes, and 20
// bytes with checksums.
std::uint64_t SectorReach::TableBytes(const BlockEntry& block) const {
    std::uint64_t entries = std::uint64_t(SectorCount(block, layout_.sectorSize)) + 1;
    if (block.flags & kFileSectorCrc) {
        ++entries;
    }
    return entries * 4;
}

// Unlike ReadSectorTable, this accepts a table longer than the block's stored size. On false,
// table_ must not be used.
bool SectorReach::ReadTable(const BlockEntry& block) {
    const std::uint64_t start = FilePosition(layout_, block);
    const std::uint64_t bytes = TableBytes(block);
    // No larger than the file: a table past its end is one no reader reads.
    if (source_.Available(start, bytes) != bytes) {
        return false;
    }
    table_.resize(static_cast<std::size_t>(bytes));
    return source_.Read(start, table_.data(), table_.size()).ok();
}

// Offsets count from the block's start. With 500 stored bytes and entries 16, 300, 700, the
// farthest is 700, so 200 bytes from start + 500 are added. One descending pair discards the whole
// table, even if earlier entries reached past the end.
void SectorReach::AddReach(const BlockEntry& block) {
    std::uint32_t farthest = 0;
    for (std::size_t at = 0; at + 8 <= table_.size(); at += 4) {
        const std::uint32_t from = Load32(table_.data() + at);
        const std::uint32_t to = Load32(table_.data() + at + 4);
        if (to < from) {
            return;
        }
        farthest = std::max(farthest, to);
    }
    const std::uint64_t start = FilePosition(layout_, block);
    if (farthest > block.storedSize && source_.Available(start, farthest) == farthest) {
        reach_.Add(Region{start + block.storedSize, farthest - block.storedSize});
    }
}

} // namespace mpq
