// Compaction: when the zeroed space that changes left behind passes its share of the file, the
// archive is written again without it, to a temporary file beside it that is flushed and renamed
// over it. Every other byte is kept in its order; offsets after a removed stretch come down by
// its length, and a file whose key is adjusted to its offset is encrypted again for the new one.
#include "platform/mpq/ArchiveSession.h"

#include "platform/mpq/BlockCopy.h"
#include "platform/mpq/Bytes.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/Header.h"
#include "platform/mpq/HeaderTables.h"
#include "platform/mpq/ListFile.h"
#include "platform/mpq/OutputFile.h"
#include "platform/mpq/Tables.h"

#include <algorithm>
#include <unistd.h>

namespace mpq {

namespace {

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

constexpr std::uint32_t kAdjustedKey = kFileEncrypted | kFileAdjustKey;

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

} // namespace

Status ArchiveSession::Compact() {
    if (!committed_.record || committed_.record->free.Empty()) {
        return Ok();
    }
    // A rename gives the name a new file: other names of the old one would keep the old bytes.
    if (identity_.links > 1) {
        return Fail("the archive has other names (hard links)");
    }
    RegionSet dead = committed_.record->free;
    // Squeezing out everything between the header and the tables would put them right after it.
    dead.Remove(Region{FirstTablePosition(committed_.layout) - 1, 1});
    const std::uint64_t end = committed_.record->offset;
    auto moved = [&](std::uint64_t position) { return position - dead.TotalBefore(position); };
    const std::uint64_t base = committed_.layout.archiveOffset;
    auto inArchive = [&](std::uint64_t position) { return position >= base && position < end; };

    // Names that give the keys of files that must be encrypted again.
    std::vector<const std::string*> names;
    static const std::string internalNames[] = {kListFileName, kAttributesName, "(signature)"};
    for (const auto& name : internalNames) {
        names.push_back(&name);
    }
    ListNames().ForEach([&](const std::string& name) { names.push_back(&name); });
    for (const auto& name : names_.used) {
        names.push_back(&name);
    }
    auto nameOf = [&](std::uint32_t blockIndex) -> const std::string* {
        for (const HashEntry& entry : committed_.hash) {
            if (!entry.InUse() || entry.Block() != blockIndex) {
                continue;
            }
            for (const std::string* name : names) {
                if (HashName(*name, HashType::NameA) == entry.nameA &&
                    HashName(*name, HashType::NameB) == entry.nameB) {
                    return name;
                }
            }
        }
        return nullptr;
    };

    std::vector<BlockEntry> blocks = committed_.blocks;
    struct Rekeyed {
        std::uint32_t index;
        const std::string* name;
    };
    std::vector<Rekeyed> rekeyed;
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        const std::uint64_t position = FilePosition(committed_.layout, blocks[i]);
        if (blocks[i] == BlockEntry{} || !inArchive(position) || moved(position) == position) {
            continue;
        }
        const std::uint64_t offset = blocks[i].Offset() - (position - moved(position));
        blocks[i].offset = static_cast<std::uint32_t>(offset);
        if (committed_.layout.formatVersion > 0) {
            blocks[i].offsetHigh = static_cast<std::uint16_t>(offset >> 32);
        }
        if ((committed_.blocks[i].flags & kAdjustedKey) == kAdjustedKey &&
            (committed_.blocks[i].storedSize > 0 || committed_.blocks[i].fileSize > 0)) {
            const std::string* name = nameOf(i);
            if (!CurrentKey(*view_, committed_.blocks[i], name)) {
                return Fail("a moved file's key is unknown");
            }
            rekeyed.push_back({i, name});
        }
    }
    if (!rekeyed.empty()) {
        const ByteSource& old = view_->Source();
        std::vector<bool> encryptedAgain(committed_.blocks.size());
        for (const Rekeyed& file : rekeyed) {
            encryptedAgain[file.index] = true;
        }
        std::vector<Held> held;
        for (std::uint32_t i = 0; i < committed_.blocks.size(); ++i) {
            const std::uint64_t position = FilePosition(committed_.layout, committed_.blocks[i]);
            const std::uint64_t length = old.Available(position, committed_.blocks[i].storedSize);
            if (committed_.blocks[i] != BlockEntry{} && inArchive(position) && length > 0) {
                held.push_back({{position, length}, encryptedAgain[i]});
            }
        }
        const std::uint64_t hashAt =
            FilePosition(committed_.layout, committed_.layout.hashTableOffset);
        const std::uint64_t blockAt =
            FilePosition(committed_.layout, committed_.layout.blockTableOffset);
        held.push_back({{hashAt, committed_.hash.size() * std::uint64_t(16)}, false});
        held.push_back({{blockAt, committed_.blocks.size() * std::uint64_t(16)}, false});
        if (const std::uint64_t hiBlock = committed_.layout.extended.hiBlockTableOffset) {
            held.push_back({{FilePosition(committed_.layout, hiBlock),
                             committed_.blocks.size() * std::uint64_t(2)},
                            false});
        }
        held.push_back({{end, old.Size() - std::min(end, old.Size())}, false}); // the note
        if (RekeyedBytesReachOthers(std::move(held))) {
            return Fail("a moved file's encrypted bytes reach another file's or a table");
        }
    }

    auto output = OutputFile::CreateBeside(path_, *file_);
    if (!output) {
        return output.error();
    }
    const ByteSource& source = view_->Source();
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t at = 0;
    auto copyUpTo = [&](std::uint64_t stop) -> Status {
        while (at < stop) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, chunk.size()));
            if (auto status = source.Read(at, chunk.data(), piece); !status) {
                return status;
            }
            if (auto status = output->Write(std::span(chunk.data(), piece)); !status) {
                return status;
            }
            at += piece;
        }
        return Ok();
    };
    for (const Region& gap : dead.Ranges()) {
        if (auto status = copyUpTo(std::min(gap.offset, end)); !status) {
            return status;
        }
        at = std::max(at, gap.End());
    }
    if (auto status = copyUpTo(end); !status) {
        return status;
    }
    for (const Rekeyed& file : rekeyed) {
        const std::uint64_t position = base + blocks[file.index].offset;
        Overwrite writer(*output, position);
        if (auto copied = CopyBlock(*view_, file.index, file.name, nullptr,
                                    blocks[file.index].offset, writer);
            !copied) {
            return copied.error();
        }
    }
    ArchiveLayout layout = committed_.layout;
    const std::uint64_t hashAt = FilePosition(committed_.layout, committed_.layout.hashTableOffset);
    const std::uint64_t blockAt =
        FilePosition(committed_.layout, committed_.layout.blockTableOffset);
    layout.hashTableOffset -= hashAt - moved(hashAt);
    layout.blockTableOffset -= blockAt - moved(blockAt);
    // The hi-block table, where there is one, went with the block table: the engine wrote both.
    const EncodedTables tables = EncodeTables(layout, committed_.hash, blocks);
    DescribeTables(layout, tables);
    FollowExtent(layout, ContentEnd(committed_.layout, committed_.hash.size(), committed_.blocks),
                 end - base, moved(end) - base);
    const FullHeader header = EncodeHeader(committed_.header, layout);
    if (auto status = output->WriteAt(moved(blockAt), tables.blocks); !status) {
        return status;
    }
    if (auto status = output->WriteAt(base, std::span(header.data(), layout.headerSize)); !status) {
        return status;
    }
    if (auto status = output->Commit(identity_, *file_); !status) {
        return status;
    }
    // The new file is locked already; the old one's lock goes with its descriptor, and anyone
    // who waited on it finds the name leading elsewhere and opens again.
    ::close(fd_);
    fd_ = output->Release();
    file_ = WrappedFile(fd_, options_);
    ++compactions_;
    const bool listAtOpen = names_.listAtOpen;
    auto loaded = Load();
    names_.listAtOpen = listAtOpen;
    return loaded;
}

} // namespace mpq
