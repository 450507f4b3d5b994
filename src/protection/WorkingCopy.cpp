#include "protection/WorkingCopy.h"

#include "platform/shell/FileOperation.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a rename must replace: a symbolic link is followed, so the link stays a link.
std::optional<std::string> RealFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

bool SameFile(const WorkingCopy& work, const struct stat& now) {
    return now.st_dev == work.device && now.st_ino == work.inode && now.st_size == work.size &&
           now.st_mtim.tv_sec == work.modified.tv_sec &&
           now.st_mtim.tv_nsec == work.modified.tv_nsec;
}

} // namespace

std::optional<WorkingCopy> MakeWorkingCopy(const std::string& mapPath) {
    const std::optional<std::string> map = RealFile(mapPath);
    struct stat info {};
    if (!map || ::stat(map->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // The copy is ours to write whatever the map's bits say, so ask about the map itself: a map
    // this user may not change is not protected.
    if (::faccessat(AT_FDCWD, map->c_str(), W_OK, AT_EACCESS) != 0) {
        return std::nullopt;
    }
    WorkingCopy work;
    work.map = *map;
    work.mode = info.st_mode & 07777;
    work.device = info.st_dev;
    work.inode = info.st_ino;
    work.size = info.st_size;
    work.modified = info.st_mtim;

    // A fresh name, taken before the copy so that no other file can get it. Hidden, so that no
    // listing takes it for a map or a backup; short, so that it fits wherever the map's fits.
    work.copy = FolderOf(work.map) + "/.fenwright-protect-XXXXXX";
    const int placeholder = ::mkstemp(work.copy.data());
    if (placeholder < 0) {
        return std::nullopt;
    }
    ::close(placeholder);

    const std::string from = work.map + '\0';
    const std::string to = work.copy + '\0';
    SHFILEOPSTRUCTA request;
    request.wFunc = FO_COPY;
    request.pFrom = from.c_str();
    request.pTo = to.c_str();
    // The user sees the protection's own message, not the copy's.
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    // The copy has the map's bits; the owner's write bit lets the steps change it when this
    // user may write the map through its group or other bits. The map's bits come back with
    // the replace.
    if (SHFileOperationA(&request) != 0 || ::chmod(work.copy.c_str(), work.mode | S_IWUSR) != 0) {
        RemoveWorkingCopy(work);
        return std::nullopt;
    }
    work.lock = ::open(work.copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (work.lock < 0 || ::flock(work.lock, LOCK_EX) != 0) {
        RemoveWorkingCopy(work);
        return std::nullopt;
    }
    return work;
}

bool ReplaceMapWithCopy(const WorkingCopy& work) {
    struct stat now {};
    if (::stat(work.map.c_str(), &now) != 0 || !SameFile(work, now) ||
        ::chmod(work.copy.c_str(), work.mode) != 0 ||
        ::rename(work.copy.c_str(), work.map.c_str()) != 0) {
        RemoveWorkingCopy(work);
        return false;
    }
    ::close(work.lock);
    // Make the new name itself durable.
    const int folder = ::open(FolderOf(work.map).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void RemoveWorkingCopy(const WorkingCopy& work) {
    ::unlink(work.copy.c_str());
    if (work.lock >= 0) {
        ::close(work.lock);
    }
}
