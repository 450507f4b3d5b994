// The library's calls: a thin C-style face over the engine. Handles are counted up and
// never reused, so a stale handle finds nothing.
#include "platform/mpq/SFmpqapi.h"

#include "FenwrightVersion.h"
#include "platform/mpq/ArchiveSession.h"
#include "platform/mpq/DataSource.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// A transaction of several opens: each open of its archive by its thread joins its session.
struct Group {
    std::unique_ptr<mpq::ArchiveSession> session;
    std::thread::id owner;
    std::string path;
    bool failed = false;
    int nested = 0; // Begins of the same archive inside it, each ended by its own End
};

struct OpenArchives {
    // A handle owns its session, unless it joined the group's.
    struct Open {
        std::unique_ptr<mpq::ArchiveSession> owned;
        mpq::ArchiveSession* session = nullptr;
        bool inGroup = false;
    };
    std::map<MpqHandle, Open> sessions;
    std::vector<MpqHandle> openingOrder; // the most recent last
    std::set<MpqHandle> files;
    MpqHandle nextHandle = 1;
    std::optional<Group> group;

    mpq::ArchiveSession* Find(MpqHandle handle) {
        auto found = sessions.find(handle);
        return found == sessions.end() ? nullptr : found->second.session;
    }

    // The result of a change call; a failed one fails the group it belongs to.
    std::int32_t Result(MpqHandle handle, const mpq::Status& status) {
        if (status.ok()) {
            return 1;
        }
        auto found = sessions.find(handle);
        if (found != sessions.end() && found->second.inGroup && group) {
            group->failed = true;
        }
        return Failed(status.error().message);
    }

    // The group's session when this thread's group holds the file at `path`. A path that named
    // the group's file when it began and names another one now fails the group: its changes
    // would otherwise go in on their own.
    mpq::ArchiveSession* GroupFor(const char* path, bool& refused) {
        refused = false;
        if (!group || group->owner != std::this_thread::get_id()) {
            return nullptr;
        }
        auto identity = mpq::IdentityOf(std::string(path));
        const auto& held = group->session->Identity();
        if (!identity || identity->device != held.device || identity->inode != held.inode) {
            if (group->path == path) {
                group->failed = true;
                refused = true;
            }
            return nullptr;
        }
        return group->session.get();
    }

    MpqHandle NewHandle() {
        MpqHandle handle = nextHandle++;
        if (nextHandle == 0) {
            nextHandle = 1;
        }
        return handle;
    }
};

OpenArchives& Archives() {
    static OpenArchives archives;
    return archives;
}

mpq::AddRequest RequestFrom(std::uint32_t addFlags, std::uint32_t compressionType,
                            std::int32_t compressionLevel) {
    mpq::AddRequest request;
    request.replace = (addFlags & kAddReplace) != 0;
    request.compress = (addFlags & kAddCompress) != 0;
    request.mask = static_cast<std::uint8_t>(compressionType & 0xFF);
    request.implode = (addFlags & kAddImplode) != 0;
    request.encrypt = (addFlags & kAddEncrypt) != 0;
    request.adjustKey = (addFlags & kAddAdjustKey) != 0;
    request.sectorCrc = (addFlags & kAddSectorCrc) != 0;
    request.audioQuality = compressionLevel;
    return request;
}

} // namespace

MpqHandle MpqOpenArchiveForUpdate(const char* archivePath, std::uint32_t openFlags,
                                  std::uint32_t /*maximumFiles*/) {
    if (!archivePath) {
        return Failed("no archive path given");
    }
    OpenArchives& archives = Archives();
    const bool keepList = (openFlags & kOpenKeepListFile) != 0;
    OpenArchives::Open open;
    bool refused = false;
    mpq::ArchiveSession* joined = archives.GroupFor(archivePath, refused);
    if (refused) {
        return Failed(std::string(archivePath) +
                      ": names another file than when the transaction began");
    }
    if (joined) {
        joined->KeepListFile(keepList);
        open.session = joined;
        open.inGroup = true;
    } else {
        auto session = mpq::ArchiveSession::Open(archivePath, keepList);
        if (!session) {
            return Failed(session.error().message);
        }
        open.owned = std::move(*session);
        open.session = open.owned.get();
    }
    MpqHandle handle = archives.NewHandle();
    archives.sessions.emplace(handle, std::move(open));
    archives.openingOrder.push_back(handle);
    return handle;
}

std::uint32_t MpqCloseUpdatedArchive(MpqHandle archive, std::uint32_t /*reserved*/) {
    OpenArchives& archives = Archives();
    if (!archives.sessions.erase(archive)) {
        return FailedHandle(archive);
    }
    std::erase(archives.openingOrder, archive);
    return 1;
}

std::int32_t MpqAddFileToArchiveEx(MpqHandle archive, const char* diskPath,
                                   const char* archivedName, std::uint32_t addFlags,
                                   std::uint32_t compressionType, std::int32_t compressionLevel) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session) {
        return FailedHandle(archive);
    }
    if (!diskPath || !archivedName) {
        return Failed("no disk path or archived name given");
    }
    auto source = mpq::DiskFileSource::Open(diskPath);
    if (!source) {
        return Failed(source.error().message);
    }
    return Archives().Result(
        archive, session->Add(*source, archivedName,
                              RequestFrom(addFlags, compressionType, compressionLevel)));
}

std::int32_t MpqAddFileFromBufferEx(MpqHandle archive, const void* data, std::uint32_t length,
                                    const char* archivedName, std::uint32_t addFlags,
                                    std::uint32_t compressionType, std::int32_t compressionLevel) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session) {
        return FailedHandle(archive);
    }
    if (!archivedName || (!data && length > 0)) {
        return Failed("no data or archived name given");
    }
    mpq::BufferSource source(std::span(static_cast<const std::uint8_t*>(data), length));
    return Archives().Result(
        archive, session->Add(source, archivedName,
                              RequestFrom(addFlags, compressionType, compressionLevel)));
}

std::int32_t MpqRenameFile(MpqHandle archive, const char* oldName, const char* newName) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session) {
        return FailedHandle(archive);
    }
    if (!oldName || !newName) {
        return Failed("no archived name given");
    }
    return Archives().Result(archive, session->Rename(oldName, newName));
}

std::int32_t MpqDeleteFile(MpqHandle archive, const char* archivedName) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session) {
        return FailedHandle(archive);
    }
    if (!archivedName) {
        return Failed("no archived name given");
    }
    return Archives().Result(archive, session->Delete(archivedName));
}

std::int32_t MpqBeginTransaction(const char* archivePath) {
    OpenArchives& archives = Archives();
    if (!archivePath) {
        return Failed("no archive path given");
    }
    if (archives.group) {
        // The same archive again, by the same thread: the caller's steps join the group that
        // is under way (a command that tests the map before protecting it holds one lock).
        bool refused = false;
        if (archives.GroupFor(archivePath, refused) && !refused) {
            ++archives.group->nested;
            return 1;
        }
        return Failed("another transaction is under way");
    }
    auto session = mpq::ArchiveSession::Open(archivePath, false);
    if (!session) {
        return Failed(session.error().message);
    }
    (*session)->BeginGroup();
    archives.group = Group{std::move(*session), std::this_thread::get_id(), archivePath, false};
    return 1;
}

std::int32_t MpqEndTransaction(std::int32_t commit) {
    OpenArchives& archives = Archives();
    if (!archives.group || archives.group->owner != std::this_thread::get_id()) {
        return Failed("no transaction of this thread is under way");
    }
    if (archives.group->nested > 0) {
        // An inner end writes nothing; giving up there gives up the whole group.
        --archives.group->nested;
        if (commit == 0) {
            archives.group->failed = true;
        }
        return commit != 0 && !archives.group->failed ? 1 : 0;
    }
    Group group = std::move(*archives.group);
    archives.group.reset();
    // Handles still open on the group's session lose it with the group.
    for (auto it = archives.sessions.begin(); it != archives.sessions.end();) {
        if (it->second.inGroup) {
            std::erase(archives.openingOrder, it->first);
            it = archives.sessions.erase(it);
        } else {
            ++it;
        }
    }
    // A failed change already gave the reason; a transaction given up on purpose has none.
    const bool wanted = commit != 0 && !group.failed;
    const mpq::Status ended = group.session->EndGroup(wanted);
    if (!ended) {
        return Failed(ended.error().message);
    }
    return wanted ? 1 : 0;
}

const mpq::MpqArchive* MpqTransactionArchive() {
    const OpenArchives& archives = Archives();
    if (!archives.group || archives.group->owner != std::this_thread::get_id()) {
        return nullptr;
    }
    return &archives.group->session->Archive();
}

std::int32_t SFileOpenFile(const char* archivedName, MpqHandle* file) {
    OpenArchives& archives = Archives();
    if (!archivedName || !file) {
        return Failed("no archived name given");
    }
    if (archives.openingOrder.empty()) {
        return FailedHandle(0);
    }
    mpq::ArchiveSession* session = archives.Find(archives.openingOrder.back());
    if (!session) {
        return FailedHandle(archives.openingOrder.back());
    }
    if (!session->Contains(archivedName)) {
        return Failed(std::string("there is no file named ") + archivedName + " in the archive");
    }
    MpqHandle handle = archives.NewHandle();
    archives.files.insert(handle);
    *file = handle;
    return 1;
}

std::int32_t SFileCloseFile(MpqHandle file) {
    // Closing nothing (0) is no failure that needs a reason.
    return Archives().files.erase(file) ? 1 : 0;
}

const char* MpqGetLastFailure() {
    return lastFailure.c_str();
}

const char* SFMpqGetVersionString() {
    return FENWRIGHT_MPQ_VERSION;
}

} // namespace sfmpq
