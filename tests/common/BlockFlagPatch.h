#pragma once
// Damages an archive the way some real maps are damaged: a file's block entry loses a flag (the
// exists flag, say) or claims more stored bytes than the file holds while its hash entry stays, or
// a hash entry names a block index past the table. Header-only, so that only the tests that use it
// link the engine.
#include "mpq/format/Header.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/format/Tables.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace testing_support {

// Edits the block entry that `name`'s hash entry names and writes the block table back in
// place. Gives "" or what went wrong.
inline std::string EditBlockEntry(const std::filesystem::path& archive, const std::string& name,
                                  const std::function<void(mpq::BlockEntry&)>& edit) {
    auto opened = mpq::MpqArchive::Open(archive);
    if (!opened.ok()) {
        return opened.error().message;
    }
    const auto slot = opened->FindEntry(name);
    std::vector<mpq::BlockEntry> blocks = opened->BlockTable();
    if (!slot || opened->HashTable()[*slot].Block() >= blocks.size()) {
        return "no block entry for " + name;
    }
    edit(blocks[opened->HashTable()[*slot].Block()]);
    const mpq::ArchiveLayout& layout = opened->Layout();
    const std::vector<std::uint8_t> encoded = mpq::EncodeBlockTable(blocks);
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(mpq::FilePosition(layout, layout.blockTableOffset)));
    file.write(reinterpret_cast<const char*>(encoded.data()),
               static_cast<std::streamsize>(encoded.size()));
    return file ? "" : "writing the block table failed";
}

// Clears `flags` in the block entry that `name`'s hash entry names.
inline std::string ClearBlockFlags(const std::filesystem::path& archive, const std::string& name,
                                   std::uint32_t flags) {
    return EditBlockEntry(archive, name,
                          [flags](mpq::BlockEntry& block) { block.flags &= ~flags; });
}

// Sets the block index that `name`'s hash entry holds and writes the hash table back in place.
// Gives "" or what went wrong.
inline std::string SetHashBlockIndex(const std::filesystem::path& archive, const std::string& name,
                                     std::uint32_t blockIndex) {
    auto opened = mpq::MpqArchive::Open(archive);
    if (!opened.ok()) {
        return opened.error().message;
    }
    const auto slot = opened->FindEntry(name);
    if (!slot) {
        return "no hash entry for " + name;
    }
    std::vector<mpq::HashEntry> hash = opened->HashTable();
    hash[*slot].blockIndex = blockIndex;
    const mpq::ArchiveLayout& layout = opened->Layout();
    const std::vector<std::uint8_t> encoded = mpq::EncodeHashTable(hash);
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(mpq::FilePosition(layout, layout.hashTableOffset)));
    file.write(reinterpret_cast<const char*>(encoded.data()),
               static_cast<std::streamsize>(encoded.size()));
    return file ? "" : "writing the hash table failed";
}

} // namespace testing_support
