// The end of a transaction: the fresh list and attributes, the new tables, the note of free
// space, the header switch and the zero-fill; or, when it fails, the file put back as it was.
#include "mpq/change/ArchiveSession.h"

#include "mpq/base/Bytes.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/HeaderTables.h"
#include "mpq/format/HetBetTables.h"
#include "mpq/format/ListFile.h"
#include "mpq/format/Tables.h"
#include "mpq/read/SectorReach.h"
#include "mpq/read/SectorReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

namespace mpq {

namespace {

constexpr std::uint32_t kStorageFlags =
    kFileCompress | kFileImplode | kFileEncrypted | kFileAdjustKey;
constexpr std::uint32_t kTableEntrySize = 16;

// How the engine stores a file it makes (a fresh list, the attributes) in place of one stored
// with `flags`: as that one was, unless it was stored plain, as a new archive's are; those are
// compressed from then on, as a large map's list and attributes are megabytes of text and
// digests rewritten by every change.
std::uint32_t MadeFileStorage(std::uint32_t flags) {
    flags &= kStorageFlags;
    if (!(flags & (kFileCompress | kFileImplode))) {
        flags |= kFileCompress;
    }
    return flags;
}

// What readers of an archive with these tables may read: the bytes before the archive, its
// header, the tables and every block entry's bytes (an entry that claims no bytes keeps its
// first one, since its data may be there all the same; a file stored whole is read to its size,
// whatever stored size it claims).
RegionSet LiveRegions(const ArchiveLayout& layout, std::size_t hashEntries,
                      const std::vector<BlockEntry>& blocks) {
    // Gathered, then sorted once: blocks need not lie in the order of their entries.
    std::vector<Region> live;
    live.reserve(blocks.size() + 4);
    live.push_back(Region{0, layout.archiveOffset + layout.headerSize});
    live.push_back(Region{FilePosition(layout, layout.hashTableOffset),
                          std::uint64_t(hashEntries) * kTableEntrySize});
    live.push_back(Region{FilePosition(layout, layout.blockTableOffset),
                          std::uint64_t(blocks.size()) * kTableEntrySize});
    if (layout.formatVersion > 0 && layout.extended.hiBlockTableOffset != 0) {
        live.push_back(Region{FilePosition(layout, layout.extended.hiBlockTableOffset),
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
        live.push_back(Region{FilePosition(layout, block), length});
    }
    return RegionSet(std::move(live));
}

} // namespace

std::vector<std::uint8_t> ArchiveSession::FreshListText(const ArchivedNames& names) const {
    // Names of files the archive holds, one a line; the names are distinct already (the parser
    // and the edits keep one spelling of each). In a table without an empty entry a probe for
    // an absent name walks the whole table, once per listed name: there, only names whose two
    // hashes some entry holds are probed for. Elsewhere a probe stops at the first empty entry.
    const auto& hash = view_->HashTable();
    const auto& blocks = view_->BlockTable();
    const bool full = std::none_of(hash.begin(), hash.end(), [](const HashEntry& entry) {
        return entry.blockIndex == kHashEmpty;
    });
    std::vector<std::uint64_t> held;
    if (full) {
        held.reserve(hash.size());
        for (const auto& entry : hash) {
            if (entry.InUse()) {
                held.push_back(std::uint64_t(entry.nameA) << 32 | entry.nameB);
            }
        }
        std::sort(held.begin(), held.end());
    }
    std::size_t length = 0;
    names.ForEach([&](const std::string& name) { length += name.size() + 2; });
    std::vector<std::uint8_t> text;
    text.reserve(length);
    names.ForEach([&](const std::string& name) {
        if (SameArchivedName(name, kListFileName)) {
            return;
        }
        const NameHashes hashes = HashesOf(name);
        if ((full && !std::binary_search(held.begin(), held.end(),
                                         std::uint64_t(hashes.nameA) << 32 | hashes.nameB)) ||
            !FileSlot(hash, blocks, hashes)) {
            return;
        }
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\r');
        text.push_back('\n');
    });
    return text;
}

std::uint8_t ArchiveSession::MaskOf(std::uint32_t blockIndex, const std::string& name) const {
    // PKWARE is what every reader of the format decodes; zlib where the map used it already.
    constexpr std::uint8_t kFallback = kMaskPkware;
    if (blockIndex >= committed_.blocks.size() ||
        !(committed_.blocks[blockIndex].flags & kFileCompress)) {
        return kFallback;
    }
    const BlockEntry block = EffectiveBlock(committed_.layout, committed_.blocks[blockIndex]);
    const std::uint32_t key = BlockFileKey(name, block);
    const std::uint64_t start = FilePosition(committed_.layout, block);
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
    } else if (auto offsets = ReadSectorTable(view_->Source(), committed_.layout, block, key)) {
        const std::uint32_t count = SectorCount(block, committed_.layout.sectorSize);
        for (std::uint32_t i = 0; i < count && i + 1 < offsets->size() && !mask; ++i) {
            const std::uint64_t from = std::uint64_t(i) * committed_.layout.sectorSize;
            const std::uint64_t length =
                std::min<std::uint64_t>(committed_.layout.sectorSize, block.fileSize - from);
            const std::uint64_t stored = (*offsets)[i + 1] - (*offsets)[i];
            if (stored > 0 && stored < length) {
                mask = maskAt(start + (*offsets)[i], i);
            }
        }
    }
    return mask == kMaskZlib ? kMaskZlib : kFallback;
}

std::vector<std::uint8_t> ArchiveSession::PendingListText() {
    ListNames();
    names_.ApplyEdits(); // each edit once, however often a group's list is looked at
    return FreshListText(*names_.listed);
}

bool ArchiveSession::FreshListDue() {
    if (!keepListFile_ || !names_.listAtOpen || names_.listDeleted || names_.DraftDeletesList() ||
        draft_.namedList || names_.edits.size() == names_.editsWritten) {
        return false;
    }
    ListNames();
    return names_.listReadable; // a list we can't read stays as it is: never one that names fewer
}

Status ArchiveSession::WriteFreshList(bool last) {
    if (!FreshListDue()) {
        return Ok();
    }
    names_.editsWritten = names_.edits.size();
    ListNames();
    // The edits go into the names themselves, each once: a group's list looked at again and
    // again makes only the edits since the last look.
    names_.ApplyEdits();
    auto& hash = view_->EditHashTable();
    auto slot = FileSlot(hash, view_->BlockTable(), kListFileName);
    const std::vector<std::uint8_t> text = FreshListText(*names_.listed);
    if (last) {
        // Read again when next needed, from the list this writes.
        names_.ForgetListed();
    }
    // The committed list already says it, and this transaction has not replaced it.
    const auto committed = FileSlot(committed_.hash, committed_.blocks, kListFileName);
    if (slot && committed && text == names_.listText) {
        const std::uint32_t index = hash[*slot].Block();
        if (index == committed_.hash[*committed].Block() && index < committed_.blocks.size() &&
            index < view_->BlockTable().size() &&
            view_->BlockTable()[index] == committed_.blocks[index]) {
            return Ok();
        }
    }
    std::uint32_t flags = kFileCompress | kFileEncrypted | kFileAdjustKey;
    std::uint8_t mask = kMaskPkware;
    if (slot && hash[*slot].Block() < view_->BlockTable().size()) {
        flags = MadeFileStorage(view_->BlockTable()[hash[*slot].Block()].flags);
    }
    if (committed) {
        mask = MaskOf(committed_.hash[*committed].Block(), kListFileName);
    }
    FileAttributes attributes;
    auto block = StoreMade(text, kListFileName, flags, mask, &attributes, names_.listText);
    if (!block) {
        return block.error();
    }
    draft_.wroteList = true;
    if (last) {
        names_.listText = {};
    }
    std::uint32_t index = 0;
    if (slot && hash[*slot].Block() < view_->BlockTable().size() &&
        References(hash[*slot].Block()) == 1) {
        index = hash[*slot].Block();
        FreeBlock(index);
    } else if (slot) {
        index = NewBlockIndex();
        SetBlockIndex(*slot, index);
    } else {
        auto free = SlotFor(kListFileName);
        if (!free) {
            // A change never goes in without the list it calls for.
            return Fail("no room in the hash table for the fresh (listfile): " +
                        free.error().message);
        }
        index = NewBlockIndex();
        SetEntry(*free, HashEntry{HashName(kListFileName, HashType::NameA),
                                  HashName(kListFileName, HashType::NameB), 0, 0, index});
    }
    view_->EditBlockTable()[index] = *block;
    draft_.attributes.emplace_back(index, attributes);
    return Ok();
}

Status ArchiveSession::WriteAttributes() {
    if (draft_.namedAttributes ||
        (view_->BlockTable() == committed_.blocks && draft_.attributes.empty())) {
        return Ok();
    }
    auto slot = FileSlot(view_->HashTable(), view_->BlockTable(), kAttributesName);
    if (!slot) {
        return Ok();
    }
    const auto& old = OldAttributes();
    if (!old) {
        // Left as it is, it would no longer be in step with the block table. One whose bytes
        // lie past the end of the file is read by no one: there is nothing to keep in step.
        const Region stored = RangeOf(view_->BlockTable()[view_->HashTable()[*slot].Block()]);
        if (stored.End() > view_->Source().Size()) {
            return Ok();
        }
        return Fail("the archive's (attributes) can't be read, so it can't be kept in step "
                    "with the change");
    }
    const std::uint32_t self = view_->HashTable()[*slot].Block();
    // The committed attributes are edited where they are, not copied (a large map's take
    // megabytes): they are read again when next needed.
    const std::size_t oldEntries = old->entries.size();
    AttributesFile updated = std::move(*committed_.attributes);
    const std::vector<std::uint8_t> oldBytes = std::move(committed_.attributesBytes);
    committed_.attributes.reset();
    committed_.attributesBytes = {};
    committed_.attributesRead = false;
    const std::size_t blockCount = view_->BlockTable().size();
    if (blockCount > committed_.blocks.size()) {
        // Written for one block fewer when that is how the old one was written.
        updated.entries.resize(blockCount - (committed_.blocks.size() - oldEntries));
    }
    for (const auto& [index, attributes] : draft_.attributes) {
        if (index < updated.entries.size() && index != self) {
            updated.entries[index] = attributes;
        }
    }
    std::vector<std::uint8_t> bytes = EncodeAttributes(updated);
    updated = AttributesFile{};
    if (bytes == oldBytes) {
        return Ok();
    }
    const std::uint32_t flags = MadeFileStorage(view_->BlockTable()[self].flags);
    auto committed = FileSlot(committed_.hash, committed_.blocks, kAttributesName);
    const std::uint8_t mask =
        committed ? MaskOf(committed_.hash[*committed].Block(), kAttributesName) : kMaskPkware;
    auto block = StoreMade(bytes, kAttributesName, flags, mask, nullptr, oldBytes);
    if (!block) {
        return block.error();
    }
    std::uint32_t index = self;
    if (References(self) == 1) {
        draft_.candidates.push_back(RangeOf(view_->BlockTable()[self]));
    } else {
        index = NewBlockIndex();
        SetBlockIndex(*slot, index);
    }
    view_->EditBlockTable()[index] = *block;
    return Ok();
}

Status ArchiveSession::ZeroFill(const RegionSet& regions) {
    static const std::array<std::uint8_t, 1 << 16> zeros{};
    const std::uint64_t size = view_->Source().Size();
    for (const Region& region : regions.Ranges()) {
        const std::uint64_t end = std::min(region.End(), std::max(size, draft_.space.End()));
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

Status ArchiveSession::ZeroWhereWritten(const ByteSource& source, const RegionSet& regions) {
    static const std::array<std::uint8_t, 1 << 16> zeros{};
    std::vector<std::uint8_t> chunk(zeros.size());
    for (const Region& region : regions.Ranges()) {
        const std::uint64_t end = std::min(region.End(), source.Size());
        for (std::uint64_t at = region.offset; at < end;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, chunk.size()));
            if (auto read = source.Read(at, chunk.data(), piece); !read) {
                return read;
            }
            if (std::memcmp(chunk.data(), zeros.data(), piece) != 0) {
                if (auto status = file_->WriteAt(at, std::span(zeros.data(), piece)); !status) {
                    return status;
                }
            }
            at += piece;
        }
    }
    return Ok();
}

Status ArchiveSession::RestoreTimes() {
    return file_->SetModified(identity_.modifiedSeconds, identity_.modifiedNanoseconds);
}

// A note left by an earlier change is finished or undone before this one builds on it.
Status ArchiveSession::Recover() {
    committed_.recovered = true;
    for (int step = 0; step < 3; ++step) {
        auto source = ByteSource::Duplicate(fd_);
        if (!source) {
            return source.error();
        }
        auto record = FindSpaceRecord(*source);
        if (!record) {
            committed_.record.reset();
            return Ok();
        }
        const RegionSet live =
            LiveRegions(committed_.layout, committed_.hash.size(), committed_.blocks);
        if (record->header == NameOf(committed_.header)) {
            // A change cut short after it wrote into free space but before its note reached
            // the disk left its bytes where this note says zero: the note alone can't tell, so
            // what is not zero there is zeroed again. A read of the free space, not a flush.
            RegionSet free = record->free;
            free.Remove(live);
            free.RemoveFrom(record->offset);
            if (auto status = ZeroWhereWritten(*source, free); !status) {
                return status;
            }
            // Committed; its zero-fill may not have reached the disk. It is written again, and
            // this change's first flush carries both there before its own note, which calls
            // those stretches free, can count; until then the old note still names them.
            record->pending.Remove(live);
            if (!record->done && !record->pending.Empty()) {
                RegionSet pending = record->pending;
                pending.RemoveFrom(record->offset);
                if (auto status = ZeroFill(pending); !status) {
                    return status;
                }
            }
            record->free.Add(record->pending);
            record->pending = RegionSet{};
            record->free.Remove(live);
            record->free.RemoveFrom(record->offset);
            record->done = true;
            committed_.record = std::move(record);
            return Ok();
        }
        if (record->baseHeader != NameOf(committed_.header)) {
            // A change that wrote its note just before the old one and reached its switch, but
            // not the cut of the file after its note.
            auto before = FindSpaceRecordEndingAt(*source, record->offset);
            if (before && before->header == NameOf(committed_.header)) {
                if (auto status = file_->Truncate(record->offset); !status) {
                    return status;
                }
                if (auto status = file_->Flush(); !status) {
                    return status;
                }
                if (auto viewed = RefreshView(); !viewed) {
                    return viewed;
                }
                continue;
            }
            // Someone else's change since: nothing of the note can be trusted.
            committed_.record.reset();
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
        if (auto viewed = RefreshView(); !viewed) {
            return viewed;
        }
    }
    committed_.record.reset();
    return Ok();
}

void ArchiveSession::Abort() {
    if (draft_.space.Wrote()) {
        // Best effort: what the transaction wrote lies where no reader of the old archive looks.
        static_cast<void>(ZeroFill(draft_.space.Reused()));
        static_cast<void>(file_->Truncate(draft_.space.BaseSize()));
        static_cast<void>(file_->Flush());
        static_cast<void>(RestoreTimes());
    }
    draft_ = Draft{};
    names_.DropDraft();
    static_cast<void>(ViewCommitted()); // a failure breaks the session
}

Status ArchiveSession::Abandon(Status status) {
    Abort();
    return status;
}

// The commit, in the manner of a pager: the placements planned, the new bytes written, the note
// written and flushed, the header switched and flushed, what the change freed zeroed. Until the
// switch the file reads as the old archive, after it as the new one.
//
// A change that removes content (a delete, a protect's group, an add that replaces a file, a
// rename that writes a file again under its new key) flushes its zeros, with its note no longer
// holding the old header that named the old tables, before it reports success: no power loss
// after its success leaves what it removed readable. A change that removes nothing (a plain add,
// a rename that keeps the file's key) gives its zeros no flush of their own: the note leaves them
// pending, and the next change writes them again ahead of its first flush.
//
// An I/O failure after the header switch leaves a change that can't be undone: the session
// breaks (see State), and the call fails with the reason.
Status ArchiveSession::Commit() {
    if (!draft_.started) {
        return Ok();
    }
    if (draft_.failed) {
        return Abandon(Fail("an earlier change of this group failed"));
    }
    if (auto finished = FinishDraft(); !finished) {
        return Abandon(finished);
    }
    auto plan = PlanTables();
    if (!plan) {
        return Abandon(plan.error());
    }
    if (plan->Empty()) {
        return Abandon(Ok()); // nothing to write after all (a spelling the list already had)
    }
    if (auto written = WriteTables(*plan); !written) {
        return Abandon(written);
    }
    // Written: the encoded tables need not stay for the rest of the commit.
    plan->hashTable.bytes = {};
    plan->blockTable.bytes = {};
    Note note = PlanNote(*plan);
    PlanHeader(*plan, note);
    if (auto written = WriteNote(note); !written) {
        return Abandon(written);
    }
    if (auto flushed = file_->Flush(); !flushed) {
        return Abandon(flushed);
    }
    if (auto switched = SwitchHeader(*plan); !switched) {
        return Abandon(switched);
    }
    if (auto flushed = file_->Flush(); !flushed) {
        // The header may or may not be on the disk: nothing can be undone safely now.
        draft_ = Draft{};
        names_.DropDraft();
        return Break(
            Fail("the new header may not have reached the disk: " + flushed.error().message));
    }
    if (auto zeroed = ZeroFreed(*plan, note, draft_.removesContent); !zeroed) {
        // The change is in; what it freed may still hold what it removed. The next change
        // finishes that from the note.
        draft_ = Draft{};
        names_.DropDraft();
        return Break(Fail("the change is in the archive, but zeroing what it freed failed: " +
                          zeroed.error().message));
    }
    if (auto adopted = Adopt(*plan, note); !adopted) {
        return adopted;
    }
    if (static_cast<double>(committed_.record->free.Total()) >
        options_.compactionShare * static_cast<double>(note.End())) {
        // When it can't be done, the archive stays as it is, in place; once the copy has
        // replaced it, a failure breaks the session.
        if (auto compacted = Compact(); !compacted && broken_) {
            return *broken_;
        }
    }
    return Ok();
}

// The files the engine writes itself go in with the draft: the fresh list, the attributes.
Status ArchiveSession::FinishDraft() {
    if (auto status = WriteFreshList(true); !status) {
        return status;
    }
    if (draft_.wroteList) {
        // The names are in the fresh list now; the next change reads them from there (or from
        // the old list, if this one is undone), so they need not stay through the commit.
        names_.ForgetListed();
        names_.listText = {};
    }
    return WriteAttributes();
}

// Where the new tables go and what the change frees; the header that names them is settled
// with the note.
Result<ArchiveSession::TablePlan> ArchiveSession::PlanTables() {
    const auto& hash = view_->HashTable();
    const auto& blocks = view_->BlockTable();
    const ArchiveLayout& old = committed_.layout;
    TablePlan plan;
    plan.layout = old;
    // In formats 2 and 3 StormLib sizes the last table up to the archive's end: both tables
    // go after everything else, together, whenever either changes.
    const bool together = old.formatVersion > 0;
    const bool anyChanged =
        hash != committed_.hash || blocks != committed_.blocks || old.blockTableCut;
    EncodedTables tables = EncodeTables(old, hash, blocks);
    bool hashPlaced = false;
    bool blocksPlaced = false;
    if (together ? anyChanged : hash != committed_.hash) {
        auto placed = PlaceTable(tables.hash.size(),
                                 {Region{FilePosition(old, old.hashTableOffset),
                                         std::uint64_t(committed_.hash.size()) * kTableEntrySize}},
                                 together);
        if (!placed) {
            return placed.error();
        }
        plan.hashTable = std::move(*placed);
        hashPlaced = true;
        plan.layout.hashTableOffset = plan.hashTable.at.archiveOffset;
        if (hash.size() != committed_.hash.size()) {
            plan.layout.declaredHashEntries = static_cast<std::uint32_t>(hash.size());
        }
    }
    // A block table that runs past the file's end would run into the bytes this change
    // appends: it is written again, as long as readers found it.
    if (together ? anyChanged : blocks != committed_.blocks || old.blockTableCut) {
        std::vector<Region> oldPlaces{
            Region{FilePosition(old, old.blockTableOffset),
                   std::uint64_t(committed_.blocks.size()) * kTableEntrySize}};
        if (old.formatVersion > 0 && old.extended.hiBlockTableOffset != 0) {
            oldPlaces.push_back(Region{FilePosition(old, old.extended.hiBlockTableOffset),
                                       std::uint64_t(committed_.blocks.size()) * 2});
        }
        // The header that names the new tables names no HET or BET table.
        for (const Region& region : HetBetTableRegions(view_->Source(), old)) {
            oldPlaces.push_back(region);
        }
        auto placed = PlaceTable(tables.blocks.size(), std::move(oldPlaces), together);
        if (!placed) {
            return placed.error();
        }
        plan.blockTable = std::move(*placed);
        blocksPlaced = true;
        plan.layout.blockTableOffset = plan.blockTable.at.archiveOffset;
        // A count that ran past the file's end is written as what readers found of it.
        if (blocks.size() != committed_.blocks.size() || old.blockTableCut) {
            plan.layout.declaredBlockEntries = static_cast<std::uint32_t>(blocks.size());
            plan.layout.blockTableCut = false;
        }
    }
    if (!hashPlaced && !blocksPlaced) {
        return plan;
    }
    DescribeTables(plan.layout, tables);
    // The encoded tables move into the plan: a large map's are megabytes.
    if (hashPlaced) {
        plan.hashTable.bytes = std::move(tables.hash);
    }
    if (blocksPlaced) {
        plan.blockTable.bytes = std::move(tables.blocks);
    }
    if (plan.Empty()) {
        return plan;
    }
    plan.freed = Freed(plan.layout);
    return plan;
}

// A new table's place; the old one's, where it lies inside the archive as it was, may be freed.
Result<ArchiveSession::TableWrite> ArchiveSession::PlaceTable(std::uint64_t length,
                                                              std::vector<Region> old, bool atEnd) {
    const ArchiveLayout& layout = committed_.layout;
    auto placed = draft_.space.Reserve(length, atEnd, FirstTablePosition(layout));
    if (!placed) {
        return placed.error();
    }
    for (const Region& region : old) {
        if (region.offset >= layout.archiveOffset + layout.headerSize &&
            region.End() <= draft_.space.BaseSize()) {
            draft_.candidates.push_back(region);
        }
    }
    return TableWrite{{}, *placed};
}

// What the archive with the draft's tables at `layout` no longer uses, of what the change may
// free (the old note included): only stretches inside the archive as it was.
RegionSet ArchiveSession::Freed(const ArchiveLayout& layout) {
    if (committed_.record) {
        draft_.candidates.push_back(
            Region{committed_.record->offset, draft_.space.BaseSize() - committed_.record->offset});
    }
    const RegionSet candidates(std::move(draft_.candidates));
    draft_.candidates = {};
    RegionSet freed;
    for (const Region& region : candidates.Ranges()) {
        if (region.offset >= committed_.layout.archiveOffset + committed_.layout.headerSize) {
            freed.Add(region);
        }
    }
    freed.Remove(LiveRegions(layout, view_->HashTable().size(), view_->BlockTable()));
    freed.Remove(draft_.space.Free());
    if (!freed.Empty()) {
        freed.Remove(SectorReachOf(layout));
    }
    return freed;
}

// What the files' sector tables reach past their stored bytes. The names of the committed list
// (read again when the book holds none; the book's own copy is the draft's business) and those
// the calls used are looked at only for a table whose key its first words don't give.
RegionSet ArchiveSession::SectorReachOf(const ArchiveLayout& layout) {
    SectorReach reach(view_->Source(), layout, view_->HashTable(), view_->BlockTable());
    if (!reach.NeedsNames()) {
        return reach.Reach();
    }
    if (names_.listed) {
        names_.listed->ForEach([&](const std::string& name) { reach.Name(name); });
    } else if (names_.listAtOpen) {
        if (auto archive = LendCommitted()) {
            auto text = archive->ListFileText();
            TakeBackCommitted(*archive);
            if (text) {
                for (const std::string& name : ParseListFile(*text)) {
                    reach.Name(name);
                }
            }
        }
    }
    for (const std::string& name : names_.used) {
        reach.Name(name);
    }
    for (const ListEdit& edit : names_.edits) {
        if (!edit.added.empty()) {
            reach.Name(edit.added);
        }
    }
    return reach.Reach();
}

Status ArchiveSession::WriteTables(const TablePlan& plan) {
    for (const TableWrite* table : {&plan.hashTable, &plan.blockTable}) {
        if (table->bytes.empty()) {
            continue;
        }
        if (auto status = file_->WriteAt(table->at.offset, table->bytes); !status) {
            return status;
        }
    }
    // A change to a file that no longer has the archive's name would be lost with it.
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != identity_.device ||
        named.st_ino != identity_.inode) {
        return Fail("the archive was removed or replaced while it was being changed");
    }
    return Ok();
}

// The note of what the change freed and reused, and of the archive before it. It goes at the
// end of free space that ends where the old note starts, when nothing was appended: the file is
// cut after it once the switch is done, so that repeated changes don't grow the file by a note
// each. Else it goes after the end.
ArchiveSession::Note ArchiveSession::PlanNote(const TablePlan& plan) {
    Note note;
    SpaceRecord& record = note.record;
    record.baseHeader = NameOf(committed_.header);
    record.baseSize = draft_.space.BaseSize();
    record.pending = plan.freed;
    record.free = draft_.space.Free();
    record.reused = draft_.space.Reused();
    note.bytes = EncodeSpaceRecord(record);
    if (committed_.record && draft_.space.End() == draft_.space.BaseSize()) {
        const std::uint64_t end = committed_.record->offset;
        const RegionSet& free = draft_.space.Free();
        std::uint64_t length = note.bytes.size();
        // Taking its place out of the free ranges can change their count, and so its size.
        for (int attempt = 0; attempt < 3 && length <= end; ++attempt) {
            const std::uint64_t start = end - length;
            if (free.TotalBefore(end) - free.TotalBefore(start) != length) {
                break;
            }
            SpaceRecord placed = record;
            placed.free.Remove(Region{start, length});
            placed.reused.Add(Region{start, length});
            std::vector<std::uint8_t> candidate = EncodeSpaceRecord(placed);
            if (candidate.size() == length) {
                draft_.space.Claim(Region{start, length});
                note.record = std::move(placed);
                note.bytes = std::move(candidate);
                note.offset = start;
                return note;
            }
            length = candidate.size();
        }
    }
    note.offset = draft_.space.Append(note.bytes.size());
    return note;
}

// The header names the new tables and, where its archive size said where the archive ended,
// says where it ends now: where the note starts. The note names the header; its bytes' length
// does not depend on it.
void ArchiveSession::PlanHeader(TablePlan& plan, Note& note) {
    const std::uint64_t archiveStart = committed_.layout.archiveOffset;
    const std::uint64_t fileEnd =
        committed_.record ? committed_.record->offset : draft_.space.BaseSize();
    FollowExtent(plan.layout,
                 ContentEnd(committed_.layout, committed_.hash.size(), committed_.blocks),
                 fileEnd - archiveStart, note.offset - archiveStart);
    plan.header = EncodeHeader(committed_.header, plan.layout);
    note.record.header = NameOf(plan.header);
    note.bytes = EncodeSpaceRecord(note.record);
}

Status ArchiveSession::WriteNote(const Note& note) {
    return file_->WriteAt(note.offset, note.bytes);
}

// One write inside one disk sector.
Status ArchiveSession::SwitchHeader(const TablePlan& plan) {
    return file_->WriteAt(plan.layout.archiveOffset,
                          std::span(plan.header.data(), plan.layout.headerSize));
}

// What the change freed, zeroed; a note written before the old one ends the file. A change that
// removes content also writes its note again without the old header, and flushes it all.
Status ArchiveSession::ZeroFreed(const TablePlan& plan, const Note& note, bool removesContent) {
    RegionSet freed = plan.freed;
    freed.RemoveFrom(note.offset);
    if (auto status = ZeroFill(freed); !status) {
        return status;
    }
    if (removesContent) {
        // Past the switch the old header serves no recovery: a note without it says its change
        // is in (its bytes keep their length).
        SpaceRecord settled = note.record;
        settled.baseHeader = HeaderBytes{};
        if (auto status = file_->WriteAt(note.offset, EncodeSpaceRecord(settled)); !status) {
            return status;
        }
    }
    if (note.End() != draft_.space.End()) {
        if (auto status = file_->Truncate(note.End()); !status) {
            return status;
        }
    }
    return removesContent ? file_->Flush() : Ok();
}

void ArchiveSession::NameBook::AdoptDraft() {
    ApplyEdits();
    listDeleted = listDeleted || DraftDeletesList();
    for (ListEdit& edit : edits) {
        if (!edit.added.empty()) {
            used.push_back(std::move(edit.added));
        }
    }
    editsApplied = 0;
    edits.clear();
    editsWritten = 0;
    draftDeletesList = false;
}

void ArchiveSession::NameBook::DropDraft() {
    // Names the draft edited are read again from the committed list.
    if (editsApplied > 0) {
        ForgetListed();
    }
    edits.clear();
    editsWritten = 0;
    draftDeletesList = false;
}

// The draft becomes the committed archive; the book takes the draft's names.
Status ArchiveSession::Adopt(const TablePlan& plan, const Note& note) {
    Committed next;
    next.header = plan.header;
    next.layout = plan.layout;
    // Copied into the old tables' storage, which is as large as the new tables or nearly.
    next.hash = std::move(committed_.hash);
    next.hash = view_->HashTable();
    next.blocks = std::move(committed_.blocks);
    next.blocks = view_->BlockTable();
    SpaceRecord kept;
    kept.header = NameOf(plan.header);
    kept.free = draft_.space.Free();
    RegionSet freed = plan.freed;
    freed.RemoveFrom(note.offset);
    kept.free.Add(freed);
    kept.done = true;
    kept.offset = note.offset;
    next.record = std::move(kept);
    next.recovered = true;
    committed_ = std::move(next);
    draft_ = Draft{};

    names_.AdoptDraft();

    if (auto viewed = RefreshView(); !viewed) {
        return viewed;
    }
    if (auto identity = IdentityOf(fd_)) {
        identity_ = *identity;
    }
    return Ok();
}

} // namespace mpq
