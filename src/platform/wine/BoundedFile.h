#pragma once
// Reads a small text file of Windows' (a registry hive, an INI file) whole, within a bound.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace wine {

// The file's bytes; nothing when it is no regular file, can't be read to its end, or holds more
// than `maxBytes`. A pipe or device is refused at once rather than waited on.
std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace wine
