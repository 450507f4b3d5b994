#include "mpq/api/ArchiveCreate.h"

#include "mpq/base/Bytes.h"
#include "mpq/change/SectorWriter.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Attributes.h"
#include "mpq/format/Header.h"
#include "mpq/format/ListFile.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Tables.h"
#include "mpq/io/AbandonedFiles.h"
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/DataSource.h"
#include "mpq/io/SystemError.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace mpq {

namespace {

constexpr std::uint32_t kMapHeaderSize = 512;
constexpr std::uint32_t kMostHashEntries = 65536;

bool IsPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The system's failure; `what` is the part of the path it concerns, "" for the archive itself
// (the caller names the archive).
Error SystemFailure(const char* what = "") {
    const int error = errno;
    return Fail(CodeOfSystemError(error), std::string(what) + std::strerror(error));
}

// The map header as the game reads it: the signature, a zero word, an empty map name, then zero
// flags and player count; the rest of its 512 bytes zero.
std::vector<std::uint8_t> MapHeader() {
    std::vector<std::uint8_t> header(kMapHeaderSize, 0);
    std::memcpy(header.data(), "HM3W", 4);
    return header;
}

void PutEntry(std::vector<HashEntry>& table, const std::string& name, std::uint32_t block) {
    std::uint32_t slot = HomeSlot(name, table.size());
    while (table[slot].blockIndex != kHashEmpty) {
        slot = NextSlot(slot, table.size());
    }
    const NameHashes hashes = HashesOf(name);
    table[slot].nameA = hashes.nameA;
    table[slot].nameB = hashes.nameB;
    table[slot].language = 0;
    table[slot].platform = 0;
    table[slot].blockIndex = block;
}

// The archive's bytes from its header on. The attributes are stored compressed, as the engine
// stores every file it makes; the empty list has no bytes to compress.
Result<std::vector<std::uint8_t>> ArchiveBytes(const CreateOptions& options) {
    AttributesFile attributes;
    attributes.flags = kAttributeCrc32 | kAttributeTime | kAttributeMd5;
    attributes.entries.resize(2);
    attributes.entries[0] = AttributeDigest().Finish(); // of the empty list
    attributes.entries[0].fileTime = FileTimeNow();
    const std::vector<std::uint8_t> attributeBytes = EncodeAttributes(attributes);
    MemoryOutput stored(kHeaderSize);
    BufferSource source(attributeBytes);
    StoreOptions storage;
    storage.flags = kFileCompress;
    storage.mask = kMaskPkware;
    storage.digest = false;
    auto attributesBlock = StoreFile(stored, 0, options.sectorSize, source, storage);
    if (!attributesBlock) {
        return attributesBlock.error();
    }
    const std::vector<std::uint8_t>& attributeStored = stored.Bytes();

    std::vector<BlockEntry> blocks(2);
    blocks[0] = BlockEntry{kHeaderSize, 0, 0, kFileExists};
    blocks[1] = attributesBlock->block;
    const auto attributeSize = static_cast<std::uint32_t>(attributeStored.size());
    std::vector<HashEntry> hashes(options.hashEntries);
    PutEntry(hashes, kListFileName, 0);
    PutEntry(hashes, kAttributesName, 1);

    ArchiveLayout layout;
    layout.sectorSize = options.sectorSize;
    layout.sectorShift = 0;
    while ((512u << layout.sectorShift) < options.sectorSize) {
        ++layout.sectorShift;
    }
    layout.hashTableOffset = kHeaderSize + attributeSize;
    layout.blockTableOffset = layout.hashTableOffset + options.hashEntries * 16;
    layout.declaredHashEntries = options.hashEntries;
    layout.declaredBlockEntries = static_cast<std::uint32_t>(blocks.size());
    layout.archiveSize = static_cast<std::uint32_t>(layout.blockTableOffset) + 2 * 16;
    // A format-1 header: signature, its size, version 0, the sector shift; the sizes and the
    // table fields come from the layout.
    FullHeader fresh{'M', 'P', 'Q', 0x1A};
    Store32(fresh.data() + 4, kHeaderSize);
    Store16(fresh.data() + 14, layout.sectorShift);
    const FullHeader header = EncodeHeader(fresh, layout);

    std::vector<std::uint8_t> bytes(header.begin(), header.begin() + kHeaderSize);
    bytes.insert(bytes.end(), attributeStored.begin(), attributeStored.end());
    const std::vector<std::uint8_t> hashBytes = EncodeHashTable(hashes);
    bytes.insert(bytes.end(), hashBytes.begin(), hashBytes.end());
    const std::vector<std::uint8_t> blockBytes = EncodeBlockTable(blocks);
    bytes.insert(bytes.end(), blockBytes.begin(), blockBytes.end());
    return bytes;
}

Status WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return SystemFailure();
        }
        done += static_cast<std::size_t>(wrote);
    }
    return Ok();
}

} // namespace

std::string CreateOptionsProblem(const CreateOptions& options) {
    if (!IsPowerOfTwo(options.hashEntries) || options.hashEntries < 4 ||
        options.hashEntries > kMostHashEntries) {
        return "the hash table size must be a power of two from 4 to 65536";
    }
    if (options.sectorSize < 512 || options.sectorSize > (512u << kMaxSectorShift) ||
        !IsPowerOfTwo(options.sectorSize)) {
        return "the sector size must be a power of two from 512 to 16777216";
    }
    return "";
}

Status CreateArchive(const std::string& path, const CreateOptions& options) {
    if (const std::string problem = CreateOptionsProblem(options); !problem.empty()) {
        return Fail(problem);
    }
    std::vector<std::uint8_t> bytes = options.mapHeader ? MapHeader() : std::vector<std::uint8_t>{};
    const auto archive = ArchiveBytes(options);
    if (!archive) {
        return archive.error();
    }
    bytes.insert(bytes.end(), archive->begin(), archive->end());

    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    RemoveAbandonedTemporaries(folder);
    std::mt19937 random{std::random_device{}()};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "/" + CreationTemporaryName(static_cast<std::uint32_t>(random()));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return SystemFailure("its folder: ");
        }
    }
    if (fd < 0) {
        return SystemFailure("its folder: ");
    }
    // Held while written: a create killed midway leaves it unlocked, for a later sweep.
    ::flock(fd, LOCK_EX);
    Status status = WriteAll(fd, bytes);
    if (status && ::fsync(fd) != 0) {
        status = SystemFailure();
    }
    if (::close(fd) != 0 && status) {
        status = SystemFailure();
    }
    // A hard link gives the name only if nothing has it: an existing file is never replaced.
    if (status && ::link(temporary.c_str(), path.c_str()) != 0) {
        status =
            errno == EEXIST ? Fail(ErrorCode::AlreadyExists, "already exists") : SystemFailure();
    }
    ::unlink(temporary.c_str());
    if (status) {
        // The archive has its name either way; a folder that can't be flushed only leaves the
        // name's durability to the file system.
        static_cast<void>(FlushFolderEntries(folder));
    }
    return status;
}

} // namespace mpq
