#pragma once
// Reading an archive, for what lies above the engine: open a path, its facts and entries, find
// and read files (whole or a part at a time, within bounds), the names it is known to hold, how a
// file is stored and whether its checksums hold. Changes go through Transaction.h.
#include "mpq/base/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mpq {

class MpqArchive;
class Transaction;

// Names as the archive compares them: ASCII letters without case and "/" as "\"; every other
// byte, those of UTF-8 letters among them, as it is.
char FoldedNameByte(char byte);
std::string FoldedName(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// The files the engine keeps beside the archived ones.
enum class InternalFile { List, Attributes, Signature };
std::string_view InternalName(InternalFile file);
// "(listfile)", "(attributes)" and "(signature)", in that order.
std::span<const std::string_view> InternalNames();

// The names of a list of names, split as "(listfile)" is (at CR, LF, ';' and NUL), empty ones
// and repeats (as the archive compares names) left out.
std::vector<std::string> SplitNameList(std::span<const std::uint8_t> text);

// What the header and the tables say of the archive.
struct ArchiveFacts {
    std::uint64_t fileSize = 0;
    std::uint64_t archiveOffset = 0; // the header's position in the file
    // The header's own fields, as stored (a protector may set them to anything).
    std::uint16_t storedFormatVersion = 0;
    std::uint32_t storedHeaderSize = 0;
    // The format the archive is read as: 0 to 3 for formats 1 to 4.
    std::uint16_t formatVersion = 0;
    std::uint32_t headerSize = 0;  // the part of the header that is read
    std::uint64_t archiveSize = 0; // declared: the 64-bit size from format 3 on
    std::uint32_t sectorSize = 0;
    // Positions from the archive's start.
    std::uint64_t hashTableOffset = 0;
    std::uint64_t blockTableOffset = 0;
    // The tables as read (cut at the file's end) and as declared.
    std::uint32_t hashEntries = 0;
    std::uint32_t declaredHashEntries = 0;
    std::uint32_t blockEntries = 0;
    std::uint32_t declaredBlockEntries = 0;
    std::uint32_t usedHashEntries = 0;
    std::uint32_t deletedHashEntries = 0;
    bool headerCut = false; // a longer header than the file holds, read as format 1
    bool hashTableCut = false;
    bool blockTableCut = false;
    bool war3Map = false; // "HM3W" first: no file is taken as a single unit
    // "NGIS" and a 2048-bit signature right after the archive's declared end.
    bool strongSignature = false;
};

// How a block is stored, from its flags.
struct BlockFlags {
    std::uint32_t stored = 0; // the flags as they are in the block table
    bool exists = false;
    bool compressed = false;
    bool imploded = false;
    bool encrypted = false;
    bool keyAdjusted = false;
    bool singleUnit = false; // as stored: a Warcraft III map reads such a file in sectors
    bool sectorChecksums = false;
};

// One used hash entry and the block it names.
struct ArchiveEntry {
    std::uint32_t hashIndex = 0;
    std::uint32_t blockIndex = 0;       // without the top bits that protectors set
    std::uint32_t storedBlockIndex = 0; // as stored
    std::uint16_t locale = 0;
    std::uint16_t platform = 0;
    // The name's two hashes: two entries with the same pair are the same name.
    std::uint32_t nameA = 0;
    std::uint32_t nameB = 0;
    // The rest is the block's, when the index lies inside the block table.
    bool hasBlock = false;
    std::uint64_t position = 0; // from the archive's start
    std::uint32_t size = 0;
    std::uint32_t storedSize = 0;
    BlockFlags flags;
};

// The key that a file of this name and block is encrypted with.
std::uint32_t FileKeyOf(std::string_view name, const ArchiveEntry& entry);

// A file the archive holds under a known name.
struct NamedEntry {
    std::string name;
    ArchiveEntry entry;
};

// The names an archive is known to hold: those of its list, its internal files, and any given.
struct KnownFiles {
    // Each entry once: the list's order, then the internal files, then the names given; only
    // names whose entry names an existing block.
    std::vector<NamedEntry> files;
    // Used entries that no known name leads to (nor any other language of such a name).
    std::vector<ArchiveEntry> unnamed;
    bool listHeld = false;
    std::optional<std::string> listProblem; // the list is there but could not be read
};

// The mask bytes of a compressed file's units, each distinct one once, and whether any unit is
// stored as it is.
struct UnitMethods {
    std::set<std::uint8_t> masks;
    bool rawUnits = false;
};

// One used hash entry whose file cannot be located or read, and why.
struct EntryProblem {
    std::uint32_t hashIndex = 0;
    std::uint32_t blockIndex = 0; // as stored
    std::string problem;
};

using Md5Bytes = std::array<std::uint8_t, 16>;

// What "(attributes)" records of one block; a zero checksum is none recorded.
struct RecordedChecksums {
    std::optional<std::uint32_t> crc32;
    std::optional<Md5Bytes> md5;
};

struct Checksums {
    std::uint32_t crc32 = 0;
    Md5Bytes md5{};
};

// The CRC32 and MD5 of data fed in pieces, as "(attributes)" records them.
class DataChecksums {
  public:
    DataChecksums();
    DataChecksums(DataChecksums&&) noexcept;
    DataChecksums& operator=(DataChecksums&&) noexcept;
    ~DataChecksums();
    void Update(std::span<const std::uint8_t> data);
    // The checksums of everything fed; the object starts afresh after it.
    Checksums Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

using PartSink = std::function<Status(std::span<const std::uint8_t>)>;

class Archive {
  public:
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // Fails when the path is no readable regular file or holds no MPQ header, or when a change
    // of ours still holds the file after a short wait: the archive holds a shared lock on the
    // file until it is destroyed, so that no change of ours runs while it reads.
    static Result<Archive> Open(const std::string& path);

    const ArchiveFacts& Facts() const;

    // Every used hash entry, in table order.
    std::vector<ArchiveEntry> Entries() const;
    // The name's entry (language 0 preferred, else the first match in probe order), only when
    // it names an existing block: a name is in the archive only then.
    std::optional<ArchiveEntry> Find(std::string_view name) const;
    bool Contains(std::string_view name) const;

    // The file, decompressed and decrypted, handed to `sink` a sector at a time. The name
    // gives the key. A single unit is decoded whole, so one larger than the largest sector is
    // refused: a damaged block could otherwise ask for gigabytes.
    Status ReadParts(const ArchiveEntry& entry, std::string_view name, const PartSink& sink) const;
    Status ReadParts(std::string_view name, const PartSink& sink) const;
    // The same, whole.
    Result<std::vector<std::uint8_t>> Read(const ArchiveEntry& entry, std::string_view name) const;
    Result<std::vector<std::uint8_t>> Read(std::string_view name) const;

    // The names of "(listfile)", empty ones and repeats left out; an error when the archive has
    // no readable list.
    Result<std::vector<std::string>> ListedNames() const;
    // The names it is known to hold, `extra` last.
    KnownFiles Known(const std::vector<std::string>& extra = {}) const;

    // The units' compression masks. Without a name an encrypted file's can't be told.
    Result<UnitMethods> MethodsOf(const ArchiveEntry& entry,
                                  std::optional<std::string_view> name) const;
    // Checks every sector against the checksum stored after its sector table (Adler-32 of the
    // sector's stored bytes once decrypted; a stored 0 or 0xFFFFFFFF checks nothing). Files
    // without such checksums pass.
    Status CheckSectorChecksums(const ArchiveEntry& entry, std::string_view name) const;
    // Every used hash entry whose file cannot be located or read (unknown names are checked as
    // far as the tables and, for unencrypted files, the sectors allow).
    std::vector<EntryProblem> CheckEntries() const;

    // What "(attributes)" records, by block index, when its flags keep a CRC32 or an MD5. None
    // when the archive holds no readable "(attributes)"; an error when it is read but does not
    // fit the block table.
    Result<std::optional<std::vector<RecordedChecksums>>> RecordedChecksumsByBlock() const;

  private:
    friend class Transaction;
    // A change's draft seen through this interface, valid while the draft stays as it is.
    static Result<Archive> Borrowing(const MpqArchive& draft);

    struct State;
    explicit Archive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace mpq
