#include "commands/ExtractFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    // Closes now, so that a late write error is seen.
    bool Close() {
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0;
    }

  private:
    int fd_;
};

std::string SystemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct Target {
    Descriptor out;
    std::string temporary; // empty: `out` is the file under its own name
    ExtractOutcome outcome;
};

// Creates the file under its own name, never following a link there.
Target CreateTarget(int folder, const std::string& path, const std::string& leaf, bool replace) {
    Target target;
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    target.out = Descriptor(::openat(folder, leaf.c_str(), kCreate, 0666));
    if (target.out.get() >= 0) {
        return target;
    }
    if (errno != EEXIST) {
        target.outcome.problem = SystemText(path + leaf);
        return target;
    }
    if (!replace) {
        target.outcome = ExtractOutcome{"kept the existing " + path + leaf, true};
        return target;
    }
    static std::mt19937 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && target.out.get() < 0; ++attempt) {
        target.temporary = ".fenwright-" + std::to_string(generator()) + ".part";
        target.out = Descriptor(::openat(folder, target.temporary.c_str(), kCreate, 0666));
        if (target.out.get() < 0 && errno != EEXIST) {
            break;
        }
    }
    if (target.out.get() < 0) {
        target.outcome.problem = SystemText(path + target.temporary);
    }
    return target;
}

} // namespace

ExtractOutcome ExtractFile(const mpq::Archive& archive, const mpq::NamedEntry& file,
                           const ExtractPath& landing, int root, bool replace) {
    Descriptor folder(::dup(root));
    if (folder.get() < 0) {
        return ExtractOutcome{SystemText("the folder")};
    }
    std::string path;
    for (std::size_t i = 0; i + 1 < landing.parts.size(); ++i) {
        const std::string& part = landing.parts[i];
        path += part + "/";
        if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return ExtractOutcome{SystemText(path)};
        }
        Descriptor next(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return ExtractOutcome{errno == ELOOP || errno == ENOTDIR
                                      ? path + ": not a folder (a file or a symbolic link is in "
                                               "the way)"
                                      : SystemText(path)};
        }
        folder = std::move(next);
    }
    const std::string& leaf = landing.parts.back();
    Target target = CreateTarget(folder.get(), path, leaf, replace);
    if (!target.outcome.problem.empty()) {
        return std::move(target.outcome);
    }
    const std::string& written = target.temporary.empty() ? leaf : target.temporary;
    auto status = archive.ReadParts(file.entry, file.name, [&](std::span<const std::uint8_t> part) {
        std::size_t done = 0;
        while (done < part.size()) {
            const ssize_t wrote = ::write(target.out.get(), part.data() + done, part.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return mpq::Status(mpq::Fail(SystemText(path + leaf)));
            }
            done += static_cast<std::size_t>(wrote);
        }
        return mpq::Ok();
    });
    if (status && !target.out.Close()) {
        status = mpq::Fail(SystemText(path + leaf));
    }
    if (status && !target.temporary.empty() &&
        ::renameat(folder.get(), target.temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
        status = mpq::Fail(SystemText(path + leaf));
    }
    if (!status) {
        ::unlinkat(folder.get(), written.c_str(), 0);
        return ExtractOutcome{status.error().message};
    }
    return {};
}
