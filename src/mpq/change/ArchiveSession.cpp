#include "mpq/change/ArchiveSession.h"

#include "mpq/base/Bytes.h"
#include "mpq/change/BlockCopy.h"
#include "mpq/change/FormatSupport.h"
#include "mpq/change/SectorWriter.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/ListFile.h"
#include "mpq/format/Tables.h"
#include "mpq/io/ArchiveLock.h"
#include "mpq/io/RegionWriter.h"
#include "mpq/read/SectorReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mpq {

namespace {

constexpr std::size_t kLargestHashTable = 65536;

HashEntry DeletedEntry() {
    HashEntry entry;
    entry.nameA = entry.nameB = 0xFFFFFFFF;
    entry.language = entry.platform = 0xFFFF;
    entry.blockIndex = kHashDeleted;
    return entry;
}

HashEntry EntryFor(const std::string& name, std::uint32_t blockIndex) {
    return HashEntry{HashName(name, HashType::NameA), HashName(name, HashType::NameB), 0, 0,
                     blockIndex};
}

std::uint64_t HashKeyOf(const std::string& name) {
    return std::uint64_t(HashName(name, HashType::NameA)) << 32 | HashName(name, HashType::NameB);
}

std::uint64_t HashKeyOf(const HashEntry& entry) {
    return std::uint64_t(entry.nameA) << 32 | entry.nameB;
}

// The longest name the format's tools handle (MAX_PATH less its terminator).
constexpr std::size_t kMaxArchivedName = 259;

// A name a file may be stored or renamed under: a CR or LF in it would make two lines of the
// file list.
Status CheckNewName(const std::string& name) {
    if (name.empty()) {
        return Fail("empty archived name");
    }
    if (name.size() > kMaxArchivedName) {
        return Fail("archived name longer than 259 bytes");
    }
    if (name.find_first_of("\r\n") != std::string::npos) {
        return Fail("archived name holds a line break");
    }
    return Ok();
}

bool IsListName(const std::string& name) {
    return SameArchivedName(name, kListFileName);
}
bool IsAttributesName(const std::string& name) {
    return SameArchivedName(name, kAttributesName);
}

} // namespace

// A name is in the archive only when its entry names a block that exists, as every reader
// decides: an entry naming a block without the flag hides the name and holds no file.
std::optional<std::uint32_t> FileSlot(const std::vector<HashEntry>& hash,
                                      const std::vector<BlockEntry>& blocks,
                                      const NameHashes& hashes) {
    auto slot = FindInHashTable(hash, hashes);
    if (!slot) {
        return std::nullopt;
    }
    const std::uint32_t index = hash[*slot].Block();
    if (index >= blocks.size() || !(blocks[index].flags & kFileExists)) {
        return std::nullopt;
    }
    return slot;
}

std::optional<std::uint32_t> FileSlot(const std::vector<HashEntry>& hash,
                                      const std::vector<BlockEntry>& blocks,
                                      std::string_view name) {
    return FileSlot(hash, blocks, HashesOf(name));
}

namespace {

std::uint64_t NextPowerOfTwo(std::uint64_t value) {
    std::uint64_t power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening

std::unique_ptr<ArchiveFile> ArchiveSession::WrappedFile(int fd, const SessionOptions& options) {
    std::unique_ptr<ArchiveFile> file = DescriptorFile(fd);
    if (!options.wrapFile) {
        return file;
    }
    ArchiveFile* real = file.get();
    std::unique_ptr<ArchiveFile> wrapper = options.wrapFile(std::move(file));
    if (wrapper.get() != real) {
        wrapper->Wraps(real);
    }
    return wrapper;
}

ArchiveSession::ArchiveSession(std::string path, int fd, bool writable, bool keepListFile,
                               SessionOptions options)
    : path_(std::move(path)), fd_(fd), writable_(writable), keepListFile_(keepListFile),
      options_(std::move(options)) {
    file_ = WrappedFile(fd_, options_);
}

ArchiveSession::~ArchiveSession() {
    if (draft_.started || draft_.space.Wrote()) {
        Abort();
    }
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

Result<std::unique_ptr<ArchiveSession>>
ArchiveSession::Open(const std::string& path, bool keepListFile, const SessionOptions& options) {
    if (path.empty()) {
        return Fail("empty path");
    }
    auto locked = OpenLocked(path, LockMode::Exclusive, options.lockWait);
    if (!locked) {
        return locked.error();
    }
    std::unique_ptr<ArchiveSession> session(
        new ArchiveSession(path, locked->fd, locked->writable, keepListFile, options));
    if (auto status = session->Load(); !status) {
        return status.error();
    }
    return session;
}

Status ArchiveSession::Load() {
    auto source = ByteSource::Duplicate(fd_);
    if (!source) {
        return source.error();
    }
    identity_ = source->Identity();
    auto archive = MpqArchive::Open(std::move(*source));
    if (!archive) {
        return archive.error();
    }
    Committed committed;
    committed.layout = archive->Layout();
    committed.hash = archive->HashTable();
    committed.blocks = archive->BlockTable();
    auto raw =
        archive->Source().ReadBytes(committed.layout.archiveOffset, committed.layout.headerSize);
    if (!raw) {
        return raw.error();
    }
    std::copy(raw->begin(), raw->end(), committed.header.begin());
    committed_ = std::move(committed);
    if (auto viewed = ViewCommitted(); !viewed) {
        return viewed;
    }
    names_.listAtOpen = view_->Contains(kListFileName);
    names_.ForgetListed();
    return Ok();
}

Status ArchiveSession::State() const {
    if (broken_) {
        return *broken_;
    }
    return Ok();
}

Status ArchiveSession::Break(const Status& failure) {
    if (!broken_) {
        broken_ = Fail("the archive must be opened again: " + failure.error().message);
    }
    return *broken_;
}

// The view shows the committed archive again. A view that can't be rebuilt would show tables
// the file no longer has: the session breaks.
Status ArchiveSession::ViewCommitted() {
    use_.reset();
    auto source = ByteSource::Duplicate(fd_);
    if (!source) {
        return Break(source.error());
    }
    view_ = std::make_unique<MpqArchive>(MpqArchive::FromParts(
        std::move(*source), committed_.layout, committed_.hash, committed_.blocks));
    return Ok();
}

Status ArchiveSession::RefreshView() {
    auto source = ByteSource::Duplicate(fd_);
    if (!source) {
        return Break(source.error());
    }
    // The tables move to the new view: a copy would hold them twice (a megabyte each at the
    // largest hash table).
    std::vector<HashEntry> hash = std::move(view_->EditHashTable());
    std::vector<BlockEntry> blocks = std::move(view_->EditBlockTable());
    view_ = std::make_unique<MpqArchive>(MpqArchive::FromParts(
        std::move(*source), committed_.layout, std::move(hash), std::move(blocks)));
    return Ok();
}

// A look writes nothing: a group's fresh list that its commit will store is shown from memory.
bool ArchiveSession::Contains(const std::string& name) {
    if (broken_) {
        return false;
    }
    if (IsListName(name) && ListPending()) {
        return true;
    }
    return view_->Contains(name);
}

const MpqArchive* ArchiveSession::Archive() {
    if (broken_) {
        return nullptr;
    }
    if (ListPending()) {
        view_->ShowUnstored(kListFileName, PendingListText());
    }
    return view_.get();
}

bool ArchiveSession::ListPending() {
    return inGroup_ && draft_.started && !draft_.failed && FreshListDue();
}

// Before a call of a group that changes the list, the list its calls before it call for.
Status ArchiveSession::SettleList() {
    if (!ListPending()) {
        return Ok();
    }
    auto status = WriteFreshList();
    draft_.failed = !status;
    if (auto viewed = RefreshView(); !viewed) {
        return viewed;
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// What the draft knows

void ArchiveSession::NameBook::Edit(std::optional<std::string> removed,
                                    std::optional<std::string> added) {
    draftDeletesList = draftDeletesList || (removed && !added && IsListName(*removed));
    edits.push_back(
        {removed ? std::move(*removed) : std::string(), added ? std::move(*added) : std::string()});
}

void ArchiveSession::NameBook::ApplyEdits() {
    if (!listed) {
        return;
    }
    for (; editsApplied < edits.size(); ++editsApplied) {
        const ListEdit& edit = edits[editsApplied];
        if (!edit.removed.empty()) {
            listed->Erase(edit.removed);
        }
        if (!edit.added.empty()) {
            listed->Insert(std::string_view(edit.added));
        }
    }
}

void ArchiveSession::NameBook::ForgetListed() {
    listed.reset();
    editsApplied = 0;
}

// A reader of the file through the committed tables, which it holds until they are taken back:
// a copy of a large map's tables would be the largest thing a change holds.
std::optional<MpqArchive> ArchiveSession::LendCommitted() {
    auto committed = ByteSource::Duplicate(fd_);
    if (!committed) {
        return std::nullopt;
    }
    return MpqArchive::FromParts(std::move(*committed), committed_.layout,
                                 std::move(committed_.hash), std::move(committed_.blocks));
}

void ArchiveSession::TakeBackCommitted(MpqArchive& archive) {
    committed_.hash = std::move(archive.EditHashTable());
    committed_.blocks = std::move(archive.EditBlockTable());
}

const ArchivedNames& ArchiveSession::ListNames() {
    if (!names_.listed) {
        names_.listed.emplace();
        names_.editsApplied = 0;
        names_.listReadable = false;
        if (names_.listAtOpen) {
            // Read from the committed tables: the draft may have renamed the list away.
            if (auto archive = LendCommitted()) {
                auto text = archive->ListFileText();
                TakeBackCommitted(*archive);
                if (text) {
                    names_.listed = ParseListNames(*text);
                    names_.listText = std::move(*text);
                    names_.listReadable = true;
                }
            }
        }
    }
    return *names_.listed;
}

const std::optional<AttributesFile>& ArchiveSession::OldAttributes() {
    if (!committed_.attributesRead) {
        committed_.attributesRead = true;
        auto slot = FileSlot(committed_.hash, committed_.blocks, kAttributesName);
        // Only a size that fits the block table can be parsed: a larger one, however well it
        // compresses, is not read.
        if (slot && committed_.blocks[committed_.hash[*slot].Block()].fileSize <=
                        LargestAttributesSize(committed_.blocks.size())) {
            if (auto archive = LendCommitted()) {
                auto bytes = archive->ReadEntry(*slot, kAttributesName);
                TakeBackCommitted(*archive);
                if (bytes) {
                    committed_.attributes = ParseAttributes(*bytes, committed_.blocks.size());
                    committed_.attributesBytes = std::move(*bytes);
                }
            }
        }
    }
    return committed_.attributes;
}

BlockUse& ArchiveSession::Use() {
    if (!use_) {
        use_.emplace(view_->HashTable(), view_->BlockTable());
    }
    return *use_;
}

void ArchiveSession::SetEntry(std::uint32_t slot, const HashEntry& entry) {
    auto& hash = view_->EditHashTable();
    if (use_) {
        use_->Replaced(hash[slot], entry);
    }
    hash[slot] = entry;
}

void ArchiveSession::SetBlockIndex(std::uint32_t slot, std::uint32_t blockIndex) {
    HashEntry entry = view_->HashTable()[slot];
    entry.blockIndex = blockIndex;
    SetEntry(slot, entry);
}

std::size_t ArchiveSession::References(std::uint32_t blockIndex) {
    return Use().References(blockIndex);
}

std::uint32_t ArchiveSession::NewBlockIndex() {
    return Use().Take(view_->EditBlockTable());
}

Region ArchiveSession::RangeOf(const BlockEntry& block) const {
    const std::uint64_t start = FilePosition(committed_.layout, block);
    return Region{start, block.storedSize};
}

void ArchiveSession::FreeBlock(std::uint32_t blockIndex) {
    auto& blocks = view_->EditBlockTable();
    if (blockIndex >= blocks.size()) {
        return;
    }
    draft_.candidates.push_back(RangeOf(blocks[blockIndex]));
    blocks[blockIndex] = BlockEntry{};
    if (use_) {
        use_->Cleared(blockIndex);
    }
    draft_.attributes.emplace_back(blockIndex, FileAttributes{});
}

// Where a new entry for a name that is not in the archive goes: the entry that hides the name,
// if one does (readers find it first), else a free slot on the name's probe path.
Result<std::uint32_t> ArchiveSession::SlotFor(const std::string& name) {
    if (auto hiding = FindInHashTable(view_->HashTable(), name)) {
        return *hiding;
    }
    if (auto slot = FreeSlotFor(view_->HashTable(), name)) {
        return *slot;
    }
    if (auto grown = GrowHashTable(); !grown) {
        return grown.error();
    }
    if (auto slot = FreeSlotFor(view_->HashTable(), name)) {
        return *slot;
    }
    return Fail("the hash table is full");
}

// A full table grows to the next power of two when every file's name is known: entries go
// where their names lead in the larger table, each as it was, in their old order.
Status ArchiveSession::GrowHashTable() {
    const auto& table = view_->HashTable();
    if (table.size() >= kLargestHashTable) {
        return Fail("the hash table is full and can't grow past 65536 entries");
    }
    std::vector<std::pair<std::uint64_t, const std::string*>> names;
    auto learn = [&](const std::string& name) { names.emplace_back(HashKeyOf(name), &name); };
    for (const auto& name : InternalNameStrings()) {
        learn(name);
    }
    ListNames().ForEach(learn);
    for (const auto& name : names_.used) {
        learn(name);
    }
    for (const auto& edit : names_.edits) {
        if (!edit.added.empty()) {
            learn(edit.added);
        }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t unnamed = 0;
    std::vector<const std::string*> entryNames(table.size(), nullptr);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].InUse()) {
            continue;
        }
        auto known =
            std::lower_bound(names.begin(), names.end(), HashKeyOf(table[i]),
                             [](const auto& a, std::uint64_t hashes) { return a.first < hashes; });
        if (known != names.end() && known->first == HashKeyOf(table[i])) {
            entryNames[i] = known->second;
        } else {
            ++unnamed;
        }
    }
    if (unnamed > 0) {
        return Fail("the hash table is full and " + std::to_string(unnamed) +
                    (unnamed == 1 ? " file has" : " files have") + " no known name");
    }
    const std::size_t size =
        std::min<std::uint64_t>(kLargestHashTable, NextPowerOfTwo(std::uint64_t(table.size()) + 1));
    HashEntry unused{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF, kHashEmpty};
    std::vector<HashEntry> grown(size, unused);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!entryNames[i]) {
            continue;
        }
        auto slot = FreeSlotFor(grown, *entryNames[i]);
        if (!slot) {
            return Fail("the hash table is full");
        }
        grown[*slot] = table[i];
    }
    view_->EditHashTable() = std::move(grown);
    return Ok();
}

// ---------------------------------------------------------------------------------------------
// The calls

Status ArchiveSession::Prepare() {
    if (!writable_) {
        return Fail(path_ + ": the archive file is not writable");
    }
    if (committed_.layout.hashTableCut) {
        return Fail("the archive's hash table runs past the end of the file");
    }
    if (auto writable = CheckWritableFormat(*view_); !writable) {
        return writable;
    }
    if (draft_.failed) {
        return Fail("an earlier change of this group failed");
    }
    if (!committed_.recovered) {
        // What the recovery wrote is not known to have gone as it should: the session breaks.
        if (auto status = Recover(); !status) {
            return Break(status);
        }
    }
    if (!draft_.started) {
        draft_ = Draft{};
        draft_.started = true;
        draft_.space = Placements(committed_.layout.archiveOffset, view_->Source().Size(),
                                  committed_.record ? committed_.record->free : RegionSet{});
    }
    return Ok();
}

// Ends one call: outside a group a call is its own transaction.
Status ArchiveSession::Finish(Status status) {
    if (inGroup_) {
        // Each call of a group sees the archive as the calls before it left it; their fresh
        // list waits for the commit or for a call that changes the list (SettleList), as most
        // groups change it again or delete it; a look shows it from memory.
        draft_.failed = draft_.failed || !status;
        // The view's reader knows the file's size when it was made: a new one only when the
        // call appended to the file (a delete or a rename writes nothing), as a group of
        // thousands of calls would spend more on new readers than on its changes.
        if (!draft_.started || draft_.space.End() != view_->Source().Size()) {
            if (auto viewed = RefreshView(); !viewed) {
                Abort();
                return viewed;
            }
        }
        return status;
    }
    if (!status) {
        Abort();
        return status;
    }
    return Commit();
}

Result<BlockEntry> ArchiveSession::StoreNew(DataSource& source, const std::string& name,
                                            std::uint32_t flags, std::uint8_t mask,
                                            int audioQuality, FileAttributes* attributes) {
    auto placement = Place(LargestStoredSize(source.Size(), committed_.layout.sectorSize));
    if (!placement) {
        return placement.error();
    }
    RegionWriter writer(*file_, placement->offset, placement->limit);
    StoreOptions options;
    options.flags = flags;
    options.mask = mask;
    options.audioQuality = audioQuality;
    options.archivedName = name;
    options.digest = attributes != nullptr;
    auto stored = StoreFile(writer, committed_.layout.archiveOffset, committed_.layout.sectorSize,
                            source, options);
    auto finished = writer.Finish();
    draft_.space.Used(*placement, writer.Written());
    if (!stored) {
        return stored.error();
    }
    if (!finished) {
        return finished.error();
    }
    if (attributes) {
        *attributes = stored->attributes;
    }
    return stored->block;
}

namespace {

// Encrypts a block stored without encryption, now that its offset gives its key.
void EncryptStored(std::vector<std::uint8_t>& stored, const BlockEntry& block,
                   std::uint32_t sectorSize, std::uint32_t key) {
    const std::uint32_t count = SectorCount(block, sectorSize);
    if (!HasSectorTable(block)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t from = std::size_t(i) * sectorSize;
            EncryptBlock(stored.data() + from,
                         std::min<std::size_t>(sectorSize, stored.size() - from), key + i);
        }
        return;
    }
    std::vector<std::uint32_t> offsets(std::size_t(count) + 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        offsets[i] = Load32(stored.data() + 4 * i);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        EncryptBlock(stored.data() + offsets[i], offsets[i + 1] - offsets[i], key + i);
    }
    EncryptBlock(stored.data(), offsets.size() * 4, key - 1);
}

} // namespace

Result<BlockEntry> ArchiveSession::StoreMade(std::span<const std::uint8_t> data,
                                             const std::string& name, std::uint32_t flags,
                                             std::uint8_t mask, FileAttributes* attributes,
                                             std::span<const std::uint8_t> committedData) {
    MemoryOutput memory(committed_.layout.archiveOffset);
    BufferSource source(data);
    StoreOptions options;
    options.flags = flags & ~(kFileEncrypted | kFileAdjustKey);
    options.mask = mask;
    options.archivedName = name;
    options.digest = attributes != nullptr;
    // A fresh list or attributes file differs from the committed one in a few sectors (the
    // names after a renamed one, the entries of changed blocks): the rest are kept as stored.
    const auto slot = FileSlot(committed_.hash, committed_.blocks, name);
    BlockEntry before{};
    std::uint32_t beforeKey = 0;
    std::vector<std::uint32_t> beforeOffsets;
    if (slot && !committedData.empty() && (flags & kFileCompress)) {
        before =
            EffectiveBlock(committed_.layout, committed_.blocks[committed_.hash[*slot].Block()]);
        constexpr std::uint32_t kOther = kFileSingleUnit | kFileImplode | kFileSectorCrc;
        if ((before.flags & kFileCompress) && !(before.flags & kOther) &&
            before.fileSize == committedData.size()) {
            beforeKey = BlockFileKey(name, before);
            if (auto offsets =
                    ReadSectorTable(view_->Source(), committed_.layout, before, beforeKey)) {
                beforeOffsets = std::move(*offsets);
            }
        }
    }
    if (!beforeOffsets.empty()) {
        options.storedBefore = [&](std::uint32_t sector, std::span<const std::uint8_t> unit) {
            return CommittedSector(before, beforeKey, beforeOffsets, committedData, sector, unit);
        };
    }
    auto stored = StoreFile(memory, committed_.layout.archiveOffset, committed_.layout.sectorSize,
                            source, options);
    if (!stored) {
        return stored.error();
    }
    BlockEntry block = stored->block;
    std::vector<std::uint8_t>& bytes = memory.Bytes();
    auto placement = Place(bytes.size());
    if (!placement) {
        return placement.error();
    }
    block.offset = placement->archiveOffset;
    if ((flags & kFileEncrypted) && block.fileSize > 0) {
        const bool adjusted = (flags & kFileAdjustKey) != 0;
        block.flags |= kFileEncrypted | (adjusted ? kFileAdjustKey : 0);
        EncryptStored(bytes, block, committed_.layout.sectorSize,
                      FileKey(name, block.offset, block.fileSize, adjusted));
    }
    if (auto written = WritePlaced(*placement, bytes); !written) {
        return written.error();
    }
    if (attributes) {
        *attributes = stored->attributes;
    }
    return block;
}

std::optional<std::vector<std::uint8_t>>
ArchiveSession::CommittedSector(const BlockEntry& block, std::uint32_t key,
                                const std::vector<std::uint32_t>& offsets,
                                std::span<const std::uint8_t> committedData, std::uint32_t sector,
                                std::span<const std::uint8_t> data) const {
    const std::uint64_t sectorSize = committed_.layout.sectorSize;
    const std::uint64_t from = sector * sectorSize;
    if (from >= committedData.size() || std::size_t(sector) + 1 >= offsets.size()) {
        return std::nullopt;
    }
    const std::uint64_t length = std::min<std::uint64_t>(sectorSize, committedData.size() - from);
    if (length != data.size() ||
        !std::equal(data.begin(), data.end(), committedData.begin() + std::ptrdiff_t(from))) {
        return std::nullopt;
    }
    const std::uint32_t stored = offsets[sector + 1] - offsets[sector];
    if (stored == 0 || stored > length) {
        return std::nullopt;
    }
    auto bytes = view_->Source().ReadBytes(
        FilePosition(committed_.layout, block.offset) + offsets[sector], stored);
    if (!bytes) {
        return std::nullopt;
    }
    if (block.flags & kFileEncrypted) {
        DecryptBlock(bytes->data(), bytes->size(), key + sector);
    }
    // Kept only when it reads back as the data: the old file may be odd in ways a reader forgives.
    std::vector<std::uint8_t> check(data.size());
    if (!DecodeUnit(*bytes, check, Packing::Compressed) ||
        !std::equal(check.begin(), check.end(), data.begin())) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

Status ArchiveSession::WritePlaced(const Placement& placement,
                                   std::span<const std::uint8_t> bytes) {
    RegionWriter writer(*file_, placement.offset, placement.limit);
    auto written = writer.Write(bytes);
    if (written) {
        written = writer.Finish();
    }
    draft_.space.Used(placement, writer.Written());
    return written;
}

Status ArchiveSession::Add(DataSource& source, const std::string& name, const AddRequest& request) {
    if (broken_) {
        return *broken_;
    }
    if (auto valid = CheckNewName(name); !valid) {
        return valid;
    }
    if (auto ready = Prepare(); !ready) {
        return ready;
    }
    if (IsListName(name)) {
        if (auto settled = SettleList(); !settled) {
            return settled;
        }
    }
    auto existing = FileSlot(view_->HashTable(), view_->BlockTable(), name);
    if (existing && !request.replace) {
        return Finish(Fail("a file named " + name + " is already in the archive"));
    }
    std::optional<std::uint32_t> slot = existing;
    if (!slot) {
        auto free = SlotFor(name);
        if (!free) {
            return Finish(free.error());
        }
        slot = *free;
    }
    draft_.removesContent = draft_.removesContent || existing.has_value();
    const std::uint32_t flags = (request.compress && request.mask ? kFileCompress : 0) |
                                (request.implode ? kFileImplode : 0) |
                                (request.encrypt ? kFileEncrypted : 0) |
                                (request.encrypt && request.adjustKey ? kFileAdjustKey : 0) |
                                (request.sectorCrc ? kFileSectorCrc : 0);
    FileAttributes attributes;
    auto block = StoreNew(source, name, flags, request.mask, request.audioQuality, &attributes);
    if (!block) {
        return Finish(block.error());
    }
    const auto& hash = view_->HashTable();
    std::uint32_t index = 0;
    if (existing && hash[*slot].Block() < view_->BlockTable().size() &&
        References(hash[*slot].Block()) == 1) {
        index = hash[*slot].Block();
        FreeBlock(index);
    } else {
        index = NewBlockIndex();
        if (existing) {
            SetBlockIndex(*slot, index);
        } else {
            SetEntry(*slot, EntryFor(name, index));
        }
    }
    view_->EditBlockTable()[index] = *block;
    draft_.attributes.emplace_back(index, attributes);
    names_.Edit(std::nullopt, name);
    draft_.namedList = draft_.namedList || IsListName(name);
    draft_.namedAttributes = draft_.namedAttributes || IsAttributesName(name);
    return Finish(Ok());
}

Status ArchiveSession::Rename(const std::string& oldName, const std::string& newName) {
    if (broken_) {
        return *broken_;
    }
    if (oldName.empty()) {
        return Fail("empty archived name");
    }
    if (auto valid = CheckNewName(newName); !valid) {
        return valid;
    }
    if (IsListName(oldName) || IsListName(newName)) {
        if (auto settled = SettleList(); !settled) {
            return settled;
        }
    }
    auto slot = FileSlot(view_->HashTable(), view_->BlockTable(), oldName);
    if (!slot) {
        return Fail("there is no file named " + oldName + " in the archive");
    }
    const bool sameHashes = FindInHashTable(view_->HashTable(), newName) == slot;
    if (!sameHashes && FileSlot(view_->HashTable(), view_->BlockTable(), newName)) {
        return Fail("a file named " + newName + " is already in the archive");
    }
    if (sameHashes) {
        // Same hashes, so the same file and key: only a list can show the new spelling.
        if (!(keepListFile_ && names_.listAtOpen && !names_.listDeleted)) {
            return Ok();
        }
        if (auto ready = Prepare(); !ready) {
            return ready;
        }
        names_.Edit(oldName, newName);
        return Finish(Ok());
    }
    if (auto ready = Prepare(); !ready) {
        return ready;
    }
    const HashEntry moved = view_->HashTable()[*slot];
    SetEntry(*slot, DeletedEntry());
    auto newSlot = SlotFor(newName);
    if (!newSlot) {
        return Finish(newSlot.error());
    }
    HashEntry renamed = moved;
    renamed.nameA = HashName(newName, HashType::NameA);
    renamed.nameB = HashName(newName, HashType::NameB);
    // An encrypted file's key comes from its name: its bytes go again, under the new key.
    const std::uint32_t index = moved.Block();
    const auto& blocks = view_->BlockTable();
    // A file that claims no stored bytes but has a size may be read all the same: it goes to the
    // copy too, which refuses it rather than leave its bytes under the old key.
    if (index < blocks.size() && (blocks[index].flags & kFileEncrypted) &&
        (blocks[index].storedSize > 0 || blocks[index].fileSize > 0) &&
        FileKey(oldName, 0, 0, false) != FileKey(newName, 0, 0, false)) {
        const bool shared = References(index) > 0; // the old entry is gone already
        draft_.removesContent = true;
        auto placement = Place(blocks[index].storedSize);
        if (!placement) {
            return Finish(placement.error());
        }
        RegionWriter writer(*file_, placement->offset, placement->limit);
        auto copied =
            CopyBlock(*view_, index, &oldName, &newName, placement->archiveOffset, writer);
        auto finished = writer.Finish();
        draft_.space.Used(*placement, writer.Written());
        if (!copied || !finished) {
            return Finish(!copied ? Status(copied.error()) : finished);
        }
        auto& editable = view_->EditBlockTable();
        if (shared) {
            const std::uint32_t copy = NewBlockIndex();
            editable[copy] = *copied;
            renamed.blockIndex = copy;
            if (const auto& old = OldAttributes(); old && index < old->entries.size()) {
                draft_.attributes.emplace_back(copy, old->entries[index]);
            }
        } else {
            draft_.candidates.push_back(RangeOf(editable[index]));
            editable[index] = *copied;
        }
    }
    SetEntry(*newSlot, renamed);
    names_.Edit(oldName, newName);
    draft_.namedList = draft_.namedList || IsListName(newName);
    draft_.namedAttributes = draft_.namedAttributes || IsAttributesName(newName);
    return Finish(Ok());
}

Status ArchiveSession::Delete(const std::string& name) {
    if (broken_) {
        return *broken_;
    }
    if (name.empty()) {
        return Fail("empty archived name");
    }
    auto slot = FileSlot(view_->HashTable(), view_->BlockTable(), name);
    if (!slot && IsListName(name) && inGroup_ && draft_.started && !draft_.failed &&
        FreshListDue()) {
        // The group's fresh list, not written yet: deleting it is never writing it.
        names_.Edit(name, std::nullopt);
        draft_.namedList = true;
        draft_.removesContent = true;
        return Finish(Ok());
    }
    if (!slot) {
        return Fail("there is no file named " + name + " in the archive");
    }
    if (auto ready = Prepare(); !ready) {
        return ready;
    }
    const std::uint32_t index = view_->HashTable()[*slot].Block();
    SetEntry(*slot, DeletedEntry());
    draft_.removesContent = true;
    if (index < view_->BlockTable().size() && References(index) == 0) {
        FreeBlock(index);
    }
    names_.Edit(name, std::nullopt); // of the list: final, no fresh list again
    draft_.namedList = draft_.namedList || IsListName(name);
    draft_.namedAttributes = draft_.namedAttributes || IsAttributesName(name);
    return Finish(Ok());
}

void ArchiveSession::BeginGroup() {
    inGroup_ = true;
}

Status ArchiveSession::EndGroup(bool commit) {
    inGroup_ = false;
    if (broken_) {
        return *broken_;
    }
    if (!commit || draft_.failed) {
        Abort();
        return commit ? Fail("a change of the group failed") : Ok();
    }
    return Commit();
}

} // namespace mpq
