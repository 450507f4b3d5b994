/*
 * Builds a new archive in a temporary file beside the target, then puts it in the target's place
 * by a rename. Appended bytes gather in one buffer, which is written out when the next piece
 * doesn't fit, before earlier bytes are overwritten, and at commit; long pieces go past it. The
 * descriptor carries the lock, owner and mode, while the data go through the ArchiveFile made for
 * it. An output destroyed without a commit removes its temporary file.
 */
#include "mpq/io/OutputFile.h"

#include "mpq/io/AbandonedFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mpq {

namespace {

// Large writes: a copy made of many short ones takes far longer to flush.
constexpr std::size_t kBufferSize = 1 << 20;

// The part before the last slash: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
    auto cut = path.find_last_of('/');
    if (cut == std::string::npos) {
        return ".";
    }
    if (cut == 0) {
        return "/";
    }
    return path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    auto cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

Result<OutputFile> OutputFile::CreateBeside(const std::string& targetPath, ArchiveFile& archive) {
    // The rename must replace the file itself, not a symbolic link to it.
    char resolved[PATH_MAX];
    if (!::realpath(targetPath.c_str(), resolved)) {
        return Fail(targetPath + ": " + std::strerror(errno));
    }
    std::string target = resolved;
    RemoveAbandonedTemporaries(FolderOf(target));
    // In the target's own folder, because a rename can't cross file systems. mkostemp fills in the
    // six X's in place, so the name is copied to a writable, null-terminated buffer.
    std::string pattern = FolderOf(target) + "/" + TemporaryNameStem(NameOf(target)) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return Fail(std::string("cannot create a temporary file: ") + std::strerror(errno));
    }
    // Held until the descriptor closes, after the rename: it marks the file as in use.
    ::flock(fd, LOCK_EX);
    return OutputFile(fd, std::string(name.data()), target, archive.CopyFile(fd));
}

OutputFile::OutputFile(int fd, std::string tempPath, std::string targetPath,
                       std::unique_ptr<ArchiveFile> file)
    : fd_(fd), file_(std::move(file)), tempPath_(std::move(tempPath)),
      targetPath_(std::move(targetPath)), buffer_(new std::uint8_t[kBufferSize]) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), file_(std::move(other.file_)), tempPath_(std::move(other.tempPath_)),
      targetPath_(std::move(other.targetPath_)), buffer_(std::move(other.buffer_)),
      buffered_(other.buffered_), position_(other.position_), committed_(other.committed_) {
    // The moved-from output counts as committed and has no descriptor, so its destructor neither
    // unlinks nor closes what now belongs to this one.
    other.fd_ = -1;
    other.buffered_ = 0;
    other.committed_ = true;
}

// Afterwards Write and CopyFrom fail. The destructor still unlinks the temporary file unless a
// commit succeeded.
int OutputFile::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

OutputFile::~OutputFile() {
    // Unlinked while still locked, so no sweep of another change can take it for litter first.
    if (!committed_ && !tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Status OutputFile::Flush() {
    if (buffered_ == 0) {
        return Ok();
    }
    // position_ counts the buffered bytes too: with 300 appended and 100 of them still buffered,
    // the write goes to 200.
    auto status = file_->WriteAt(position_ - buffered_, std::span(buffer_.get(), buffered_));
    buffered_ = 0;
    return status;
}

Status OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        return Fail("file is closed");
    }
    if (buffered_ + bytes.size() > kBufferSize) {
        if (auto status = Flush(); !status) {
            return status;
        }
    }
    // A piece this long finds the buffer empty, since even one buffered byte would have caused the
    // flush above. Writing it directly therefore keeps the bytes in order.
    if (bytes.size() >= kBufferSize) {
        auto status = file_->WriteAt(position_, bytes);
        position_ += bytes.size();
        return status;
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.get() + buffered_);
    buffered_ += bytes.size();
    position_ += bytes.size();
    return Ok();
}

Status OutputFile::CopyFrom(const ByteSource& source, std::uint64_t from, std::uint64_t length) {
    if (fd_ < 0) {
        return Fail("file is closed");
    }
    if (buffered_ + length > kBufferSize) {
        if (auto status = Flush(); !status) {
            return status;
        }
    }
    if (length >= kBufferSize) {
        auto status = file_->CopyFrom(source, from, position_, length);
        position_ += length;
        return status;
    }
    const auto piece = static_cast<std::size_t>(length);
    // Read straight into the free part of the buffer. The counts move only after a full read, so a
    // failed one appends nothing.
    if (auto status = source.Read(from, buffer_.get() + buffered_, piece); !status) {
        return status;
    }
    buffered_ += piece;
    position_ += piece;
    return Ok();
}

Status OutputFile::WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    // Only bytes already appended can be replaced; position_ stays, so appending goes on from the
    // end.
    if (position + bytes.size() > position_) {
        return Fail("overwrite past the written end");
    }
    // The range may still be in the buffer, whose later flush would put the old bytes back over
    // the new ones.
    if (auto status = Flush(); !status) {
        return status;
    }
    return file_->WriteAt(position, bytes);
}

Status OutputFile::Commit(const FileIdentity& original, ArchiveFile& archive) {
    if (auto status = Flush(); !status) {
        return status;
    }
    // The copy must be the same file to its users: their owner, group and bits.
    if (::fchown(fd_, original.owner, original.group) != 0 ||
        ::fchmod(fd_, original.mode & 07777) != 0) {
        return Fail(std::string("cannot finish the new archive: ") + std::strerror(errno));
    }
    // Before the rename, so that the archive's name doesn't come to stand for data that never
    // reached the disk.
    if (auto status = file_->Flush(); !status) {
        return status;
    }
    // Device and inode tell whether the path still leads to the original file; a lookup that fails
    // counts as a replacement.
    auto now = IdentityOf(targetPath_);
    if (!now || now->device != original.device || now->inode != original.inode) {
        return Fail("the archive was replaced or removed by someone else");
    }
    if (auto status = archive.Rename(tempPath_, targetPath_); !status) {
        return status;
    }
    // The temporary name is gone now, so the destructor must not unlink it.
    committed_ = true;
    // The archive is replaced either way; a folder that can't be flushed only leaves the
    // rename's durability to the file system.
    static_cast<void>(archive.FlushFolder(FolderOf(targetPath_)));
    return Ok();
}

} // namespace mpq
