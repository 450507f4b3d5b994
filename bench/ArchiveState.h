#pragma once
// What an archive holds, as StormLib reads it: the files of a set of names with their contents'
// hashes and checksum results, the names in its file list, and its number of entries. Two
// archives with equal states read back the same.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

struct FileState {
    std::uint64_t hash = 0;   // of the contents
    std::uint32_t verify = 0; // StormLib's checksum result: CRC32, MD5 and sector checks
    bool operator==(const FileState&) const = default;
};

struct ArchiveState {
    bool opened = false;
    bool readable = true; // every file that exists read back whole
    std::size_t entries = 0;
    // The named files other than "(listfile)" and "(attributes)", which have their own fields.
    std::map<std::string, FileState> files;
    std::optional<std::set<std::string>> listed; // the names in "(listfile)", when present
    std::uint64_t listHash = 0;                  // the list's raw bytes
    bool hasAttributes = false;
    bool operator==(const ArchiveState& other) const {
        return opened == other.opened && readable == other.readable && entries == other.entries &&
               files == other.files && listed == other.listed &&
               hasAttributes == other.hasAttributes;
    }
};

std::uint64_t HashBytes(const std::string& bytes);

// The names an archive's own file list gives, internal files and unnamed entries left out.
std::vector<std::string> ListedNames(const std::string& archivePath);

// Reads the state of the named files (those that exist); `opened` is false when StormLib can't
// open the archive.
ArchiveState ReadState(const std::string& archivePath, const std::vector<std::string>& names);
std::optional<std::string> ReadContents(const std::string& archivePath, const std::string& name);

// A line-by-line account of how two states differ, for the report of a corrupt trial.
std::string DescribeDifference(const ArchiveState& expected, const ArchiveState& actual);

} // namespace bench
