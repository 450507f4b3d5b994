#pragma once
// An INI file's sections and keys, read as Windows reads them.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace profile {

// Larger files are not read: they give what a missing file gives.
inline constexpr std::size_t kMaxIniBytes = 16u << 20;

struct IniKey {
    std::string name;                 // blanks around it dropped
    std::optional<std::string> value; // blanks around it and matching quotes dropped; none
                                      // when the line has no "="
};

struct IniSection {
    std::string name; // blanks around it dropped
    std::vector<IniKey> keys;
};

// The file's sections in their order, or nothing when it can't be read as a regular file.
std::optional<std::vector<IniSection>> ReadIniFile(const char* path);

// The first section of that name, matched without regard to letter case (blanks around the
// name dropped), and the first key of that name in it.
const IniSection* FindSection(const std::vector<IniSection>& sections, const std::string& name);
const IniKey* FindKey(const IniSection& section, const std::string& name);

} // namespace profile
