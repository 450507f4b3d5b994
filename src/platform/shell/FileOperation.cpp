#include "platform/shell/FileOperation.h"

#include "platform/dialog/MessageBox.h"
#include "mpq/io/AbandonedFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int32_t kInvalidParameter = EINVAL;

// Closes the descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and gives close's errno (0 when it succeeded).
    int closeNow() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Copies the source's bytes and permission bits into the open temporary file and flushes it.
int CopyInto(int source, int target) {
    struct stat info {};
    if (::fstat(source, &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        if (const int error = WriteAll(target, buffer, static_cast<std::size_t>(got))) {
            return error;
        }
    }
    if (::fchmod(target, info.st_mode & 07777) != 0) {
        return errno;
    }
    return ::fsync(target) == 0 ? 0 : errno;
}

int CopyFile(const std::string& from, const std::string& to) {
    // O_NONBLOCK, so that a fifo or a device in the map's place is refused at once instead of
    // waiting for a writer; a regular file reads as it always does.
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!source.valid()) {
        return errno;
    }
    // Hidden beside the target, so no listing takes it for a backup while it is being written.
    // A short name, so that it fits wherever the target's name fits.
    // Its name is one that a later change's sweep knows for a leftover, should the copy die.
    std::string temporary = FolderOf(to) + "/" + mpq::kCopyTemporaryPattern;
    Descriptor target(::mkstemp(temporary.data()));
    if (!target.valid()) {
        return errno;
    }
    // Locked while written: a copy killed midway leaves it unlocked, for a later sweep.
    ::flock(target.get(), LOCK_EX);
    int error = CopyInto(source.get(), target.get());
    if (const int closeError = target.closeNow(); error == 0) {
        error = closeError;
    }
    if (error == 0 && ::rename(temporary.c_str(), to.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Make the new name itself durable.
    Descriptor folder(::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
    return 0;
}

} // namespace

std::int32_t SHFileOperationA(SHFILEOPSTRUCTA* operation) {
    if (operation == nullptr || operation->wFunc != FO_COPY || operation->pFrom == nullptr ||
        operation->pTo == nullptr || *operation->pFrom == '\0' || *operation->pTo == '\0') {
        return kInvalidParameter;
    }
    const std::string from = operation->pFrom;
    std::string to = operation->pTo;
    int error = 0;
    if ((operation->fFlags & FOF_MULTIDESTFILES) != 0) {
        // rename() below replaces a link in the target's place, never what it points at; a
        // folder in its place is refused here, before any copy is written.
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            error = EISDIR;
        }
    } else if (IsFolder(to)) {
        to += '/'; // not "/" + name, which GCC 12 at -O3 takes for an overlapping copy
        to += NameOf(from);
    }
    if (error == 0) {
        error = CopyFile(from, to);
    }
    if (error == 0) {
        return 0;
    }
    if ((operation->fFlags & FOF_NOERRORUI) == 0) {
        MessageBoxOK("Could not copy the map to " + to + ": " + std::strerror(error));
    }
    return error;
}
