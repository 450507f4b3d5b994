#include "cli/MapReading.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// Far more than the names of a full hash table: a larger --names file is no list of names.
constexpr std::size_t kLargestNamesFile = 64u << 20;

// The bytes of a regular file no larger than kLargestNamesFile, or nothing after saying why not.
std::optional<std::vector<std::uint8_t>> ReadBoundedFile(const std::string& path) {
    // O_NONBLOCK keeps a fifo from waiting for a writer; it changes nothing for regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        Complain(path, path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Complain(path, path + ": not a regular file");
    } else if (static_cast<std::uint64_t>(info.st_size) > kLargestNamesFile) {
        Complain(path, "larger than any list of names");
    } else {
        bytes.emplace(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got < 0) {
                Complain(path, std::strerror(errno));
                bytes.reset();
                break;
            }
            if (got == 0) {
                bytes->resize(done); // cut short while it was read
                break;
            }
            done += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

void Complain(const std::string& what, const std::string& reason) {
    // The two extra characters are the ": " after WHAT: for "a.w3x" the first 7 characters of the
    // reason are compared, so the path is not printed twice.
    if (reason.compare(0, what.size() + 2, what + ": ") == 0) {
        std::fprintf(stderr, "fenwright-cli: %s\n", reason.c_str());
    } else {
        std::fprintf(stderr, "fenwright-cli: %s: %s\n", what.c_str(), reason.c_str());
    }
}

std::optional<mpq::Archive> OpenMap(const std::string& path) {
    auto archive = mpq::Archive::Open(path);
    if (!archive) {
        Complain(path, archive.error().message);
        return std::nullopt;
    }
    return std::move(*archive);
}

std::optional<std::vector<std::string>> ReadNamesFile(const std::string& path) {
    if (path == "-") {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
            if (bytes.size() + got > kLargestNamesFile) {
                Complain("standard input", "larger than any list of names");
                return std::nullopt;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        if (std::ferror(stdin)) {
            Complain("standard input", "cannot be read");
            return std::nullopt;
        }
        return mpq::SplitNameList(bytes);
    }
    auto bytes = ReadBoundedFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return mpq::SplitNameList(*bytes);
}

} // namespace cli
