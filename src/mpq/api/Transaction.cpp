/*
 * Gathers adds, renames and deletes in a session's open group and writes or drops them together.
 * Each change first passes Refusal, then runs on the session, and Settle turns its outcome into
 * progress or into the failure that blocks what follows. Commit and CommitAndContinue ask Refusal
 * again, so a failed or cancelled transaction is aborted instead of written. Having a session is
 * what makes a transaction active; the rest of the state outlives it, so the path and the failure
 * can still be read after the end.
 */
#include "mpq/api/Transaction.h"

#include "mpq/change/ArchiveSession.h"
#include "mpq/io/DataSource.h"

#include <algorithm>
#include <optional>

namespace mpq {

namespace {

Error Cancelled() {
    return Fail(ErrorCode::Cancelled, "the change was cancelled");
}

Error Ended() {
    return Fail(ErrorCode::Failed, "the transaction is over");
}

// A zero mask means no compression: 0x02 gives compress true with mask 0x02, 0 gives compress
// false.
AddRequest RequestFor(const StorageOptions& storage) {
    AddRequest request;
    request.replace = storage.replace;
    request.compress = storage.compression != 0;
    request.mask = storage.compression;
    request.implode = storage.implode;
    request.encrypt = storage.encrypt;
    request.adjustKey = storage.adjustKey;
    request.sectorCrc = storage.sectorCrc;
    request.audioQuality = storage.audioQuality;
    return request;
}

// The data of an added file as the writer reads it, sector by sector: each read counts toward
// the progress and is the place where a cancellation stops the add.
class WatchedSource final : public DataSource {
  public:
    WatchedSource(DataSource& inner, std::function<Status(std::uint64_t)> step)
        : inner_(inner), step_(std::move(step)) {}
    std::uint64_t Size() const override { return inner_.Size(); }
    Status ReadNext(std::span<std::uint8_t> buffer) override {
        // A failed read returns before the step, so its bytes are not counted.
        if (auto read = inner_.ReadNext(buffer); !read) {
            return read;
        }
        // The step's error goes back to the writer as if the read had failed, which is how a
        // cancellation gets out of the middle of an add.
        return step_(buffer.size());
    }

  private:
    DataSource& inner_;
    std::function<Status(std::uint64_t)> step_;
};

} // namespace

// Lives on the heap, so moving the Transaction leaves its address unchanged. A null session means
// the transaction is over, whether or not a failure is set.
struct Transaction::State {
    std::string path;
    TransactionOptions options;
    std::unique_ptr<ArchiveSession> session;
    std::optional<Error> failure;
    Progress progress;

    void Report() {
        if (!options.progress) {
            return;
        }
        // The totals are raised on a copy: with 1,000 bytes told and 1,500 done, the callback sees
        // 1,500 of 1,500 while the stored total stays 1,000.
        Progress shown = progress;
        shown.bytesTotal = std::max(shown.bytesTotal, shown.bytesDone);
        shown.filesTotal = std::max(shown.filesTotal, shown.filesDone);
        options.progress(shown);
    }

    // Why no change may start now, if one may not.
    std::optional<Error> Refusal() {
        if (!session) {
            return Ended();
        }
        // A cancellation is stored as the failure, so it is final; an earlier failure keeps its
        // place.
        if (!failure && options.cancel.Cancelled()) {
            failure = Cancelled();
        }
        return failure;
    }

    // The change's result; a failed one fails the transaction. The session's reason stays; a
    // failure of no particular kind takes the one that `kind` reads from the archive's state.
    Status Settle(Status status, const std::function<ErrorCode()>& kind = {}) {
        if (status) {
            ++progress.filesDone;
            Report();
            return status;
        }
        Error error = status.error();
        // The token decides, not the session's error, since the session may report a stopped read
        // in its own terms.
        if (options.cancel.Cancelled()) {
            error = Cancelled();
        } else if (error.code == ErrorCode::Failed && kind) {
            error.code = kind();
        }
        // The first failure is kept for the commit, while the caller gets the error of this call.
        if (!failure) {
            failure = error;
        }
        return error;
    }

    Status Add(DataSource& source, const std::string& name, const StorageOptions& storage) {
        if (auto refused = Refusal()) {
            return *refused;
        }
        WatchedSource watched(source, [this](std::uint64_t bytes) -> Status {
            progress.bytesDone += bytes;
            Report();
            if (options.cancel.Cancelled()) {
                return Cancelled();
            }
            return Ok();
        });
        // The kind is worked out only after a general failure: without replace, a name that is
        // present gives AlreadyExists.
        return Settle(session->Add(watched, name, RequestFor(storage)), [&] {
            return !storage.replace && session->Contains(name) ? ErrorCode::AlreadyExists
                                                               : ErrorCode::Failed;
        });
    }
};

Transaction::Transaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        // Closes the group still open here before its state is replaced; an ended transaction has
        // none, so it can simply be assigned a new one.
        Abort();
        state_ = std::move(other.state_);
    }
    return *this;
}

Transaction::~Transaction() {
    Abort();
}

Result<Transaction> Transaction::Begin(const std::string& path, TransactionOptions options) {
    SessionOptions sessionOptions;
    sessionOptions.lockWait = options.lockWait;
    auto session = ArchiveSession::Open(path, options.keepFileList, sessionOptions);
    if (!session) {
        return session.error();
    }
    (*session)->BeginGroup();
    auto state = std::make_unique<State>();
    state->path = path;
    state->progress.bytesTotal = options.totalBytes;
    state->progress.filesTotal = options.totalFiles;
    // Moved only after the lock wait, the list flag and the totals have been read from it.
    state->options = std::move(options);
    state->session = std::move(*session);
    return Transaction(std::move(state));
}

const std::string& Transaction::Path() const {
    return state_->path;
}

// A failed transaction stays active, and keeps its session, until it is committed or aborted.
bool Transaction::Active() const {
    return state_ && state_->session;
}

bool Transaction::Contains(const std::string& name) const {
    return Active() && state_->session->Contains(name);
}

Result<mpq::Archive> Transaction::View() const {
    if (!Active()) {
        return Fail("the transaction has ended");
    }
    const MpqArchive* draft = state_->session->Archive();
    // Without a draft, the session's own error is preferred; Broken is the fallback when it
    // reports none.
    if (!draft) {
        if (auto state = state_->session->State(); !state) {
            return state.error();
        }
        return Fail(ErrorCode::Broken, "the archive cannot be read");
    }
    return mpq::Archive::Borrowing(*draft);
}

Status Transaction::AddFile(const std::string& diskPath, const std::string& name,
                            const StorageOptions& storage) {
    // Asked before the disk file is opened, so an ended or failed transaction gives its own reason
    // and not a file error.
    if (auto refused = state_ ? state_->Refusal() : Ended()) {
        return *refused;
    }
    auto source = DiskFileSource::Open(diskPath);
    if (!source) {
        // A disk file that can't be opened fails the whole transaction, like any other failed
        // change.
        return state_->Settle(source.error());
    }
    return state_->Add(*source, name, storage);
}

Status Transaction::AddBytes(std::span<const std::uint8_t> data, const std::string& name,
                             const StorageOptions& storage) {
    if (!state_) {
        return Ended();
    }
    BufferSource source(data);
    return state_->Add(source, name, storage);
}

Status Transaction::Rename(const std::string& oldName, const std::string& newName) {
    if (auto refused = state_ ? state_->Refusal() : Ended()) {
        return *refused;
    }
    ArchiveSession& session = *state_->session;
    // The old name is tested first: if it is missing, the result is NotFound even when the new
    // name is taken.
    return state_->Settle(session.Rename(oldName, newName), [&] {
        return !session.Contains(oldName)  ? ErrorCode::NotFound
               : session.Contains(newName) ? ErrorCode::AlreadyExists
                                           : ErrorCode::Failed;
    });
}

Status Transaction::Delete(const std::string& name) {
    if (auto refused = state_ ? state_->Refusal() : Ended()) {
        return *refused;
    }
    ArchiveSession& session = *state_->session;
    return state_->Settle(session.Delete(name), [&] {
        return session.Contains(name) ? ErrorCode::Failed : ErrorCode::NotFound;
    });
}

void Transaction::KeepFileList() {
    if (Active()) {
        state_->session->KeepListFile(true);
    }
}

void Transaction::MarkFailed(Error reason) {
    if (state_ && !state_->failure) {
        state_->failure = std::move(reason);
    }
}

const Error* Transaction::Failure() const {
    return state_ && state_->failure ? &*state_->failure : nullptr;
}

Status Transaction::Commit() {
    if (auto refused = state_ ? state_->Refusal() : Ended()) {
        Abort();
        return *refused;
    }
    // Taking the session out ends the transaction whatever the write returns; the session is
    // destroyed on return.
    std::unique_ptr<ArchiveSession> session = std::move(state_->session);
    return session->EndGroup(true);
}

Status Transaction::CommitAndContinue() {
    if (auto refused = state_ ? state_->Refusal() : Ended()) {
        Abort();
        return *refused;
    }
    if (auto committed = state_->session->EndGroup(true); !committed) {
        // A failed write ends the transaction without setting a failure, so later changes are told
        // that it is over.
        state_->session.reset();
        return committed;
    }
    // The same session goes on with a new group; the progress counts carry on too.
    state_->session->BeginGroup();
    return Ok();
}

// Does nothing without a session, so the destructor can call it after a commit or an earlier
// abort.
void Transaction::Abort() {
    if (state_ && state_->session) {
        std::unique_ptr<ArchiveSession> session = std::move(state_->session);
        static_cast<void>(session->EndGroup(false));
    }
}

} // namespace mpq
