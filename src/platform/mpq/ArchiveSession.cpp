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

#include <fcntl.h>
#include <map>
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

// The longest name the format's tools handle (MAX_PATH less its terminator).
constexpr std::size_t kMaxArchivedName = 259;

// A name a file may be stored or renamed under: a CR or LF in it would make two lines of the
// file list.
Status CheckNewName(const std::string& name) {
    if (name.empty())
        return Fail("empty archived name");
    if (name.size() > kMaxArchivedName)
        return Fail("archived name longer than 259 bytes");
    if (name.find_first_of("\r\n") != std::string::npos)
        return Fail("archived name holds a line break");
    return Ok();
}

bool IsListName(const std::string& name) {
    return SameArchivedName(name, kListFileName);
}
bool IsAttributesName(const std::string& name) {
    return SameArchivedName(name, kAttributesName);
}

void RemoveListName(std::vector<std::string>& names, const std::string& name) {
    std::erase_if(names, [&](const std::string& listed) { return SameArchivedName(listed, name); });
}

void AddListName(std::vector<std::string>& names, const std::string& name) {
    for (const auto& listed : names)
        if (SameArchivedName(listed, name))
            return;
    names.push_back(name);
}

} // namespace

struct ArchiveSession::Draft {
    std::vector<HashEntry> hash;
    std::vector<PlannedBlock> blocks;
    std::optional<AttributesFile> oldAttributes;

    std::size_t References(std::uint32_t blockIndex) const {
        std::size_t count = 0;
        for (const auto& entry : hash)
            count += entry.InUse() && entry.blockIndex == blockIndex;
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
        if (block.copy)
            return archive.BlockTable()[block.copy->sourceIndex].flags & kStorageFlags;
        if (block.fresh)
            return block.fresh->options.flags & kStorageFlags;
        return block.attributesStoreFlags;
    }

    // The plan with unreferenced blocks dropped and the rest numbered in their order.
    RewritePlan Compact() const {
        RewritePlan plan;
        std::vector<std::uint32_t> newIndex(blocks.size(), kHashEmpty);
        std::vector<bool> used(blocks.size(), false);
        for (const auto& entry : hash)
            if (entry.InUse())
                used[entry.blockIndex] = true;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!used[i])
                continue;
            newIndex[i] = static_cast<std::uint32_t>(plan.blocks.size());
            plan.blocks.push_back(blocks[i]);
        }
        plan.hashTable = hash;
        for (auto& entry : plan.hashTable)
            if (entry.InUse())
                entry.blockIndex = newIndex[entry.blockIndex];
        if (oldAttributes)
            plan.attributesFlags = oldAttributes->flags;
        return plan;
    }
};

ArchiveSession::ArchiveSession(std::string path, bool keepListFile, MpqArchive archive)
    : path_(std::move(path)), keepListFile_(keepListFile),
      archive_(std::make_unique<MpqArchive>(std::move(archive))) {}

Result<std::unique_ptr<ArchiveSession>> ArchiveSession::Open(const std::string& path,
                                                             bool keepListFile) {
    auto archive = MpqArchive::Open(path);
    if (!archive)
        return archive.error();
    std::unique_ptr<ArchiveSession> session(
        new ArchiveSession(path, keepListFile, std::move(*archive)));
    if (session->archive_->Contains(kListFileName)) {
        session->listAtOpen_ = true;
        if (auto names = session->archive_->ListFileNames())
            session->listNames_ = std::move(*names);
    }
    return session;
}

bool ArchiveSession::Contains(const std::string& name) const {
    return archive_->Contains(name);
}

void ArchiveSession::RememberName(const std::string& name) {
    for (const auto& known : knownNames_)
        if (known == name)
            return;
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
            blockTable[index].fileSize <= LargestAttributesSize(blockTable.size()))
            if (auto bytes = archive.ReadEntry(*slot, kAttributesName))
                draft.oldAttributes = ParseAttributes(*bytes, blockTable.size());
    }
    draft.blocks.resize(blockTable.size());
    for (std::uint32_t i = 0; i < blockTable.size(); ++i) {
        draft.blocks[i].copy = CopiedBlock{i, std::nullopt, std::nullopt};
        if (draft.oldAttributes && i < draft.oldAttributes->entries.size())
            draft.blocks[i].attributes = draft.oldAttributes->entries[i];
    }

    std::map<std::pair<std::uint32_t, std::uint32_t>, const std::string*> names;
    static const std::string internalNames[] = {kListFileName, kAttributesName, "(signature)"};
    auto learn = [&](const std::string& name) {
        names.emplace(std::pair{HashName(name, HashType::NameA), HashName(name, HashType::NameB)},
                      &name);
    };
    for (const auto& name : internalNames)
        learn(name);
    for (const auto& name : listNames_)
        learn(name);
    for (const auto& name : knownNames_)
        learn(name);

    for (auto& entry : draft.hash) {
        if (!entry.InUse())
            continue;
        // An entry that points at no readable block is dropped: left in place, a later block
        // could take its index and give the name another file's data.
        if (entry.blockIndex >= blockTable.size() ||
            !BlockStart(archive.Source(), archive.Layout(), blockTable[entry.blockIndex])) {
            entry = DeletedEntry();
            continue;
        }
        auto& copy = *draft.blocks[entry.blockIndex].copy;
        if (auto known = names.find({entry.nameA, entry.nameB}); known != names.end() && !copy.name)
            copy.name = *known->second;
    }
    return draft;
}

Status ArchiveSession::Add(DataSource& source, const std::string& name, const AddRequest& request) {
    if (auto valid = CheckNewName(name); !valid)
        return valid;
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
    block.fresh = std::move(fresh);

    if (auto existing = FindInHashTable(draft.hash, name)) {
        if (!request.replace)
            return Fail("the archive already holds the name");
        draft.ReplaceBlockOf(*existing, std::move(block));
    } else {
        auto slot = FreeSlotFor(draft.hash, name);
        if (!slot)
            return Fail("the hash table is full");
        draft.blocks.push_back(std::move(block));
        draft.hash[*slot] = EntryFor(name, static_cast<std::uint32_t>(draft.blocks.size() - 1));
    }
    auto names = listNames_;
    AddListName(names, name);
    auto status = Commit(draft, std::move(names), IsListName(name), IsAttributesName(name));
    if (status)
        RememberName(name);
    return status;
}

Status ArchiveSession::Rename(const std::string& oldName, const std::string& newName) {
    if (oldName.empty())
        return Fail("empty archived name");
    if (auto valid = CheckNewName(newName); !valid)
        return valid;
    Draft draft = StartDraft();
    auto slot = FindInHashTable(draft.hash, oldName);
    if (!slot)
        return Fail("no such file");
    auto names = listNames_;
    RemoveListName(names, oldName);
    AddListName(names, newName);

    auto target = FindInHashTable(draft.hash, newName);
    if (target && *target != *slot)
        return Fail("another file has the new name");
    if (!target) {
        HashEntry moved = draft.hash[*slot];
        draft.hash[*slot] = DeletedEntry();
        auto newSlot = FreeSlotFor(draft.hash, newName);
        if (!newSlot)
            return Fail("the hash table is full");
        HashEntry renamed = EntryFor(newName, moved.blockIndex);
        renamed.language = moved.language;
        renamed.platform = moved.platform;
        draft.hash[*newSlot] = renamed;
        PlannedBlock& block = draft.blocks[moved.blockIndex];
        if (block.copy) {
            if (!block.copy->name)
                block.copy->name = oldName;
            block.copy->newName = newName;
        }
    } else if (!(keepListFile_ && listAtOpen_ && !listDeleted_)) {
        // Same hash, so the same file and key: only a list could show the new spelling.
        listNames_ = std::move(names);
        return Ok();
    }
    auto status = Commit(draft, std::move(names), IsListName(newName), IsAttributesName(newName));
    if (status)
        RememberName(newName);
    return status;
}

Status ArchiveSession::Delete(const std::string& name) {
    if (name.empty())
        return Fail("empty archived name");
    Draft draft = StartDraft();
    auto slot = FindInHashTable(draft.hash, name);
    if (!slot)
        return Fail("no such file");
    draft.hash[*slot] = DeletedEntry();
    auto names = listNames_;
    RemoveListName(names, name);
    bool deletesList = IsListName(name);
    if (deletesList)
        listDeleted_ = true; // final: no fresh list is written from now on
    auto status = Commit(draft, std::move(names), deletesList, false);
    if (!status && deletesList)
        listDeleted_ = false;
    return status;
}

Status ArchiveSession::Commit(Draft& draft, std::vector<std::string> listNames, bool callNamedList,
                              bool callNamedAttributes) {
    const MpqArchive& archive = *archive_;
    if (keepListFile_ && listAtOpen_ && !listDeleted_ && !callNamedList) {
        std::vector<std::string> present;
        for (const auto& name : listNames)
            if (!IsListName(name) && FindInHashTable(draft.hash, name))
                AddListName(present, name);
        PlannedBlock list;
        FreshBlock fresh;
        fresh.source = std::make_shared<OwnedBufferSource>(EncodeListFile(present));
        fresh.options.mask = kMaskPkware;
        fresh.options.archivedName = kListFileName;
        auto slot = FindInHashTable(draft.hash, kListFileName);
        fresh.options.flags = slot ? draft.StorageFlagsOf(archive, draft.hash[*slot].blockIndex)
                                   : (kFileCompress | kFileEncrypted | kFileAdjustKey);
        list.fresh = std::move(fresh);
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
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
        return Fail(path_ + ": the archive file is not writable");

    RewritePlan plan = draft.Compact();
    auto output = OutputFile::CreateBeside(path_);
    if (!output)
        return output.error();
    if (auto status = WriteArchive(archive, plan, *output); !status)
        return status;
    const FileIdentity& original = archive.Source().Identity();
    if (auto status = output->Commit(original, original.mode); !status)
        return status;

    listNames_ = std::move(listNames);
    if (auto reopened = MpqArchive::Open(path_))
        archive_ = std::make_unique<MpqArchive>(std::move(*reopened));
    return Ok();
}

} // namespace mpq
