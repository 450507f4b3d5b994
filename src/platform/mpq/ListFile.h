#pragma once
// The text of "(listfile)": one archived name a line.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpq {

inline constexpr const char* kListFileName = "(listfile)";
inline constexpr const char* kAttributesName = "(attributes)";

// The names of the list, split at CR, LF and ';', empty ones left out, in their order.
std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text);
// The names one a line, each ended by CR LF.
std::vector<std::uint8_t> EncodeListFile(const std::vector<std::string>& names);

// Whether two archived names are the same for the archive (case and "/" against "\" aside).
bool SameArchivedName(const std::string& a, const std::string& b);

} // namespace mpq
