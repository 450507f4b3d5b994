#include "mpq/io/ArchiveLock.h"
#include "mpq/io/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mpq {

namespace {

// O_NONBLOCK keeps a fifo from waiting for a writer; it changes nothing for regular files and
// is taken off again once the file is known to be one.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int OpenFile(const std::string& path, LockMode mode, bool& writable) {
    writable = false;
    if (mode == LockMode::Exclusive) {
        int fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
        if (fd >= 0) {
            writable = true;
            return fd;
        }
        // A file the user may not write still opens: the change then fails with a reason.
        if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY) {
            return -1;
        }
    }
    return ::open(path.c_str(), O_RDONLY | kOpenFlags);
}

} // namespace

Result<LockedFile> OpenLocked(const std::string& path, LockMode mode,
                              std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int operation = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    for (;;) {
        LockedFile locked;
        locked.fd = OpenFile(path, mode, locked.writable);
        if (locked.fd < 0) {
            return Fail(CodeOfSystemError(errno), path + ": " + std::strerror(errno));
        }
        struct stat opened {};
        if (::fstat(locked.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(locked.fd);
            return Fail(path + ": not a regular file");
        }
        int flags = ::fcntl(locked.fd, F_GETFL);
        if (flags >= 0) {
            ::fcntl(locked.fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        while (::flock(locked.fd, operation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const int error = errno;
                ::close(locked.fd);
                return Fail(path + ": cannot lock the archive: " + std::strerror(error));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(locked.fd);
                return Fail(ErrorCode::Busy, kArchiveBusy);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            return locked;
        }
        ::close(locked.fd); // replaced while we waited: lock the file that is there now
        if (std::chrono::steady_clock::now() >= deadline) {
            return Fail(ErrorCode::Busy, kArchiveBusy);
        }
    }
}

} // namespace mpq
