/*
 * Opens an archive for reading and answers lookups and reads from its two tables, kept in memory.
 * Opening finds the header, notes which tables are cut, and loads the hash table and then the
 * block table. A read goes from name to hash slot to block entry, and the data reach a sink in
 * parts. A file given to ShowUnstored comes before a stored one of the same name in Contains,
 * ReadFile and the list functions, while FindEntry and FindFile look at the tables alone.
 */
#include "mpq/read/MpqArchive.h"

#include "mpq/io/ArchiveLock.h"
#include "mpq/io/ByteSource.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/CutBlockTable.h"
#include "mpq/format/Header.h"
#include "mpq/format/ListFile.h"
#include "mpq/read/SectorReader.h"
#include "mpq/format/Tables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace mpq {

MpqArchive::MpqArchive(std::unique_ptr<ByteSource> source, ArchiveLayout layout,
                       std::vector<HashEntry> hashTable, std::vector<BlockEntry> blockTable)
    : source_(std::move(source)), layout_(layout), hashTable_(std::move(hashTable)),
      blockTable_(std::move(blockTable)) {}

MpqArchive::MpqArchive(MpqArchive&&) noexcept = default;
MpqArchive& MpqArchive::operator=(MpqArchive&&) noexcept = default;
MpqArchive::~MpqArchive() = default;

Result<MpqArchive> MpqArchive::Open(const std::string& path, std::chrono::milliseconds lockWait) {
    if (path.empty()) {
        return Fail("empty path");
    }
    // Shared with our other readers, held by the source until the archive is destroyed.
    auto locked = OpenLocked(path, LockMode::Shared, lockWait);
    if (!locked) {
        return locked.error();
    }
    // Adopt closes the descriptor itself when it fails, so this path has nothing to close.
    auto source = ByteSource::Adopt(locked->fd);
    if (!source) {
        return Fail(path + ": " + source.error().message);
    }
    return Open(std::move(*source));
}

MpqArchive MpqArchive::FromParts(ByteSource source, ArchiveLayout layout,
                                 std::vector<HashEntry> hashTable,
                                 std::vector<BlockEntry> blockTable) {
    // The size comes from the source, whatever the caller's layout says. The tables are taken as
    // given.
    layout.fileSize = source.Size();
    return MpqArchive(std::make_unique<ByteSource>(std::move(source)), layout, std::move(hashTable),
                      std::move(blockTable));
}

Result<MpqArchive> MpqArchive::Open(ByteSource sourceValue) {
    auto source = std::make_unique<ByteSource>(std::move(sourceValue));
    auto layout = FindArchiveHeader(*source);
    if (!layout) {
        return layout.error();
    }
    // Both marks are set before any table is read, because the block table's mark decides below
    // how that table is read.
    layout->hashTableCut = TableIsCut(*source, FilePosition(*layout, layout->hashTableOffset),
                                      layout->declaredHashEntries);
    layout->blockTableCut = TableIsCut(*source, FilePosition(*layout, layout->blockTableOffset),
                                       layout->declaredBlockEntries);
    // Read first, since reading a cut block table needs the hash table.
    auto hashTable = ReadHashTable(*source, *layout);
    // A cut table is read as StormLib resolves names through it, compressed ones aside (their
    // stored size is not their entries').
    auto blockTable = layout->blockTableCut && !TablesCompressed(*layout)
                          ? ReadCutBlockTable(*source, *layout, hashTable)
                          : ReadBlockTable(*source, *layout);
    return MpqArchive(std::move(source), *layout, std::move(hashTable), std::move(blockTable));
}

// The slot alone proves little: its block index may lie outside the block table, or its block may
// lack kFileExists. FindFile checks both.
std::optional<std::uint32_t> MpqArchive::FindEntry(std::string_view name) const {
    return FindInHashTable(hashTable_, name);
}

// One such file is held at a time: a second call replaces the first.
void MpqArchive::ShowUnstored(std::string name, std::vector<std::uint8_t> bytes) {
    unstored_ = Unstored{std::move(name), std::move(bytes)};
}

// The pointer leads into this archive's own member, so it must not be kept past the next
// ShowUnstored or a move or the end of the archive.
const std::vector<std::uint8_t>* MpqArchive::UnstoredNamed(std::string_view name) const {
    return unstored_ && SameArchivedName(unstored_->name, std::string(name)) ? &unstored_->bytes
                                                                             : nullptr;
}

bool MpqArchive::Contains(std::string_view name) const {
    return UnstoredNamed(name) != nullptr || FindFile(name).has_value();
}

std::optional<std::uint32_t> MpqArchive::FindFile(std::string_view name) const {
    auto slot = FindEntry(name);
    if (!slot) {
        return std::nullopt;
    }
    std::uint32_t index = hashTable_[*slot].Block();
    if (index < blockTable_.size() && (blockTable_[index].flags & kFileExists)) {
        return slot;
    }
    return std::nullopt;
}

namespace {
constexpr std::uint64_t kStrongSignatureSize = 4 + 256;
} // namespace

// Tells only that the four magic bytes stand right at the archive's declared end, with room for
// all 260 bytes from there. The signature itself is not verified.
bool MpqArchive::HasStrongSignature() const {
    const std::uint64_t size =
        layout_.formatVersion >= 2 ? layout_.extended.archiveSize64 : layout_.archiveSize;
    const std::uint64_t end = FilePosition(layout_, size);
    std::uint8_t magic[4] = {};
    return source_->Available(end, kStrongSignatureSize) == kStrongSignatureSize &&
           source_->Read(end, magic, 4).ok() && std::memcmp(magic, "NGIS", 4) == 0;
}

Result<std::vector<std::uint8_t>> MpqArchive::ReadFile(std::string_view name) const {
    if (const auto* unstored = UnstoredNamed(name)) {
        return *unstored;
    }
    auto slot = FindEntry(name);
    if (!slot) {
        return Fail("no such file");
    }
    return ReadEntry(*slot, name);
}

namespace {
// How far the buffer of a whole file is sized ahead from its block: compressed data seldom
// shrinks more than this, and a damaged size field must not size it.
constexpr std::uint64_t kLikelyRatio = 16;
constexpr std::uint64_t kLargestReservation = 64u << 20;
} // namespace

Result<std::vector<std::uint8_t>> MpqArchive::ReadEntry(std::uint32_t hashIndex,
                                                        std::string_view name) const {
    // Sized once where the stored bytes can back the file's size: grown part by part, every
    // doubling costs a copy and fresh pages.
    std::vector<std::uint8_t> data;
    // A bad index is not reported here: ReadEntryParts makes the same checks and gives the error.
    if (hashIndex < hashTable_.size() && hashTable_[hashIndex].Block() < blockTable_.size()) {
        const BlockEntry& block = blockTable_[hashTable_[hashIndex].Block()];
        // Counts only the block's bytes that lie inside the file, so a damaged storedSize can't
        // raise the estimate.
        const std::uint64_t stored =
            source_->Available(FilePosition(layout_, block.offset), block.storedSize);
        const bool packed = (block.flags & (kFileCompress | kFileImplode)) != 0;
        // This only reserves, so a poor guess costs memory or copies and doesn't change the
        // result. A packed block with 1,000 bytes in the file and a fileSize of 4 billion reserves
        // 16,000 bytes; an unpacked one reserves 1,000.
        data.reserve(static_cast<std::size_t>(
            std::min({std::uint64_t(block.fileSize), packed ? stored * kLikelyRatio : stored,
                      kLargestReservation})));
    }
    auto status = ReadEntryParts(hashIndex, name, [&](std::span<const std::uint8_t> part) {
        data.insert(data.end(), part.begin(), part.end());
        return Ok();
    });
    if (!status) {
        return status.error();
    }
    return data;
}

// Checks both steps, slot to block index and index to block, before reading. The sink may already
// have taken some parts when an error comes back, so a caller that gathers them must drop them, as
// ReadEntry does.
Status MpqArchive::ReadEntryParts(std::uint32_t hashIndex, std::string_view name,
                                  const DataSink& sink) const {
    if (hashIndex >= hashTable_.size()) {
        return Fail("no such hash entry");
    }
    std::uint32_t index = hashTable_[hashIndex].Block();
    if (index >= blockTable_.size()) {
        return Fail("block index outside the block table");
    }
    const BlockEntry& block = blockTable_[index];
    // The name serves only to make the key and is not compared with the slot's hashes, so the
    // caller must pass the name that belongs to the slot.
    return ReadFileData(*source_, layout_, block, BlockFileKey(name, block), sink);
}

namespace {
// More than any list of a full table's names (65,536 of 259 bytes): not decoded at all.
constexpr std::uint32_t kLargestList = 24u << 20;
} // namespace

Result<std::uint32_t> MpqArchive::ListSlot() const {
    auto slot = FindEntry(kListFileName);
    if (!slot) {
        return Fail("no such file");
    }
    std::uint32_t index = hashTable_[*slot].Block();
    // A full table's names come to 65,536 * 259 = 16,973,824 bytes, under the limit of 25,165,824.
    // An index outside the block table is let through, as reading the slot reports it.
    if (index < blockTable_.size() && blockTable_[index].fileSize > kLargestList) {
        return Fail("the list is larger than any list of names");
    }
    return *slot;
}

Result<std::vector<std::string>> MpqArchive::ListFileNames() const {
    if (const auto* unstored = UnstoredNamed(kListFileName)) {
        return ParseListFile(*unstored);
    }
    // Parsed as it is read: the text of a list can be many times its stored size.
    auto slot = ListSlot();
    if (!slot) {
        return slot.error();
    }
    ListFileParser parser;
    auto status = ReadEntryParts(*slot, kListFileName, [&](std::span<const std::uint8_t> part) {
        parser.Feed(part);
        return Ok();
    });
    if (!status) {
        return status.error();
    }
    // Names are returned only once the whole list was read; an error midway gives none of them.
    return parser.Finish();
}

// The list's bytes unparsed, under the same size limit as ListFileNames.
Result<std::vector<std::uint8_t>> MpqArchive::ListFileText() const {
    if (const auto* unstored = UnstoredNamed(kListFileName)) {
        return *unstored;
    }
    auto slot = ListSlot();
    if (!slot) {
        return slot.error();
    }
    return ReadEntry(*slot, kListFileName);
}

// Gathers the names it can know, then walks the hash table and reads the block behind each used
// slot. A slot is reported at most once, for the first check it fails, and encrypted files of
// unknown name are passed over without a report.
std::vector<UnreadableEntry> MpqArchive::CheckEntries() const {
    // Names that give the keys of encrypted files: those of the list and the internal files.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> known;
    std::vector<std::string> names(kInternalNames.begin(), kInternalNames.end());
    // A missing or unreadable list does not stop the check; only the internal names are known
    // then.
    if (auto listed = ListFileNames()) {
        names.insert(names.end(), listed->begin(), listed->end());
    }
    for (const auto& name : names) {
        // Keyed by the two name hashes that a hash entry stores, so a slot can be traced back to
        // its name. The first name for a pair stays, which puts internal names before listed ones.
        known.emplace(std::pair{HashName(name, HashType::NameA), HashName(name, HashType::NameB)},
                      name);
    }

    std::vector<UnreadableEntry> problems;
    // An empty verdict means the block was read without error; otherwise it holds the message to
    // repeat for each slot that shares it.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::optional<std::string>> verdicts;
    for (std::uint32_t slot = 0; slot < hashTable_.size(); ++slot) {
        const HashEntry& entry = hashTable_[slot];
        if (!entry.InUse()) {
            continue;
        }
        auto report = [&](std::string problem) {
            problems.push_back(UnreadableEntry{slot, entry.blockIndex, std::move(problem)});
        };
        if (entry.Block() >= blockTable_.size()) {
            report("block index outside the block table");
            continue;
        }
        const BlockEntry& block = blockTable_[entry.Block()];
        // Place and stored length are checked before any data are read, so these faults get their
        // own messages.
        auto start = BlockStart(*source_, layout_, block);
        if (!start) {
            report(start.error().message);
            continue;
        }
        if (source_->Available(*start, block.storedSize) != block.storedSize) {
            report("block runs past the end of the file");
            continue;
        }
        auto name = known.find({entry.nameA, entry.nameB});
        if (name == known.end() && (block.flags & kFileEncrypted)) {
            continue; // no key without the name
        }
        // An unencrypted block needs no name, so 0 stands in for its key. If slots 5 and 9 both
        // lead to block 3 with the same key, slot 9 reuses the verdict of slot 5; with another key
        // the block is read again.
        std::uint32_t key = name == known.end() ? 0 : BlockFileKey(name->second, block);
        // Entries that share a block and a key share its verdict: each is read once, however
        // many entries point at it.
        auto [verdict, fresh] = verdicts.try_emplace({entry.Block(), key});
        if (fresh) {
            // The sink drops each part, since only the status matters here.
            auto status = ReadFileData(*source_, layout_, block, key,
                                       [](std::span<const std::uint8_t>) { return Ok(); });
            if (!status) {
                verdict->second = status.error().message;
            }
        }
        if (verdict->second) {
            report(*verdict->second);
        }
    }
    return problems;
}

} // namespace mpq
