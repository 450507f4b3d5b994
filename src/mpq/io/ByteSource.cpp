/*
 * Reads byte ranges at given positions from a regular file through a descriptor it owns. However a
 * source is made, the file's size and identity are taken once, and all range checks go by that
 * size, not by the file's present one. Reads use pread and so never move the file position, which
 * a duplicated descriptor shares with its original. The functions at the end take the same
 * identity from a path or a descriptor without making a source.
 */
#include "mpq/io/ByteSource.h"
#include "mpq/io/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mpq {

namespace {

FileIdentity IdentityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    identity.mode = info.st_mode;
    identity.owner = info.st_uid;
    identity.group = info.st_gid;
    identity.links = info.st_nlink;
    return identity;
}

} // namespace

Result<ByteSource> ByteSource::Open(const std::string& path) {
    if (path.empty()) {
        return Fail("empty path");
    }
    // O_NONBLOCK keeps a fifo from waiting for a writer; it changes nothing for regular files.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return Fail(CodeOfSystemError(errno), path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file that is checked is the one that
    // will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail(path + ": not a regular file");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return ByteSource(fd, IdentityFrom(info));
}

// The caller keeps `fd` and still has to close it; the source owns only the copy.
Result<ByteSource> ByteSource::Duplicate(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return Fail(std::string("cannot read the archive: ") + std::strerror(errno));
    }
    return Adopt(copy);
}

// Takes over `fd` even when it fails: the descriptor is closed then, and the caller must not close
// it again.
Result<ByteSource> ByteSource::Adopt(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail("not a regular file");
    }
    return ByteSource(fd, IdentityFrom(info));
}

ByteSource::ByteSource(ByteSource&& other) noexcept : fd_(other.fd_), identity_(other.identity_) {
    // -1 marks a source without a descriptor, so that the destructor of `other` doesn't close the
    // one handed over.
    other.fd_ = -1;
}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
    // Without this test, assigning a source to itself would close the descriptor it goes on using.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        identity_ = other.identity_;
        other.fd_ = -1;
    }
    return *this;
}

ByteSource::~ByteSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Comparing the offset first keeps the subtraction from wrapping, and offset + length, which could
// overflow, is never formed. In a file of 100 bytes, 20 from offset 90 gives 10, and any length
// from 100 on gives 0.
std::uint64_t ByteSource::Available(std::uint64_t offset, std::uint64_t length) const {
    if (offset >= identity_.size) {
        return 0;
    }
    std::uint64_t left = identity_.size - offset;
    return length < left ? length : left;
}

// Reads the whole range or fails; after a failure the buffer may be partly filled.
Status ByteSource::Read(std::uint64_t offset, void* buffer, std::size_t length) const {
    if (Available(offset, length) != length) {
        return Fail("read past the end of the file");
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes inside the checked range mean that the file was cut after its size was taken.
        if (got <= 0) {
            return Fail(got == 0 ? "file ended early" : std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return Ok();
}

Result<std::vector<std::uint8_t>> ByteSource::ReadBytes(std::uint64_t offset,
                                                        std::size_t length) const {
    // Read checks this too, but here it comes before the allocation, so a huge length from a
    // damaged archive fails without taking memory.
    if (Available(offset, length) != length) {
        return Fail("read past the end of the file");
    }
    std::vector<std::uint8_t> bytes(length);
    if (auto status = Read(offset, bytes.data(), length); !status) {
        return status.error();
    }
    return bytes;
}

// Follows symbolic links and accepts any kind of file, so the caller must look at the mode if that
// matters.
Result<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Fail(CodeOfSystemError(errno), path + ": " + std::strerror(errno));
    }
    return IdentityFrom(info);
}

// Describes the file that was opened, even if its name has since been given to another. The
// descriptor stays the caller's.
Result<FileIdentity> IdentityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Fail(std::strerror(errno));
    }
    return IdentityFrom(info);
}

} // namespace mpq
