#include "ui/DragExtraction.h"

#include "commands/ExtractPath.h"
#include "commands/FileStorage.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/format/MpqTypes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

mpq::Status WriteAll(int descriptor, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return mpq::Fail(std::strerror(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return mpq::Ok();
}

mpq::Status TakeOut(const mpq::MpqArchive& archive, const std::string& name, const fs::path& file) {
    const std::optional<std::uint32_t> slot = archive.FindEntry(name);
    if (!slot || !archive.Contains(name)) {
        return mpq::Fail("there is no file of that name in the archive");
    }
    const mpq::BlockEntry& block = archive.BlockTable()[archive.HashTable()[*slot].Block()];
    if (auto reason = UnreadableUnit(block)) {
        return mpq::Fail(*reason);
    }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return mpq::Fail(file.parent_path().string() + ": " + error.message());
    }
    // O_EXCL: two names landing on one path (a file and a folder of the same name) keep the first.
    const int descriptor =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return mpq::Fail(file.string() + ": " + std::strerror(errno));
    }
    mpq::Status status =
        archive.ReadEntryParts(*slot, name, [descriptor](std::span<const std::uint8_t> part) {
            return WriteAll(descriptor, part);
        });
    if (::close(descriptor) != 0 && status) {
        status = mpq::Fail(file.string() + ": " + std::strerror(errno));
    }
    if (!status) {
        fs::remove(file, error);
    }
    return status;
}

} // namespace

DragExtraction ExtractForDrag(const std::string& map, const std::vector<std::string>& names,
                              const std::string& folder) {
    DragExtraction taken;
    auto archive = mpq::MpqArchive::Open(map);
    if (!archive) {
        for (const std::string& name : names) {
            taken.problems.push_back(name + ": " + archive.error().message);
        }
        return taken;
    }
    std::set<std::string> offered;
    for (const std::string& name : names) {
        const ExtractPath landing = ExtractPathOf(name);
        if (!landing.refusal.empty()) {
            taken.problems.push_back(name + ": " + landing.refusal);
            continue;
        }
        const mpq::Status status = TakeOut(*archive, name, fs::path(folder) / landing.Joined());
        if (!status) {
            taken.problems.push_back(name + ": " + status.error().message);
            continue;
        }
        const std::string top = (fs::path(folder) / landing.parts.front()).string();
        if (offered.insert(top).second) {
            taken.offered.push_back(top);
        }
    }
    return taken;
}
