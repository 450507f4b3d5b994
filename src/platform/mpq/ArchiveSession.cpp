#include "platform/mpq/ArchiveSession.h"

#include "platform/mpq/ArchiveWriter.h"
#include "platform/mpq/Attributes.h"
#include "platform/mpq/Codec.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/ListFile.h"
#include "platform/mpq/OutputFile.h"
#include "platform/mpq/RewritePlan.h"
#include "platform/mpq/SectorReader.h"
#include "platform/mpq/Tables.h"

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>

namespace mpq {

namespace {

constexpr std::uint32_t kStorageFlags =
    kFileCompress | kFileImplode | kFileEncrypted | kFileAdjustKey;

// Bytes made by the library itself (the fresh file list), kept alive with the plan.
class OwnedBufferSource final : public DataSource {
  public:
    explicit OwnedBufferSource(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes)), reader_(bytes_) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    Status ReadNext(std::span<std::uint8_t> buffer) override { return reader_.ReadNext(buffer); }

  private:
    std::vector<std::uint8_t> bytes_;
    BufferSource reader_;
};

// A deleted slot is not the same as an empty one: a search of the hash table stops at an empty
// slot but goes on past a deleted one. Marking a removed entry empty would hide the files further
// along the same probe path.
HashEntry DeletedEntry() {
    HashEntry entry;
    entry.nameA = entry.nameB = 0xFFFFFFFF;
    entry.language = entry.platform = 0xFFFF;
    entry.blockIndex = kHashDeleted;
    return entry;
}

// Language and platform are zero, the neutral values. Rename doesn't use this function, since a
// renamed entry must keep the language and platform it had.
HashEntry EntryFor(const std::string& name, std::uint32_t blockIndex) {
    return HashEntry{HashName(name, HashType::NameA), HashName(name, HashType::NameB), 0, 0,
                     blockIndex};
}

// The longest name the format's tools handle (MAX_PATH less its terminator).
constexpr std::size_t kMaxArchivedName = 259;

// A name a file may be stored or renamed under: a CR or LF in it would make two lines of the
// file list.
Status CheckNewName(const std::string& name) {
    if (name.empty()) {
        return Fail("empty archived name");
    }
    // Counts bytes, not characters: 259 bytes pass and 260 fail, so a name in a multi-byte
    // encoding reaches the limit with fewer characters.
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

char FoldedName(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    return c == '/' ? '\\' : c;
}

// Orders names as the archive compares them, so that the same names end up side by side.
bool FoldedLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(FoldedName(x)) <
               static_cast<unsigned char>(FoldedName(y));
    });
}

} // namespace

// What a call does to the tracked list: every spelling of `removed` leaves it, then `added` is
// appended unless the list already has it. Kept apart from the list so that a change neither
// copies the list nor touches it before it succeeds.
struct ArchiveSession::ListChange {
    std::optional<std::string> removed;
    std::optional<std::string> added;

    bool Removes(const std::string& listed) const {
        return removed && SameArchivedName(listed, *removed);
    }

    // The list as it will be, without copying its names.
    std::vector<const std::string*> Apply(const std::vector<std::string>& names) const {
        std::vector<const std::string*> result;
        result.reserve(names.size() + 1);
        bool addedListed = false;
        for (const auto& listed : names) {
            if (Removes(listed)) {
                continue;
            }
            addedListed = addedListed || (added && SameArchivedName(listed, *added));
            result.push_back(&listed);
        }
        if (added && !addedListed) {
            result.push_back(&*added);
        }
        return result;
    }

    void ApplyTo(std::vector<std::string>& names) const {
        if (removed) {
            std::erase_if(names, [&](const std::string& listed) { return Removes(listed); });
        }
        if (added && std::none_of(names.begin(), names.end(), [&](const std::string& listed) {
                return SameArchivedName(listed, *added);
            })) {
            names.push_back(*added);
        }
    }
};

struct ArchiveSession::Draft {
    std::vector<HashEntry> hash;
    std::vector<PlannedBlock> blocks;
    std::optional<AttributesFile> oldAttributes;

    std::size_t References(std::uint32_t blockIndex) const {
        std::size_t count = 0;
        for (const auto& entry : hash) {
            count += entry.InUse() && entry.blockIndex == blockIndex;
        }
        return count;
    }

    // The entry gets a new block; it takes the old block's place in the order when no other
    // entry shares that block.
    void ReplaceBlockOf(std::uint32_t slot, PlannedBlock block) {
        std::uint32_t old = hash[slot].blockIndex;
        if (References(old) == 1) {
            blocks[old] = std::move(block);
            return;
        }
        blocks.push_back(std::move(block));
        hash[slot].blockIndex = static_cast<std::uint32_t>(blocks.size() - 1);
    }

    // How a block is stored, to store its replacement alike.
    std::uint32_t StorageFlagsOf(const MpqArchive& archive, std::uint32_t blockIndex) const {
        const PlannedBlock& block = blocks[blockIndex];
        if (block.copy) {
            return archive.BlockTable()[block.copy->sourceIndex].flags & kStorageFlags;
        }
        if (block.fresh) {
            return block.fresh->options.flags & kStorageFlags;
        }
        return block.attributesStoreFlags;
    }

    // The plan with unreferenced blocks dropped and the rest numbered in their order. The
    // draft's tables are moved into it, not copied: they are the largest part of a change.
    RewritePlan TakePlan() {
        RewritePlan plan;
        std::vector<std::uint32_t> newIndex(blocks.size(), kHashEmpty);
        std::vector<bool> used(blocks.size(), false);
        for (const auto& entry : hash) {
            if (entry.InUse()) {
                used[entry.blockIndex] = true;
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!used[i]) {
                continue;
            }
            newIndex[i] = static_cast<std::uint32_t>(kept);
            if (kept != i) {
                blocks[kept] = std::move(blocks[i]);
            }
            ++kept;
        }
        blocks.resize(kept);
        plan.blocks = std::move(blocks);
        plan.hashTable = std::move(hash);
        for (auto& entry : plan.hashTable) {
            if (entry.InUse()) {
                entry.blockIndex = newIndex[entry.blockIndex];
            }
        }
        if (oldAttributes) {
            plan.attributesFlags = oldAttributes->flags;
            plan.oldAttributes = std::move(oldAttributes->entries);
        }
        return plan;
    }
};

ArchiveSession::ArchiveSession(std::string path, bool keepListFile, MpqArchive archive)
    : path_(std::move(path)), keepListFile_(keepListFile),
      archive_(std::make_unique<MpqArchive>(std::move(archive))) {}

Result<std::unique_ptr<ArchiveSession>> ArchiveSession::Open(const std::string& path,
                                                             bool keepListFile) {
    auto archive = MpqArchive::Open(path);
    if (!archive) {
        return archive.error();
    }
    std::unique_ptr<ArchiveSession> session(
        new ArchiveSession(path, keepListFile, std::move(*archive)));
    if (session->archive_->Contains(kListFileName)) {
        session->listAtOpen_ = true;
        if (auto names = session->archive_->ListFileNames()) {
            session->listNames_ = std::move(*names);
        }
    }
    return session;
}

bool ArchiveSession::Contains(const std::string& name) const {
    return archive_->Contains(name);
}

void ArchiveSession::RememberName(const std::string& name) {
    for (const auto& known : knownNames_) {
        if (known == name) {
            return;
        }
    }
    knownNames_.push_back(name);
}

ArchiveSession::Draft ArchiveSession::StartDraft() const {
    const MpqArchive& archive = *archive_;
    const auto& blockTable = archive.BlockTable();
    Draft draft;
    draft.hash = archive.HashTable();
    // Only a size that fits the block table can be parsed: a larger one, however well it
    // compresses, is not read.
    if (auto slot = archive.FindEntry(kAttributesName)) {
        std::uint32_t index = draft.hash[*slot].blockIndex;
        if (index < blockTable.size() &&
            blockTable[index].fileSize <= LargestAttributesSize(blockTable.size())) {
            if (auto bytes = archive.ReadEntry(*slot, kAttributesName)) {
                draft.oldAttributes = ParseAttributes(*bytes, blockTable.size());
            }
        }
    }
    // Room for what a change adds without regrowing: a new file, a fresh list and attributes.
    draft.blocks.reserve(blockTable.size() + 3);
    draft.blocks.resize(blockTable.size());
    bool anyEncrypted = false;
    for (std::uint32_t i = 0; i < blockTable.size(); ++i) {
        draft.blocks[i].copy = CopiedBlock{i, nullptr, nullptr};
        anyEncrypted = anyEncrypted || (blockTable[i].flags & kFileEncrypted);
    }

    // Names matter only as keys of encrypted files, so only those get one. A name's two
    // hashes, sorted, find the files it names; the first name learnt for them wins.
    using Known = std::pair<std::uint64_t, const std::string*>;
    std::vector<Known> names;
    static const std::string internalNames[] = {kListFileName, kAttributesName, "(signature)"};
    auto learn = [&](const std::string& name) {
        names.emplace_back(std::uint64_t(HashName(name, HashType::NameA)) << 32 |
                               HashName(name, HashType::NameB),
                           &name);
    };
    if (anyEncrypted) {
        names.reserve(std::size(internalNames) + listNames_.size() + knownNames_.size());
        for (const auto& name : internalNames) {
            learn(name);
        }
        for (const auto& name : listNames_) {
            learn(name);
        }
        for (const auto& name : knownNames_) {
            learn(name);
        }
        std::stable_sort(names.begin(), names.end(),
                         [](const Known& a, const Known& b) { return a.first < b.first; });
    }

    for (auto& entry : draft.hash) {
        if (!entry.InUse()) {
            continue;
        }
        // An entry that points at no readable block is dropped: left in place, a later block
        // could take its index and give the name another file's data.
        if (entry.blockIndex >= blockTable.size() ||
            !BlockStart(archive.Source(), archive.Layout(), blockTable[entry.blockIndex])) {
            entry = DeletedEntry();
            continue;
        }
        auto& copy = *draft.blocks[entry.blockIndex].copy;
        if (copy.name || !(blockTable[entry.blockIndex].flags & kFileEncrypted)) {
            continue;
        }
        const std::uint64_t key = std::uint64_t(entry.nameA) << 32 | entry.nameB;
        auto known = std::lower_bound(names.begin(), names.end(), key,
                                      [](const Known& a, std::uint64_t k) { return a.first < k; });
        if (known != names.end() && known->first == key) {
            copy.name = std::make_unique<std::string>(*known->second);
        }
    }
    return draft;
}

Status ArchiveSession::Add(DataSource& source, const std::string& name, const AddRequest& request) {
    if (auto valid = CheckNewName(name); !valid) {
        return valid;
    }
    Draft draft = StartDraft();
    PlannedBlock block;
    FreshBlock fresh;
    fresh.source = std::shared_ptr<DataSource>(&source, [](DataSource*) {});
    fresh.options.flags = (request.compress && request.mask ? kFileCompress : 0) |
                          (request.implode ? kFileImplode : 0) |
                          (request.encrypt ? kFileEncrypted : 0) |
                          (request.encrypt && request.adjustKey ? kFileAdjustKey : 0);
    fresh.options.mask = request.mask;
    fresh.options.audioQuality = request.audioQuality;
    fresh.options.archivedName = name;
    block.fresh = std::make_unique<FreshBlock>(std::move(fresh));

    if (auto existing = FindInHashTable(draft.hash, name)) {
        if (!request.replace) {
            return Fail("the archive already holds the name");
        }
        draft.ReplaceBlockOf(*existing, std::move(block));
    } else {
        auto slot = FreeSlotFor(draft.hash, name);
        if (!slot) {
            return Fail("the hash table is full");
        }
        draft.blocks.push_back(std::move(block));
        draft.hash[*slot] = EntryFor(name, static_cast<std::uint32_t>(draft.blocks.size() - 1));
    }
    ListChange change;
    change.added = name;
    auto status = Commit(draft, change, IsListName(name), IsAttributesName(name));
    if (status) {
        RememberName(name);
    }
    return status;
}

Status ArchiveSession::Rename(const std::string& oldName, const std::string& newName) {
    if (oldName.empty()) {
        return Fail("empty archived name");
    }
    if (auto valid = CheckNewName(newName); !valid) {
        return valid;
    }
    Draft draft = StartDraft();
    auto slot = FindInHashTable(draft.hash, oldName);
    if (!slot) {
        return Fail("no such file");
    }
    ListChange change;
    change.removed = oldName;
    change.added = newName;

    auto target = FindInHashTable(draft.hash, newName);
    if (target && *target != *slot) {
        return Fail("another file has the new name");
    }
    if (!target) {
        HashEntry moved = draft.hash[*slot];
        draft.hash[*slot] = DeletedEntry();
        auto newSlot = FreeSlotFor(draft.hash, newName);
        if (!newSlot) {
            return Fail("the hash table is full");
        }
        HashEntry renamed = EntryFor(newName, moved.blockIndex);
        renamed.language = moved.language;
        renamed.platform = moved.platform;
        draft.hash[*newSlot] = renamed;
        PlannedBlock& block = draft.blocks[moved.blockIndex];
        if (block.copy) {
            if (!block.copy->name) {
                block.copy->name = std::make_unique<std::string>(oldName);
            }
            block.copy->newName = std::make_unique<std::string>(newName);
        }
    } else if (!(keepListFile_ && listAtOpen_ && !listDeleted_)) {
        // Same hash, so the same file and key: only a list could show the new spelling.
        change.ApplyTo(listNames_);
        return Ok();
    }
    auto status = Commit(draft, change, IsListName(newName), IsAttributesName(newName));
    if (status) {
        RememberName(newName);
    }
    return status;
}

Status ArchiveSession::Delete(const std::string& name) {
    if (name.empty()) {
        return Fail("empty archived name");
    }
    Draft draft = StartDraft();
    auto slot = FindInHashTable(draft.hash, name);
    if (!slot) {
        return Fail("no such file");
    }
    draft.hash[*slot] = DeletedEntry();
    ListChange change;
    change.removed = name;
    bool deletesList = IsListName(name);
    if (deletesList) {
        listDeleted_ = true; // final: no fresh list is written from now on
    }
    auto status = Commit(draft, change, deletesList, false);
    if (!status && deletesList) {
        listDeleted_ = false;
    }
    return status;
}

Status ArchiveSession::Commit(Draft& draft, const ListChange& listChange, bool callNamedList,
                              bool callNamedAttributes) {
    const MpqArchive& archive = *archive_;
    if (keepListFile_ && listAtOpen_ && !listDeleted_ && !callNamedList) {
        PlannedBlock list;
        FreshBlock fresh;
        fresh.source = std::make_shared<OwnedBufferSource>(FreshListText(draft, listChange));
        fresh.options.mask = kMaskPkware;
        fresh.options.archivedName = kListFileName;
        auto slot = FindInHashTable(draft.hash, kListFileName);
        fresh.options.flags = slot ? draft.StorageFlagsOf(archive, draft.hash[*slot].blockIndex)
                                   : (kFileCompress | kFileEncrypted | kFileAdjustKey);
        list.fresh = std::make_unique<FreshBlock>(std::move(fresh));
        if (slot) {
            draft.ReplaceBlockOf(*slot, std::move(list));
        } else if (auto freeSlot = FreeSlotFor(draft.hash, kListFileName)) {
            draft.blocks.push_back(std::move(list));
            draft.hash[*freeSlot] =
                EntryFor(kListFileName, static_cast<std::uint32_t>(draft.blocks.size() - 1));
        }
    }
    if (draft.oldAttributes && !callNamedAttributes) {
        if (auto slot = FindInHashTable(draft.hash, kAttributesName)) {
            PlannedBlock made;
            made.isAttributesFile = true;
            made.attributesStoreFlags = draft.StorageFlagsOf(archive, draft.hash[*slot].blockIndex);
            draft.ReplaceBlockOf(*slot, std::move(made));
        }
    }

    // The new file replaces the old by a rename, which only the folder's permission governs:
    // the caller must be allowed to write the archive itself (a link's target).
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
        return Fail(path_ + ": the archive file is not writable");
    }

    {
        // Scoped so that the plan is gone before the new archive's tables are read.
        RewritePlan plan = draft.TakePlan();
        auto output = OutputFile::CreateBeside(path_);
        if (!output) {
            return output.error();
        }
        if (auto status = WriteArchive(archive, plan, *output); !status) {
            return status;
        }
        const FileIdentity& original = archive.Source().Identity();
        if (auto status = output->Commit(original, original.mode); !status) {
            return status;
        }
    }

    listChange.ApplyTo(listNames_);
    if (auto reopened = MpqArchive::Open(path_)) {
        archive_ = std::make_unique<MpqArchive>(std::move(*reopened));
    }
    return Ok();
}

std::vector<std::uint8_t> ArchiveSession::FreshListText(const Draft& draft,
                                                        const ListChange& listChange) const {
    // Names of files the archive holds, each once (the first spelling), one a line.
    // Only names whose two hashes some entry holds are probed for: in a table without an empty
    // entry a probe for an absent name walks the whole table, once per listed name.
    std::vector<std::uint64_t> held;
    for (const auto& entry : draft.hash) {
        if (entry.InUse()) {
            held.push_back(std::uint64_t(entry.nameA) << 32 | entry.nameB);
        }
    }
    std::sort(held.begin(), held.end());
    auto mayHold = [&](const std::string& name) {
        std::uint64_t hashes =
            std::uint64_t(HashName(name, HashType::NameA)) << 32 | HashName(name, HashType::NameB);
        return std::binary_search(held.begin(), held.end(), hashes);
    };
    std::vector<const std::string*> present;
    for (const std::string* name : listChange.Apply(listNames_)) {
        if (!IsListName(*name) && mayHold(*name) && FindInHashTable(draft.hash, *name)) {
            present.push_back(name);
        }
    }
    std::vector<std::uint32_t> order(present.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return FoldedLess(*present[a], *present[b]);
    });
    std::vector<bool> repeated(present.size(), false);
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (SameArchivedName(*present[order[i]], *present[order[i - 1]])) {
            repeated[order[i]] = true;
        }
    }

    std::size_t length = 0;
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (!repeated[i]) {
            length += present[i]->size() + 2;
        }
    }
    std::vector<std::uint8_t> text;
    text.reserve(length);
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (repeated[i]) {
            continue;
        }
        text.insert(text.end(), present[i]->begin(), present[i]->end());
        text.push_back('\r');
        text.push_back('\n');
    }
    return text;
}

} // namespace mpq
