// The library's nine calls: a thin C-style face over the engine. Handles are counted up and
// never reused, so a stale handle finds nothing.
#include "archive/SFmpqapi.h"

#include "platform/mpq/ArchiveSession.h"
#include "platform/mpq/DataSource.h"

#include <StormLib.h>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace sfmpq {

namespace {

struct OpenArchives {
    std::map<MpqHandle, std::unique_ptr<mpq::ArchiveSession>> sessions;
    std::vector<MpqHandle> openingOrder; // the most recent last
    std::set<MpqHandle> files;
    MpqHandle nextHandle = 1;

    mpq::ArchiveSession* Find(MpqHandle handle) {
        auto found = sessions.find(handle);
        return found == sessions.end() ? nullptr : found->second.get();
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
    request.audioQuality = compressionLevel;
    return request;
}

} // namespace

MpqHandle MpqOpenArchiveForUpdate(const char* archivePath, std::uint32_t openFlags,
                                  std::uint32_t /*maximumFiles*/) {
    if (!archivePath) {
        return 0;
    }
    auto session = mpq::ArchiveSession::Open(archivePath, (openFlags & kOpenKeepListFile) != 0);
    if (!session) {
        return 0;
    }
    OpenArchives& archives = Archives();
    MpqHandle handle = archives.NewHandle();
    archives.sessions.emplace(handle, std::move(*session));
    archives.openingOrder.push_back(handle);
    return handle;
}

std::uint32_t MpqCloseUpdatedArchive(MpqHandle archive, std::uint32_t /*reserved*/) {
    OpenArchives& archives = Archives();
    if (!archives.sessions.erase(archive)) {
        return 0;
    }
    std::erase(archives.openingOrder, archive);
    return 1;
}

std::int32_t MpqAddFileToArchiveEx(MpqHandle archive, const char* diskPath,
                                   const char* archivedName, std::uint32_t addFlags,
                                   std::uint32_t compressionType, std::int32_t compressionLevel) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session || !diskPath || !archivedName) {
        return 0;
    }
    auto source = mpq::DiskFileSource::Open(diskPath);
    if (!source) {
        return 0;
    }
    return session->Add(*source, archivedName,
                        RequestFrom(addFlags, compressionType, compressionLevel))
               ? 1
               : 0;
}

std::int32_t MpqAddFileFromBufferEx(MpqHandle archive, const void* data, std::uint32_t length,
                                    const char* archivedName, std::uint32_t addFlags,
                                    std::uint32_t compressionType, std::int32_t compressionLevel) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session || !archivedName || (!data && length > 0)) {
        return 0;
    }
    mpq::BufferSource source(std::span(static_cast<const std::uint8_t*>(data), length));
    return session->Add(source, archivedName,
                        RequestFrom(addFlags, compressionType, compressionLevel))
               ? 1
               : 0;
}

std::int32_t MpqRenameFile(MpqHandle archive, const char* oldName, const char* newName) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session || !oldName || !newName) {
        return 0;
    }
    return session->Rename(oldName, newName) ? 1 : 0;
}

std::int32_t MpqDeleteFile(MpqHandle archive, const char* archivedName) {
    mpq::ArchiveSession* session = Archives().Find(archive);
    if (!session || !archivedName) {
        return 0;
    }
    return session->Delete(archivedName) ? 1 : 0;
}

std::int32_t SFileOpenFile(const char* archivedName, MpqHandle* file) {
    OpenArchives& archives = Archives();
    if (!archivedName || !file || archives.openingOrder.empty()) {
        return 0;
    }
    mpq::ArchiveSession* session = archives.Find(archives.openingOrder.back());
    if (!session || !session->Contains(archivedName)) {
        return 0;
    }
    MpqHandle handle = archives.NewHandle();
    archives.files.insert(handle);
    *file = handle;
    return 1;
}

std::int32_t SFileCloseFile(MpqHandle file) {
    return Archives().files.erase(file) ? 1 : 0;
}

const char* SFMpqGetVersionString() {
    return "Fenwright MPQ 1.0 (StormLib " STORMLIB_VERSION_STRING " codecs)";
}

} // namespace sfmpq
