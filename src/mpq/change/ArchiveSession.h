#pragma once
// An archive opened for update, under an exclusive lock on the file from open to close. Every
// change is one transaction made in place: new bytes go into space the engine freed and zeroed
// before, or after the end of the file; they are flushed, then the header is switched to the new
// tables and flushed, then what the change freed is zeroed (and, when the change removes content,
// flushed before it reports success). A kill or power loss at any moment leaves the old archive
// or the new one. Everything a change is not asked to change stays as it
// was, bit for bit.
#include "mpq/io/ArchiveFile.h"
#include "mpq/format/ArchivedNames.h"
#include "mpq/format/Attributes.h"
#include "mpq/format/BlockUse.h"
#include "mpq/io/ByteSource.h"
#include "mpq/io/DataSource.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/change/Placements.h"
#include "mpq/format/Regions.h"
#include "mpq/base/Result.h"
#include "mpq/format/SpaceRecord.h"
#include "mpq/format/Tables.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mpq {

// The hash-table slot of a file in the archive: the name's entry (as the probe finds it) when it
// names a block that exists, else none.
std::optional<std::uint32_t> FileSlot(const std::vector<HashEntry>& hash,
                                      const std::vector<BlockEntry>& blocks,
                                      const NameHashes& hashes);
std::optional<std::uint32_t> FileSlot(const std::vector<HashEntry>& hash,
                                      const std::vector<BlockEntry>& blocks, std::string_view name);

struct AddRequest {
    bool replace = false;
    bool compress = false;
    std::uint8_t mask = 0;
    bool implode = false;
    bool encrypt = false;
    bool adjustKey = false;
    bool sectorCrc = false;
    int audioQuality = 0;
};

struct SessionOptions {
    // Wraps the file that every write, flush and compaction step goes through (a test records
    // them). The wrapper keeps the file it is given; calls it does not take go to that file.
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

    bool Contains(const std::string& name);
    Status Add(DataSource& source, const std::string& name, const AddRequest& request);
    Status Rename(const std::string& oldName, const std::string& newName);
    Status Delete(const std::string& name);

    // Between these two, changes are gathered into one transaction: EndGroup(true) writes them
    // at once; EndGroup(false), or a failed change among them, leaves the file as it was.
    void BeginGroup();
    Status EndGroup(bool commit);
    // A later open that joins the group asks to keep the list too.
    void KeepListFile(bool keep) { keepListFile_ = keepListFile_ || keep; }

    // The archive as the calls so far left it, a group's fresh list included (held in memory
    // until the commit stores it); none once the session is broken.
    const MpqArchive* Archive();
    // Ok while the session can take calls. After an I/O failure that leaves it unsure what the
    // file holds (a header switch whose flush failed, zeros that did not reach the disk, a view
    // it could not rebuild), it is broken, as a pager in its error state: every later call
    // fails with that reason until the archive is opened again.
    Status State() const;
    // The locked file, to recognise another open of the same archive.
    const FileIdentity& Identity() const { return identity_; }
    // Compactions made by this session (for tests and benchmarks).
    int Compactions() const { return compactions_; }

  private:
    ArchiveSession(std::string path, int fd, bool writable, bool keepListFile,
                   SessionOptions options);
    Status Load();
    // Enters the broken state with the failure's reason; gives the failure back.
    Status Break(const Status& failure);
    // The archive's descriptor as every step of a change reaches it: wrapped as asked.
    static std::unique_ptr<ArchiveFile> WrappedFile(int fd, const SessionOptions& options);

    // The archive as its header last committed it.
    struct Committed {
        FullHeader header{}; // its first layout.headerSize bytes
        ArchiveLayout layout;
        std::vector<HashEntry> hash;
        std::vector<BlockEntry> blocks;
        std::optional<SpaceRecord> record; // trusted once `recovered`
        bool recovered = false;
        // Its "(attributes)", read when first needed.
        bool attributesRead = false;
        std::optional<AttributesFile> attributes;
        std::vector<std::uint8_t> attributesBytes;
    };

    // The change under way; its tables are the view's. Empty when none is.
    struct Draft {
        bool started = false; // a call changed the draft
        bool failed = false;  // a call of the group failed: only an abort is left
        Placements space;     // where its bytes went
        // Stretches it may free, in the order found: joined once, at the commit (a shuffled
        // delete of thousands would insert each into the middle of a sorted set).
        std::vector<Region> candidates;
        bool namedList = false;
        bool namedAttributes = false;
        // By block index, the later of two for one block counting.
        std::deque<std::pair<std::uint32_t, FileAttributes>> attributes;
        bool wroteList = false; // it stored a fresh list
        // It removes content (a delete, a replacing add, a rename that writes a file again
        // under a new key): its zeros reach the disk before it reports success.
        bool removesContent = false;
    };

    // One call's effect on the names of the list: a name removed, one added, or both (an empty
    // one for none: no archived name is empty). A batch keeps tens of thousands.
    struct ListEdit {
        std::string removed;
        std::string added;
    };

    // The names the session knows: those of the list, and those its calls used, by which a
    // fresh list is written and a full hash table grows.
    struct NameBook {
        bool listAtOpen = false;  // the archive held "(listfile)" when it was opened
        bool listDeleted = false; // a committed change deleted it: it is not written again
        // The committed list's names, read when needed, with the first `editsApplied` of the
        // draft's edits made to them: each edit is made once, however often a group's list is
        // looked at.
        std::optional<ArchivedNames> listed;
        std::size_t editsApplied = 0;
        bool listReadable = false;
        std::vector<std::uint8_t> listText; // the committed list as it was read
        std::vector<std::string> used;      // names that committed changes used
        // The draft's: its edits of the list, how many of them its fresh list says.
        std::deque<ListEdit> edits; // in pieces: no copy of them all as they grow
        std::size_t editsWritten = 0;
        bool draftDeletesList = false;

        void Edit(std::optional<std::string> removed, std::optional<std::string> added);
        bool DraftDeletesList() const { return draftDeletesList; }
        // The draft's edits made to the listed names, those not made yet.
        void ApplyEdits();
        // The listed names go, to be read again when next needed.
        void ForgetListed();
        // The draft's edits and names become the book's, or go.
        void AdoptDraft();
        void DropDraft();
    };

    // A table's new bytes and their place; no bytes when the table stays.
    struct TableWrite {
        std::vector<std::uint8_t> bytes;
        Placement at;
    };
    // The tables' places and the header that points at them: what a commit switches to.
    struct TablePlan {
        FullHeader header{};
        ArchiveLayout layout;
        TableWrite hashTable;
        TableWrite blockTable; // the hi-block table follows the block table, where there is one
        RegionSet freed;       // what the new archive no longer uses: zeroed after the switch
        bool Empty() const { return hashTable.bytes.empty() && blockTable.bytes.empty(); }
    };
    // The note of free space a commit leaves, and where it goes.
    struct Note {
        SpaceRecord record;
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset = 0;
        std::uint64_t End() const { return offset + bytes.size(); }
    };

    Status Prepare();
    Status Finish(Status status);
    void Abort();
    // Aborts the draft and gives `status`.
    Status Abandon(Status status);
    Status Recover();
    Status Compact();

    // The commit's phases, in their order.
    Status Commit();
    Status FinishDraft();
    Result<TablePlan> PlanTables();
    // Room for a table of `length` bytes (its bytes come later); `old` are the old table's
    // places; `atEnd` puts the new one after the end of the file.
    Result<TableWrite> PlaceTable(std::uint64_t length, std::vector<Region> old, bool atEnd);
    RegionSet Freed(const ArchiveLayout& layout);
    RegionSet SectorReachOf(const ArchiveLayout& layout);
    Status WriteTables(const TablePlan& plan);
    Note PlanNote(const TablePlan& plan);
    void PlanHeader(TablePlan& plan, Note& note);
    Status WriteNote(const Note& note);
    Status SwitchHeader(const TablePlan& plan);
    Status ZeroFreed(const TablePlan& plan, const Note& note, bool removesContent);
    Status Adopt(const TablePlan& plan, const Note& note);

    // Room from the draft's placements; the caller reports what it used.
    Result<Placement> Place(std::uint64_t length) { return draft_.space.Take(length); }
    // Writes the bytes at a placement and records what they used.
    Status WritePlaced(const Placement& placement, std::span<const std::uint8_t> bytes);
    Result<BlockEntry> StoreNew(DataSource& source, const std::string& name, std::uint32_t flags,
                                std::uint8_t mask, int audioQuality, FileAttributes* attributes);
    // Bytes the engine makes itself (a fresh list, attributes): stored in memory first, so that
    // they take exactly their stored size of the free space. `committedData` is what the
    // committed file of that name holds: its sectors that stay as they were are kept as stored
    // rather than compressed again.
    Result<BlockEntry> StoreMade(std::span<const std::uint8_t> data, const std::string& name,
                                 std::uint32_t flags, std::uint8_t mask, FileAttributes* attributes,
                                 std::span<const std::uint8_t> committedData = {});
    // The stored bytes, decrypted, of a committed file's sector whose data is `data`; nothing
    // when that sector differs or can't be kept.
    std::optional<std::vector<std::uint8_t>>
    CommittedSector(const BlockEntry& block, std::uint32_t key,
                    const std::vector<std::uint32_t>& offsets,
                    std::span<const std::uint8_t> committedData, std::uint32_t sector,
                    std::span<const std::uint8_t> data) const;

    std::size_t References(std::uint32_t blockIndex);
    std::uint32_t NewBlockIndex();
    // The view's block use, counted when first needed in a view.
    BlockUse& Use();
    // Hash-table edits of the view, which its block use follows.
    void SetEntry(std::uint32_t slot, const HashEntry& entry);
    void SetBlockIndex(std::uint32_t slot, std::uint32_t blockIndex);
    Result<std::uint32_t> SlotFor(const std::string& name);
    Status GrowHashTable();
    void FreeBlock(std::uint32_t blockIndex);
    Region RangeOf(const BlockEntry& block) const;
    Status RefreshView();
    Status ViewCommitted();
    std::optional<MpqArchive> LendCommitted();
    void TakeBackCommitted(MpqArchive& archive);
    // The committed list's names with the draft's edits made so far.
    const ArchivedNames& ListNames();
    const std::optional<AttributesFile>& OldAttributes();
    // The compression mask the first sector of a committed compressed file was stored with, so
    // that a fresh list or attributes file is stored as the old one was.
    std::uint8_t MaskOf(std::uint32_t blockIndex, const std::string& name) const;
    // Whether the edits of the draft call for a fresh list that is not written yet.
    bool FreshListDue();
    // `last`: the commit's own, after which the draft's calls are done.
    Status WriteFreshList(bool last = false);
    // A group writes its fresh list once, at its commit, unless a call of it changes the list.
    Status SettleList();
    // Whether the group's commit is to store a fresh list that is not written yet, and its text
    // as the calls so far leave it.
    bool ListPending();
    std::vector<std::uint8_t> PendingListText();
    Status WriteAttributes();
    std::vector<std::uint8_t> FreshListText(const ArchivedNames& names) const;
    Status ZeroFill(const RegionSet& regions);
    // Zeroes what is not zero already of `regions`, as `source` reads them.
    Status ZeroWhereWritten(const ByteSource& source, const RegionSet& regions);
    Status RestoreTimes();

    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    bool keepListFile_ = false;
    SessionOptions options_;
    std::unique_ptr<ArchiveFile> file_;
    FileIdentity identity_;

    Committed committed_;
    Draft draft_;
    NameBook names_;
    // The archive as the draft has it (the committed one when nothing is under way).
    std::unique_ptr<MpqArchive> view_;
    std::optional<BlockUse> use_; // of the view's tables; none until needed
    bool inGroup_ = false;
    int compactions_ = 0;
    std::optional<Error> broken_;
};

} // namespace mpq
