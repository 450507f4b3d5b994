#pragma once
// A change of one archive made of several calls: begun on a path under the archive's exclusive
// lock, then files added, renamed and deleted in a draft that no reader sees, then committed at
// once or given up. A transaction given up, cancelled or destroyed without a commit leaves the
// file byte for byte as it was. Every failure is an Error: a code to act on and a reason for
// people.
#include "mpq/api/Archive.h"
#include "mpq/base/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace mpq {


// How an added file is stored.
struct StorageOptions {
    std::uint8_t compression = 0; // the sector mask (0x02 zlib, 0x08 PKWARE, ...); 0 stores as is
    bool implode = false;
    bool encrypt = false;
    bool adjustKey = false; // with encrypt: the key also depends on the file's place
    bool sectorCrc = false; // a checksum per sector, with compression
    int audioQuality = 0;   // for the ADPCM masks; 0 is the best
    bool replace = false;   // a file of the same name is replaced instead of refusing the add
};

// How far a transaction has come, of the whole it was told to expect. A part of the whole that
// was not told counts as it comes, so that done never passes the whole.
struct Progress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
};

// Asks a transaction to stop; copies share one flag, so any of them (another thread, a progress
// callback) may ask. The transaction looks between files and between the sectors of a file.
class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void Cancel() const { flag_->store(true); }
    bool Cancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct TransactionOptions {
    // Each change also writes a fresh "(listfile)" when the archive held one at the start.
    bool keepFileList = false;
    // How long Begin waits for another holder of the archive's lock before it gives Busy.
    std::chrono::milliseconds lockWait{5000};
    // The whole the progress counts toward: the files (each add, rename or delete is one) and
    // the bytes of the added files.
    std::size_t totalFiles = 0;
    std::uint64_t totalBytes = 0;
    // Called after each file, and between the sectors of an added file.
    std::function<void(const Progress&)> progress;
    CancelToken cancel;
};

class Transaction {
  public:
    // Opens the archive at `path`, waits for its lock and reads its tables.
    static Result<Transaction> Begin(const std::string& path, TransactionOptions options = {});

    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) noexcept;
    // Gives up what was not committed.
    ~Transaction();

    const std::string& Path() const;
    // Neither committed nor given up yet.
    bool Active() const;

    // Whether the archive, as the changes so far leave it, holds a file of that name.
    bool Contains(const std::string& name) const;
    // The archive as the changes so far leave it, to be read under the transaction's lock; valid
    // until the next change or the end. Fails once the transaction's session has broken.
    Result<mpq::Archive> View() const;

    // Each change is refused once the transaction has failed: a failed change fails it, and its
    // commit then gives that first failure.
    Status AddFile(const std::string& diskPath, const std::string& name,
                   const StorageOptions& storage);
    Status AddBytes(std::span<const std::uint8_t> data, const std::string& name,
                    const StorageOptions& storage);
    Status Rename(const std::string& oldName, const std::string& newName);
    Status Delete(const std::string& name);

    // From now on each change also writes a fresh "(listfile)" when the archive held one at the
    // start, as if the transaction had begun with keepFileList.
    void KeepFileList();

    // Fails the transaction for a reason of the caller's: its commit writes nothing and gives
    // `reason`. The first failure is the one kept.
    void MarkFailed(Error reason);
    // The first failure, or nothing while every change succeeded.
    const Error* Failure() const;

    // Writes every change at once; nothing when one of them failed, or the token asks to stop.
    // The transaction is over either way.
    Status Commit();
    // Writes the changes so far as Commit does, and goes on under the same lock: later changes
    // make the next draft. When the write fails, or a change before it did, the transaction is
    // over as after a failed Commit.
    Status CommitAndContinue();
    // Leaves the file as it was. The transaction is over.
    void Abort();

  private:
    struct State;
    explicit Transaction(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace mpq
