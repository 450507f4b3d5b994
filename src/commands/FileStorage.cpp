#include "commands/FileStorage.h"

#include <cstdio>
#include <utility>

namespace {

// A compression mask's methods joined with "+".
std::string MaskName(std::uint8_t mask) {
    // Compared as a whole before the bits are taken apart, which would make it "zlib+bzip2".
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
            // Named bits are cleared, so what is left at the end is unknown and shown as hex: 0x06
            // gives "zlib+0x04". A mask of 0 gives "0x00".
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
        // Methods that are not known become one "?".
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

FileStorage StorageOf(const mpq::Archive& archive, const mpq::ArchiveEntry& entry,
                      std::optional<std::string_view> name) {
    const mpq::BlockFlags& flags = entry.flags;
    FileStorage storage;
    storage.encrypted = flags.encrypted;
    storage.keyAdjusted = flags.keyAdjusted;
    storage.singleUnit = flags.singleUnit;
    storage.sectorChecksums = flags.sectorChecksums;
    if (flags.compressed) {
        storage.packing = "compressed";
        if (auto methods = archive.MethodsOf(entry, name)) {
            std::vector<std::string> names;
            for (std::uint8_t mask : methods->masks) {
                names.push_back(MaskName(mask));
            }
            if (methods->rawUnits) {
                names.push_back("stored");
            }
            storage.methods = names;
        }
    } else {
        storage.packing = flags.imploded ? "imploded" : "plain";
    }
    return storage;
}
