#include "mpq/io/AbandonedFiles.h"

#include <algorithm>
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
constexpr std::string_view kCopyStem =
    std::string_view(kCopyTemporaryPattern).substr(0, sizeof kCopyTemporaryPattern - 1 - kRandom);
constexpr std::string_view kCreationStem = ".fenwright-";
constexpr std::string_view kCreationEnd = ".part";

bool AllLettersOrDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The archive a temporary file of ours was made for: ".NAME.fenwright-compact-XXXXXX" with six
// letters or digits, as mkstemp makes them. Anything else is someone else's file.
std::string ArchiveNameOf(const std::string& name) {
    if (name.size() < 1 + kInfix.size() + kRandom + 1 || name[0] != '.') {
        return {};
    }
    if (!AllLettersOrDigits(std::string_view(name).substr(name.size() - kRandom))) {
        return {};
    }
    const std::size_t infixAt = name.size() - kRandom - kInfix.size();
    if (std::string_view(name).substr(infixAt, kInfix.size()) != kInfix) {
        return {};
    }
    return name.substr(1, infixAt - 1);
}

// ".fenwright-copy-XXXXXX", or ".fenwright-N.part" with up to ten digits.
bool IsCopyOrCreation(std::string_view name) {
    if (name.size() == kCopyStem.size() + kRandom && name.starts_with(kCopyStem)) {
        return AllLettersOrDigits(name.substr(kCopyStem.size()));
    }
    if (name.size() <= kCreationStem.size() + kCreationEnd.size() ||
        name.size() > kCreationStem.size() + 10 + kCreationEnd.size() ||
        !name.starts_with(kCreationStem) || !name.ends_with(kCreationEnd)) {
        return false;
    }
    name.remove_prefix(kCreationStem.size());
    name.remove_suffix(kCreationEnd.size());
    return AllDigits(name);
}

// Whether `name` in `folder` is one of our temporary files: a compaction's only while its map
// is there, as anything else of that name is someone else's file.
bool IsOurTemporary(const std::string& folder, const std::string& name) {
    if (IsCopyOrCreation(name)) {
        return true;
    }
    const std::string archive = ArchiveNameOf(name);
    struct stat map {};
    return !archive.empty() && ::stat((folder + "/" + archive).c_str(), &map) == 0 &&
           S_ISREG(map.st_mode);
}

} // namespace

std::string CreationTemporaryName(std::uint32_t number) {
    return std::string(kCreationStem) + std::to_string(number) + std::string(kCreationEnd);
}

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
        if (!IsOurTemporary(folder, name)) {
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
