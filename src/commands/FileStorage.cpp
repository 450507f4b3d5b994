#include "commands/FileStorage.h"

#include "mpq/read/FileCheck.h"

#include <cstdio>
#include <utility>

namespace {

constexpr std::uint32_t kLargestUnit = 512u << mpq::kMaxSectorShift; // 16 MiB

// A compression mask's methods joined with "+".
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

} // namespace

std::string FileStorage::Text() const {
    std::string text = packing;
    if (packing == "compressed") {
        std::string joined;
        for (const auto& method : methods.value_or(std::vector<std::string>{"?"})) {
            joined += (joined.empty() ? "" : "/") + method;
        }
        text += ":" + joined;
    }
    for (const auto& [set, word] :
         {std::pair{encrypted, "encrypted"}, std::pair{keyAdjusted, "key-adjusted"},
          std::pair{singleUnit, "single-unit"}, std::pair{sectorChecksums, "sector-crc"}}) {
        if (set) {
            text += std::string(",") + word;
        }
    }
    return text;
}

FileStorage StorageOf(const mpq::MpqArchive& archive, const mpq::BlockEntry& block,
                      std::optional<std::uint32_t> key) {
    FileStorage storage;
    storage.encrypted = (block.flags & mpq::kFileEncrypted) != 0;
    storage.keyAdjusted = (block.flags & mpq::kFileAdjustKey) != 0;
    storage.singleUnit = (block.flags & mpq::kFileSingleUnit) != 0;
    storage.sectorChecksums = (block.flags & mpq::kFileSectorCrc) != 0;
    if (block.flags & mpq::kFileCompress) {
        storage.packing = "compressed";
        if (key || !storage.encrypted) {
            if (auto methods = mpq::MethodsOf(archive, block, key.value_or(0))) {
                std::vector<std::string> names;
                for (std::uint8_t mask : methods->masks) {
                    names.push_back(MaskName(mask));
                }
                if (methods->rawUnits) {
                    names.push_back("stored");
                }
                storage.methods = names;
            }
        }
    } else {
        storage.packing = (block.flags & mpq::kFileImplode) ? "imploded" : "plain";
    }
    return storage;
}

std::optional<std::string> UnreadableUnit(const mpq::BlockEntry& block) {
    if ((block.flags & mpq::kFileSingleUnit) &&
        (block.fileSize > kLargestUnit || block.storedSize > kLargestUnit)) {
        return "a single unit of " + std::to_string(block.fileSize) +
               " bytes, more than the 16 MiB that is read at once";
    }
    return std::nullopt;
}
