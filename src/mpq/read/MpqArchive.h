#pragma once
// Read-only access to an MPQ archive (formats 1 to 4) for tests and tools: open, look up, read
// whole files, list the names of "(listfile)", and report what is wrong with each table entry. The
// update calls of SFmpqapi.h are built on the same engine.
#include "mpq/base/Result.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/io/ArchiveLock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mpq {

class ByteSource;

// One hash-table entry that is in use but cannot be read, and why.
struct UnreadableEntry {
    std::uint32_t hashIndex = 0;
    std::uint32_t blockIndex = 0;
    std::string problem;
};

class MpqArchive {
  public:
    MpqArchive(MpqArchive&&) noexcept;
    MpqArchive& operator=(MpqArchive&&) noexcept;
    ~MpqArchive();

    // Fails only when the path is no readable regular file or holds no MPQ header, or when a
    // change of ours still holds the file after `lockWait`: the archive holds a shared lock on
    // the file until it is destroyed, so that no change of ours runs while it reads.
    static Result<MpqArchive> Open(const std::string& path,
                                   std::chrono::milliseconds lockWait = kArchiveLockWait);
    static Result<MpqArchive> Open(ByteSource source);
    // The file seen through tables that are not (yet) the file's own: a change's draft.
    static MpqArchive FromParts(ByteSource source, ArchiveLayout layout,
                                std::vector<HashEntry> hashTable,
                                std::vector<BlockEntry> blockTable);

    // The hash-table position of the name's entry (language 0 preferred, else the first match
    // in probe order), whether or not its data can be read.
    std::optional<std::uint32_t> FindEntry(std::string_view name) const;
    // The same, only when the entry names an existing block: a name is in the archive only then.
    std::optional<std::uint32_t> FindFile(std::string_view name) const;
    // True when the name is in the archive, or is the file a change shows before storing it.
    bool Contains(std::string_view name) const;
    // The whole file, decompressed and decrypted.
    Result<std::vector<std::uint8_t>> ReadFile(std::string_view name) const;
    // The same for the file of one hash entry; the name gives the decryption key.
    Result<std::vector<std::uint8_t>> ReadEntry(std::uint32_t hashIndex,
                                                std::string_view name) const;
    // The same handed to `sink` a sector at a time (a single unit at once), so that a large
    // file needs no more memory than its largest unit.
    Status ReadEntryParts(std::uint32_t hashIndex, std::string_view name,
                          const std::function<Status(std::span<const std::uint8_t>)>& sink) const;
    // The names of "(listfile)" (separated by CR, LF or ';'), empty ones and repeats left out;
    // an error when the archive has no readable list.
    Result<std::vector<std::string>> ListFileNames() const;
    // The bytes of "(listfile)", refused beyond the largest list a table can need.
    Result<std::vector<std::uint8_t>> ListFileText() const;
    // Every used hash entry whose file cannot be located or read (unknown names are checked
    // as far as the tables and, for unencrypted files, the sectors allow).
    std::vector<UnreadableEntry> CheckEntries() const;

    // Whether "NGIS" and a 2048-bit signature follow the archive's declared end (where the
    // signature's readers look for it, whatever lies after it in the file).
    bool HasStrongSignature() const;

    // A file made in memory and not stored yet: found by its name ahead of the tables, by
    // Contains, ReadFile and the list's readers, so that a change's view shows it before the
    // change stores it. Replaces the one shown before.
    void ShowUnstored(std::string name, std::vector<std::uint8_t> bytes);
    // The bytes shown so for a name, or null.
    const std::vector<std::uint8_t>* UnstoredNamed(std::string_view name) const;

    const ArchiveLayout& Layout() const { return layout_; }
    // A draft's tables are edited in its view.
    std::vector<HashEntry>& EditHashTable() { return hashTable_; }
    std::vector<BlockEntry>& EditBlockTable() { return blockTable_; }
    const std::vector<HashEntry>& HashTable() const { return hashTable_; }
    const std::vector<BlockEntry>& BlockTable() const { return blockTable_; }
    const ByteSource& Source() const { return *source_; }

  private:
    // The hash entry of "(listfile)", unless its size is past any list of names.
    Result<std::uint32_t> ListSlot() const;
    MpqArchive(std::unique_ptr<ByteSource> source, ArchiveLayout layout,
               std::vector<HashEntry> hashTable, std::vector<BlockEntry> blockTable);
    std::unique_ptr<ByteSource> source_;
    ArchiveLayout layout_;
    std::vector<HashEntry> hashTable_;
    std::vector<BlockEntry> blockTable_;
    struct Unstored {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Unstored> unstored_;
};

} // namespace mpq
