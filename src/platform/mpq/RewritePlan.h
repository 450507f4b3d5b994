#pragma once
// What the new archive holds: the hash table and, in block order, where each block's bytes
// come from.
#include "platform/mpq/Attributes.h"
#include "platform/mpq/DataSource.h"
#include "platform/mpq/MpqTypes.h"
#include "platform/mpq/SectorWriter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mpq {

// A block of the old archive, copied as its raw bytes. An encrypted one is re-encrypted when
// its key changes: under its new name, or for its new offset when its key is adjusted.
struct CopiedBlock {
    std::uint32_t sourceIndex = 0;
    // Held apart (one per block of the archive, and most have neither).
    std::unique_ptr<std::string> name;    // the name giving its current key, when known
    std::unique_ptr<std::string> newName; // set when the file is renamed
};

struct FreshBlock {
    std::shared_ptr<DataSource> source;
    StoreOptions options;
};

// One per block of the new archive, so it is kept small: a new file's details are held apart.
struct PlannedBlock {
    std::optional<CopiedBlock> copy;
    std::unique_ptr<FreshBlock> fresh;
    bool isAttributesFile = false;          // its content is made when the others are written
    std::uint32_t attributesStoreFlags = 0; // how the made "(attributes)" is stored
};

struct RewritePlan {
    std::vector<HashEntry> hashTable; // block indices count in `blocks`
    std::vector<PlannedBlock> blocks;
    std::uint32_t attributesFlags = 0; // the arrays of a made "(attributes)"
    // The old "(attributes)" entries by old block index: a copied block keeps its own.
    std::vector<FileAttributes> oldAttributes;
};

} // namespace mpq
