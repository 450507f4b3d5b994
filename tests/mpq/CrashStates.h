#pragma once
// The states a file can be found in after a power loss during a recorded change, rebuilt from its
// bytes before the change.
//
// The disk model: what came before the last flush is on the disk. Of the operations since, any
// may have reached it, in their order. A write over several 512-byte sectors may have reached it
// in part: up to, or only from, one of its sector boundaries, or any subset of its sectors. A
// write past the file's end may have grown the file without its bytes, which then read as zeros.
#include "mpq/io/ArchiveFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crash_states {

struct Operation {
    enum class Kind { Write, Flush, Truncate };
    Kind kind = Kind::Write;
    std::uint64_t offset = 0; // a write's position, a truncation's size
    std::string bytes;
};

std::string Describe(const Operation& op);
std::string Describe(const std::vector<Operation>& ops);

// A compaction's steps: the operations on its copy, and how many of them came before the rename
// of the copy over the archive and before the folder's flush.
struct CompactionLog {
    std::vector<Operation> copy;
    std::optional<std::size_t> renamedAfter;
    std::optional<std::size_t> folderFlushedAfter;
};

// Passes every operation through to the real file and notes it, and a compaction's steps when
// given a log for them. Without `flushes`, a flush is only noted: the file under it is a scratch
// copy whose own durability is not under test, and thousands of fdatasyncs would make a test
// slow.
class RecordingFile final : public mpq::ArchiveFile {
  public:
    RecordingFile(std::unique_ptr<mpq::ArchiveFile> real, std::vector<Operation>* log,
                  bool flushes = true, CompactionLog* compaction = nullptr)
        : real_(std::move(real)), log_(log), flushes_(flushes), compaction_(compaction) {}
    mpq::Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    mpq::Status Flush() override;
    mpq::Status Truncate(std::uint64_t size) override;
    mpq::Status SetModified(std::int64_t seconds, std::int64_t nanoseconds) override;
    std::unique_ptr<mpq::ArchiveFile> CopyFile(int fd) override;
    mpq::Status Rename(const std::string& from, const std::string& to) override;
    mpq::Status FlushFolder(const std::string& folder) override;

  private:
    std::unique_ptr<mpq::ArchiveFile> real_;
    std::vector<Operation>* log_;
    bool flushes_;
    CompactionLog* compaction_;
};

// The file after the first `count` operations, each whole.
std::string Replay(std::string image, const std::vector<Operation>& ops, std::size_t count);
void Apply(std::string& image, const Operation& op);

// How far the enumeration goes. Where a set is too large to visit whole, a fixed-seed sample of
// it is visited, so a failure repeats.
struct Bounds {
    std::size_t allOperationSubsetsUpTo = 12; // operations between two flushes
    int sampledOperationSubsets = 1024;
    std::size_t allSectorSubsetsUpTo = 7; // sectors of one write, and whether its size grew
    int sampledSectorSubsets = 48;
};

// The kinds of crash state, counted apart.
enum class StateKind { Subset, Cut, SectorSubset, SizeOnly };
constexpr int kStateKinds = 4;
const char* KindName(StateKind kind);

struct Counts {
    std::size_t byKind[kStateKinds] = {};
    std::size_t Total() const;
    Counts& operator+=(const Counts& other);
    std::string Describe() const; // "n subsets, n cuts, ..."
};

using StateVisitor =
    std::function<void(const std::string& image, const std::string& label, StateKind kind)>;

// Every crash state of `ops` made on `old`, as the model above has them, within the bounds; with
// `crashAfter`, only those of a crash after that many operations were made.
Counts ForEachCrashState(const std::string& old, const std::vector<Operation>& ops,
                         const Bounds& bounds, const StateVisitor& visit,
                         std::size_t crashAfter = 0);

} // namespace crash_states
