// The end of a transaction: the fresh list and attributes, the new tables, the note of free
// space, the header switch and the zero-fill; or, when it fails, the file put back as it was.
#include "platform/mpq/ArchiveSession.h"

#include "platform/mpq/Bytes.h"
#include "platform/mpq/Codec.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/Header.h"
#include "platform/mpq/HeaderTables.h"
#include "platform/mpq/ListFile.h"
#include "platform/mpq/SectorReader.h"
#include "platform/mpq/Tables.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>

namespace mpq {

namespace {

constexpr std::uint32_t kStorageFlags =
    kFileCompress | kFileImplode | kFileEncrypted | kFileAdjustKey;
constexpr std::uint32_t kTableEntrySize = 16;

void ApplyEdit(std::vector<std::string>& names, const std::optional<std::string>& removed,
               const std::optional<std::string>& added) {
    if (removed) {
        std::erase_if(
            names, [&](const std::string& listed) { return SameArchivedName(listed, *removed); });
    }
    if (added && std::none_of(names.begin(), names.end(), [&](const std::string& listed) {
            return SameArchivedName(listed, *added);
        })) {
        names.push_back(*added);
    }
}

// What readers of an archive with these tables may read: the bytes before the archive, its
// header, the tables and every block entry's bytes (an entry that claims no bytes keeps its
// first one, since its data may be there all the same; a file stored whole is read to its size,
// whatever stored size it claims).
RegionSet LiveRegions(const ArchiveLayout& layout, std::size_t hashEntries,
                      const std::vector<BlockEntry>& blocks) {
    RegionSet live;
    live.Add(Region{0, layout.archiveOffset + layout.headerSize});
    live.Add(Region{FilePosition(layout, layout.hashTableOffset),
                    std::uint64_t(hashEntries) * kTableEntrySize});
    live.Add(Region{FilePosition(layout, layout.blockTableOffset),
                    std::uint64_t(blocks.size()) * kTableEntrySize});
    if (layout.formatVersion > 0 && layout.extended.hiBlockTableOffset != 0) {
        live.Add(Region{FilePosition(layout, layout.extended.hiBlockTableOffset),
                        std::uint64_t(blocks.size()) * 2});
    }
    for (const BlockEntry& block : blocks) {
        if (block == BlockEntry{}) {
            continue;
        }
        std::uint64_t length = std::max<std::uint64_t>(block.storedSize, 1);
        if (!(block.flags & (kFileCompress | kFileImplode))) {
            length = std::max<std::uint64_t>(length, block.fileSize);
        }
        live.Add(Region{FilePosition(layout, block), length});
    }
    return live;
}

} // namespace

std::vector<std::uint8_t>
ArchiveSession::FreshListText(const std::vector<std::string>& names) const {
    // Names of files the archive holds, one a line; the names are distinct already (the parser
    // and the edits keep one spelling of each). Only names whose two hashes some entry holds
    // are probed for: in a table without an empty entry a probe for an absent name walks the
    // whole table, once per listed name.
    const auto& hash = view_->HashTable();
    std::vector<std::uint64_t> held;
    held.reserve(hash.size());
    for (const auto& entry : hash) {
        if (entry.InUse()) {
            held.push_back(std::uint64_t(entry.nameA) << 32 | entry.nameB);
        }
    }
    std::sort(held.begin(), held.end());
    std::vector<std::uint8_t> text;
    for (const std::string& name : names) {
        if (SameArchivedName(name, kListFileName)) {
            continue;
        }
        const NameHashes hashes = HashesOf(name);
        if (!std::binary_search(held.begin(), held.end(),
                                std::uint64_t(hashes.nameA) << 32 | hashes.nameB) ||
            !FindInHashTable(hash, hashes)) {
            continue;
        }
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\r');
        text.push_back('\n');
    }
    return text;
}

std::uint8_t ArchiveSession::MaskOf(std::uint32_t blockIndex, const std::string& name) const {
    // PKWARE is what every reader of the format decodes; zlib where the map used it already.
    constexpr std::uint8_t kFallback = kMaskPkware;
    if (blockIndex >= blocks_.size() || !(blocks_[blockIndex].flags & kFileCompress)) {
        return kFallback;
    }
    const BlockEntry block = EffectiveBlock(layout_, blocks_[blockIndex]);
    const std::uint32_t key =
        FileKey(name, block.offset, block.fileSize, (block.flags & kFileAdjustKey) != 0);
    const std::uint64_t start = FilePosition(layout_, block);
    // The first sector stored compressed tells: one stored raw starts with data, not a mask.
    auto maskAt = [&](std::uint64_t position, std::uint32_t sector) -> std::optional<std::uint8_t> {
        auto bytes = view_->Source().ReadBytes(position, 4);
        if (!bytes) {
            return std::nullopt;
        }
        if (block.flags & kFileEncrypted) {
            DecryptBlock(bytes->data(), bytes->size(), key + sector);
        }
        return (*bytes)[0];
    };
    std::optional<std::uint8_t> mask;
    if (block.flags & kFileSingleUnit) {
        if (block.storedSize > 0 && block.storedSize < block.fileSize) {
            mask = maskAt(start, 0);
        }
    } else if (auto offsets = ReadSectorTable(view_->Source(), layout_, block, key)) {
        const std::uint32_t count = SectorCount(block, layout_.sectorSize);
        for (std::uint32_t i = 0; i < count && i + 1 < offsets->size() && !mask; ++i) {
            const std::uint64_t from = std::uint64_t(i) * layout_.sectorSize;
            const std::uint64_t length =
                std::min<std::uint64_t>(layout_.sectorSize, block.fileSize - from);
            const std::uint64_t stored = (*offsets)[i + 1] - (*offsets)[i];
            if (stored > 0 && stored < length) {
                mask = maskAt(start + (*offsets)[i], i);
            }
        }
    }
    return mask == kMaskZlib ? kMaskZlib : kFallback;
}

Status ArchiveSession::WriteFreshList() {
    if (!keepListFile_ || !listAtOpen_ || listDeleted_ || tx_.listDeleted || tx_.namedList ||
        tx_.listEdits.size() == tx_.listEditsWritten) {
        return Ok();
    }
    tx_.listEditsWritten = tx_.listEdits.size();
    const std::vector<std::string>& names = ListNames();
    if (!listReadable_) {
        return Ok(); // a list we can't read stays as it is: never one that names fewer files
    }
    std::vector<std::string> updated = names;
    for (const auto& [removed, added] : tx_.listEdits) {
        ApplyEdit(updated, removed, added);
    }
    auto& hash = view_->EditHashTable();
    auto slot = FindInHashTable(hash, kListFileName);
    const std::vector<std::uint8_t> text = FreshListText(updated);
    // The committed list already says it, and this transaction has not replaced it.
    const auto committed = FindInHashTable(hash_, kListFileName);
    if (slot && committed && text == listText_) {
        const std::uint32_t index = hash[*slot].Block();
        if (index == hash_[*committed].Block() && index < blocks_.size() &&
            index < view_->BlockTable().size() && view_->BlockTable()[index] == blocks_[index]) {
            return Ok();
        }
    }
    std::uint32_t flags = kFileCompress | kFileEncrypted | kFileAdjustKey;
    std::uint8_t mask = kMaskPkware;
    if (slot && hash[*slot].Block() < view_->BlockTable().size()) {
        flags = view_->BlockTable()[hash[*slot].Block()].flags & kStorageFlags;
    }
    if (committed) {
        mask = MaskOf(hash_[*committed].Block(), kListFileName);
    }
    FileAttributes attributes;
    auto block = StoreMade(text, kListFileName, flags, mask, &attributes);
    if (!block) {
        return block.error();
    }
    std::uint32_t index = 0;
    if (slot && hash[*slot].Block() < view_->BlockTable().size() &&
        References(hash[*slot].Block()) == 1) {
        index = hash[*slot].Block();
        FreeBlock(index);
    } else if (slot) {
        index = NewBlockIndex();
        view_->EditHashTable()[*slot].blockIndex = index;
    } else {
        auto free = SlotFor(kListFileName);
        if (!free) {
            return Ok(); // no room for a list: the change goes in without one
        }
        index = NewBlockIndex();
        view_->EditHashTable()[*free] =
            HashEntry{HashName(kListFileName, HashType::NameA),
                      HashName(kListFileName, HashType::NameB), 0, 0, index};
    }
    view_->EditBlockTable()[index] = *block;
    tx_.attributes[index] = attributes;
    return Ok();
}

Status ArchiveSession::WriteAttributes() {
    if (tx_.namedAttributes || (view_->BlockTable() == blocks_ && tx_.attributes.empty())) {
        return Ok();
    }
    const auto& old = OldAttributes();
    auto slot = FindInHashTable(view_->HashTable(), kAttributesName);
    if (!old || !slot || view_->HashTable()[*slot].Block() >= view_->BlockTable().size()) {
        return Ok();
    }
    const std::uint32_t self = view_->HashTable()[*slot].Block();
    AttributesFile updated = *old;
    const std::size_t blockCount = view_->BlockTable().size();
    if (blockCount > blocks_.size()) {
        // Written for one block fewer when that is how the old one was written.
        updated.entries.resize(blockCount - (blocks_.size() - old->entries.size()));
    }
    for (const auto& [index, attributes] : tx_.attributes) {
        if (index < updated.entries.size() && index != self) {
            updated.entries[index] = attributes;
        }
    }
    std::vector<std::uint8_t> bytes = EncodeAttributes(updated);
    if (bytes == attributesBytes_) {
        return Ok();
    }
    const std::uint32_t flags = view_->BlockTable()[self].flags & kStorageFlags;
    auto committed = FindInHashTable(hash_, kAttributesName);
    const std::uint8_t mask =
        committed ? MaskOf(hash_[*committed].Block(), kAttributesName) : kMaskPkware;
    auto block = StoreMade(bytes, kAttributesName, flags, mask, nullptr);
    if (!block) {
        return block.error();
    }
    std::uint32_t index = self;
    if (References(self) == 1) {
        tx_.candidates.Add(RangeOf(view_->BlockTable()[self]));
    } else {
        index = NewBlockIndex();
        view_->EditHashTable()[*slot].blockIndex = index;
    }
    view_->EditBlockTable()[index] = *block;
    return Ok();
}

Status ArchiveSession::ZeroFill(const RegionSet& regions) {
    static const std::array<std::uint8_t, 1 << 16> zeros{};
    const std::uint64_t size = view_->Source().Size();
    for (const Region& region : regions.Ranges()) {
        const std::uint64_t end = std::min(region.End(), std::max(size, tx_.appendAt));
        for (std::uint64_t at = region.offset; at < end;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, zeros.size()));
            if (auto status = file_->WriteAt(at, std::span(zeros.data(), piece)); !status) {
                return status;
            }
            at += piece;
        }
    }
    return Ok();
}

Status ArchiveSession::RestoreTimes() {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(identity_.modifiedSeconds),
                                       static_cast<long>(identity_.modifiedNanoseconds)}};
    ::futimens(fd_, times);
    return Ok();
}

// A note left by an earlier change is finished or undone before this one builds on it.
Status ArchiveSession::Recover() {
    recovered_ = true;
    for (int step = 0; step < 3; ++step) {
        auto source = ByteSource::Duplicate(fd_);
        if (!source) {
            return source.error();
        }
        auto record = FindSpaceRecord(*source);
        if (!record) {
            record_.reset();
            return Ok();
        }
        const RegionSet live = LiveRegions(layout_, hash_.size(), blocks_);
        if (record->header == NameOf(header_)) {
            // Committed; its zero-fill may not have run to its end.
            record->pending.Remove(live);
            if (!record->done && !record->pending.Empty()) {
                RegionSet pending = record->pending;
                pending.RemoveFrom(record->offset);
                if (auto status = ZeroFill(pending); !status) {
                    return status;
                }
                if (auto status = file_->Flush(); !status) {
                    return status;
                }
                if (auto status = file_->WriteAt(DoneWordPosition(record->offset), DoneWord());
                    !status) {
                    return status;
                }
            }
            record->free.Add(record->pending);
            record->pending = RegionSet{};
            record->free.Remove(live);
            record->free.RemoveFrom(record->offset);
            record->done = true;
            record_ = std::move(record);
            return Ok();
        }
        if (record->baseHeader != NameOf(header_)) {
            // A change that wrote its note just before the old one and reached its switch, but
            // not the cut of the file after its note.
            auto before = FindSpaceRecordEndingAt(*source, record->offset);
            if (before && before->header == NameOf(header_)) {
                if (auto status = file_->Truncate(record->offset); !status) {
                    return status;
                }
                if (auto status = file_->Flush(); !status) {
                    return status;
                }
                RefreshView();
                continue;
            }
            record_.reset(); // someone else's change since: nothing of the note can be trusted
            return Ok();
        }
        // A change that never reached its header switch: what it wrote goes.
        RegionSet written = record->reused;
        written.Remove(live);
        if (auto status = ZeroFill(written); !status) {
            return status;
        }
        // The zeros go to the disk before the note that names their stretches is cut away: the
        // older note it uncovers calls them zero.
        if (auto status = file_->Flush(); !status) {
            return status;
        }
        if (record->baseSize < source->Size()) {
            if (auto status = file_->Truncate(record->baseSize); !status) {
                return status;
            }
        }
        if (auto status = file_->Flush(); !status) {
            return status;
        }
        RefreshView();
    }
    record_.reset();
    return Ok();
}

void ArchiveSession::Abort() {
    if (tx_.dirty) {
        // Best effort: what the transaction wrote lies where no reader of the old archive looks.
        static_cast<void>(ZeroFill(tx_.reused));
        static_cast<void>(file_->Truncate(tx_.baseSize));
        static_cast<void>(file_->Flush());
        static_cast<void>(RestoreTimes());
    }
    tx_ = Transaction{};
    if (auto source = ByteSource::Duplicate(fd_)) {
        view_ = std::make_unique<MpqArchive>(
            MpqArchive::FromParts(std::move(*source), layout_, hash_, blocks_));
    }
}

Status ArchiveSession::Commit() {
    if (!tx_.started) {
        return Ok();
    }
    if (tx_.failed) {
        Abort();
        return Fail("an earlier change of this group failed");
    }
    FullHeader header = header_;
    ArchiveLayout layout = layout_;
    RegionSet pending;
    std::uint64_t recordOffset = 0;
    std::uint64_t recordLength = 0;
    auto prepared = [&]() -> Status {
        if (auto status = WriteFreshList(); !status) {
            return status;
        }
        if (auto status = WriteAttributes(); !status) {
            return status;
        }
        const auto& hash = view_->HashTable();
        const auto& blocks = view_->BlockTable();
        // In formats 2 and 3 StormLib sizes the last table up to the archive's end: both
        // tables go after everything else, together, whenever either changes.
        const bool together = layout.formatVersion > 0;
        const bool anyChanged = hash != hash_ || blocks != blocks_ || layout_.blockTableCut;
        const bool hashChanged = together ? anyChanged : hash != hash_;
        // A block table that runs past the file's end would run into the bytes this change
        // appends: it is written again, as long as readers found it.
        const bool blocksChanged =
            together ? anyChanged : blocks != blocks_ || layout_.blockTableCut;
        if (!hashChanged && !blocksChanged) {
            return Ok();
        }
        auto archiveOffsetOf = [&](std::uint64_t position) -> Result<std::uint32_t> {
            if (position < layout.archiveOffset || position - layout.archiveOffset > 0xFFFFFFFFu) {
                return Fail("archive too large for the format");
            }
            return static_cast<std::uint32_t>(position - layout.archiveOffset);
        };
        auto sane = [&](Region region) {
            return region.offset >= layout_.archiveOffset + layout_.headerSize &&
                   region.End() <= tx_.baseSize;
        };
        // A table goes where its bytes fit (after the end, when the tables go together); the
        // old one's place may be freed.
        auto placeTable = [&](const std::vector<std::uint8_t>& bytes,
                              std::vector<Region> old) -> Result<std::uint32_t> {
            const Placement placement =
                together ? Placement{tx_.appendAt, UINT64_MAX - tx_.appendAt, false}
                         : Place(bytes.size());
            if (auto written = WritePlaced(placement, bytes); !written) {
                return written.error();
            }
            auto offset = archiveOffsetOf(placement.offset);
            for (const Region& region : old) {
                if (offset && sane(region)) {
                    tx_.candidates.Add(region);
                }
            }
            return offset;
        };
        const EncodedTables tables = EncodeTables(layout_, hash, blocks);
        if (hashChanged) {
            auto offset =
                placeTable(tables.hash, {Region{FilePosition(layout_, layout_.hashTableOffset),
                                                std::uint64_t(hash_.size()) * kTableEntrySize}});
            if (!offset) {
                return offset.error();
            }
            layout.hashTableOffset = *offset;
            layout.declaredHashEntries = static_cast<std::uint32_t>(hash.size());
        }
        if (blocksChanged) {
            std::vector<Region> old{Region{FilePosition(layout_, layout_.blockTableOffset),
                                           std::uint64_t(blocks_.size()) * kTableEntrySize}};
            if (layout_.formatVersion > 0 && layout_.extended.hiBlockTableOffset != 0) {
                old.push_back(Region{FilePosition(layout_, layout_.extended.hiBlockTableOffset),
                                     std::uint64_t(blocks_.size()) * 2});
            }
            auto offset = placeTable(tables.blocks, old);
            if (!offset) {
                return offset.error();
            }
            layout.blockTableOffset = *offset;
            // A count that ran past the file's end is written as what readers found of it.
            layout.declaredBlockEntries = static_cast<std::uint32_t>(blocks.size());
            layout.blockTableCut = false;
        }
        DescribeTables(layout, tables);
        if (record_) {
            tx_.candidates.Add(Region{record_->offset, tx_.baseSize - record_->offset});
        }
        // Only stretches inside the archive as it was, and none that the new one still uses.
        for (const Region& region : tx_.candidates.Ranges()) {
            if (region.offset >= layout_.archiveOffset + layout_.headerSize) {
                pending.Add(region);
            }
        }
        pending.Remove(LiveRegions(layout, hash.size(), blocks));
        pending.Remove(tx_.free);

        // A change to a file that no longer has the archive's name would be lost with it.
        struct stat named {};
        if (::stat(path_.c_str(), &named) != 0 || named.st_dev != identity_.device ||
            named.st_ino != identity_.inode) {
            return Fail("the archive was removed or replaced while it was being changed");
        }
        SpaceRecord record;
        record.baseHeader = NameOf(header_);
        record.baseSize = tx_.baseSize;
        record.pending = pending;
        // The note goes at the end of free space that ends where the old note starts, when
        // nothing was appended: the file is cut after it once the switch is done, so that
        // repeated changes don't grow the file by a note each. Else it goes after the end.
        recordOffset = tx_.appendAt;
        record.free = tx_.free;
        record.reused = tx_.reused;
        std::vector<std::uint8_t> bytes = EncodeSpaceRecord(record);
        if (record_ && tx_.appendAt == tx_.baseSize) {
            const std::uint64_t end = record_->offset;
            std::uint64_t length = bytes.size();
            // Taking its place out of the free ranges can change their count, and so its size.
            for (int attempt = 0; attempt < 3 && length <= end; ++attempt) {
                const std::uint64_t start = end - length;
                if (tx_.free.TotalBefore(end) - tx_.free.TotalBefore(start) != length) {
                    break;
                }
                SpaceRecord placed = record;
                placed.free.Remove(Region{start, length});
                placed.reused.Add(Region{start, length});
                std::vector<std::uint8_t> candidate = EncodeSpaceRecord(placed);
                if (candidate.size() == length) {
                    recordOffset = start;
                    record = std::move(placed);
                    break;
                }
                length = candidate.size();
            }
        }
        // The archive ends where the note starts: an archive size that said where it ended
        // says it still. The note's own bytes don't depend on it, only its header's.
        FollowExtent(layout, (record_ ? record_->offset : tx_.baseSize) - layout_.archiveOffset,
                     recordOffset - layout_.archiveOffset);
        StoreHeaderFields(header.data(), layout);
        record.header = NameOf(header);
        bytes = EncodeSpaceRecord(record);
        if (recordOffset != tx_.appendAt) {
            tx_.free.Remove(Region{recordOffset, bytes.size()});
            tx_.reused.Add(Region{recordOffset, bytes.size()});
        }
        recordLength = bytes.size();
        tx_.dirty = true;
        if (auto status = file_->WriteAt(recordOffset, bytes); !status) {
            return status;
        }
        if (recordOffset == tx_.appendAt) {
            tx_.appendAt += bytes.size();
        }
        return file_->Flush();
    }();
    if (!prepared) {
        Abort();
        return prepared;
    }
    if (recordLength == 0) {
        // Nothing to write after all (a spelling the list already had).
        Abort();
        return Ok();
    }
    // The switch: one write inside one disk sector.
    if (auto status =
            file_->WriteAt(layout.archiveOffset, std::span(header.data(), layout.headerSize));
        !status) {
        Abort();
        return status;
    }
    if (auto status = file_->Flush(); !status) {
        // The header may or may not be on disk: nothing can be undone safely now.
        tx_ = Transaction{};
        static_cast<void>(Load());
        return status;
    }
    // Done: what the change freed is zeroed, and a note written before the old one ends the
    // file; a failure here is finished by the next change.
    const std::uint64_t end = recordOffset + recordLength;
    pending.RemoveFrom(recordOffset);
    if (ZeroFill(pending) && (end == tx_.appendAt || file_->Truncate(end)) && file_->Flush()) {
        static_cast<void>(file_->WriteAt(DoneWordPosition(recordOffset), DoneWord()));
    }

    header_ = header;
    layout_ = layout;
    hash_ = view_->HashTable();
    blocks_ = view_->BlockTable();
    SpaceRecord kept;
    kept.header = NameOf(header);
    kept.free = tx_.free;
    kept.free.Add(pending);
    kept.done = true;
    kept.offset = recordOffset;
    record_ = std::move(kept);
    if (listNames_) {
        for (const auto& [removed, added] : tx_.listEdits) {
            ApplyEdit(*listNames_, removed, added);
        }
    }
    listDeleted_ = listDeleted_ || tx_.listDeleted;
    knownNames_.insert(knownNames_.end(), tx_.names.begin(), tx_.names.end());
    attributesRead_ = false;
    attributes_.reset();
    tx_ = Transaction{};
    RefreshView();
    if (auto identity = IdentityOf(fd_)) {
        identity_ = *identity;
    }
    const std::uint64_t size = recordOffset + recordLength;
    if (record_->free.Total() > options_.compactionShare * static_cast<double>(size)) {
        // When it can't be done, the archive stays as it is, in place.
        static_cast<void>(Compact());
    }
    return Ok();
}

} // namespace mpq
