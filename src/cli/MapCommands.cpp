#include "cli/MapCommands.h"

#include "cli/MapReading.h"
#include "cli/Progress.h"
#include "commands/ExtractFile.h"
#include "commands/ExtractPath.h"
#include "commands/FileStorage.h"
#include "commands/MapInfo.h"
#include "commands/MapVerify.h"
#include "commands/NamePattern.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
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

// What kept names from being found, on standard error; 1 when there was such a thing.
int ReportListProblem(const std::string& map, const KnownNames& known) {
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
    if (!archive || !extra) {
        return 1;
    }
    const KnownNames known = FindKnownNames(*archive, *extra);
    const bool longForm = arguments.Has("--long");
    const bool asJson = arguments.Has("--json");
    const std::vector<std::string> patterns(arguments.operands.begin() + 1,
                                            arguments.operands.end());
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
        const mpq::ArchiveEntry& entry = file.entry;
        const FileStorage storage = StorageOf(*archive, entry, file.name);
        if (asJson) {
            entries.push_back({{"name", file.name},
                               {"hashIndex", entry.hashIndex},
                               {"blockIndex", entry.blockIndex},
                               {"size", entry.size},
                               {"storedSize", entry.storedSize},
                               {"storage", StorageJson(storage)}});
        } else {
            std::printf("%u\t%u\t%s\t%s\n", entry.size, entry.storedSize, storage.Text().c_str(),
                        EscapedName(file.name).c_str());
        }
    }
    if (longForm && patterns.empty()) {
        // ';' separates names in a list file, so no name listed here can begin with it.
        for (const mpq::ArchiveEntry& entry : known.unnamed) {
            const bool block = entry.hasBlock;
            std::optional<FileStorage> storage;
            if (block) {
                storage = StorageOf(*archive, entry, std::nullopt);
            }
            if (asJson) {
                entries.push_back({{"name", nullptr},
                                   {"hashIndex", entry.hashIndex},
                                   {"blockIndex", entry.blockIndex},
                                   {"size", block ? json(entry.size) : json(nullptr)},
                                   {"storedSize", block ? json(entry.storedSize) : json(nullptr)},
                                   {"storage", storage ? StorageJson(*storage) : json(nullptr)}});
            } else {
                std::printf("%s\t%s\t%s\t;unnamed: hash entry %u, block %u\n",
                            block ? std::to_string(entry.size).c_str() : "-",
                            block ? std::to_string(entry.storedSize).c_str() : "-",
                            storage ? storage->Text().c_str() : "no-block", entry.hashIndex,
                            entry.blockIndex);
            }
        }
    }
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
    const auto entry = archive->Find(name);
    if (!entry) {
        Complain(map, "there is no file named " + name + " in the archive");
        return 1;
    }
    auto status = archive->ReadParts(*entry, name, [](std::span<const std::uint8_t> part) {
        if (std::fwrite(part.data(), 1, part.size(), stdout) != part.size()) {
            return mpq::Status(mpq::Fail(std::string("standard output: ") + std::strerror(errno)));
        }
        return mpq::Ok();
    });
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

// Closes the folder it holds when it goes.
struct FolderDescriptor {
    int fd = -1;
    ~FolderDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

int ExtractCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    auto archive = OpenMap(map);
    auto extra = ExtraNames(arguments);
    if (!archive || !extra) {
        return 1;
    }
    const std::string directory = arguments.Has("-C") ? arguments.Value("-C") : ".";
    const FolderDescriptor root{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) {
        Complain(directory, std::strerror(errno));
        return 1;
    }
    std::vector<NamedFile> files;
    bool failed = false;
    if (arguments.Has("--all")) {
        const KnownNames known = FindKnownNames(*archive, *extra);
        files = known.files;
        failed = ReportListProblem(map, known) != 0;
    } else {
        // Names and patterns from the operands and --names; patterns match the known names.
        std::vector<std::string> wanted(arguments.operands.begin() + 1, arguments.operands.end());
        wanted.insert(wanted.end(), extra->begin(), extra->end());
        std::optional<KnownNames> known;
        std::set<std::uint32_t> taken;
        for (const std::string& name : wanted) {
            if (!IsPattern(name)) {
                const auto entry = archive->Find(name);
                if (!entry) {
                    Complain(EscapedName(name),
                             "there is no file named " + EscapedName(name) + " in the archive");
                    failed = true;
                } else if (taken.insert(entry->hashIndex).second) {
                    files.push_back(NamedFile{name, *entry});
                }
                continue;
            }
            if (!known) {
                known = FindKnownNames(*archive, {});
            }
            bool matched = false;
            for (const NamedFile& file : known->files) {
                if (MatchesPattern(name, file.name)) {
                    matched = true;
                    if (taken.insert(file.entry.hashIndex).second) {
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
        total += file.entry.size;
    }
    Progress progress(!quiet, files.size(), total);
    std::uint64_t bytes = 0;
    std::size_t done = 0;
    for (const auto& file : files) {
        const ExtractPath landing = ExtractPathOf(file.name);
        std::string problem = "refused: " + landing.refusal;
        if (landing.refusal.empty()) {
            const ExtractOutcome outcome =
                ExtractFile(*archive, file, landing, root.fd, arguments.Has("--force"));
            problem =
                outcome.keptExisting ? outcome.problem + " (--force replaces it)" : outcome.problem;
        }
        if (!problem.empty()) {
            progress.Clear();
            Complain(EscapedName(file.name), problem);
            failed = true;
        } else if (!quiet) {
            progress.Clear();
            std::printf("%s%s\n", shown.c_str(), landing.Joined().c_str());
            std::fflush(stdout);
        }
        bytes += file.entry.size;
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
    std::optional<Progress> progress;
    auto problem = [&](const std::string& name, const std::string& text) {
        if (progress) {
            progress->Clear();
        }
        std::printf("%s: %s\n", name.c_str(), text.c_str());
        std::fflush(stdout);
    };

    const VerifyCounts counts =
        VerifyMap(*archive, known,
                  VerifyReport{problem,
                               [&](std::size_t files, std::uint64_t bytes) {
                                   progress.emplace(!arguments.Has("--quiet"), files, bytes);
                               },
                               [&](std::size_t files, std::uint64_t bytes) {
                                   progress->Update(files, bytes);
                               }});
    progress.reset();
    const std::size_t files = counts.files, checked = counts.checked, problems = counts.problems;
    // What was not read at all: entries whose names are unknown.
    const std::size_t unnamed = counts.unnamed;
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
    const KnownNames known = FindKnownNames(*archive, *extra);
    const MapInfo info = InfoOf(*archive, known);
    const mpq::ArchiveFacts& facts = info.facts;
    if (arguments.Has("--json")) {
        PrintJson({
            {"archiveOffset", facts.archiveOffset},
            {"formatVersion", facts.storedFormatVersion},
            {"headerSize", facts.storedHeaderSize},
            {"sectorSize", facts.sectorSize},
            {"hashTable",
             {{"entries", facts.hashEntries},
              {"declared", facts.declaredHashEntries},
              {"used", facts.usedHashEntries},
              {"free", info.freeHashEntries},
              {"deleted", facts.deletedHashEntries}}},
            {"blockTable",
             {{"entries", facts.blockEntries}, {"declared", facts.declaredBlockEntries}}},
            {"files", {{"named", info.namedFiles}, {"unnamed", info.unnamedFiles}}},
            {"listFile", info.listFile},
            {"attributes", info.attributes},
            {"signature", {{"weak", info.weakSignature}, {"strong", facts.strongSignature}}},
            {"protected", info.isProtected},
        });
        return ReportListProblem(map, known);
    }
    auto yes = [](bool value) { return value ? "yes" : "no"; };
    const bool weak = info.weakSignature, strong = facts.strongSignature;
    std::printf("archive at: %llu\n", static_cast<unsigned long long>(facts.archiveOffset));
    std::printf("format version: %u (header of %u bytes)\n", facts.storedFormatVersion,
                facts.storedHeaderSize);
    std::printf("sector size: %u\n", facts.sectorSize);
    std::printf("hash table: %u entries, %u used, %zu free (%u of them deleted)", facts.hashEntries,
                facts.usedHashEntries, info.freeHashEntries, facts.deletedHashEntries);
    std::printf(facts.declaredHashEntries != facts.hashEntries ? " (%u declared)\n" : "\n",
                facts.declaredHashEntries);
    std::printf("block table: %u entries", facts.blockEntries);
    std::printf(facts.declaredBlockEntries != facts.blockEntries ? " (%u declared)\n" : "\n",
                facts.declaredBlockEntries);
    std::printf("files: %zu named, %zu unnamed\n", info.namedFiles, info.unnamedFiles);
    std::printf("list file: %s\n", yes(info.listFile));
    std::printf("attributes: %s\n", yes(info.attributes));
    std::printf("signature: %s\n", weak && strong ? "weak and strong"
                                   : weak         ? "weak"
                                   : strong       ? "strong"
                                                  : "none");
    std::printf("protected: %s\n", yes(info.isProtected));
    return ReportListProblem(map, known);
}
