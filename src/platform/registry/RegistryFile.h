#pragma once
// Wine's registry files: text files ("WINE REGISTRY Version 2") of sections "[Key\\Path] time"
// followed by "name"=value lines, "@" naming the default value.
#include "platform/wine/WindowsTypes.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// Larger registry files are refused rather than read into memory; Wine's own are a few MiB.
inline constexpr std::size_t kMaxHiveBytes = 64u << 20;

// A value as Wine holds it: texts in UTF-16LE with their terminating NUL, others as stored.
struct StoredValue {
    std::string name; // UTF-8; empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct KeyContents {
    bool exists = false;
    std::vector<StoredValue> values;
};

// Reads a registry file into text: 0 with its text, 0 with an empty text when there is no such
// file, ERROR_BADDB when it is too large, not a regular file, or not in Wine's format.
LONG ReadHiveFile(const std::filesystem::path& path, std::string& text);

// What the file's text holds for the key given by its names below the file's root, matched
// without regard to letter case. A key exists when it has a section or a section lies below it.
// Symbolic links ("#link" keys with a "SymbolicLinkValue") are followed when their target lies
// below linkRoot (e.g. "\Registry\Machine"), the root of this file.
KeyContents FindKey(std::string_view hiveText, const std::vector<std::string>& keyNames,
                    std::string_view linkRoot);

// Splits a key path at "\" into its names, empty names dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);

} // namespace registry
