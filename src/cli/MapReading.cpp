#include "cli/MapReading.h"

#include "commands/FileStorage.h"
#include "mpq/io/ByteSource.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/ListFile.h"
#include "mpq/read/SectorReader.h"

#include <cstdio>
#include <vector>

namespace cli {

namespace {

// Far more than the names of a full hash table: a larger --names file is no list of names.
constexpr std::size_t kLargestNamesFile = 64u << 20;

} // namespace

void Complain(const std::string& what, const std::string& reason) {
    if (reason.compare(0, what.size() + 2, what + ": ") == 0) {
        std::fprintf(stderr, "fenwright-cli: %s\n", reason.c_str());
    } else {
        std::fprintf(stderr, "fenwright-cli: %s: %s\n", what.c_str(), reason.c_str());
    }
}

std::optional<mpq::MpqArchive> OpenMap(const std::string& path) {
    auto archive = mpq::MpqArchive::Open(path);
    if (!archive) {
        Complain(path, archive.error().message);
        return std::nullopt;
    }
    return std::move(*archive);
}

KnownNames FindKnownNames(const mpq::MpqArchive& archive, const std::vector<std::string>& extra) {
    KnownNames known;
    // One probe per name, as Contains makes it: its entry names a block that exists.
    std::vector<bool> taken(archive.HashTable().size(), false);
    const auto& blocks = archive.BlockTable();
    // By value: the list's names are moved in, not copied (20,000 of them on a large map).
    auto take = [&](std::string name) {
        const auto slot = archive.FindEntry(name);
        if (!slot) {
            return;
        }
        const std::uint32_t index = archive.HashTable()[*slot].Block();
        if (index >= blocks.size() || !(blocks[index].flags & mpq::kFileExists) || taken[*slot]) {
            return;
        }
        taken[*slot] = true;
        known.files.push_back(NamedFile{std::move(name), *slot});
    };
    if (archive.Layout().hashTableCut) {
        known.tableProblem = "its hash table runs past the end of the file (" +
                             std::to_string(archive.Layout().declaredHashEntries) +
                             " entries declared): names it holds may not be found";
    }
    known.listHeld = archive.Contains(mpq::kListFileName);
    if (known.listHeld) {
        if (auto listed = archive.ListFileNames()) {
            for (auto& name : *listed) {
                take(std::move(name));
            }
        } else {
            known.listProblem = listed.error().message;
        }
    }
    for (const char* name : {mpq::kListFileName, mpq::kAttributesName, "(signature)"}) {
        take(name);
    }
    for (const auto& name : extra) {
        take(name);
    }
    return known;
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
        return mpq::ParseListFile(bytes);
    }
    auto source = mpq::ByteSource::Open(path);
    if (!source) {
        Complain(path, source.error().message);
        return std::nullopt;
    }
    if (source->Size() > kLargestNamesFile) {
        Complain(path, "larger than any list of names");
        return std::nullopt;
    }
    auto bytes = source->ReadBytes(0, static_cast<std::size_t>(source->Size()));
    if (!bytes) {
        Complain(path, bytes.error().message);
        return std::nullopt;
    }
    return mpq::ParseListFile(*bytes);
}

const mpq::BlockEntry* BlockOf(const mpq::MpqArchive& archive, std::uint32_t hashIndex) {
    const std::uint32_t index = archive.HashTable()[hashIndex].Block();
    return index < archive.BlockTable().size() ? &archive.BlockTable()[index] : nullptr;
}

std::uint32_t KeyOf(const std::string& name, const mpq::BlockEntry& block) {
    return mpq::FileKey(name, block.offset, block.fileSize,
                        (block.flags & mpq::kFileAdjustKey) != 0);
}

mpq::Status ReadNamed(const mpq::MpqArchive& archive, const NamedFile& file,
                      const mpq::DataSink& sink) {
    if (const mpq::BlockEntry* block = BlockOf(archive, file.hashIndex)) {
        if (auto reason = UnreadableUnit(*block)) {
            return mpq::Fail(*reason);
        }
    }
    return archive.ReadEntryParts(file.hashIndex, file.name, sink);
}

} // namespace cli
