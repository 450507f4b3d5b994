#pragma once
// How an archived file is stored, as `fenwright-cli list --long` and the contents window show
// it: the packing, the compression methods of its units, and its flags.
#include "mpq/read/MpqArchive.h"
#include "mpq/format/MpqTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FileStorage {
    std::string packing;                             // compressed, imploded or plain
    std::optional<std::vector<std::string>> methods; // none when they can't be told
    bool encrypted = false, keyAdjusted = false, singleUnit = false, sectorChecksums = false;

    // "compressed:zlib/pkware,encrypted,key-adjusted": "?" for methods that can't be told.
    std::string Text() const;
};

// `key` is none for an entry of unknown name: an encrypted one's methods can't be told then.
FileStorage StorageOf(const mpq::MpqArchive& archive, const mpq::BlockEntry& block,
                      std::optional<std::uint32_t> key);

// Why a file can't be read a part at a time within bounds, or nothing when it can: a single
// unit is decoded whole, so one past the largest sector is refused, since a damaged block could
// otherwise ask for gigabytes.
std::optional<std::string> UnreadableUnit(const mpq::BlockEntry& block);
