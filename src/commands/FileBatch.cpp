#include "commands/FileBatch.h"

#include "archive/MPQModule.h"
#include "platform/listing/FileListing.h"
#include "mpq/api/SFmpqapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct AddArguments {
    std::uint32_t flags;
    std::uint32_t compression;
};

AddArguments ArgumentsFor(const AddMethod& method, const Text& diskPath) {
    using namespace sfmpq;
    const std::uint32_t packed =
        kAddReplace | kAddCompress | (method.sectorChecksums ? kAddSectorCrc : 0);
    switch (method.packing) {
    case AddPacking::Zlib:
        return {packed, kCompressZlib};
    case AddPacking::Pkware:
        return {packed, kCompressPkware};
    case AddPacking::Bzip2:
        return {packed, 0x10};
    case AddPacking::None:
        return {kAddReplace, 0};
    case AddPacking::Default:
        break;
    }
    return {packed, IsWavPath(diskPath) ? kCompressAdpcmStereo : kCompressPkware};
}

std::string Count(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Runs `change` on each item inside one transaction; the first failure ends it unwritten.
template <typename Item, typename Change>
CommandOutcome InOneTransaction(const Text& map, const std::vector<Item>& items, Change change,
                                const char16_t* success, const char16_t* failure,
                                const BatchProgress& progress) {
    if (auto refusal = MissingMapRefusal(map)) {
        return *refusal;
    }
    const bool grouped = BeginArchiveTransaction(map);
    const std::string opening = sfmpq::MpqGetLastFailure();
    if (auto refusal = ProtectedMapRefusal(map)) {
        if (grouped) {
            EndArchiveTransaction(false);
        }
        return *refusal;
    }
    if (!grouped) {
        return CommandOutcome{false, failure, opening};
    }
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!change(items[i], bytes)) {
            const std::string reason = sfmpq::MpqGetLastFailure();
            EndArchiveTransaction(false);
            return CommandOutcome{false, failure,
                                  reason.empty() ? "no reason was recorded" : reason};
        }
        if (progress) {
            progress(i + 1, bytes);
        }
    }
    if (!EndArchiveTransaction(true)) {
        return CommandOutcome{false, failure, sfmpq::MpqGetLastFailure()};
    }
    return CommandOutcome{true, FromAnsi(Count(items.size())) + success, ""};
}

} // namespace

std::optional<CommandOutcome> MissingMapRefusal(const Text& map) {
    const std::string path = ToAnsi(map);
    if (!ListsOrdinaryFile(path.c_str())) {
        struct stat status {};
        const std::string reason = ::stat(path.c_str(), &status) != 0
                                       ? path + ": " + std::strerror(errno)
                                       : path + ": not a regular file";
        return CommandOutcome{false, u"This MPQ File Does Not Exist", reason};
    }
    return std::nullopt;
}

std::optional<CommandOutcome> ProtectedMapRefusal(const Text& map) {
    if (ArchiveContains(map, u"PROTECTED") != 0) {
        return CommandOutcome{false, u"This file is protected and may not be altered.",
                              "the map holds a file named PROTECTED; fenwright-cli unprotect "
                              "reverses the protection"};
    }
    return std::nullopt;
}

CommandOutcome AddFiles(const Text& map, const std::vector<FileToAdd>& files,
                        const AddMethod& method, const BatchProgress& progress) {
    auto add = [&](const FileToAdd& file, std::uint64_t& bytes) {
        const AddArguments arguments = ArgumentsFor(method, file.diskPath);
        bytes += file.size;
        return AddDiskFileWith(map, file.diskPath, file.archivedName, arguments.flags,
                               arguments.compression, 0) != 0;
    };
    return InOneTransaction(map, files, add, u" added OK",
                            u"Error Adding Your Files To The Archive; nothing was changed",
                            progress);
}

CommandOutcome DeleteFiles(const Text& map, const std::vector<Text>& names,
                           const BatchProgress& progress) {
    auto erase = [&](const Text& name, std::uint64_t&) {
        return DeleteFromArchive(map, name, true) != 0;
    };
    return InOneTransaction(map, names, erase, u" deleted OK",
                            u"Error Deleting Your Files; nothing was changed", progress);
}

FolderFiles FilesBelow(const std::string& folder, const std::string& prefix) {
    FolderFiles found;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        found.problem = folder + ": " + (error ? error.message() : "not a folder");
        return found;
    }
    std::string start = prefix;
    std::replace(start.begin(), start.end(), '/', '\\');
    if (!start.empty() && start.back() != '\\') {
        start += '\\';
    }
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) {
            if (!it->is_directory(error) && !error) {
                found.problem = it->path().string() + ": not a regular file";
                return found;
            }
            continue;
        }
        const std::string relative = it->path().lexically_relative(folder).string();
        std::string name = start + relative;
        std::replace(name.begin(), name.end(), '/', '\\');
        const Text text = FromAnsi(name);
        if (ToAnsi(text) != name) {
            found.problem = it->path().string() + ": the name is not valid UTF-8";
            return found;
        }
        found.files.push_back(FileToAdd{FromAnsi(it->path().string()), text, it->file_size(error)});
    }
    if (error) {
        found.problem = folder + ": " + error.message();
        return found;
    }
    std::sort(found.files.begin(), found.files.end(), [](const FileToAdd& a, const FileToAdd& b) {
        return a.archivedName < b.archivedName;
    });
    return found;
}
