// The library's calls: a thin C-style face over mpq::Transaction. Handles are counted up and
// never reused, so a stale handle finds nothing. The table of handles and bindings is shared by
// every thread and kept under one lock; the reason of a thread's last failure is its own.
#include "mpq/api/SFmpqapi.h"

#include "FenwrightVersion.h"
#include "mpq/api/TransactionBinding.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

namespace sfmpq {

namespace {

// The reason of this thread's last failed call, kept behind the 1/0 results.
thread_local std::string lastFailure;

// Records the reason and gives the call's failed result.
std::int32_t Failed(std::string reason) {
    lastFailure = std::move(reason);
    return 0;
}

// A call on handle 0, or with no archive open, follows a failed open: the open's reason is the
// one worth keeping.
std::int32_t FailedHandle(MpqHandle handle) {
    if (handle == 0 && !lastFailure.empty()) {
        return 0;
    }
    return Failed("no archive is open under handle " + std::to_string(handle));
}

// An archive opened for update. Inside a binding it is the bound transaction; otherwise it
// has a transaction of its own, which holds the lock until the close and writes each change
// before its call returns.
struct OpenArchive {
    std::string path;
    bool keepList = false;
    std::optional<mpq::Transaction> own;
    mpq::Transaction* joined = nullptr;
};

struct Binding {
    std::uint64_t id = 0;
    std::thread::id owner;
    mpq::Transaction* transaction = nullptr;
};

struct Library {
    std::mutex mutex;
    std::map<MpqHandle, OpenArchive> archives;
    std::vector<MpqHandle> openingOrder; // the most recent last
    std::set<MpqHandle> files;
    std::vector<Binding> bindings; // the innermost last
    MpqHandle nextHandle = 1;
    std::uint64_t nextBinding = 1;

    MpqHandle NewHandle() {
        MpqHandle handle = nextHandle++;
        if (nextHandle == 0) {
            nextHandle = 1;
        }
        return handle;
    }

    // The transaction this thread bound for the path, innermost first.
    mpq::Transaction* BoundFor(const std::string& path) {
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
            if (it->owner == self && it->transaction->Active() && it->transaction->Path() == path) {
                return it->transaction;
            }
        }
        return nullptr;
    }
};

Library& TheLibrary() {
    static Library library;
    return library;
}

mpq::StorageOptions StorageFrom(std::uint32_t addFlags, std::uint32_t compressionType,
                                std::int32_t compressionLevel) {
    mpq::StorageOptions storage;
    storage.replace = (addFlags & kAddReplace) != 0;
    storage.compression =
        (addFlags & kAddCompress) != 0 ? static_cast<std::uint8_t>(compressionType & 0xFF) : 0;
    storage.implode = (addFlags & kAddImplode) != 0;
    storage.encrypt = (addFlags & kAddEncrypt) != 0;
    storage.adjustKey = (addFlags & kAddAdjustKey) != 0;
    storage.sectorCrc = (addFlags & kAddSectorCrc) != 0;
    storage.audioQuality = compressionLevel;
    return storage;
}

mpq::Result<mpq::Transaction> BeginOwn(const std::string& path, bool keepList) {
    mpq::TransactionOptions options;
    options.keepFileList = keepList;
    return mpq::Transaction::Begin(path, std::move(options));
}

// Runs one change on the handle's archive: into the bound transaction, or as a transaction of
// its own that is written before the call returns. `missing` names arguments the call was not
// given, refused after the handle.
template <typename Change>
std::int32_t Changed(MpqHandle handle, const char* missing, Change change) {
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    auto found = library.archives.find(handle);
    if (found == library.archives.end()) {
        return FailedHandle(handle);
    }
    if (missing) {
        return Failed(missing);
    }
    OpenArchive& open = found->second;
    if (open.joined) {
        const mpq::Status changed = change(*open.joined);
        return changed ? 1 : Failed(changed.error().message);
    }
    if (!open.own->Active()) {
        // A failed write ended it; the next change starts over.
        auto begun = BeginOwn(open.path, open.keepList);
        if (!begun) {
            return Failed(begun.error().message);
        }
        *open.own = std::move(*begun);
    }
    mpq::Status changed = change(*open.own);
    if (!changed) {
        // Only this change goes: the ones before it are written already.
        open.own->Abort();
        return Failed(changed.error().message);
    }
    changed = open.own->CommitAndContinue();
    return changed ? 1 : Failed(changed.error().message);
}

} // namespace

TransactionBinding::TransactionBinding(mpq::Transaction& transaction) {
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    id_ = library.nextBinding++;
    library.bindings.push_back(Binding{id_, std::this_thread::get_id(), &transaction});
}

TransactionBinding::~TransactionBinding() {
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    auto bound = std::find_if(library.bindings.begin(), library.bindings.end(),
                              [&](const Binding& binding) { return binding.id == id_; });
    if (bound == library.bindings.end()) {
        return;
    }
    // Handles still open on the transaction lose it with the binding.
    for (auto it = library.archives.begin(); it != library.archives.end();) {
        if (it->second.joined == bound->transaction) {
            std::erase(library.openingOrder, it->first);
            it = library.archives.erase(it);
        } else {
            ++it;
        }
    }
    library.bindings.erase(bound);
}

TransactionScope::TransactionScope(const std::string& archivePath) {
    {
        Library& library = TheLibrary();
        std::lock_guard lock(library.mutex);
        transaction_ = library.BoundFor(archivePath);
    }
    if (transaction_) {
        return;
    }
    auto begun = BeginOwn(archivePath, false);
    if (!begun) {
        Failed(begun.error().message);
        return;
    }
    own_.emplace(std::move(*begun));
    transaction_ = &*own_;
    binding_.emplace(*own_);
}

TransactionScope::~TransactionScope() {
    if (transaction_) {
        End(false);
    }
}

bool TransactionScope::End(bool commit) {
    if (!transaction_) {
        return Failed("the transaction is over") != 0;
    }
    mpq::Transaction* transaction = std::exchange(transaction_, nullptr);
    if (!own_) {
        // Joined: the owner writes or drops it; giving up here gives up the whole.
        if (!commit) {
            transaction->MarkFailed(mpq::Fail("a part of the change was given up"));
        }
        return commit && !transaction->Failure();
    }
    binding_.reset();
    if (!commit) {
        own_->Abort();
        return false;
    }
    // A failed change already gave its reason through its own call.
    const bool failedBefore = own_->Failure() != nullptr;
    const mpq::Status committed = own_->Commit();
    if (!committed && !failedBefore) {
        Failed(committed.error().message);
    }
    return committed.ok();
}

MpqHandle MpqOpenArchiveForUpdate(const char* archivePath, std::uint32_t openFlags,
                                  std::uint32_t /*maximumFiles*/) {
    if (!archivePath) {
        return static_cast<MpqHandle>(Failed("no archive path given"));
    }
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    OpenArchive open;
    open.path = archivePath;
    open.keepList = (openFlags & kOpenKeepListFile) != 0;
    open.joined = library.BoundFor(open.path);
    if (open.joined) {
        if (open.keepList) {
            open.joined->KeepFileList();
        }
    } else {
        auto begun = BeginOwn(open.path, open.keepList);
        if (!begun) {
            return static_cast<MpqHandle>(Failed(begun.error().message));
        }
        open.own.emplace(std::move(*begun));
    }
    const MpqHandle handle = library.NewHandle();
    library.archives.emplace(handle, std::move(open));
    library.openingOrder.push_back(handle);
    return handle;
}

std::uint32_t MpqCloseUpdatedArchive(MpqHandle archive, std::uint32_t /*reserved*/) {
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    if (!library.archives.erase(archive)) {
        return static_cast<std::uint32_t>(FailedHandle(archive));
    }
    std::erase(library.openingOrder, archive);
    return 1;
}

std::int32_t MpqAddFileToArchiveEx(MpqHandle archive, const char* diskPath,
                                   const char* archivedName, std::uint32_t addFlags,
                                   std::uint32_t compressionType, std::int32_t compressionLevel) {
    const bool given = diskPath && archivedName;
    const mpq::StorageOptions storage = StorageFrom(addFlags, compressionType, compressionLevel);
    return Changed(archive, given ? nullptr : "no disk path or archived name given",
                   [&](mpq::Transaction& transaction) {
                       return transaction.AddFile(diskPath, archivedName, storage);
                   });
}

std::int32_t MpqAddFileFromBufferEx(MpqHandle archive, const void* data, std::uint32_t length,
                                    const char* archivedName, std::uint32_t addFlags,
                                    std::uint32_t compressionType, std::int32_t compressionLevel) {
    const bool given = archivedName && (data || length == 0);
    const mpq::StorageOptions storage = StorageFrom(addFlags, compressionType, compressionLevel);
    const std::span bytes(static_cast<const std::uint8_t*>(data), given ? length : 0);
    return Changed(archive, given ? nullptr : "no data or archived name given",
                   [&](mpq::Transaction& transaction) {
                       return transaction.AddBytes(bytes, archivedName, storage);
                   });
}

std::int32_t MpqRenameFile(MpqHandle archive, const char* oldName, const char* newName) {
    const bool given = oldName && newName;
    return Changed(
        archive, given ? nullptr : "no archived name given",
        [&](mpq::Transaction& transaction) { return transaction.Rename(oldName, newName); });
}

std::int32_t MpqDeleteFile(MpqHandle archive, const char* archivedName) {
    return Changed(archive, archivedName ? nullptr : "no archived name given",
                   [&](mpq::Transaction& transaction) { return transaction.Delete(archivedName); });
}

std::int32_t SFileOpenFile(const char* archivedName, MpqHandle* file) {
    if (!archivedName || !file) {
        return Failed("no archived name given");
    }
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    if (library.openingOrder.empty()) {
        return FailedHandle(0);
    }
    OpenArchive& open = library.archives.at(library.openingOrder.back());
    mpq::Transaction* transaction = open.joined;
    if (!transaction) {
        if (!open.own->Active()) {
            auto begun = BeginOwn(open.path, open.keepList);
            if (!begun) {
                return Failed(begun.error().message);
            }
            *open.own = std::move(*begun);
        }
        transaction = &*open.own;
    }
    if (!transaction->Contains(archivedName)) {
        return Failed(std::string("there is no file named ") + archivedName + " in the archive");
    }
    const MpqHandle handle = library.NewHandle();
    library.files.insert(handle);
    *file = handle;
    return 1;
}

std::int32_t SFileCloseFile(MpqHandle file) {
    // Closing nothing (0) is no failure that needs a reason.
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    return library.files.erase(file) ? 1 : 0;
}

const char* MpqGetLastFailure() {
    return lastFailure.c_str();
}

const char* SFMpqGetVersionString() {
    return FENWRIGHT_MPQ_VERSION;
}

} // namespace sfmpq
