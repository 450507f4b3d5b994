/*
 * Carries out an archive's changes with system calls on a descriptor, and gives the base class its
 * fallbacks for wrappers. The descriptor's class makes each call itself and turns a failure into a
 * Status with the system's reason. In the base class a copy becomes reads and WriteAt calls, while
 * the time, rename and folder calls pass to the wrapped file and fail if there is none. Kernel
 * copies fall back on that same base copy when the file systems refuse them.
 */
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mpq {

namespace {

// Reads errno, so it has to be called before another call can change it.
Status SystemFailure(const std::string& what) {
    return Fail(CodeOfSystemError(errno), what + ": " + std::strerror(errno));
}

Status NotWrapped() {
    return Fail("the archive file wraps no file for this call");
}

// What a copy in the kernel answers where the file systems don't offer it: the bytes are then
// read and written.
bool KernelCopyRefused(int error) {
    // Other errors, such as a full disk, are real failures and end the copy, since writing the
    // bytes by hand would meet them too.
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

// Never closes its descriptor: whoever made it must keep it open for as long as this object is
// used.
class Descriptor final : public ArchiveFile {
  public:
    Descriptor(int fd, bool fullFlush) : fd_(fd), fullFlush_(fullFlush) {}

    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        const std::uint8_t* data = bytes.data();
        std::size_t left = bytes.size();
        // pwrite may take fewer bytes than it was given. If it takes 4 of 10, the next round
        // writes the other 6 at offset + 4. An empty span makes no call and succeeds.
        while (left > 0) {
            ssize_t put = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return SystemFailure("write failed");
            }
            data += put;
            left -= static_cast<std::size_t>(put);
            offset += static_cast<std::uint64_t>(put);
        }
        return Ok();
    }

    Status CopyFrom(const ByteSource& source, std::uint64_t from, std::uint64_t to,
                    std::uint64_t length) override {
        // Checked before the first byte is copied, so a range that is too long leaves this file
        // untouched.
        if (source.Available(from, length) != length) {
            return Fail("read past the end of the file");
        }
        // At most a gigabyte a call, which every kernel takes whole.
        constexpr std::uint64_t kMostPerCall = std::uint64_t(1) << 30;
        while (length > 0 && kernelCopies_) {
            // The kernel advances these two local offsets and leaves both descriptors' own
            // positions alone. Progress is kept in `from`, `to` and `length`, from the count it
            // returns.
            auto in = static_cast<off_t>(from);
            auto out = static_cast<off_t>(to);
            const ssize_t put =
                ::copy_file_range(source.Descriptor(), &in, fd_, &out,
                                  static_cast<std::size_t>(std::min(length, kMostPerCall)), 0);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && KernelCopyRefused(errno)) {
                // The refusal is remembered, so later copies into this file go straight to reads
                // and writes.
                kernelCopies_ = false;
                break;
            }
            if (put <= 0) {
                // Zero means the source has no more bytes although the check above passed: the
                // file has shrunk since its size was taken.
                return put == 0 ? Fail("file ended early") : SystemFailure("copy failed");
            }
            from += static_cast<std::uint64_t>(put);
            to += static_cast<std::uint64_t>(put);
            length -= static_cast<std::uint64_t>(put);
        }
        // Takes over wherever the kernel stopped: if 1 of 3 gigabytes was copied, it moves the
        // other 2. After a complete kernel copy the length is zero and it just succeeds.
        return ArchiveFile::CopyFrom(source, from, to, length);
    }

    Status Flush() override {
        const int flushed = fullFlush_ ? ::fsync(fd_) : ::fdatasync(fd_);
        return flushed == 0 ? Ok() : SystemFailure("flush failed");
    }

    Status Truncate(std::uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? Ok()
                                                               : SystemFailure("truncate failed");
    }

    Status SetModified(std::int64_t seconds, std::int64_t nanoseconds) override {
        // The first time is the last access, which UTIME_OMIT leaves as it is; the second is the
        // modification.
        const struct timespec times[2] = {
            {0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
        return ::futimens(fd_, times) == 0 ? Ok() : SystemFailure("cannot set the file's time");
    }

    std::unique_ptr<ArchiveFile> CopyFile(int fd) override { return DescriptorFile(fd, true); }

    Status Rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0
                   ? Ok()
                   : SystemFailure("cannot replace the archive");
    }

    Status FlushFolder(const std::string& folder) override { return FlushFolderEntries(folder); }

  private:
    int fd_;
    bool fullFlush_;
    bool kernelCopies_ = true; // until the kernel refuses a copy between these files
};

} // namespace

Status ArchiveFile::CopyFrom(const ByteSource& source, std::uint64_t from, std::uint64_t to,
                             std::uint64_t length) {
    constexpr std::uint64_t kPiece = 1 << 20;
    // No larger than the copy itself, so a copy of 10 bytes doesn't allocate a megabyte. 2.5
    // megabytes go as pieces of 1, 1 and 0.5.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, kPiece)));
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        if (auto status = source.Read(from, buffer.data(), piece); !status) {
            return status;
        }
        // WriteAt is virtual, so a wrapper sees each piece. After a failure the pieces before it
        // stay written.
        if (auto status = WriteAt(to, std::span(buffer.data(), piece)); !status) {
            return status;
        }
        from += piece;
        to += piece;
        length -= piece;
    }
    return Ok();
}

Status ArchiveFile::SetModified(std::int64_t seconds, std::int64_t nanoseconds) {
    return wrapped_ ? wrapped_->SetModified(seconds, nanoseconds) : NotWrapped();
}

std::unique_ptr<ArchiveFile> ArchiveFile::CopyFile(int fd) {
    // Unlike its neighbours, this works without a wrapped file, as the descriptor it is given is
    // all it needs.
    return wrapped_ ? wrapped_->CopyFile(fd) : DescriptorFile(fd, true);
}

Status ArchiveFile::Rename(const std::string& from, const std::string& to) {
    return wrapped_ ? wrapped_->Rename(from, to) : NotWrapped();
}

Status ArchiveFile::FlushFolder(const std::string& folder) {
    return wrapped_ ? wrapped_->FlushFolder(folder) : NotWrapped();
}

std::unique_ptr<ArchiveFile> DescriptorFile(int fd, bool fullFlush) {
    return std::make_unique<Descriptor>(fd, fullFlush);
}

Status FlushFolderEntries(const std::string& folder) {
    // A folder can be opened only for reading, which is enough for fsync; O_DIRECTORY makes any
    // other kind of file fail here.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return SystemFailure("cannot open the archive's folder");
    }
    const int flushed = ::fsync(fd);
    ::close(fd);
    return flushed == 0 ? Ok() : SystemFailure("cannot flush the archive's folder");
}

} // namespace mpq
