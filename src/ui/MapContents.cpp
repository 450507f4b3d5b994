#include "ui/MapContents.h"

#include "platform/mpq/Crypt.h"
#include "platform/mpq/FileCheck.h"
#include "platform/mpq/ListFile.h"
#include "platform/mpq/MpqArchive.h"
#include "platform/mpq/MpqTypes.h"

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

namespace {

// A compression mask as list --long names it: the methods joined with "+".
std::string MaskName(std::uint8_t mask) {
    if (mask == 0x12) {
        return "lzma";
    }
    static const std::pair<std::uint8_t, const char*> kBits[] = {
        {0x01, "huffman"}, {0x02, "zlib"},       {0x08, "pkware"},       {0x10, "bzip2"},
        {0x20, "sparse"},  {0x40, "adpcm-mono"}, {0x80, "adpcm-stereo"},
    };
    std::string name;
    for (const auto& [bit, text] : kBits) {
        if (mask & bit) {
            name += (name.empty() ? "" : "+") + std::string(text);
            mask = static_cast<std::uint8_t>(mask & ~bit);
        }
    }
    if (mask != 0 || name.empty()) {
        char unknown[8];
        std::snprintf(unknown, sizeof unknown, "0x%02x", mask);
        name += (name.empty() ? "" : "+") + std::string(unknown);
    }
    return name;
}

// The storage column of list --long: the packing (with the methods of a compressed file, "?"
// when they can't be told), then the flags.
std::string StorageText(const mpq::MpqArchive& archive, const mpq::BlockEntry& block,
                        std::uint32_t key) {
    std::string text;
    if (block.flags & mpq::kFileCompress) {
        text = "compressed:";
        std::string methods;
        if (auto units = mpq::MethodsOf(archive, block, key)) {
            for (std::uint8_t mask : units->masks) {
                methods += (methods.empty() ? "" : "/") + MaskName(mask);
            }
            if (units->rawUnits) {
                methods += methods.empty() ? "stored" : "/stored";
            }
        }
        text += methods.empty() ? "?" : methods;
    } else {
        text = (block.flags & mpq::kFileImplode) ? "imploded" : "plain";
    }
    for (const auto& [flag, word] : {std::pair{mpq::kFileEncrypted, "encrypted"},
                                     std::pair{mpq::kFileAdjustKey, "key-adjusted"},
                                     std::pair{mpq::kFileSingleUnit, "single-unit"},
                                     std::pair{mpq::kFileSectorCrc, "sector-crc"}}) {
        if (block.flags & flag) {
            text += std::string(",") + word;
        }
    }
    return text;
}

} // namespace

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
            entry.storage = StorageText(archive, block, key);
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
