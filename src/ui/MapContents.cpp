#include "ui/MapContents.h"

#include "commands/FileStorage.h"
#include "mpq/format/Crypt.h"
#include "mpq/read/FileCheck.h"
#include "mpq/format/ListFile.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/format/MpqTypes.h"

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

mpq::Result<MapContents> ReadMapContents(const std::string& path, ContentsDetail detail) {
    auto opened = mpq::MpqArchive::Open(path);
    if (!opened) {
        return opened.error();
    }
    const mpq::MpqArchive& archive = *opened;
    MapContents contents;
    contents.isProtected = archive.Contains("PROTECTED");

    std::vector<std::string> names;
    if (archive.Contains(mpq::kListFileName)) {
        if (auto listed = archive.ListFileNames()) {
            names = std::move(*listed);
        } else {
            contents.listProblem = listed.error().message;
        }
    }
    for (const char* internal : {mpq::kListFileName, mpq::kAttributesName, "(signature)"}) {
        names.emplace_back(internal);
    }

    const auto& hashTable = archive.HashTable();
    const auto& blockTable = archive.BlockTable();
    std::set<std::uint32_t> taken; // hash entries, so that two spellings of a name show once
    for (std::string& name : names) {
        if (!archive.Contains(name)) {
            continue;
        }
        const std::uint32_t slot = *archive.FindEntry(name);
        if (!taken.insert(slot).second) {
            continue;
        }
        const mpq::BlockEntry& block = blockTable[hashTable[slot].Block()];
        ContentsEntry entry{std::move(name), block.fileSize, block.storedSize, {}};
        if (detail == ContentsDetail::WithStorage) {
            const std::uint32_t key = mpq::FileKey(entry.name, block.offset, block.fileSize,
                                                   (block.flags & mpq::kFileAdjustKey) != 0);
            entry.storage = StorageOf(archive, block, key).Text();
        }
        contents.files.push_back(std::move(entry));
    }
    // As list --long counts them: no other language of a known name either.
    std::set<std::pair<std::uint32_t, std::uint32_t>> known;
    for (const std::uint32_t slot : taken) {
        known.emplace(hashTable[slot].nameA, hashTable[slot].nameB);
    }
    for (const mpq::HashEntry& entry : hashTable) {
        if (entry.InUse() && !known.count({entry.nameA, entry.nameB})) {
            ++contents.unnamed;
        }
    }
    return contents;
}
