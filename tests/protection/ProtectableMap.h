#pragma once
// Whether a map can take the protected layout, judged by what it holds, as StormLib reads it.
#include <StormLib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Hash table entries that a new name can take: never used, or left by a deleted file.
inline std::size_t FreeHashEntries(const std::filesystem::path& archive) {
    HANDLE mpq = nullptr;
    if (!SFileOpenArchive(archive.c_str(), 0, STREAM_FLAG_READ_ONLY, &mpq)) {
        return 0;
    }
    DWORD size = 0;
    SFileGetFileInfo(mpq, SFileMpqHashTableSize, &size, sizeof size, nullptr);
    std::vector<TMPQHash> table(size);
    const bool read = size != 0 && SFileGetFileInfo(mpq, SFileMpqHashTable, table.data(),
                                                    size * sizeof(TMPQHash), nullptr);
    SFileCloseArchive(mpq);
    if (!read) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(table.begin(), table.end(), [](const TMPQHash& entry) {
            return entry.dwBlockIndex == HASH_ENTRY_FREE ||
                   entry.dwBlockIndex == HASH_ENTRY_DELETED;
        }));
}

// Whether StormLib knows every file's name: it gives a made-up name to each file that none of
// its lists names.
inline bool EveryNameKnown(const std::filesystem::path& archive) {
    HANDLE mpq = nullptr;
    if (!SFileOpenArchive(archive.c_str(), 0, STREAM_FLAG_READ_ONLY, &mpq)) {
        return false;
    }
    bool known = true;
    SFILE_FIND_DATA found;
    HANDLE find = SFileFindFirstFile(mpq, "*", &found, nullptr);
    for (bool more = find != nullptr; more; more = SFileFindNextFile(find, &found)) {
        const std::string name = found.cFileName;
        known = known && !(name.rfind("File", 0) == 0 && name.size() >= 12 &&
                           std::all_of(name.begin() + 4, name.begin() + 12,
                                       [](char c) { return c >= '0' && c <= '9'; }));
    }
    if (find) {
        SFileFindClose(find);
    }
    SFileCloseArchive(mpq);
    return known;
}

// The protection renames the file list and the trigger file, and takes four new names: the
// fresh file list that the first rename writes, the marker, the empty trigger file and the
// suffix file. A table without room for them grows when every file's name is known.
inline bool Protectable(const std::filesystem::path& map, bool hasFileList, bool hasTriggers) {
    return hasFileList && hasTriggers && (FreeHashEntries(map) >= 4 || EveryNameKnown(map));
}

} // namespace testing_support
