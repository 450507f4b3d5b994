#include "mpq/io/AbandonedFiles.h"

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

constexpr std::string_view kInfix = ".fenwright-compact-";
constexpr std::size_t kRandom = 6;

// The archive a temporary file of ours was made for: ".NAME.fenwright-compact-XXXXXX" with six
// letters or digits, as mkstemp makes them. Anything else is someone else's file.
std::string ArchiveNameOf(const std::string& name) {
    if (name.size() < 1 + kInfix.size() + kRandom + 1 || name[0] != '.') {
        return {};
    }
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return {};
        }
    }
    const std::size_t infixAt = name.size() - kRandom - kInfix.size();
    if (std::string_view(name).substr(infixAt, kInfix.size()) != kInfix) {
        return {};
    }
    return name.substr(1, infixAt - 1);
}

} // namespace

std::string TemporaryNameStem(const std::string& name) {
    return "." + name + std::string(kInfix);
}

void RemoveAbandonedTemporaries(const std::string& folder) {
    constexpr std::time_t kQuietSeconds = 10 * 60;
    const std::time_t oldest = std::time(nullptr) - kQuietSeconds;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string archive = ArchiveNameOf(name);
        struct stat map {};
        if (archive.empty() || ::stat((folder + "/" + archive).c_str(), &map) != 0 ||
            !S_ISREG(map.st_mode)) {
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
