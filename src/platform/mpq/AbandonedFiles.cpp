#include "platform/mpq/AbandonedFiles.h"

#include <cctype>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mpq {

namespace {

// Fenwright's temporary files are hidden and end in one of these and six random characters:
// the archive's new version, the shell's copy, and a protection's working copy.
bool IsTemporaryName(const std::string& name) {
    constexpr std::size_t kRandom = 6;
    if (name.size() <= kRandom || name[0] != '.') {
        return false;
    }
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    const std::string_view stem(name.data(), name.size() - kRandom);
    for (const std::string_view ending : {"fenwright-", "fenwright-copy-", "fenwright-protect-"}) {
        if (stem.size() >= ending.size() && stem.substr(stem.size() - ending.size()) == ending) {
            return true;
        }
    }
    return false;
}

} // namespace

void RemoveAbandonedTemporaries(const std::string& folder, const std::string& keep) {
    // Between two steps of a protection its working copy is briefly unlocked (each step puts a
    // new file in its place), so only files left alone for a while count as abandoned.
    constexpr std::time_t kQuietSeconds = 10 * 60;
    const std::time_t oldest = std::time(nullptr) - kQuietSeconds;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name) || name == keep) {
            continue;
        }
        const std::string path = folder + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        // The name must still be the file we locked, or we would remove someone's fresh one.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) && opened.st_mtime < oldest &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(listing);
}

} // namespace mpq
