#pragma once
// An archive opened for update, under an exclusive lock on the file from open to close. Every
// change is one transaction made in place: new bytes go into space the engine freed and zeroed
// before, or after the end of the file; they are flushed, then the header is switched to the new
// tables and flushed, then what the change freed is zeroed. A kill or power loss at any moment
// leaves the old archive or the new one. Everything a change is not asked to change stays as it
// was, bit for bit.
#include "platform/mpq/ArchiveFile.h"
#include "platform/mpq/Attributes.h"
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/DataSource.h"
#include "platform/mpq/MpqArchive.h"
#include "platform/mpq/Regions.h"
#include "platform/mpq/Result.h"
#include "platform/mpq/SpaceRecord.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mpq {

struct AddRequest {
    bool replace = false;
    bool compress = false;
    std::uint8_t mask = 0;
    bool implode = false;
    bool encrypt = false;
    bool adjustKey = false;
    int audioQuality = 0;
};

struct SessionOptions {
    // Wraps the file that every write and flush goes through (a test records them).
    std::function<std::unique_ptr<ArchiveFile>(std::unique_ptr<ArchiveFile>)> wrapFile;
    // How long an open waits for another holder of the archive's lock.
    std::chrono::milliseconds lockWait{5000};
    // Dead space beyond this share of the file makes a change compact the archive.
    double compactionShare = 0.25;
};

class ArchiveSession {
  public:
    // keepListFile: a change also writes a fresh "(listfile)" when the archive held one.
    static Result<std::unique_ptr<ArchiveSession>> Open(const std::string& path, bool keepListFile,
                                                        const SessionOptions& options = {});
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    bool Contains(const std::string& name) const;
    Status Add(DataSource& source, const std::string& name, const AddRequest& request);
    Status Rename(const std::string& oldName, const std::string& newName);
    Status Delete(const std::string& name);

    // Between these two, changes are gathered into one transaction: EndGroup(true) writes them
    // at once; EndGroup(false), or a failed change among them, leaves the file as it was.
    void BeginGroup();
    Status EndGroup(bool commit);
    // A later open that joins the group asks to keep the list too.
    void KeepListFile(bool keep) { keepListFile_ = keepListFile_ || keep; }

    const MpqArchive& Archive() const { return *view_; }
    // The locked file, to recognise another open of the same archive.
    const FileIdentity& Identity() const { return identity_; }
    // Compactions made by this session (for tests and benchmarks).
    int Compactions() const { return compactions_; }

  private:
    ArchiveSession(std::string path, int fd, bool writable, bool keepListFile,
                   SessionOptions options);
    Status Load();

    // The transaction's bookkeeping; empty when nothing is under way.
    struct Transaction {
        bool started = false; // a call changed the draft
        bool dirty = false;   // bytes were written to the file
        bool failed = false;  // a write failed: only an abort is left
        std::uint64_t baseSize = 0;
        std::uint64_t appendAt = 0;
        RegionSet free;       // the committed free space still unused
        RegionSet reused;     // free space written in this transaction
        RegionSet candidates; // stretches this transaction may free
        bool namedList = false;
        bool namedAttributes = false;
        bool listDeleted = false;
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> listEdits;
        std::size_t listEditsWritten = 0; // the fresh list written says this many of them
        std::map<std::uint32_t, FileAttributes> attributes; // by block index
        std::vector<std::string> names;                     // names the calls used
    };

    Status Prepare();
    Status Finish(Status status);
    Status Commit();
    void Abort();
    Status Recover();
    Status Compact();

    // Space for `length` bytes (at most, when `exact` is false): a free stretch or the end.
    struct Placement {
        std::uint64_t offset = 0;
        std::uint64_t limit = 0;
        bool fromFree = false;
    };
    Placement Place(std::uint64_t length);
    // The placement used `written` of its bytes.
    void Placed(const Placement& placement, std::uint64_t written);
    // Writes the bytes at the placement and records what they used.
    Status WritePlaced(const Placement& placement, std::span<const std::uint8_t> bytes);
    Result<BlockEntry> StoreNew(DataSource& source, const std::string& name, std::uint32_t flags,
                                std::uint8_t mask, int audioQuality, FileAttributes* attributes);
    // Bytes the engine makes itself (a fresh list, attributes): stored in memory first, so that
    // they take exactly their stored size of the free space.
    Result<BlockEntry> StoreMade(std::span<const std::uint8_t> data, const std::string& name,
                                 std::uint32_t flags, std::uint8_t mask,
                                 FileAttributes* attributes);
    Result<std::pair<std::uint64_t, std::uint64_t>> WriteBytes(std::span<const std::uint8_t> bytes);

    std::size_t References(std::uint32_t blockIndex) const;
    std::uint32_t NewBlockIndex();
    Result<std::uint32_t> SlotFor(const std::string& name);
    Status GrowHashTable();
    void FreeBlock(std::uint32_t blockIndex);
    Region RangeOf(const BlockEntry& block) const;
    void RefreshView();
    const std::vector<std::string>& ListNames();
    const std::optional<AttributesFile>& OldAttributes();
    // The compression mask the first sector of a committed compressed file was stored with, so
    // that a fresh list or attributes file is stored as the old one was.
    std::uint8_t MaskOf(std::uint32_t blockIndex, const std::string& name) const;
    Status WriteFreshList();
    Status WriteAttributes();
    std::vector<std::uint8_t> FreshListText(const std::vector<std::string>& names) const;
    Status ZeroFill(const RegionSet& regions);
    Status RestoreTimes();

    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    bool keepListFile_ = false;
    SessionOptions options_;
    std::unique_ptr<ArchiveFile> file_;
    FileIdentity identity_;

    // The committed archive.
    FullHeader header_{}; // its first layout_.headerSize bytes
    ArchiveLayout layout_;
    std::vector<HashEntry> hash_;
    std::vector<BlockEntry> blocks_;
    std::optional<SpaceRecord> record_; // trusted once Recover has run
    bool recovered_ = false;
    // The draft: the view's tables are the draft's.
    std::unique_ptr<MpqArchive> view_;
    bool inGroup_ = false;
    Transaction tx_;

    bool listAtOpen_ = false;
    bool listDeleted_ = false;
    std::optional<std::vector<std::string>> listNames_; // the list's names, read when needed
    bool listReadable_ = false;
    std::vector<std::uint8_t> listText_; // the list as it was read
    bool attributesRead_ = false;
    std::optional<AttributesFile> attributes_;
    std::vector<std::uint8_t> attributesBytes_;
    std::vector<std::string> knownNames_;
    int compactions_ = 0;
};

} // namespace mpq
