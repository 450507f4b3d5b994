#include "commands/FileBatch.h"

#include "archive/MPQModule.h"
#include "mpq/api/SFmpqapi.h"
#include "mpq/api/Transaction.h"
#include "platform/listing/FileListing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The storage of the window's add, by the packing asked for.
mpq::StorageOptions StorageFor(const AddMethod& method, const Text& diskPath) {
    mpq::StorageOptions storage;
    storage.replace = true;
    storage.sectorCrc = method.sectorChecksums && method.packing != AddPacking::None;
    switch (method.packing) {
    case AddPacking::Zlib:
        storage.compression = sfmpq::kCompressZlib;
        break;
    case AddPacking::Pkware:
        storage.compression = sfmpq::kCompressPkware;
        break;
    case AddPacking::Bzip2:
        storage.compression = 0x10;
        break;
    case AddPacking::None:
        break;
    case AddPacking::Default:
        storage.compression =
            IsWavPath(diskPath) ? sfmpq::kCompressAdpcmStereo : sfmpq::kCompressPkware;
        break;
    }
    return storage;
}

std::string Count(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Runs `change` on each item that `choose` picks from the map inside one transaction; the first
// failure ends it unwritten.
template <typename Choose, typename Change>
CommandOutcome InOneTransaction(const Text& map, mpq::TransactionOptions options, Choose choose,
                                Change change, const char16_t* success, const char16_t* failure,
                                const BatchProgress& progress) {
    if (auto refusal = MissingMapRefusal(map)) {
        return *refusal;
    }
    options.keepFileList = true;
    if (progress) {
        options.progress = [&progress](const mpq::Progress& done) {
            progress(done.filesDone, done.bytesDone);
        };
    }
    auto transaction = mpq::Transaction::Begin(ToAnsi(map), std::move(options));
    if (!transaction) {
        return CommandOutcome{false, failure, transaction.error().message};
    }
    if (transaction->Contains("PROTECTED")) {
        return ProtectedRefusal();
    }
    auto view = transaction->View();
    if (!view) {
        return FailedWith(failure, view.error().message);
    }
    auto chosen = choose(*view);
    if (!chosen) {
        return FailedWith(failure, chosen.error().message);
    }
    for (const auto& item : *chosen) {
        if (auto changed = change(*transaction, item); !changed) {
            return FailedWith(failure, changed.error().message);
        }
    }
    if (auto committed = transaction->Commit(); !committed) {
        return FailedWith(failure, committed.error().message);
    }
    return CommandOutcome{true, FromAnsi(Count(chosen->size())) + success, ""};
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

CommandOutcome ProtectedRefusal() {
    return CommandOutcome{false, u"This file is protected and may not be altered.",
                          "the map holds a file named PROTECTED; fenwright-cli unprotect "
                          "reverses the protection"};
}

std::optional<CommandOutcome> ProtectedMapRefusal(const Text& map) {
    if (ArchiveContains(map, u"PROTECTED") != 0) {
        return ProtectedRefusal();
    }
    return std::nullopt;
}

CommandOutcome AddFiles(const Text& map, const std::vector<FileToAdd>& files,
                        const AddMethod& method, const BatchProgress& progress) {
    mpq::TransactionOptions options;
    options.totalFiles = files.size();
    for (const FileToAdd& file : files) {
        options.totalBytes += file.size;
    }
    auto all = [&](const mpq::Archive&) { return mpq::Result(files); };
    auto add = [&](mpq::Transaction& transaction, const FileToAdd& file) {
        return transaction.AddFile(ToAnsi(file.diskPath), ToAnsi(file.archivedName),
                                   StorageFor(method, file.diskPath));
    };
    return InOneTransaction(map, std::move(options), all, add, u" added OK",
                            u"Error Adding Your Files To The Archive; nothing was changed",
                            progress);
}

CommandOutcome DeleteFiles(const Text& map, const std::vector<Text>& names,
                           const BatchProgress& progress) {
    return DeleteChosenFiles(
        map, [&](const mpq::Archive&) { return mpq::Result(names); }, progress);
}

CommandOutcome DeleteChosenFiles(const Text& map, const NameChoice& choose,
                                 const BatchProgress& progress) {
    auto erase = [](mpq::Transaction& transaction, const Text& name) {
        return transaction.Delete(ToAnsi(name));
    };
    return InOneTransaction(map, {}, choose, erase, u" deleted OK",
                            u"Error Deleting Your Files; nothing was changed", progress);
}

FolderFiles FilesBelow(const std::string& folder, const std::string& prefix) {
    FolderFiles found;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        found.problem = folder + ": " + (error ? error.message() : "not a folder");
        return found;
    }
    // "Units/Human" becomes "Units\Human\". An empty prefix stays empty, or each name would start
    // with "\".
    std::string start = prefix;
    std::replace(start.begin(), start.end(), '/', '\\');
    if (!start.empty() && start.back() != '\\') {
        start += '\\';
    }
    fs::recursive_directory_iterator it(folder, error), end;
    // A step that fails puts the iterator at its end and leaves `error` set, so the loop's end
    // alone doesn't mean success; the test after the loop tells the two apart.
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) {
            // Something that is neither file nor folder, such as a named pipe, fails the whole
            // listing instead of being left out unnoticed. Folders get no entry of their own, so
            // an empty one adds nothing.
            if (!it->is_directory(error) && !error) {
                found.problem = it->path().string() + ": not a regular file";
                return found;
            }
            continue;
        }
        // Works on the path's text without resolving links. With folder "data" and prefix "Units",
        // "data/Human/a.txt" gives "Human/a.txt" and then the name "Units\Human\a.txt".
        const std::string relative = it->path().lexically_relative(folder).string();
        std::string name = start + relative;
        std::replace(name.begin(), name.end(), '/', '\\');
        const Text text = FromAnsi(name);
        // Bytes that are not UTF-8 don't survive the way to Text and back, so a difference shows a
        // name that would be archived altered.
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
    // The directory iterator gives no fixed order; sorting makes the order of the adds repeatable.
    std::sort(found.files.begin(), found.files.end(), [](const FileToAdd& a, const FileToAdd& b) {
        return a.archivedName < b.archivedName;
    });
    return found;
}
