#pragma once
// The text of "(listfile)": one archived name a line.
#include "mpq/format/ArchivedNames.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mpq {

inline constexpr const char* kListFileName = "(listfile)";
inline constexpr const char* kAttributesName = "(attributes)";
inline constexpr const char* kSignatureName = "(signature)";
// The files the engine keeps beside the archived ones, in this order.
inline constexpr std::array<std::string_view, 3> kInternalNames = {kListFileName, kAttributesName,
                                                                   kSignatureName};
// The same names as strings that live as long as the program, for tables of names to point at.
const std::array<std::string, 3>& InternalNameStrings();

// The names of the list, split at CR, LF and ';', in their order; empty ones are left out, and
// so are repeats of a name (as the archive compares names).
std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text);
// The same names as a set, to be edited name by name.
ArchivedNames ParseListNames(std::span<const std::uint8_t> text);

// The same, fed piece by piece as the list is read. A list of one name repeated compresses to
// almost nothing (a few kilobytes can hold millions of lines), so neither its text nor its
// repeats are kept: the names cost what distinct names cost.
class ListFileParser {
  public:
    // Sized ahead for about this many names (capped), so a large list is not copied as it grows.
    void Expect(std::size_t names);
    void Feed(std::span<const std::uint8_t> text);
    std::vector<std::string> Finish();
    ArchivedNames FinishNames();

  private:
    void Take();
    ArchivedNames names_;
    std::string current_;
};

} // namespace mpq
