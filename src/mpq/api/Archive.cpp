/*
 * Gives callers plain structs and calls over the engine's MpqArchive. Open takes ownership of an
 * engine archive while Borrowing only points at one; in both cases the facts are read once at the
 * start, and later calls go through the pointer in State. A name leads to a hash slot, the slot to
 * an ArchiveEntry, and reading hands the entry's hash index back to the engine. Calls that take an
 * entry therefore need one made from this same archive.
 */
#include "mpq/api/Archive.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Attributes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/ListFile.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Tables.h"
#include "mpq/io/ByteSource.h"
#include "mpq/read/FileCheck.h"
#include "mpq/read/MpqArchive.h"

#include <utility>

namespace mpq {

namespace {

// A single unit is decoded whole: none past the largest sector is read.
constexpr std::uint32_t kLargestUnit = 512u << kMaxSectorShift; // 16 MiB

BlockFlags FlagsOf(std::uint32_t flags) {
    BlockFlags decoded;
    // The raw word is kept beside the decoded bits because BlockOf rebuilds a block from it,
    // including bits that have no field here.
    decoded.stored = flags;
    decoded.exists = (flags & kFileExists) != 0;
    decoded.compressed = (flags & kFileCompress) != 0;
    decoded.imploded = (flags & kFileImplode) != 0;
    decoded.encrypted = (flags & kFileEncrypted) != 0;
    decoded.keyAdjusted = (flags & kFileAdjustKey) != 0;
    decoded.singleUnit = (flags & kFileSingleUnit) != 0;
    decoded.sectorChecksums = (flags & kFileSectorCrc) != 0;
    return decoded;
}

// The block an entry stands for, as the engine's records keep it.
BlockEntry BlockOf(const ArchiveEntry& entry) {
    BlockEntry block;
    // The position is split into its low 32 bits and the 16 above them: 0x123456789 gives offset
    // 0x23456789 and offsetHigh 1.
    block.offset = static_cast<std::uint32_t>(entry.position);
    block.offsetHigh = static_cast<std::uint16_t>(entry.position >> 32);
    block.storedSize = entry.storedSize;
    block.fileSize = entry.size;
    block.flags = entry.flags.stored;
    return block;
}

} // namespace

char FoldedNameByte(char byte) {
    return FoldedNameChar(byte);
}

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = FoldedNameChar(c);
    }
    return folded;
}

bool SameName(std::string_view a, std::string_view b) {
    return SameArchivedName(a, b);
}

// The enum's value is the index, so InternalFile and kInternalNames must keep the same order.
std::string_view InternalName(InternalFile file) {
    return kInternalNames[static_cast<std::size_t>(file)];
}

std::span<const std::string_view> InternalNames() {
    return kInternalNames;
}

std::vector<std::string> SplitNameList(std::span<const std::uint8_t> text) {
    return ParseListFile(text);
}

// Works from the entry's own copy of its block, so no archive is needed. An entry without a block
// stands for a block of zeros here.
std::uint32_t FileKeyOf(std::string_view name, const ArchiveEntry& entry) {
    return BlockFileKey(name, BlockOf(entry));
}

struct DataChecksums::State {
    AttributeDigest digest;
};

// The constructor, moves and destructor are defined here because State is complete only in this
// file, and unique_ptr needs that to delete it. A moved-from object has no state: neither Update
// nor Finish may be called on it until it is assigned to again.
DataChecksums::DataChecksums() : state_(std::make_unique<State>()) {}
DataChecksums::DataChecksums(DataChecksums&&) noexcept = default;
DataChecksums& DataChecksums::operator=(DataChecksums&&) noexcept = default;
DataChecksums::~DataChecksums() = default;

void DataChecksums::Update(std::span<const std::uint8_t> data) {
    state_->digest.Update(data);
}

Checksums DataChecksums::Finish() {
    const FileAttributes made = state_->digest.Finish();
    return Checksums{made.crc32, made.md5};
}

struct Archive::State {
    std::optional<MpqArchive> owned; // empty for a view of a change's draft
    // Points into `owned` after Open, or at the borrowed draft. State must therefore stay where it
    // was made; it lives behind a unique_ptr, so moving an Archive leaves this pointer valid.
    const MpqArchive* archive = nullptr;
    ArchiveFacts facts;

    // The slot is not checked: it must lie inside the hash table, as a loop over the table or a
    // successful FindFile ensures.
    ArchiveEntry EntryAt(std::uint32_t slot) const {
        const HashEntry& hash = archive->HashTable()[slot];
        ArchiveEntry entry;
        entry.hashIndex = slot;
        entry.blockIndex = hash.Block();
        entry.storedBlockIndex = hash.blockIndex;
        entry.locale = hash.language;
        entry.platform = hash.platform;
        entry.nameA = hash.nameA;
        entry.nameB = hash.nameB;
        // An index past the block table leaves hasBlock false and the position, sizes and flags at
        // zero, so such an entry can still be listed.
        if (hash.Block() < archive->BlockTable().size()) {
            const BlockEntry& block = archive->BlockTable()[hash.Block()];
            entry.hasBlock = true;
            entry.position = block.Offset();
            entry.size = block.fileSize;
            entry.storedSize = block.storedSize;
            entry.flags = FlagsOf(block.flags);
        }
        return entry;
    }

    // The entry's block as the tables hold it, or null when the entry names none.
    const BlockEntry* TableBlock(const ArchiveEntry& entry) const {
        // Only hashIndex is taken from the entry; the block is looked up afresh in the tables.
        // Both indexes are checked, so an entry that doesn't fit this archive's tables gives null
        // instead of a read past their end.
        if (entry.hashIndex >= archive->HashTable().size()) {
            return nullptr;
        }
        const std::uint32_t index = archive->HashTable()[entry.hashIndex].Block();
        return index < archive->BlockTable().size() ? &archive->BlockTable()[index] : nullptr;
    }

    // A single unit is decoded whole, so one past the largest sector is refused.
    Status WithinBounds(const ArchiveEntry& entry) const {
        const BlockEntry* block = TableBlock(entry);
        // Either size alone can be too large, since a small stored unit may declare a huge decoded
        // one. Exactly 16777216 bytes pass, one more is refused. An entry without a block passes
        // too and is left to the engine's read.
        if (block && (block->flags & kFileSingleUnit) &&
            (block->fileSize > kLargestUnit || block->storedSize > kLargestUnit)) {
            return Fail(ErrorCode::Damaged,
                        "a single unit of " + std::to_string(block->fileSize) +
                            " bytes, more than the 16 MiB that is read at once");
        }
        return Ok();
    }
};

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

namespace {

Result<ArchiveFacts> FactsOf(const MpqArchive& archive) {
    const ArchiveLayout& layout = archive.Layout();
    auto header = archive.Source().ReadBytes(layout.archiveOffset, kHeaderSize);
    if (!header) {
        return header.error();
    }
    ArchiveFacts facts;
    facts.fileSize = layout.fileSize;
    facts.archiveOffset = layout.archiveOffset;
    // Both fields are read raw from the file, as the layout carries the values the archive is read
    // by, and these may differ from the stored ones.
    facts.storedHeaderSize = Load32(header->data() + 4);
    facts.storedFormatVersion = Load16(header->data() + 12);
    facts.formatVersion = layout.formatVersion;
    facts.headerSize = layout.headerSize;
    // Versions count from 0, so 2 means format 3, the first whose size comes from the extended
    // fields.
    facts.archiveSize =
        layout.formatVersion >= 2 ? layout.extended.archiveSize64 : layout.archiveSize;
    facts.sectorSize = layout.sectorSize;
    facts.hashTableOffset = layout.hashTableOffset;
    facts.blockTableOffset = layout.blockTableOffset;
    facts.hashEntries = static_cast<std::uint32_t>(archive.HashTable().size());
    facts.declaredHashEntries = layout.declaredHashEntries;
    facts.blockEntries = static_cast<std::uint32_t>(archive.BlockTable().size());
    facts.declaredBlockEntries = layout.declaredBlockEntries;
    // Counts the table as it was read, so entries lost to a cut are in neither count.
    for (const HashEntry& entry : archive.HashTable()) {
        facts.usedHashEntries += entry.InUse() ? 1u : 0u;
        facts.deletedHashEntries += entry.blockIndex == kHashDeleted ? 1u : 0u;
    }
    facts.headerCut = layout.headerCut;
    facts.hashTableCut = layout.hashTableCut;
    facts.blockTableCut = layout.blockTableCut;
    facts.war3Map = layout.war3Map;
    facts.strongSignature = archive.HasStrongSignature();
    return facts;
}

} // namespace

Result<Archive> Archive::Open(const std::string& path) {
    auto opened = MpqArchive::Open(path);
    if (!opened) {
        return opened.error();
    }
    auto facts = FactsOf(*opened);
    if (!facts) {
        return Fail(ErrorCode::Damaged, path + ": " + facts.error().message);
    }
    auto state = std::make_unique<State>();
    state->owned = std::move(*opened);
    // Set only after the move: the address must be that of the archive held in State, not of the
    // local result it was moved out of.
    state->archive = &*state->owned;
    state->facts = *facts;
    return Archive(std::move(state));
}

Result<Archive> Archive::Borrowing(const MpqArchive& draft) {
    auto facts = FactsOf(draft);
    if (!facts) {
        return Fail(ErrorCode::Damaged, facts.error().message);
    }
    auto state = std::make_unique<State>();
    // `owned` stays empty, so the draft must outlive this object. The facts are a snapshot taken
    // now, while entries and reads ask the draft itself at each call.
    state->archive = &draft;
    state->facts = *facts;
    return Archive(std::move(state));
}

const ArchiveFacts& Archive::Facts() const {
    return state_->facts;
}

std::vector<ArchiveEntry> Archive::Entries() const {
    std::vector<ArchiveEntry> entries;
    const auto& table = state_->archive->HashTable();
    for (std::uint32_t slot = 0; slot < table.size(); ++slot) {
        // Used entries are kept even when they name no block, so a caller must look at hasBlock
        // before using the sizes or the position.
        if (table[slot].InUse()) {
            entries.push_back(state_->EntryAt(slot));
        }
    }
    return entries;
}

std::optional<ArchiveEntry> Archive::Find(std::string_view name) const {
    const auto slot = state_->archive->FindFile(name);
    if (!slot) {
        return std::nullopt;
    }
    return state_->EntryAt(*slot);
}

bool Archive::Contains(std::string_view name) const {
    return state_->archive->Contains(name);
}

Status Archive::ReadParts(const ArchiveEntry& entry, std::string_view name,
                          const PartSink& sink) const {
    // Checked before the engine is asked, so a refused unit never reaches the sink.
    if (auto bounded = state_->WithinBounds(entry); !bounded) {
        return bounded;
    }
    return state_->archive->ReadEntryParts(entry.hashIndex, name, sink);
}

Status Archive::ReadParts(std::string_view name, const PartSink& sink) const {
    // Asked before Find, because the tables can't lead to bytes that aren't stored yet. The sink
    // gets them all in one call, and its status is the result.
    if (const auto* shown = state_->archive->UnstoredNamed(name)) {
        return sink(*shown); // a change's fresh list, not stored yet
    }
    auto entry = Find(name);
    if (!entry) {
        return Fail(ErrorCode::NotFound, "no such file");
    }
    return ReadParts(*entry, name, sink);
}

Result<std::vector<std::uint8_t>> Archive::Read(const ArchiveEntry& entry,
                                                std::string_view name) const {
    if (auto bounded = state_->WithinBounds(entry); !bounded) {
        return bounded.error();
    }
    return state_->archive->ReadEntry(entry.hashIndex, name);
}

Result<std::vector<std::uint8_t>> Archive::Read(std::string_view name) const {
    // The same order as in ReadParts: unstored bytes first, then the tables. The caller gets its
    // own copy.
    if (const auto* shown = state_->archive->UnstoredNamed(name)) {
        return *shown; // a change's fresh list, not stored yet
    }
    auto entry = Find(name);
    if (!entry) {
        return Fail(ErrorCode::NotFound, "no such file");
    }
    return Read(*entry, name);
}

Result<std::vector<std::string>> Archive::ListedNames() const {
    return state_->archive->ListFileNames();
}

KnownFiles Archive::Known(const std::vector<std::string>& extra) const {
    KnownFiles known;
    const MpqArchive& archive = *state_->archive;
    // One probe per name, as Find makes it; each entry once, under the first name that finds it.
    std::vector<bool> taken(archive.HashTable().size(), false);
    // By value: the list's names are moved in, not copied (20,000 of them on a large map).
    auto take = [&](std::string name) {
        const auto slot = archive.FindFile(name);
        // The first spelling wins: with "Units\a.txt" in the list and "units/A.txt" in `extra`,
        // both lead to one slot and the list's form is kept. Names that lead nowhere are dropped
        // silently.
        if (!slot || taken[*slot]) {
            return;
        }
        taken[*slot] = true;
        known.files.push_back(NamedEntry{std::move(name), state_->EntryAt(*slot)});
    };
    known.listHeld = archive.Contains(kListFileName);
    if (known.listHeld) {
        if (auto listed = archive.ListFileNames()) {
            for (auto& name : *listed) {
                take(std::move(name));
            }
        } else {
            // An unreadable list is noted, not fatal: the internal names and `extra` are still
            // tried, and the entries they don't reach end up in `unnamed`.
            known.listProblem = listed.error().message;
        }
    }
    // Tried after the list, so these are added only where the list didn't name them already.
    for (std::string_view name : kInternalNames) {
        take(std::string(name));
    }
    for (const auto& name : extra) {
        take(name);
    }
    // Another language of a known name is no unnamed entry: its name is known too.
    std::set<std::pair<std::uint32_t, std::uint32_t>> hashes;
    for (const auto& file : known.files) {
        hashes.emplace(file.entry.nameA, file.entry.nameB);
    }
    const auto& table = archive.HashTable();
    for (std::uint32_t slot = 0; slot < table.size(); ++slot) {
        // Compared by hash pair, not by `taken`: with one name in slots 5 and 6 for two languages,
        // only one slot is taken, yet both are kept out of `unnamed`.
        if (table[slot].InUse() && !hashes.count({table[slot].nameA, table[slot].nameB})) {
            known.unnamed.push_back(state_->EntryAt(slot));
        }
    }
    return known;
}

Result<UnitMethods> Archive::MethodsOf(const ArchiveEntry& entry,
                                       std::optional<std::string_view> name) const {
    const BlockEntry* block = state_->TableBlock(entry);
    if (!block) {
        return Fail(ErrorCode::Damaged, "block index outside the block table");
    }
    // The key is derived from the name, so without one only an unencrypted block can go on, and
    // the key of 0 passed below then stands for no key.
    if (!name && (block->flags & kFileEncrypted)) {
        return Fail("an encrypted file's methods can't be told without its name");
    }
    // The mpq:: prefix is needed: inside the class, the member of the same name hides the engine's
    // free function.
    auto methods = mpq::MethodsOf(*state_->archive, *block, name ? BlockFileKey(*name, *block) : 0);
    if (!methods) {
        return methods.error();
    }
    return UnitMethods{std::move(methods->masks), methods->rawUnits};
}

Status Archive::CheckSectorChecksums(const ArchiveEntry& entry, std::string_view name) const {
    const BlockEntry* block = state_->TableBlock(entry);
    if (!block) {
        return Fail(ErrorCode::Damaged, "block index outside the block table");
    }
    // The key is made from the table's block, not from the entry's copied fields, so key and data
    // belong to the same block.
    return mpq::CheckSectorChecksums(*state_->archive, *block, BlockFileKey(name, *block));
}

std::vector<EntryProblem> Archive::CheckEntries() const {
    std::vector<EntryProblem> problems;
    for (auto& found : state_->archive->CheckEntries()) {
        problems.push_back(
            EntryProblem{found.hashIndex, found.blockIndex, std::move(found.problem)});
    }
    return problems;
}

Result<std::optional<std::vector<RecordedChecksums>>> Archive::RecordedChecksumsByBlock() const {
    using Recorded = std::optional<std::vector<RecordedChecksums>>;
    auto bytes = Read(kAttributesName);
    if (!bytes) {
        // A success that holds nothing, distinct from the error below: callers can tell an archive
        // without readable attributes from one whose attributes don't fit.
        return Recorded{};
    }
    auto attributes = ParseAttributes(*bytes, state_->archive->BlockTable().size());
    if (!attributes) {
        return Fail(ErrorCode::Damaged, "does not fit the block table");
    }
    std::vector<RecordedChecksums> recorded;
    recorded.reserve(attributes->entries.size());
    for (const FileAttributes& kept : attributes->entries) {
        RecordedChecksums sums;
        // Needs both the flag and a nonzero value. The CRC32 of empty data is 0, so an empty file
        // shows no CRC32 here, though its MD5, which isn't zero, can still be present.
        if ((attributes->flags & kAttributeCrc32) && kept.crc32 != 0) {
            sums.crc32 = kept.crc32;
        }
        if ((attributes->flags & kAttributeMd5) && kept.md5 != Md5Digest{}) {
            sums.md5 = kept.md5;
        }
        // Added even when both checksums are absent: the position in the list is the block index,
        // and skipping one would shift all that follow.
        recorded.push_back(sums);
    }
    return Recorded{std::move(recorded)};
}

} // namespace mpq
