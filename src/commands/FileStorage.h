#pragma once
// How an archived file is stored, as `fenwright-cli list --long` and the contents window show
// it: the packing, the compression methods of its units, and its flags.
#include "mpq/api/Archive.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FileStorage {
    std::string packing;                             // compressed, imploded or plain
    std::optional<std::vector<std::string>> methods; // none when they can't be told
    bool encrypted = false, keyAdjusted = false, singleUnit = false, sectorChecksums = false;

    // "compressed:zlib/pkware,encrypted,key-adjusted": "?" for methods that can't be told.
    std::string Text() const;
};

// `name` is none for an entry of unknown name: an encrypted one's methods can't be told then.
FileStorage StorageOf(const mpq::Archive& archive, const mpq::ArchiveEntry& entry,
                      std::optional<std::string_view> name);
