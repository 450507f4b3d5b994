#include "cli/MapCommands.h"

#include "cli/MapReading.h"
#include "cli/Progress.h"
#include "commands/ExtractPath.h"
#include "commands/FileStorage.h"
#include "commands/NamePattern.h"
#include "mpq/format/Attributes.h"
#include "mpq/base/Bytes.h"
#include "mpq/read/FileCheck.h"
#include "mpq/format/ListFile.h"
#include "mpq/format/Tables.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace cli;
using json = nlohmann::ordered_json;

namespace {

// A name on a line of its own, escaped only when it must be: list prints every name of a map.
void PrintLine(const std::string& name) {
    if (NeedsEscaping(name)) {
        const std::string shown = EscapedName(name);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
        std::fwrite(name.data(), 1, name.size(), stdout);
    }
    std::fputc('\n', stdout);
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns) {
        if (MatchesPattern(pattern, name)) {
            return true;
        }
    }
    return false;
}

// Names that are not UTF-8 get U+FFFD in JSON: the library refuses to write such strings.
void PrintJson(const json& value) {
    std::printf("%s\n", value.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

// The names given by --names, or an empty list; nothing when the file can't be read.
std::optional<std::vector<std::string>> ExtraNames(const ParsedArguments& arguments) {
    if (!arguments.Has("--names")) {
        return std::vector<std::string>{};
    }
    return ReadNamesFile(arguments.Value("--names"));
}

json StorageJson(const FileStorage& storage) {
    return json{{"packing", storage.packing},
                {"compression", storage.methods ? json(*storage.methods) : json(nullptr)},
                {"encrypted", storage.encrypted},
                {"keyAdjusted", storage.keyAdjusted},
                {"singleUnit", storage.singleUnit},
                {"sectorChecksums", storage.sectorChecksums}};
}

// Every used hash entry that no known name leads to (nor any other language of such a name).
std::vector<std::uint32_t> UnnamedEntries(const mpq::MpqArchive& archive, const KnownNames& known) {
    // Keyed by the two name hashes and not by slot, so a second entry for the same name is covered
    // by one known file.
    std::set<std::pair<std::uint32_t, std::uint32_t>> hashes;
    for (const auto& file : known.files) {
        const auto name = mpq::HashesOf(file.name);
        hashes.emplace(name.nameA, name.nameB);
    }
    std::vector<std::uint32_t> unnamed;
    const auto& table = archive.HashTable();
    for (std::uint32_t slot = 0; slot < table.size(); ++slot) {
        if (table[slot].InUse() && !hashes.count({table[slot].nameA, table[slot].nameB})) {
            unnamed.push_back(slot);
        }
    }
    return unnamed;
}

// What kept names from being found, on standard error; 1 when there was such a thing.
int ReportListProblem(const std::string& map, const KnownNames& known) {
    // Both problems can hold at once, and both are then printed.
    if (known.tableProblem) {
        Complain(map, *known.tableProblem);
    }
    if (known.listProblem) {
        Complain(map, "its (listfile) cannot be read: " + *known.listProblem);
    }
    return known.tableProblem || known.listProblem ? 1 : 0;
}

} // namespace

int ListCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    auto archive = OpenMap(map);
    auto extra = ExtraNames(arguments);
    // Both calls are made before this test, so a map that fails to open does not keep the names
    // file from being tried.
    if (!archive || !extra) {
        return 1;
    }
    const KnownNames known = FindKnownNames(*archive, *extra);
    const bool longForm = arguments.Has("--long");
    const bool asJson = arguments.Has("--json");
    const std::vector<std::string> patterns(arguments.operands.begin() + 1,
                                            arguments.operands.end());
    // Filled only with --json: bare names in the short form, one object per entry in the long one.
    json entries = json::array();

    for (const auto& file : known.files) {
        if (!patterns.empty() && !MatchesAny(patterns, file.name)) {
            continue;
        }
        if (!longForm) {
            if (asJson) {
                entries.push_back(file.name);
            } else {
                PrintLine(file.name);
            }
            continue;
        }
        // The block is used without a test, so this relies on a known file's hash entry having
        // one. The unnamed entries further down carry no such promise and are tested.
        const mpq::BlockEntry& block = *BlockOf(*archive, file.hashIndex);
        // The key is worked out from the name, which is why the unnamed entries below have to pass
        // none.
        const FileStorage storage = StorageOf(*archive, block, KeyOf(file.name, block));
        if (asJson) {
            entries.push_back({{"name", file.name},
                               {"hashIndex", file.hashIndex},
                               {"blockIndex", archive->HashTable()[file.hashIndex].Block()},
                               {"size", block.fileSize},
                               {"storedSize", block.storedSize},
                               {"storage", StorageJson(storage)}});
        } else {
            // The name goes last and escaped, after three tab-separated columns in the same order
            // as in the unnamed lines below.
            std::printf("%u\t%u\t%s\t%s\n", block.fileSize, block.storedSize,
                        storage.Text().c_str(), EscapedName(file.name).c_str());
        }
    }
    // An entry without a name can match no pattern, so giving one leaves this part out.
    if (longForm && patterns.empty()) {
        // ';' separates names in a list file, so no name listed here can begin with it.
        for (std::uint32_t slot : UnnamedEntries(*archive, known)) {
            const std::uint32_t blockIndex = archive->HashTable()[slot].Block();
            // An entry in use may lead to no block; its sizes then show as "-" in the text or null
            // in the JSON.
            const mpq::BlockEntry* block = BlockOf(*archive, slot);
            std::optional<FileStorage> storage;
            if (block) {
                storage = StorageOf(*archive, *block, std::nullopt);
            }
            if (asJson) {
                entries.push_back({{"name", nullptr},
                                   {"hashIndex", slot},
                                   {"blockIndex", blockIndex},
                                   {"size", block ? json(block->fileSize) : json(nullptr)},
                                   {"storedSize", block ? json(block->storedSize) : json(nullptr)},
                                   {"storage", storage ? StorageJson(*storage) : json(nullptr)}});
            } else {
                std::printf("%s\t%s\t%s\t;unnamed: hash entry %u, block %u\n",
                            block ? std::to_string(block->fileSize).c_str() : "-",
                            block ? std::to_string(block->storedSize).c_str() : "-",
                            storage ? storage->Text().c_str() : "no-block", slot, blockIndex);
            }
        }
    }
    // Printed even when the names could not be fully found; that problem goes to standard error
    // and sets the status.
    if (asJson) {
        PrintJson(entries);
    }
    return ReportListProblem(map, known);
}

int CatCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    const std::string& name = arguments.operands[1];
    auto archive = OpenMap(map);
    if (!archive) {
        return 1;
    }
    // Contains is asked first because FindEntry's result is dereferenced below without a test.
    if (!archive->Contains(name)) {
        Complain(map, "there is no file named " + name + " in the archive");
        return 1;
    }
    const NamedFile file{name, *archive->FindEntry(name)};
    // Parts go out as they are read, so output already written stays there if a later part fails.
    auto status = ReadNamed(*archive, file, [](std::span<const std::uint8_t> part) {
        if (std::fwrite(part.data(), 1, part.size(), stdout) != part.size()) {
            return mpq::Status(mpq::Fail(std::string("standard output: ") + std::strerror(errno)));
        }
        return mpq::Ok();
    });
    // A buffered write can fail as late as the flush, for instance on a full disk, so the buffer
    // is emptied here, where the failure can still change the status.
    if (status && std::fflush(stdout) != 0) {
        status = mpq::Fail(std::string("standard output: ") + std::strerror(errno));
    }
    if (!status) {
        Complain(name, status.error().message);
        return 1;
    }
    return 0;
}

namespace {

// Owns one file descriptor and closes it when destroyed; -1 means that it holds none. It can be
// moved but not copied, so no copy can close the same number a second time.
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
        // Swapping hands the old descriptor to `other`, whose destructor closes it.
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    // Closes now, so that a late write error is seen.
    bool Close() {
        // Needs an open descriptor. The number is given up even when close fails, so the
        // destructor does not close it again.
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0;
    }

  private:
    int fd_;
};

// Reads errno, so it has to be called before another system call can overwrite it.
std::string SystemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Creates the file under its own name, never following a link there. With --force a file in
// the way is replaced through a temporary name and a rename, so that it stays whole until the
// new one is; without --force it is kept.
struct ExtractTarget {
    Descriptor out;
    std::string temporary; // empty: `out` is the file under its own name
    std::string problem;
};
ExtractTarget CreateTarget(int folder, const std::string& path, const std::string& leaf,
                           bool force) {
    ExtractTarget target;
    // O_EXCL makes an existing name, a symbolic link included, fail with EEXIST, so nothing that
    // is already there is opened or cut short.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    target.out = Descriptor(::openat(folder, leaf.c_str(), kCreate, 0666));
    if (target.out.get() >= 0) {
        return target;
    }
    // EEXIST is the one error that --force can do something about; others, such as a missing
    // permission, end here.
    if (errno != EEXIST) {
        target.problem = SystemText(path + leaf);
        return target;
    }
    if (!force) {
        target.problem = "kept the existing " + path + leaf + " (--force replaces it)";
        return target;
    }
    // Static, so it is seeded once per run and later files carry on the same sequence of numbers.
    static std::mt19937 generator{std::random_device{}()};
    // Another name is tried only when the last one was taken, up to 100 times; a different error
    // stops the loop with errno still set for the message below.
    for (int attempt = 0; attempt < 100 && target.out.get() < 0; ++attempt) {
        target.temporary = ".fenwright-" + std::to_string(generator()) + ".part";
        target.out = Descriptor(::openat(folder, target.temporary.c_str(), kCreate, 0666));
        if (target.out.get() < 0 && errno != EEXIST) {
            break;
        }
    }
    if (target.out.get() < 0) {
        target.problem = SystemText(path + target.temporary);
    }
    return target;
}

// Writes one file below `root`. Folders are entered without following symbolic links, so that
// none can lead the file outside the folder. A file that fails is removed: none is left
// partly written. "" when written; otherwise why not.
std::string ExtractOne(const mpq::MpqArchive& archive, const NamedFile& file,
                       const ExtractPath& landing, int root, bool force) {
    // A duplicate, because the loop closes each folder as it moves on, while the caller's `root`
    // is needed again for the next file.
    Descriptor folder(::dup(root));
    std::string path;
    // For the parts "units", "human" and "a.blp" this enters the first two, leaving `path` as
    // "units/human/" and "a.blp" as the leaf. `parts` must hold at least one element.
    for (std::size_t i = 0; i + 1 < landing.parts.size(); ++i) {
        const std::string& part = landing.parts[i];
        path += part + "/";
        // An existing name is no error yet: the open that follows tells whether it is a real
        // folder.
        if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return SystemText(path);
        }
        Descriptor next(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return errno == ELOOP || errno == ENOTDIR
                       ? path + ": not a folder (a file or a symbolic link is in the way)"
                       : SystemText(path);
        }
        // The swap leaves the parent folder in `next`, which closes it at the end of this turn.
        folder = std::move(next);
    }
    const std::string& leaf = landing.parts.back();
    ExtractTarget target = CreateTarget(folder.get(), path, leaf, force);
    if (!target.problem.empty()) {
        return target.problem;
    }
    // The name the data is really under until the rename, needed for the removal if a step fails.
    const std::string& written = target.temporary.empty() ? leaf : target.temporary;
    auto status = ReadNamed(archive, file, [&](std::span<const std::uint8_t> part) {
        std::size_t done = 0;
        // write may take less than it was given: if 4096 of 10000 bytes go out, the next call gets
        // the remaining 5904. A call interrupted by a signal is repeated with the same bytes.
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
    // The file is closed before the rename, and each step runs only if the earlier ones succeeded,
    // so a write error first seen at closing still leaves the old file in place.
    if (status && !target.out.Close()) {
        status = mpq::Fail(SystemText(path + leaf));
    }
    if (status && !target.temporary.empty() &&
        ::renameat(folder.get(), target.temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
        status = mpq::Fail(SystemText(path + leaf));
    }
    // The file may still be open here after a failed read or write; its name can be removed all
    // the same, and the Descriptor closes it on return.
    if (!status) {
        ::unlinkat(folder.get(), written.c_str(), 0);
        return status.error().message;
    }
    return "";
}

} // namespace

int ExtractCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    auto archive = OpenMap(map);
    auto extra = ExtraNames(arguments);
    if (!archive || !extra) {
        return 1;
    }
    const std::string directory = arguments.Has("-C") ? arguments.Value("-C") : ".";
    // Unlike the folders below it, the starting folder may be a symbolic link, as there is no
    // O_NOFOLLOW here. It must exist already, since nothing creates it.
    Descriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        Complain(directory, std::strerror(errno));
        return 1;
    }
    std::vector<NamedFile> files;
    bool failed = false;
    if (arguments.Has("--all")) {
        const KnownNames known = FindKnownNames(*archive, *extra);
        files = known.files;
        // A list that cannot be fully read sets the status but does not stop the files that were
        // found from being extracted.
        failed = ReportListProblem(map, known) != 0;
    } else {
        // Names and patterns from the operands and --names; patterns match the known names.
        std::vector<std::string> wanted(arguments.operands.begin() + 1, arguments.operands.end());
        wanted.insert(wanted.end(), extra->begin(), extra->end());
        std::optional<KnownNames> known;
        // Chosen files are told apart by hash entry, so two spellings that lead to the same entry
        // are extracted once, under the spelling that came first.
        std::set<std::uint32_t> taken;
        for (const std::string& name : wanted) {
            if (!IsPattern(name)) {
                // A missing name is reported and passed over, and the remaining ones are still
                // extracted.
                if (!archive->Contains(name)) {
                    Complain(EscapedName(name),
                             "there is no file named " + EscapedName(name) + " in the archive");
                    failed = true;
                } else if (taken.insert(*archive->FindEntry(name)).second) {
                    files.push_back(NamedFile{name, *archive->FindEntry(name)});
                }
                continue;
            }
            // The known names are looked up at the first pattern and kept for the rest, so plain
            // names cost no search. The names from --names are not passed, since they are already
            // in `wanted`.
            if (!known) {
                known = FindKnownNames(*archive, {});
            }
            bool matched = false;
            for (const NamedFile& file : known->files) {
                if (MatchesPattern(name, file.name)) {
                    matched = true;
                    if (taken.insert(file.hashIndex).second) {
                        files.push_back(file);
                    }
                }
            }
            if (!matched) {
                Complain(map, "no file whose name is known matches " + EscapedName(name));
                failed = true;
            }
        }
    }
    const std::string shown = arguments.Has("-C") ? directory + "/" : "";
    const bool quiet = arguments.Has("--quiet");
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total += BlockOf(*archive, file.hashIndex)->fileSize;
    }
    Progress progress(!quiet, files.size(), total);
    std::uint64_t bytes = 0;
    std::size_t done = 0;
    for (const auto& file : files) {
        const ExtractPath landing = ExtractPathOf(file.name);
        // A refused name is not written at all, and its reason takes the place of the problem text
        // that ExtractOne would give.
        std::string problem =
            landing.refusal.empty()
                ? ExtractOne(*archive, file, landing, root.get(), arguments.Has("--force"))
                : "refused: " + landing.refusal;
        if (!problem.empty()) {
            progress.Clear();
            Complain(EscapedName(file.name), problem);
            failed = true;
        } else if (!quiet) {
            progress.Clear();
            std::printf("%s%s\n", shown.c_str(), landing.Joined().c_str());
            std::fflush(stdout);
        }
        // Failed and refused files count as well, so the display ends at the totals computed
        // above.
        bytes += BlockOf(*archive, file.hashIndex)->fileSize;
        progress.Update(++done, bytes);
    }
    return failed ? 1 : 0;
}

int VerifyCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    auto archive = OpenMap(map);
    auto extra = ExtraNames(arguments);
    if (!archive || !extra) {
        return 1;
    }
    const KnownNames known = FindKnownNames(*archive, *extra);
    std::size_t problems = 0;
    std::optional<Progress> progress;
    auto problem = [&](const std::string& name, const std::string& text) {
        if (progress) {
            progress->Clear();
        }
        std::printf("%s: %s\n", name.c_str(), text.c_str());
        std::fflush(stdout);
        ++problems;
    };

    std::optional<mpq::AttributesFile> attributes;
    if (archive->Contains(mpq::kAttributesName)) {
        std::vector<std::uint8_t> bytes;
        const NamedFile file{mpq::kAttributesName, *archive->FindEntry(mpq::kAttributesName)};
        if (ReadNamed(*archive, file, [&](std::span<const std::uint8_t> part) {
                bytes.insert(bytes.end(), part.begin(), part.end());
                return mpq::Ok();
            })) {
            attributes = mpq::ParseAttributes(bytes, archive->BlockTable().size());
            if (!attributes) {
                problem(mpq::kAttributesName, "does not fit the block table; its checksums are "
                                              "not checked");
            }
        }
    }

    // Files that had a checksum to match: sector checksums, or a CRC32 or MD5 in the attributes
    // (the attributes themselves count when they fit the block table).
    std::size_t files = 0, checked = 0;
    std::uint64_t total = 0, bytes = 0;
    for (const auto& file : known.files) {
        total += BlockOf(*archive, file.hashIndex)->fileSize;
    }
    progress.emplace(!arguments.Has("--quiet"), known.files.size(), total);
    for (const auto& file : known.files) {
        ++files;
        const mpq::BlockEntry& block = *BlockOf(*archive, file.hashIndex);
        bytes += block.fileSize;
        progress->Update(files, bytes);
        if (file.name == mpq::kAttributesName) {
            checked += attributes ? 1u : 0u;
        }
        mpq::AttributeDigest digest;
        auto read = ReadNamed(*archive, file, [&](std::span<const std::uint8_t> part) {
            digest.Update(part);
            return mpq::Ok();
        });
        if (!read) {
            problem(file.name, "cannot be read: " + read.error().message);
            continue;
        }
        if (auto sectors = mpq::CheckSectorChecksums(*archive, block, KeyOf(file.name, block));
            !sectors) {
            problem(file.name, sectors.error().message);
        }
        const bool sectorSums = (block.flags & mpq::kFileSectorCrc) &&
                                (block.flags & (mpq::kFileCompress | mpq::kFileImplode)) &&
                                block.fileSize > 0;
        const std::uint32_t blockIndex = archive->HashTable()[file.hashIndex].Block();
        if (!attributes || blockIndex >= attributes->entries.size()) {
            checked += sectorSums ? 1 : 0;
            continue;
        }
        // A zero checksum is none recorded.
        const mpq::FileAttributes& recorded = attributes->entries[blockIndex];
        const bool recordedSums =
            ((attributes->flags & mpq::kAttributeCrc32) && recorded.crc32 != 0) ||
            ((attributes->flags & mpq::kAttributeMd5) && recorded.md5 != mpq::Md5Digest{});
        checked += sectorSums || recordedSums ? 1 : 0;
        const mpq::FileAttributes actual = digest.Finish();
        if ((attributes->flags & mpq::kAttributeCrc32) && recorded.crc32 != 0 &&
            recorded.crc32 != actual.crc32) {
            char text[96];
            std::snprintf(text, sizeof text, "CRC32 does not match (0x%08x recorded, 0x%08x read)",
                          recorded.crc32, actual.crc32);
            problem(file.name, text);
        }
        if ((attributes->flags & mpq::kAttributeMd5) && recorded.md5 != mpq::Md5Digest{} &&
            recorded.md5 != actual.md5) {
            problem(file.name, "MD5 does not match");
        }
    }
    if (known.listProblem) {
        problem(mpq::kListFileName, "its names cannot be read: " + *known.listProblem);
    }
    if (known.tableProblem) {
        problem("(hash table)", *known.tableProblem);
    }
    progress.reset();
    // What was not read at all: entries whose names are unknown.
    const std::size_t unnamed = UnnamedEntries(*archive, known).size();
    const std::string notRead = unnamed == 0 ? ""
                                             : "; " + std::to_string(unnamed) +
                                                   (unnamed == 1 ? " entry" : " entries") +
                                                   " of unknown name not read";
    const char* noun = files == 1 ? "file" : "files";
    if (problems > 0) {
        std::printf("%zu %s verified: %zu problem%s%s\n", files, noun, problems,
                    problems == 1 ? "" : "s", notRead.c_str());
        return 1;
    }
    if (!arguments.Has("--quiet") || !notRead.empty()) {
        if (checked == files && files > 0) {
            std::printf("%zu %s verified: every one read and matched%s\n", files, noun,
                        notRead.c_str());
        } else if (checked == 0) {
            std::printf("%zu %s verified: every one read, none with a checksum to match%s\n", files,
                        noun, notRead.c_str());
        } else {
            std::printf("%zu %s verified: every one read, %zu matched, %zu without a checksum "
                        "to match%s\n",
                        files, noun, checked, files - checked, notRead.c_str());
        }
    }
    return 0;
}

int InfoCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    auto archive = OpenMap(map);
    auto extra = ExtraNames(arguments);
    if (!archive || !extra) {
        return 1;
    }
    const mpq::ArchiveLayout& layout = archive->Layout();
    const KnownNames known = FindKnownNames(*archive, *extra);
    const auto header = archive->Source().ReadBytes(layout.archiveOffset, mpq::kHeaderSize);
    if (!header) {
        Complain(map, header.error().message);
        return 1;
    }
    std::size_t used = 0, deleted = 0;
    for (const auto& entry : archive->HashTable()) {
        used += entry.InUse() ? 1u : 0u;
        deleted += entry.blockIndex == mpq::kHashDeleted ? 1 : 0;
    }
    const std::size_t unnamed = UnnamedEntries(*archive, known).size();
    const std::size_t hashEntries = archive->HashTable().size();
    // A strong signature ("NGIS" and 256 bytes) closes the file.
    bool strong = false;
    if (layout.fileSize >= 260) {
        auto tail = archive->Source().ReadBytes(layout.fileSize - 260, 4);
        strong = tail && std::memcmp(tail->data(), "NGIS", 4) == 0;
    }
    const bool weak = archive->Contains("(signature)");
    const bool isProtected = archive->Contains("PROTECTED");

    json info = {
        {"archiveOffset", layout.archiveOffset},
        {"formatVersion", mpq::Load16(header->data() + 12)},
        {"headerSize", mpq::Load32(header->data() + 4)},
        {"sectorSize", layout.sectorSize},
        {"hashTable",
         {{"entries", hashEntries},
          {"declared", layout.declaredHashEntries},
          {"used", used},
          {"free", hashEntries - used},
          {"deleted", deleted}}},
        {"blockTable",
         {{"entries", archive->BlockTable().size()}, {"declared", layout.declaredBlockEntries}}},
        {"files", {{"named", used - unnamed}, {"unnamed", unnamed}}},
        {"listFile", known.listHeld},
        {"attributes", archive->Contains(mpq::kAttributesName)},
        {"signature", {{"weak", weak}, {"strong", strong}}},
        {"protected", isProtected},
    };
    if (arguments.Has("--json")) {
        PrintJson(info);
        return ReportListProblem(map, known);
    }
    auto yes = [](bool value) { return value ? "yes" : "no"; };
    std::printf("archive at: %llu\n", static_cast<unsigned long long>(layout.archiveOffset));
    std::printf("format version: %u (header of %u bytes)\n", mpq::Load16(header->data() + 12),
                mpq::Load32(header->data() + 4));
    std::printf("sector size: %u\n", layout.sectorSize);
    std::printf("hash table: %zu entries, %zu used, %zu free (%zu of them deleted)", hashEntries,
                used, hashEntries - used, deleted);
    std::printf(layout.declaredHashEntries != hashEntries ? " (%u declared)\n" : "\n",
                layout.declaredHashEntries);
    std::printf("block table: %zu entries", archive->BlockTable().size());
    std::printf(layout.declaredBlockEntries != archive->BlockTable().size() ? " (%u declared)\n"
                                                                            : "\n",
                layout.declaredBlockEntries);
    std::printf("files: %zu named, %zu unnamed\n", used - unnamed, unnamed);
    std::printf("list file: %s\n", yes(known.listHeld));
    std::printf("attributes: %s\n", yes(archive->Contains(mpq::kAttributesName)));
    std::printf("signature: %s\n", weak && strong ? "weak and strong"
                                   : weak         ? "weak"
                                   : strong       ? "strong"
                                                  : "none");
    std::printf("protected: %s\n", yes(isProtected));
    return ReportListProblem(map, known);
}
