#include "mpq/change/Compactor.h"

#include "mpq/change/BlockCopy.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/HeaderTables.h"
#include "mpq/io/OutputFile.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace mpq {

namespace {

constexpr std::uint32_t kAdjustedKey = kFileEncrypted | kFileAdjustKey;

// Where a byte of the old file lands in the copy: each dead stretch before it takes its length
// off its position.
class Shift {
  public:
    explicit Shift(const RegionSet& dead) : ranges_(dead.Ranges()) {
        before_.reserve(ranges_.size() + 1);
        before_.push_back(0);
        for (const Region& range : ranges_) {
            before_.push_back(before_.back() + range.length);
        }
    }

    std::uint64_t operator()(std::uint64_t position) const {
        // The ranges that start before the position, the last of them perhaps only in part.
        const auto after = std::lower_bound(
            ranges_.begin(), ranges_.end(), position,
            [](const Region& range, std::uint64_t at) { return range.offset < at; });
        const auto count = static_cast<std::size_t>(after - ranges_.begin());
        std::uint64_t dead = before_[count];
        if (count > 0 && ranges_[count - 1].End() > position) {
            dead -= ranges_[count - 1].End() - position;
        }
        return position - dead;
    }

  private:
    const std::vector<Region>& ranges_;
    std::vector<std::uint64_t> before_; // [k]: the length of the first k ranges
};

// Writes over bytes of the output from a position on, as a block output.
class Overwrite final : public BlockOutput {
  public:
    Overwrite(OutputFile& output, std::uint64_t start) : output_(output), start_(start) {}
    std::uint64_t Position() const override { return start_ + written_; }
    Status Write(std::span<const std::uint8_t> bytes) override {
        auto status = output_.WriteAt(Position(), bytes);
        written_ += bytes.size();
        return status;
    }
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        return output_.WriteAt(position, bytes);
    }

  private:
    OutputFile& output_;
    std::uint64_t start_;
    std::uint64_t written_ = 0;
};

// A stretch of the old file that the copy holds: a file's stored bytes or a table.
struct Held {
    Region region;
    bool rekeyed = false; // encrypted again over what the copy wrote
};

// True when a stretch encrypted again shares bytes with another one: the other is copied as it
// is and would then read re-encrypted bytes. A file whose stored size runs past the old end of
// the file holds whatever later changes appended there, such as a file added after it.
bool RekeyedBytesReachOthers(std::vector<Held> held) {
    std::sort(held.begin(), held.end(),
              [](const Held& a, const Held& b) { return a.region.offset < b.region.offset; });
    std::uint64_t endOfAll = 0;
    std::uint64_t endOfRekeyed = 0;
    for (const Held& stretch : held) {
        if (stretch.region.offset < (stretch.rekeyed ? endOfAll : endOfRekeyed)) {
            return true;
        }
        endOfAll = std::max(endOfAll, stretch.region.End());
        if (stretch.rekeyed) {
            endOfRekeyed = std::max(endOfRekeyed, stretch.region.End());
        }
    }
    return false;
}

// A file encrypted again for its new offset, with the name that gives its key, if known.
struct Rekeyed {
    std::uint32_t index;
    const std::string* name;
};

// The compaction's phases, in their order, over one input.
class Compactor {
  public:
    explicit Compactor(const CompactionInput& input)
        : in_(input), dead_(DeadSpace(input)), moved_(dead_), base_(input.layout.archiveOffset) {}

    Result<int> Run() {
        // A rename gives the name a new file: other names of the old one would keep the old bytes.
        if (in_.identity.links > 1) {
            return Fail("the archive has other names (hard links)");
        }
        if (auto planned = PlanBlocks(); !planned) {
            return planned.error();
        }
        if (auto apart = CheckRekeyedApart(); !apart) {
            return apart.error();
        }
        auto output = OutputFile::CreateBeside(in_.path, in_.file);
        if (!output) {
            return output.error();
        }
        if (auto status = CopyKept(*output); !status) {
            return status.error();
        }
        if (auto status = EncryptMovedAgain(*output); !status) {
            return status.error();
        }
        if (auto status = WriteTablesAndHeader(*output); !status) {
            return status.error();
        }
        // Flushed, renamed over the archive, the folder flushed.
        if (auto status = output->Commit(in_.identity, in_.file); !status) {
            return status.error();
        }
        return output->Release();
    }

  private:
    static RegionSet DeadSpace(const CompactionInput& input) {
        RegionSet dead = input.dead;
        // Squeezing out everything between the header and the tables would put them right
        // after it.
        dead.Remove(Region{FirstTablePosition(input.layout) - 1, 1});
        return dead;
    }

    bool InArchive(std::uint64_t position) const { return position >= base_ && position < in_.end; }

    // Plan: the blocks' new offsets, and which of them are encrypted again for theirs.
    Status PlanBlocks() {
        blocks_ = in_.blocks;
        for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
            const std::uint64_t position = FilePosition(in_.layout, in_.blocks[i]);
            if (in_.blocks[i] == BlockEntry{} || !InArchive(position) ||
                moved_(position) == position) {
                continue;
            }
            const std::uint64_t offset = in_.blocks[i].Offset() - (position - moved_(position));
            blocks_[i].offset = static_cast<std::uint32_t>(offset);
            if (in_.layout.formatVersion > 0) {
                blocks_[i].offsetHigh = static_cast<std::uint16_t>(offset >> 32);
            }
            if (auto noted = NoteIfRekeyed(i); !noted) {
                return noted;
            }
        }
        return Ok();
    }

    // A moved file whose key is adjusted to its offset is encrypted again for the new one.
    Status NoteIfRekeyed(std::uint32_t blockIndex) {
        const BlockEntry& block = in_.blocks[blockIndex];
        if ((block.flags & kAdjustedKey) != kAdjustedKey ||
            (block.storedSize == 0 && block.fileSize == 0)) {
            return Ok();
        }
        if (!namesByBlock_) {
            namesByBlock_ = NamesByBlock();
        }
        const std::string* name = (*namesByBlock_)[blockIndex];
        if (!CurrentKey(in_.archive, block, name)) {
            return Fail("a moved file's key is unknown");
        }
        rekeyed_.push_back({blockIndex, name});
        return Ok();
    }

    // Each block's name, where one of the names is known: of the first hash entry of the block
    // that carries a name's hashes, the first of the names to have them.
    std::vector<const std::string*> NamesByBlock() const {
        std::unordered_map<std::uint64_t, const std::string*> byHashes;
        for (const std::string* name : in_.names) {
            const std::uint64_t hashes = std::uint64_t(HashName(*name, HashType::NameA)) << 32 |
                                         HashName(*name, HashType::NameB);
            byHashes.emplace(hashes, name); // the first name of those hashes stays
        }
        std::vector<const std::string*> names(in_.blocks.size());
        for (const HashEntry& entry : in_.hash) {
            if (!entry.InUse() || entry.Block() >= names.size() || names[entry.Block()]) {
                continue;
            }
            auto found = byHashes.find(std::uint64_t(entry.nameA) << 32 | entry.nameB);
            if (found != byHashes.end()) {
                names[entry.Block()] = found->second;
            }
        }
        return names;
    }

    // Plan: a file encrypted again where it shares bytes with another stretch would spoil it.
    Status CheckRekeyedApart() const {
        if (rekeyed_.empty()) {
            return Ok();
        }
        const ByteSource& old = in_.archive.Source();
        std::vector<bool> encryptedAgain(in_.blocks.size());
        for (const Rekeyed& file : rekeyed_) {
            encryptedAgain[file.index] = true;
        }
        std::vector<Held> held;
        for (std::uint32_t i = 0; i < in_.blocks.size(); ++i) {
            const std::uint64_t position = FilePosition(in_.layout, in_.blocks[i]);
            const std::uint64_t length = old.Available(position, in_.blocks[i].storedSize);
            if (in_.blocks[i] != BlockEntry{} && InArchive(position) && length > 0) {
                held.push_back({{position, length}, encryptedAgain[i]});
            }
        }
        held.push_back({{HashTablePosition(), in_.hash.size() * std::uint64_t(16)}, false});
        held.push_back({{BlockTablePosition(), in_.blocks.size() * std::uint64_t(16)}, false});
        if (const std::uint64_t hiBlock = in_.layout.extended.hiBlockTableOffset) {
            held.push_back(
                {{FilePosition(in_.layout, hiBlock), in_.blocks.size() * std::uint64_t(2)}, false});
        }
        held.push_back({{in_.end, old.Size() - std::min(in_.end, old.Size())}, false}); // the note
        if (RekeyedBytesReachOthers(std::move(held))) {
            return Fail("a moved file's encrypted bytes reach another file's or a table");
        }
        return Ok();
    }

    // Copy: every stretch between the dead ones up to the note. A long one goes in one call,
    // which the file system may make without the bytes passing through here; short ones are
    // gathered into large writes.
    Status CopyKept(OutputFile& output) {
        const ByteSource& source = in_.archive.Source();
        std::uint64_t at = 0;
        auto copyUpTo = [&](std::uint64_t stop) -> Status {
            const std::uint64_t from = at;
            at = std::max(at, stop);
            return from < stop ? output.CopyFrom(source, from, stop - from) : Ok();
        };
        for (const Region& gap : dead_.Ranges()) {
            if (auto status = copyUpTo(std::min(gap.offset, in_.end)); !status) {
                return status;
            }
            at = std::max(at, gap.End());
        }
        return copyUpTo(in_.end);
    }

    // Re-key: the moved files whose key follows their offset, written again over their copy.
    Status EncryptMovedAgain(OutputFile& output) {
        for (const Rekeyed& file : rekeyed_) {
            Overwrite writer(output, base_ + blocks_[file.index].offset);
            if (auto copied = CopyBlock(in_.archive, file.index, file.name, nullptr,
                                        blocks_[file.index].offset, writer);
                !copied) {
                return copied.error();
            }
        }
        return Ok();
    }

    // Tables and header: the block table with the new offsets where the old one went, and the
    // header that gives the tables' new places. The hash table is copied as it was, and the
    // hi-block table, where there is one, goes with the block table: the engine wrote both.
    Status WriteTablesAndHeader(OutputFile& output) {
        ArchiveLayout layout = in_.layout;
        layout.hashTableOffset -= HashTablePosition() - moved_(HashTablePosition());
        layout.blockTableOffset -= BlockTablePosition() - moved_(BlockTablePosition());
        const EncodedTables tables = EncodeTables(layout, in_.hash, blocks_);
        DescribeTables(layout, tables);
        FollowExtent(layout, ContentEnd(in_.layout, in_.hash.size(), in_.blocks), in_.end - base_,
                     moved_(in_.end) - base_);
        const FullHeader header = EncodeHeader(in_.header, layout);
        if (auto status = output.WriteAt(moved_(BlockTablePosition()), tables.blocks); !status) {
            return status;
        }
        return output.WriteAt(base_, std::span(header.data(), layout.headerSize));
    }

    std::uint64_t HashTablePosition() const {
        return FilePosition(in_.layout, in_.layout.hashTableOffset);
    }
    std::uint64_t BlockTablePosition() const {
        return FilePosition(in_.layout, in_.layout.blockTableOffset);
    }

    const CompactionInput& in_;
    const RegionSet dead_;
    const Shift moved_;
    const std::uint64_t base_;
    std::vector<BlockEntry> blocks_; // the block table with the new offsets
    std::vector<Rekeyed> rekeyed_;
    std::optional<std::vector<const std::string*>> namesByBlock_;
};

} // namespace

Result<int> CompactArchive(const CompactionInput& input) {
    return Compactor(input).Run();
}

} // namespace mpq
